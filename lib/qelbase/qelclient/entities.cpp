#include "lib/qelbase/qelclient/entities.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "lib/helpers/text.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
using internal::Done;
using internal::ReadIDs;
using internal::ReadList;

namespace {

// Returns the "<path>?id=<id>" request's error.
errors::Error deleteByID(lib::qelbase::qelconn::QELConn& qel, std::string path, std::int64_t id) {
    return Done(qel.NewRequest(std::move(path)).Int("id", id).Exec());
}

}  // namespace

errors::Error BibRanges::refresh() {
    const std::int64_t mid = qel_->ModJobIDSettings();
    if (keptMID_ == mid) return {};
    std::unique_lock l(mu_);
    if (keptMID_ == mid) return {};  // another caller fetched meanwhile
    auto got = ReadList<eventmodel::BibRange>(qel_->Exec("bibranges/get", {}));
    if (!got) return got.error();
    kept_ = std::move(*got);
    keptMID_ = mid;
    return {};
}

errors::Result<std::vector<eventmodel::BibRange>> BibRanges::Get(std::int64_t id, std::int64_t contest) {
    if (auto err = refresh()) return std::unexpected(err);
    std::shared_lock l(mu_);
    std::vector<eventmodel::BibRange> out;
    for (const auto& r : kept_) {
        if ((id == 0 || r.ID == id) && (contest == 0 || r.Contest == contest)) out.push_back(r);
    }
    return out;
}

errors::Result<IDList> BibRanges::Save(const std::vector<eventmodel::BibRange>& items) {
    return ReadIDs(qel_->Exec("bibranges/save", record::ToJSON(items)));
}

errors::Error BibRanges::Delete(std::int64_t id) { return deleteByID(*qel_, "bibranges/delete", id); }

errors::Result<std::shared_ptr<const ChipFile::Kept>> ChipFile::current() {
    const std::int64_t mid = qel_->ModJobIDSettings();
    if (keptMID_ == mid) {
        std::shared_lock l(mu_);
        return kept_;
    }
    std::unique_lock l(mu_);
    if (keptMID_ == mid) return kept_;
    auto settings = qel_->SettingsGetSettings({"ChipFileSearchTransponder"});
    if (!settings) return std::unexpected(settings.error());
    const auto values = nlohmann::json::parse(*settings, nullptr, false);
    auto next = std::make_shared<Kept>();
    if (values.is_object()) {
        if (auto it = values.find("ChipFileSearchTransponder"); it != values.end()) {
            next->searchTransponder = eventmodel::variant::ToVariant2(*it, false).toBool();
        }
    }
    auto text = internal::ReadText(qel_->Exec("chipfile/get", {}));
    if (!text) return std::unexpected(text.error());
    std::string code;
    std::string ident;
    for (const std::string_view line : internal::SplitCRLF(*text)) {
        const std::size_t semi = line.find(';');
        if (semi == std::string_view::npos || line.find(';', semi + 1) != std::string_view::npos) continue;
        auto& e = next->items.emplace_back(
            eventmodel::ChipFileEntry{std::string(line.substr(0, semi)), std::string(line.substr(semi + 1))});
        lib::helpers::ToUpperInto(e.Transponder, code);
        lib::helpers::ToUpperInto(e.Identification, ident);
        next->byTransponder[code] = e.Identification;
        auto [codes, fresh] = next->byIdentification.try_emplace(ident, e.Transponder);
        if (!fresh) codes->second.append(";").append(e.Transponder);
    }
    kept_ = std::move(next);
    keptMID_ = mid;
    return kept_;
}

errors::Result<std::size_t> ChipFile::Count() {
    auto k = current();
    if (!k) return std::unexpected(k.error());
    return (*k)->items.size();
}

errors::Result<std::shared_ptr<const ChipFile::Entries>> ChipFile::Get() {
    auto k = current();
    if (!k) return std::unexpected(k.error());
    const Entries* items = &(*k)->items;
    return std::shared_ptr<const Entries>(std::move(*k), items);
}

namespace {

std::optional<std::string> chipLookup(const std::map<std::string, std::string, std::less<>>& m, std::string_view key) {
    const auto it = m.find(lib::helpers::ToUpper(key));
    if (it == m.end()) return std::nullopt;
    return it->second;
}

}  // namespace

errors::Result<std::optional<std::string>> ChipFile::GetIdentification(std::string_view transponder) {
    auto k = current();
    if (!k) return std::unexpected(k.error());
    return chipLookup((*k)->byTransponder, transponder);
}

errors::Result<std::optional<std::string>> ChipFile::GetTransponder(std::string_view identification) {
    auto k = current();
    if (!k) return std::unexpected(k.error());
    return chipLookup((*k)->byIdentification, identification);
}

errors::Result<bool> ChipFile::ModeSearchTransponder() {
    auto k = current();
    if (!k) return std::unexpected(k.error());
    return (*k)->searchTransponder;
}

errors::Error ChipFile::Save(const Entries& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text.append("\r\n");
        text.append(items[i].Transponder).append(";").append(items[i].Identification);
    }
    // Held until the answer is in, so no refresh reads the file half way through the save.
    std::shared_lock l(mu_);
    return Done(qel_->Exec("chipfile/save", text));
}

errors::Result<std::shared_ptr<const Contests::List>> Contests::Get(std::int64_t id) {
    return internal::CachedRead<List>(*cache_, cache::kContest, std::to_string(id), [&]() -> errors::Result<List> {
        if (id == 0) return ReadList<eventmodel::Contest>(qel_->Exec("contests/get", {}));
        auto one = internal::ReadRecord<eventmodel::Contest>(qel_->Exec("contests/get?id=" + std::to_string(id), {}));
        if (!one) return std::unexpected(one.error());
        return List{std::move(*one)};
    });
}

errors::Error Contests::Save(const eventmodel::Contest& contest, std::int64_t oldID) {
    return Done(qel_->NewRequest("contests/save").Int("OldID", oldID).Exec(record::ToJSON(contest)));
}

errors::Error Contests::Delete(std::int64_t id) { return deleteByID(*qel_, "contests/delete", id); }

errors::Result<std::shared_ptr<const EntryFees::List>> EntryFees::GetAll() {
    return internal::CachedRead<List>(*cache_, cache::kEntryFees, "",
                                      [&] { return ReadList<eventmodel::EntryFee>(qel_->Exec("entryfees/get", {})); });
}

errors::Result<IDList> EntryFees::Save(const List& items) {
    return ReadIDs(qel_->Exec("entryfees/save", record::ToJSON(items)));
}

errors::Error EntryFees::Delete(std::int64_t id) { return deleteByID(*qel_, "entryfees/delete", id); }

errors::Result<eventmodel::Exporter> Exporters::Get(std::int64_t id) {
    if (id <= 0) return std::unexpected(errors::New("invalid id", errors::ErrNo{400}));
    auto list = ReadList<eventmodel::Exporter>(qel_->NewRequest("exporters/get").Int("id", id).Exec());
    if (!list) return std::unexpected(list.error());
    if (list->empty()) return std::unexpected(errors::New("exporter not found", errors::ErrNo{404}));
    return std::move(list->front());
}

errors::Result<std::vector<eventmodel::Exporter>> Exporters::GetAll() {
    return ReadList<eventmodel::Exporter>(qel_->NewRequest("exporters/get").Int("id", 0).Exec());
}

errors::Result<std::int64_t> Exporters::Save(const eventmodel::Exporter& item) {
    return internal::ReadInt(qel_->Exec("exporters/save", record::ToJSON(item)));
}

errors::Error Exporters::Delete(std::int64_t id) { return deleteByID(*qel_, "exporters/delete", id); }

errors::Result<std::vector<eventmodel::Ranking>> Rankings::GetAll() {
    return ReadList<eventmodel::Ranking>(qel_->Exec("ranks/get", {}));
}

errors::Result<IDList> Rankings::Save(const std::vector<eventmodel::Ranking>& items) {
    return ReadIDs(qel_->Exec("ranks/save", record::ToJSON(items)));
}

errors::Error Rankings::Delete(std::int64_t id) { return deleteByID(*qel_, "ranks/delete", id); }

errors::Result<std::vector<eventmodel::RawDataRule>> RawDataRules::GetAll() {
    return ReadList<eventmodel::RawDataRule>(qel_->Exec("rawdatarules/get", {}));
}

errors::Result<IDList> RawDataRules::Save(const std::vector<eventmodel::RawDataRule>& items) {
    return ReadIDs(qel_->Exec("rawdatarules/save", record::ToJSON(items)));
}

errors::Error RawDataRules::Delete(std::int64_t id) { return deleteByID(*qel_, "rawdatarules/delete", id); }

errors::Result<std::vector<eventmodel::Result>> Results::Get() {
    return ReadList<eventmodel::Result>(qel_->Exec("results/get", {}));
}

errors::Error Results::Save(const std::vector<eventmodel::Result>& items) {
    return Done(qel_->Exec("results/save", record::ToJSON(items)));
}

errors::Error Results::Delete(std::int64_t id) { return deleteByID(*qel_, "results/delete", id); }

errors::Result<std::shared_ptr<const Splits::List>> Splits::GetAll() {
    return internal::CachedRead<List>(*cache_, cache::kSplits, "ALL",
                                      [&] { return ReadList<eventmodel::Split>(qel_->Exec("splits/get", {})); });
}

errors::Result<IDList> Splits::Save(const List& items) {
    return ReadIDs(qel_->Exec("splits/save", record::ToJSON(items)));
}

errors::Error Splits::Delete(const IDList& ids) {
    std::string joined;
    for (std::size_t i = 0; i < ids.size(); ++i) joined.append(i ? "," : "").append(std::to_string(ids[i]));
    return Done(qel_->NewRequest("splits/delete").String("id", std::move(joined)).Exec());
}

errors::Result<std::vector<eventmodel::TeamScore>> TeamScores::GetAll() {
    return ReadList<eventmodel::TeamScore>(qel_->Exec("teamscores/get", {}));
}

errors::Result<std::int64_t> TeamScores::Save(const eventmodel::TeamScore& item) {
    return internal::ReadInt(qel_->Exec("teamscores/save", record::ToJSON(item)));
}

errors::Error TeamScores::Delete(std::int64_t id) { return deleteByID(*qel_, "teamscores/delete", id); }

errors::Result<std::vector<eventmodel::TimingPointRule>> TimingPointRules::GetAll() {
    return ReadList<eventmodel::TimingPointRule>(qel_->Exec("timingpointrules/get", {}));
}

errors::Result<std::vector<eventmodel::TimingPoint>> TimingPoints::GetAll() {
    return ReadList<eventmodel::TimingPoint>(qel_->Exec("timingpoints/get", {}));
}

errors::Error TimingPoints::Save(const eventmodel::TimingPoint& item, std::string_view oldName) {
    return Done(
        qel_->NewRequest("timingpoints/save").String("OldName", std::string(oldName)).Exec(record::ToJSON(item)));
}

errors::Error TimingPoints::Delete(std::string_view name) {
    return Done(qel_->NewRequest("timingpoints/delete").String("name", std::string(name)).Exec());
}

errors::Result<std::vector<eventmodel::Voucher>> Vouchers::Get(std::string_view code) {
    std::string path = "vouchers/get";
    if (!code.empty()) path.append("?code=").append(lib::helpers::QueryEscape(code));
    return ReadList<eventmodel::Voucher>(qel_->Exec(path, {}));
}

}  // namespace lib::qelbase::qelclient
