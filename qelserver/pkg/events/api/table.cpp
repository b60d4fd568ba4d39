#include <optional>

#include "eventmodel/record/reader.h"
#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace {

// Returns, for each element of the JSON array the rows were read from, whether it is null; the
// array has been read once already, so it is well-formed.
std::vector<bool> tableNullEntries(std::string_view json) {
    std::vector<bool> nulls;
    eventmodel::record::Reader in(json);
    if (in.ConsumeNull() || !in.BeginArray()) return nulls;
    for (bool first = true;;) {
        if (in.NextElement(first) != eventmodel::record::Reader::Next::kItem) break;
        const bool null = in.ConsumeNull();
        if (!null && !in.SkipValue()) break;
        nulls.push_back(null);
    }
    return nulls;
}

}  // namespace

JobResult apiTable::Get(const HTTPParams&, const QELJob& job) {
    return command::entities::Answer(job, cmd.Table.Get());
}

JobResult apiTable::Save(const HTTPParams&, const QELJob& job) {
    std::vector<std::optional<eventmodel::TableValue>> rows;
    if (!job.DataBytes.empty()) {
        std::vector<eventmodel::TableValue> read;
        if (auto err = DecodeJSON(job.DataBytes, read)) return job.RespondError(err);
        const std::vector<bool> nulls = tableNullEntries(job.DataBytes);
        rows.reserve(read.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (i < nulls.size() && nulls[i])
                rows.emplace_back();
            else
                rows.emplace_back(std::move(read[i]));
        }
    }
    return job.RespondError(cmd.Table.Save(rows, job));
}

}  // namespace qelserver::events::api::internal
