// wire: what the paths of the entity groups write and read besides the records themselves: the
// groups' answers as JSON (stored records written in place, without copies) and ID lists given as text.
//
//   std::string body = entities::ToJSON(*contests.Get());        // [{"ID":1,...},...]
//   std::string none = entities::ToJSON(*ranges.GetByContest(7)); // null
//   IDs ids = entities::ParseIDs("4,x,5", ',', false);           // {4, 0, 5}
//   return entities::Answer(job, contests.Save(c, oldID, job));    // the ID, or the error
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "eventmodel/record/record.h"
#include "qelserver/pkg/events/command/entities/entities.h"

namespace qelserver::events::command::entities {

// The body item of a result save: the definition's fields and, in front, the ID it is stored under now.
struct ResultWithOldID : eventmodel::Result {
    std::int64_t OldID = 0;
};
const eventmodel::record::Table& JSONTable(const ResultWithOldID*);
// The body item of a voucher save: the voucher's fields and the single contest of older clients.
struct VoucherOld : eventmodel::Voucher {
    std::int64_t Contest = 0;
};
const eventmodel::record::Table& JSONTable(const VoucherOld*);

// Return the shared record a stored item carries.
inline const eventmodel::Contest& RecordOf(const memdb::contests::Contest& c) { return c.Data(); }
inline const eventmodel::Exporter& RecordOf(const memdb::exporters::Exporter& e) { return e.Model(); }
template <eventmodel::record::Record T>
const T& RecordOf(const T& r) {
    return r;
}

// Returns the JSON object of the stored item.
template <class T>
std::string ToJSON(const Ref<T>& item) {
    std::string out;
    eventmodel::record::AppendJSON(out, RecordOf(*item));
    return out;
}
// Returns the JSON array of the stored items ([] when empty).
template <class T>
std::string ToJSON(const Refs<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ',';
        eventmodel::record::AppendJSON(out, RecordOf(*items[i]));
    }
    out += ']';
    return out;
}
// Returns the JSON array of the items, null when there are none to list.
template <class T>
std::string ToJSON(const std::optional<Refs<T>>& items) {
    return items ? ToJSON(*items) : std::string("null");
}

// Returns the JSON of saved IDs / of one ID.
inline std::string ToJSON(const IDs& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) out += ',';
        out += std::to_string(ids[i]);
    }
    out += ']';
    return out;
}
inline std::string ToJSON(std::int64_t id) { return std::to_string(id); }
inline std::string ToJSON(const std::vector<eventmodel::WebHook>& hooks) { return eventmodel::record::ToJSON(hooks); }

// Returns the answer of a group's result: its error, done (code 0, no body) for a change without
// value, else the value's JSON.
template <class T>
lib::qelbase::job::JobResult Answer(const QELJob& job, const Result<T>& r) {
    if (!r) return job.RespondError(r.error());
    if constexpr (std::is_void_v<T>) {
        return job.RespondError({});
    } else {
        return job.RespondJSON(ToJSON(*r));
    }
}

// Returns the IDs of the text split at sep. A part that is not a whole decimal number (an optional
// sign and digits only) is 0, or left out when skipOthers.
inline IDs ParseIDs(std::string_view text, char sep, bool skipOthers) {
    IDs out;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(sep, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part.starts_with('+')) part.remove_prefix(1);
        std::int64_t id = 0;
        const auto read = std::from_chars(part.data(), part.data() + part.size(), id);
        const bool whole = !part.empty() && read.ec == std::errc() && read.ptr == part.data() + part.size();
        if (whole || !skipOthers) out.push_back(whole ? id : 0);
        start = end + 1;
    }
    return out;
}

}  // namespace qelserver::events::command::entities
