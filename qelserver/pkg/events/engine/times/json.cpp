#include "eventmodel/record/fields.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::times {

const eventmodel::record::Table& JSONTable(const Time*) {
    using eventmodel::record::F;
    static constexpr eventmodel::record::Field kFields[] = {
        F<&Time::DecimalTime>("DecimalTime"),
        F<&Time::RoundedTime>("RoundedTime"),
        F<&Time::TimeText>("TimeText"),
        F<&Time::InfoText>("InfoText"),
    };
    static constexpr eventmodel::record::Table kTable{"Time", kFields};
    return kTable;
}

}  // namespace qelserver::events::engine::times
