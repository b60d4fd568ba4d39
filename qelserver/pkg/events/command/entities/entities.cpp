#include "qelserver/pkg/events/command/entities/entities.h"

#include <algorithm>
#include <span>

#include "eventmodel/collate/collate.h"

namespace qelserver::events::command::entities {

namespace {

namespace errors = lib::log::errors;

// Returns the text with every line end (CR LF, a lone CR or a lone LF) as LF.
std::string unifiedLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

bool blankText(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Returns the list, nullopt when it is empty: the answer of a selection that found nothing.
template <class T>
std::optional<Refs<T>> noneWhenEmpty(Refs<T> list) {
    if (list.empty()) return std::nullopt;
    return list;
}

}  // namespace

// ---- bib ranges ----

Result<Refs<eventmodel::BibRange>> BibRanges::Get() { return engine_.BibRanges->Get(); }
Result<Ref<eventmodel::BibRange>> BibRanges::GetByID(std::int64_t id) { return engine_.BibRanges->GetByID(id); }
Result<std::optional<Refs<eventmodel::BibRange>>> BibRanges::GetByContest(std::int64_t contest) {
    auto found = engine_.BibRanges->GetByContest(contest);
    if (!found) return std::unexpected(std::move(found).error());
    return noneWhenEmpty(std::move(*found));
}
Result<IDs> BibRanges::Save(const std::vector<eventmodel::BibRange>& items, const QELJob& job) {
    return write(job, [&] { return engine_.BibRanges->InsertChange(items); });
}
Result<void> BibRanges::Delete(std::int64_t id, const QELJob& job) {
    return write(job, [&] { return engine_.BibRanges->Delete(id); });
}

// ---- chip file ----

Result<std::string> ChipFile::Get() { return engine_.Chipfile->Get(); }

Result<void> ChipFile::Save(std::string_view text, const QELJob& job) {
    // Uploads come with any line end; the event stores CR LF. A text that gave no entry at all is not
    // taken for a wish to empty the chip file: that is what Clear is for.
    const auto entries =
        eventmodel::ParseChipFile(unifiedLineEnds(text), nullptr, eventmodel::ChipFileLines::kCRLFOrLF);
    if (entries.empty() && !blankText(text)) {
        return std::unexpected(
            errors::WithErrNo(errors::New("chip file has no line of the form transponder;identification"), -400));
    }
    const std::string stored = eventmodel::FormatChipFile(entries);
    return write(job, [&] { return engine_.Chipfile->Set(stored); });
}

Result<void> ChipFile::Clear(const QELJob& job) {
    return write(job, [&] { return engine_.Chipfile->Clear(); });
}

// ---- contests ----

Result<Refs<memdb::contests::Contest>> Contests::Get() { return engine_.Contests->Get(); }
Result<Ref<memdb::contests::Contest>> Contests::GetByID(std::int64_t id) { return engine_.Contests->GetByID(id); }
Result<std::int64_t> Contests::Save(const eventmodel::Contest& contest, std::int64_t oldID, const QELJob& job) {
    return write(job, [&]() -> Result<std::int64_t> {
        auto saved = engine_.Contests->InsertChange(oldID, contest);
        if (!saved) return std::unexpected(saved.error);
        return saved.id;
    });
}
Result<void> Contests::Delete(std::int64_t id, const QELJob& job) {
    return write(job, [&] { return engine_.Contests->Delete(id); });
}

// ---- entry fees ----

Result<Refs<eventmodel::EntryFee>> EntryFees::Get() { return engine_.EntryFees->Get(); }
Result<Ref<eventmodel::EntryFee>> EntryFees::GetByID(std::int64_t id) { return engine_.EntryFees->GetByID(id); }
Result<std::optional<Refs<eventmodel::EntryFee>>> EntryFees::GetByContest(std::int64_t contest) {
    auto all = Get();
    if (!all) return std::unexpected(std::move(all).error());
    Refs<eventmodel::EntryFee> out;
    std::copy_if(all->begin(), all->end(), std::back_inserter(out),
                 [contest](const Ref<eventmodel::EntryFee>& f) { return f->Contest == contest; });
    return noneWhenEmpty(std::move(out));
}
Result<IDs> EntryFees::Save(const std::vector<eventmodel::EntryFee>& items, const QELJob& job) {
    return write(job, [&] { return engine_.EntryFees->InsertChange(items); });
}
Result<void> EntryFees::Delete(std::int64_t id, const QELJob& job) {
    return write(job, [&] { return engine_.EntryFees->Delete(id); });
}

// ---- exporters: the table itself, nobody is told ----

Result<Refs<memdb::exporters::Exporter>> Exporters::Get() { return engine_.Exporters().Get(); }
Result<Ref<memdb::exporters::Exporter>> Exporters::GetByID(std::int64_t id) { return engine_.Exporters().GetByID(id); }
Result<std::int64_t> Exporters::Save(const eventmodel::Exporter& item, const QELJob& job) {
    return write(job, [&] { return engine_.Exporters().InsertChange(item); });
}
Result<void> Exporters::Delete(std::int64_t id, const QELJob& job) {
    return write(job, [&] { return engine_.Exporters().Delete(id); });
}

// ---- rankings ----

Result<Refs<eventmodel::Ranking>> Rankings::Get() { return engine_.Rankings->Get(); }
Result<Ref<eventmodel::Ranking>> Rankings::GetByID(std::int64_t id) { return engine_.Rankings->GetByID(id); }
Result<IDs> Rankings::Save(const std::vector<eventmodel::Ranking>& items, const QELJob& job) {
    return write(job, [&] { return engine_.Rankings->InsertChange(items); });
}
Result<void> Rankings::Delete(std::int64_t id, const QELJob& job) {
    return write(job, [&] { return engine_.Rankings->Delete(id); });
}

// ---- raw-data rules ----

Result<Refs<eventmodel::RawDataRule>> RawDataRules::Get() { return engine_.RawDataRules->Get(); }
Result<Ref<eventmodel::RawDataRule>> RawDataRules::GetByID(std::int64_t id) {
    return engine_.RawDataRules->GetByID(id);
}
Result<IDs> RawDataRules::Save(const std::vector<eventmodel::RawDataRule>& items, const QELJob& job) {
    return write(job, [&] { return engine_.RawDataRules->InsertChange(items); });
}
Result<void> RawDataRules::Delete(const IDs& ids, const QELJob& job) {
    return write(job, [&]() -> Result<void> {
        for (std::int64_t id : ids) {
            if (auto r = engine_.RawDataRules->Delete(id); !r) return r;
        }
        return {};
    });
}

// ---- result definitions ----

Result<Refs<eventmodel::Result>> Results::Get(std::string_view name, bool onlyFormulas, bool noFormulas) {
    auto all = engine_.Results->Definitions().Get();
    if (!all) return std::unexpected(std::move(all).error());
    Refs<eventmodel::Result> out;
    for (const auto& r : *all) {
        if (!name.empty() && !eventmodel::collate::EqualFold(name, r->Name)) continue;
        if (onlyFormulas && r->Formula.empty()) continue;
        if (noFormulas && !r->Formula.empty()) continue;
        out.push_back(r);
    }
    return out;
}
Result<Ref<eventmodel::Result>> Results::GetByID(std::int64_t id) { return engine_.Results->Definitions().GetByID(id); }
Result<void> Results::Save(std::vector<memdb::results::ResultWithOldID> items, const QELJob& job) {
    return write(job, [&] { return engine_.Results->InsertChange(items); });
}
Result<void> Results::Delete(const IDs& ids, const QELJob& job) {
    return write(job, [&] { return engine_.Results->Delete(ids); });
}

// ---- splits ----

Result<Refs<eventmodel::Split>> Splits::Get() { return engine_.Splits->Get(); }
Result<Ref<eventmodel::Split>> Splits::GetByID(std::int64_t id) { return engine_.Splits->GetByID(id); }
Result<Refs<eventmodel::Split>> Splits::GetByContest(std::int64_t contest) {
    return engine_.Splits->GetByContest(contest);
}
Result<IDs> Splits::Save(const std::vector<eventmodel::Split>& items, const QELJob& job) {
    return write(job, [&] { return engine_.Splits->InsertChange(items); });
}
Result<void> Splits::Delete(const IDs& ids, const QELJob& job) {
    return write(job, [&] { return engine_.Splits->Delete(ids); });
}

// ---- team scores ----

Result<Refs<eventmodel::TeamScore>> TeamScores::Get() { return engine_.TeamScores->Get(); }
Result<Ref<eventmodel::TeamScore>> TeamScores::GetByID(std::int64_t id) { return engine_.TeamScores->GetByID(id); }
Result<std::int64_t> TeamScores::Save(const eventmodel::TeamScore& item, const QELJob& job) {
    return write(job, [&] { return engine_.TeamScores->InsertChange(item); });
}
Result<void> TeamScores::Delete(std::int64_t id, const QELJob& job) {
    return write(job, [&] { return engine_.TeamScores->Delete(id); });
}

// ---- timing-point rules: the table itself, nobody is told ----

Result<Refs<eventmodel::TimingPointRule>> TimingPointRules::Get() { return engine_.TimingPointRules->Get(); }
Result<Ref<eventmodel::TimingPointRule>> TimingPointRules::GetByID(std::int64_t id) {
    return engine_.TimingPointRules->GetByID(id);
}
Result<IDs> TimingPointRules::Save(const std::vector<eventmodel::TimingPointRule>& items, const QELJob& job) {
    return write(job, [&]() -> Result<IDs> {
        IDs ids;
        ids.reserve(items.size());
        for (const auto& item : items) {
            auto id = engine_.TimingPointRules->InsertChange(item);
            if (!id) return std::unexpected(std::move(id).error());
            ids.push_back(*id);
        }
        return ids;
    });
}
Result<void> TimingPointRules::Delete(std::int64_t id, const QELJob& job) {
    return write(job, [&] { return engine_.TimingPointRules->Delete(id); });
}

// ---- timing points ----

Result<Refs<eventmodel::TimingPoint>> TimingPoints::Get() { return engine_.TimingPoints->Get(); }
Result<void> TimingPoints::Save(std::string_view oldName, const eventmodel::TimingPoint& item, const QELJob& job) {
    return write(job, [&] { return engine_.TimingPoints->InsertChange(oldName, item); });
}
Result<void> TimingPoints::Delete(std::string_view name, const QELJob& job) {
    return write(job, [&] { return engine_.TimingPoints->Delete(name); });
}

// ---- vouchers ----

Result<std::optional<Refs<eventmodel::Voucher>>> Vouchers::Get(std::string_view code) {
    auto all = engine_.Vouchers->Get();
    if (!all) return std::unexpected(std::move(all).error());
    if (code.empty()) return std::optional(std::move(*all));
    const auto hit = std::find_if(all->begin(), all->end(), [code](const Ref<eventmodel::Voucher>& v) {
        return eventmodel::collate::EqualFold(v->Code, code);
    });
    if (hit == all->end()) return std::nullopt;
    return std::optional(Refs<eventmodel::Voucher>{*hit});
}
Result<IDs> Vouchers::Save(const std::vector<eventmodel::Voucher>& items, const QELJob& job) {
    return write(job, [&] { return engine_.Vouchers->InsertChange(items); });
}
Result<void> Vouchers::Delete(const IDs& ids, const QELJob& job) {
    return write(job, [&] { return engine_.Vouchers->Delete(ids); });
}

// ---- webhooks ----

std::vector<eventmodel::WebHook> WebHooks::Get() { return engine_.WebHooks->Get(); }
Result<IDs> WebHooks::Save(const std::vector<eventmodel::WebHook>& items, const QELJob& job) {
    return write(job, [&] { return engine_.WebHooks->InsertChange(std::span(items)); });
}
Result<void> WebHooks::Delete(std::int64_t id, const QELJob& job) {
    return write(job, [&] { return engine_.WebHooks->Delete(id); });
}

}  // namespace qelserver::events::command::entities
