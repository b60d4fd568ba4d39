#include "eventmodel/website/tracking.h"

#include "eventmodel/record/fields.h"

namespace eventmodel::website {

using record::F;

const record::Table& JSONTable(const TrackingContestSplit*) {
    using T = TrackingContestSplit;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Distance>("Distance"),
        F<&T::Position>("Position", {.omitEmpty = true}),
        F<&T::Internal>("Internal", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"TrackingContestSplit", kFields};
    return kTable;
}

const record::Table& JSONTable(const TrackingParticipants*) {
    using T = TrackingParticipants;
    static constexpr record::Field kFields[] = {
        F<&T::Columns>("Columns"),
        F<&T::Data>("Data"),
    };
    static constexpr record::Table kTable{"TrackingParticipants", kFields};
    return kTable;
}

const record::Table& JSONTable(const TrackingContest*) {
    using T = TrackingContest;
    static constexpr record::Field kFields[] = {
        F<&T::Color>("Color", {.omitEmpty = true}),
        F<&T::Splits>("Splits"),
        F<&T::Participants>("Participants"),
    };
    static constexpr record::Table kTable{"TrackingContest", kFields};
    return kTable;
}

void AppendJSON(std::string& out, const TrackingData& data) { record::ValueCodec<TrackingData>::Write(out, data); }

std::string ToJSON(const TrackingData& data) {
    std::string out;
    AppendJSON(out, data);
    return out;
}

}  // namespace eventmodel::website
