#include "lib/qelbase/qelclient/times.h"

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace record = eventmodel::record;
using internal::ReadList;
using internal::ReadRecord;
using internal::ReadText;
using internal::TextsJSON;
using lib::qelbase::qelconn::Request;

namespace {

// The request with the participant name = value and the participant and record filters.
Request selected(lib::qelbase::qelconn::QELConn& qel, std::string path, std::string_view name, std::int64_t value,
                 std::string_view filter, const eventmodel::RawDataFilter& rdFilter) {
    Request r = qel.NewRequest(std::move(path));
    r.Int(std::string(name), value).String("filter", std::string(filter)).String("rdFilter", record::ToJSON(rdFilter));
    return r;
}

// The JSON text parsed, or the parser's message as the error.
errors::Result<nlohmann::json> parsedJSON(errors::Result<std::string> text) {
    if (!text) return std::unexpected(text.error());
    try {
        return nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(errors::New(e.what()));
    }
}

}  // namespace

errors::Result<std::vector<eventmodel::TimesAddResponseItem>> Times::Add(
    const std::vector<eventmodel::PassingToProcess>& passings, const std::vector<std::string>& returnFields,
    std::int64_t contestFilter) {
    const std::string body = record::ToJSON(passings);
    Request r = qel_->NewRequest("times/add");
    r.Int("contestFilter", contestFilter);
    if (!returnFields.empty()) r.String("returnfields", TextsJSON(returnFields));
    return ReadList<eventmodel::TimesAddResponseItem>(r.Exec(body));
}

errors::Result<std::vector<eventmodel::Time>> Times::Get(std::string_view name, std::int64_t value,
                                                         std::int64_t result) {
    Request r = qel_->NewRequest("times/get");
    r.Int(std::string(name), value).Int("result", result);
    return ReadList<eventmodel::Time>(r.Exec());
}

errors::Error RawData::SetInvalid(std::int64_t id, bool invalid) {
    return qel_->NewRequest("rawdata/setinvalid").Int("id", id).Bool("invalid", invalid).Exec().Err;
}

errors::Error RawData::SetInvalidBatch(std::string_view filter, bool invalid, const Filter& rdFilter) {
    Request r = qel_->NewRequest("rawdata/setinvalidbatch");
    r.String("filter", std::string(filter)).String("rdFilter", record::ToJSON(rdFilter)).Bool("invalid", invalid);
    return r.Exec().Err;
}

errors::Error RawData::DeleteID(std::int64_t id) {
    return qel_->NewRequest("rawdata/deleteid").Int("id", id).Exec().Err;
}

errors::Error RawData::Delete(std::string_view name, std::int64_t value, std::string_view filter,
                              const Filter& rdFilter) {
    return selected(*qel_, "rawdata/delete", name, value, filter, rdFilter).Exec().Err;
}

errors::Result<std::vector<eventmodel::RawDataWithAdditionalFields>> RawData::Get(
    std::string_view name, std::int64_t value, std::string_view filter, const std::vector<std::string>& addFields,
    std::int64_t firstRow, std::int64_t maxRows, std::string_view sortBy, const Filter& rdFilter) {
    Request r = selected(*qel_, "rawdata/get", name, value, filter, rdFilter);
    r.String("addFields", TextsJSON(addFields)).Int("firstRow", firstRow).Int("maxRows", maxRows);
    r.String("sortBy", std::string(sortBy));
    return ReadList<eventmodel::RawDataWithAdditionalFields>(r.Exec());
}

errors::Result<std::vector<std::vector<eventmodel::variant::Variant>>> RawData::Export(
    std::string_view name, std::int64_t value, std::string_view filter, const std::vector<std::string>& fields,
    std::string_view sortBy, const Filter& rdFilter) {
    Request r = selected(*qel_, "rawdata/export", name, value, filter, rdFilter);
    r.String("fields", TextsJSON(fields)).String("sortBy", std::string(sortBy));
    auto j = parsedJSON(ReadText(r.Exec()));
    if (!j) return std::unexpected(j.error());
    std::vector<std::vector<eventmodel::variant::Variant>> rows;
    if (j->is_null()) return rows;
    if (!j->is_array()) return std::unexpected(errors::New("cannot read " + std::string(j->type_name()) + " as rows"));
    rows.reserve(j->size());
    for (const auto& row : *j) {
        if (row.is_null()) {
            rows.emplace_back();
            continue;
        }
        if (!row.is_array())
            return std::unexpected(errors::New("cannot read " + std::string(row.type_name()) + " as a row"));
        auto& out = rows.emplace_back();
        out.reserve(row.size());
        for (const auto& cell : row) out.push_back(eventmodel::variant::ToVariant(cell));
    }
    return rows;
}

errors::Result<std::int64_t> RawData::Count(std::string_view name, std::int64_t value, std::string_view filter,
                                            const Filter& rdFilter) {
    auto j = parsedJSON(ReadText(selected(*qel_, "rawdata/count", name, value, filter, rdFilter).Exec()));
    if (!j) return std::unexpected(j.error());
    if (!j->is_number_integer()) {
        return std::unexpected(errors::New("cannot read " + std::string(j->type_name()) + " as a count"));
    }
    return j->get<std::int64_t>();
}

errors::Result<eventmodel::RawDataDistinctValues> RawData::DistinctValues() {
    return ReadRecord<eventmodel::RawDataDistinctValues>(qel_->NewRequest("rawdata/distinctvalues").Exec());
}

errors::Error RawData::AddManual(std::string_view timingPoint, std::int64_t bib, const eventmodel::Decimal& time,
                                 bool addT0) {
    Request r = qel_->NewRequest("rawdata/addmanual");
    r.String("timingPoint", std::string(timingPoint)).Int("bib", bib).Decimal("time", time).Bool("addT0", addT0);
    return r.Exec().Err;
}

errors::Error RawData::Copy(std::string_view nameFrom, std::int64_t valueFrom, std::string_view nameTo,
                            std::int64_t valueTo) {
    Request r = qel_->NewRequest("rawdata/copy");
    r.Int(std::string(nameFrom) + "From", valueFrom).Int(std::string(nameTo) + "To", valueTo);
    return r.Exec().Err;
}

errors::Error RawData::Swap(std::string_view name1, std::int64_t value1, std::string_view name2, std::int64_t value2) {
    Request r = qel_->NewRequest("rawdata/swap");
    r.Int(std::string(name1) + "1", value1).Int(std::string(name2) + "2", value2);
    return r.Exec().Err;
}

}  // namespace lib::qelbase::qelclient
