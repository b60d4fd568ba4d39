#include "lib/qelbase/qelclient/participants.h"

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "lib/helpers/jsonparse.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;

namespace {

// The participant named by the pair, when a name is given.
qelconn::Request& participantNamed(qelconn::Request& r, std::string_view name, std::int64_t value) {
    if (!name.empty()) r.Int(std::string(name), value);
    return r;
}

std::string participantIDText(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out.append(i ? "," : "").append(std::to_string(ids[i]));
    return out;
}

errors::Result<VariantMap> participantValues(qelconn::Answer a) {
    auto text = internal::ReadText(std::move(a));
    if (!text) return std::unexpected(text.error());
    VariantMap out;
    if (auto r = out.UnmarshalJSON(*text); !r) return std::unexpected(r.error());
    return out;
}

errors::Result<EntryFeesByBib> participantFees(qelconn::Answer a) {
    auto text = internal::ReadText(std::move(a));
    if (!text) return std::unexpected(text.error());
    auto j = lib::helpers::ParseJSON(*text);
    if (j.is_discarded() || !(j.is_object() || j.is_null()))
        return std::unexpected(errors::New("entry fees: not a JSON object"));
    EntryFeesByBib out;
    if (j.is_null()) return out;
    for (const auto& [key, items] : j.items()) {
        auto bib = internal::ParseInt(key);
        if (!bib) return std::unexpected(bib.error());
        auto fees = record::ListFromJSON<eventmodel::EntryFeeItem>(items.dump());
        if (!fees) return std::unexpected(fees.error());
        out[*bib] = std::move(*fees);
    }
    return out;
}

}  // namespace

errors::Result<VariantMap> Participants::GetFields(std::string_view name, std::int64_t value,
                                                   const std::vector<std::string>& fields) {
    auto r = qel_->NewRequest("part/getfields");
    return participantValues(participantNamed(r, name, value).Exec(internal::TextsJSON(fields)));
}

errors::Result<VariantMap> Participants::GetFieldsWithChanges(std::string_view name, std::int64_t value,
                                                              const std::vector<std::string>& fields,
                                                              const VariantMap& changes) {
    auto r = qel_->NewRequest("part/getfieldswithchanges");
    participantNamed(r, name, value).String("fields", internal::TextsJSON(fields));
    return participantValues(r.Exec(changes.MarshalJSON()));
}

errors::Result<Variant> Participants::GetField(std::string_view name, std::int64_t value, const std::string& field) {
    auto values = GetFields(name, value, {field});
    if (!values) return std::unexpected(values.error());
    auto it = values->find(field);
    return it == values->end() ? Variant{} : it->second;
}

errors::Result<eventmodel::ParticipantNewResponse> Participants::New(std::int64_t bib, std::int64_t contest,
                                                                     bool firstFree) {
    auto r = qel_->NewRequest("part/new");
    r.Int("bib", bib).Int("contest", contest).Bool("firstFree", firstFree).String("v2", "1");
    return internal::ReadRecord<eventmodel::ParticipantNewResponse>(r.Exec());
}

errors::Error Participants::SaveValue(std::string_view name, std::int64_t value, std::string_view field,
                                      const Variant& newValue, bool noHistory) {
    auto r = qel_->NewRequest("part/savevalue");
    participantNamed(r, name, value).String("fieldname", std::string(field));
    r.String("value", newValue.toString()).Bool("nohistory", noHistory);
    return internal::Done(r.Exec());
}

errors::Error Participants::SaveFields(std::string_view name, std::int64_t value, const VariantMap& fields,
                                       bool noHistory) {
    auto r = qel_->NewRequest("part/savefields");
    participantNamed(r, name, value).Bool("nohistory", noHistory);
    return internal::Done(r.Exec(fields.MarshalJSON()));
}

errors::Error Participants::SaveFieldsWithUserName(std::string_view name, std::int64_t value, const VariantMap& fields,
                                                   std::string_view userName) {
    auto r = qel_->NewRequest("part/savefields");
    participantNamed(r, name, value).String("username", std::string(userName));
    return internal::Done(r.Exec(fields.MarshalJSON()));
}

errors::Error Participants::SaveValueArray(const std::vector<eventmodel::SaveValueArrayItem>& items, bool noHistory) {
    if (items.empty()) return {};
    auto r = qel_->NewRequest("part/savevaluearray");
    r.Bool("nohistory", noHistory);
    return internal::Done(r.Exec(record::ToJSON(items)));
}

errors::Error Participants::Delete(std::string_view name, std::int64_t value, std::int64_t contest,
                                   std::string_view filter, bool resetIDs) {
    auto r = qel_->NewRequest("part/delete");
    participantNamed(r, name, value).Int("contest", contest).String("filter", std::string(filter));
    r.Bool("resetIDs", resetIDs);
    return internal::Done(r.Exec());
}

errors::Error Participants::DataManipulation(const std::map<std::string, std::string>& expressions,
                                             std::string_view filter, bool noHistory) {
    auto r = qel_->NewRequest("part/datamanipulation");
    r.String("filter", std::string(filter)).Bool("nohistory", noHistory);
    return internal::Done(r.Exec(nlohmann::json(expressions).dump()));
}

errors::Result<eventmodel::ImportResult> Participants::Import(const std::vector<std::vector<std::string>>& rows,
                                                              bool addParticipants, bool updateParticipants,
                                                              std::int64_t identityCols) {
    auto r = qel_->NewRequest("part/import");
    r.Bool("addParticipants", addParticipants).Bool("updateParticipants", updateParticipants);
    r.Int("identityCols", identityCols);
    const std::string body = nlohmann::json(rows).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return internal::ReadRecord<eventmodel::ImportResult>(r.Exec(body));
}

errors::Result<EntryFeesByBib> Participants::EntryFeesByBibs(const std::vector<std::int64_t>& bibs) {
    auto r = qel_->NewRequest("part/entryfee");
    r.String("bibs", participantIDText(bibs));
    return participantFees(r.Exec());
}

errors::Result<EntryFeesByBib> Participants::EntryFeesByPIDs(const std::vector<std::int64_t>& ids) {
    auto r = qel_->NewRequest("part/entryfee");
    r.String("pids", participantIDText(ids));
    return participantFees(r.Exec());
}

errors::Result<std::vector<std::int64_t>> Participants::ForbiddenBibs() {
    return internal::ReadIDs(qel_->NewRequest("part/forbiddenbibs").Exec());
}

errors::Result<std::vector<eventmodel::BibRange>> Participants::BibRanges(std::int64_t id, const VariantMap& changes) {
    return internal::ReadList<eventmodel::BibRange>(
        qel_->Exec("part/bibranges?pid=" + std::to_string(id), changes.MarshalJSON()));
}

errors::Error Participants::ReassignBibs(std::string_view filter, bool inBetween, bool noHistory) {
    auto r = qel_->NewRequest("part/reassignbibs");
    r.String("filter", std::string(filter)).Bool("inbetween", inBetween).Bool("nohistory", noHistory);
    return internal::Done(r.Exec());
}

}  // namespace lib::qelbase::qelclient
