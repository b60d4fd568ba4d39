#include "qelserver/pkg/events/command/history/history.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include "eventmodel/participant.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/memdb/customfields/valuestore.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::command::history {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
namespace participant = memdb::participants::participant;
using eventmodel::datetime::DateTime;
using memdb::gen::PartIDList;

namespace {

constexpr std::string_view kDecimalTime = "DecimalTime";
constexpr std::string_view kFlagPrefix = "AYN";
constexpr std::int64_t kFirstCustomFieldID = 1000;

// Returns the integer of the whole text (optional sign), or nullopt.
std::optional<std::int64_t> historyInt(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return n;
}

// Returns the result ID of a "DecimalTime<n>" name, or nullopt.
std::optional<std::int64_t> decimalTimeResult(std::string_view name) {
    if (!name.starts_with(kDecimalTime)) return std::nullopt;
    return historyInt(name.substr(kDecimalTime.size()));
}

// The name of a change of the flag bits and whether the row is shown at all: a single bit k of 0 to
// 20 is "AYN<k>", bit 26 "EntryFeePaid"; other single bits up to 29 are not shown; no single bit
// gives the empty name.
struct FlagChange {
    std::string name;
    bool shown = true;
};
FlagChange flagChange(std::int64_t d) {
    const std::uint64_t size = d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
    if (size == 0 || (size & (size - 1)) != 0) return {};
    const int k = std::countr_zero(size);
    if (k > 29) return {};
    if (k == eventmodel::participant::kEntryFeePaid) return {"EntryFeePaid"};
    if (k <= 20) return {std::string(kFlagPrefix) + std::to_string(k)};
    return {"", false};
}

// The custom-field definitions a call meets, each looked up once.
class CustomFieldCache {
public:
    explicit CustomFieldCache(engine::customfields::CustomFields& cf) : cf_(cf) {}
    const eventmodel::CustomField* Get(std::int64_t id) {
        auto [it, fresh] = byID_.try_emplace(id);
        if (fresh) {
            auto def = cf_.GetByID(id);
            if (def) it->second = *def;
        }
        return it->second.get();
    }

private:
    engine::customfields::CustomFields& cf_;
    std::unordered_map<std::int64_t, std::shared_ptr<const eventmodel::CustomField>> byID_;
};

// Returns the field number a filter's field name stands for.
Result<std::int64_t> fieldNumberOfName(engine::Engine& e, const std::string& name) {
    if (name.size() <= kMaxParticipantFieldName) {
        if (const auto n = participant::FieldNumber(name)) return *n;
    }
    if (auto cf = e.CustomFields->GetByName(name)) return (*cf)->ID;
    if (const auto result = decimalTimeResult(name)) return -*result;
    return std::unexpected(errors::New("unknown field " + name, errors::ErrNo{-400}));
}

Error unknownParticipant(std::int64_t id) { return errors::New("unknown participant ID " + std::to_string(id)); }

}  // namespace

// ---- the filter ----

Result<std::optional<std::vector<std::int64_t>>> History::participantIDs(const eventmodel::HistoryParticipantFilter& p,
                                                                         bool& nothingCanMatch) {
    const bool byID = p.ID && !p.ID->empty();
    const bool byContest = p.Contest && !p.Contest->empty();
    if (!byID && !byContest && p.Expression.empty()) return std::nullopt;

    PartIDList all = engine_.PartIDs().AllPIDs();
    PartIDList set;
    if (byID) {
        set.reserve(p.ID->size());
        for (const std::int64_t id : *p.ID) {
            const auto [pid, found] = engine_.Participants->PIDByID(id);
            if (!found) return std::unexpected(unknownParticipant(id));
            set.push_back(pid);
        }
    } else {
        set = all;
    }
    auto env = memdb::gen::NewGetValueEnv();
    engine::fields::Fields& registry = *engine_.Fields;
    if (!p.Expression.empty()) set = registry.GetField(p.Expression, nullptr)->Filter(set, env.get());
    if (byContest) {
        for (const std::int64_t contest : *p.Contest) {
            if (contest == 0) continue;
            set = registry.GetField("[Contest]=" + std::to_string(contest), nullptr)->Filter(set, env.get());
        }
    }
    if (set.empty()) {
        nothingCanMatch = true;
        return std::nullopt;
    }
    if (set.size() >= all.size()) return std::nullopt;
    const auto ids = registry.GetField("ID", nullptr)->GetValueMulti(set, env.get());
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(ids->Len()));
    for (std::int64_t i = 0; i < ids->Len(); ++i) out.push_back(ids->Item(i).toInt());
    return out;
}

Result<ConvertedFilter> History::convertFilter(const HistoryFilter* f) {
    ConvertedFilter out;
    if (!f) return out;
    memdb::history::Filter& s = out.filter;
    auto copy = [](const auto& from, auto& to) {
        if (from) to = *from;
    };
    copy(f->ID, s.ID);
    copy(f->OldValue, s.OldValue);
    copy(f->NewValue, s.NewValue);
    copy(f->Application, s.Application);
    copy(f->User, s.User);

    auto pids = participantIDs(f->Participant, out.nothingCanMatch);
    if (!pids) return std::unexpected(pids.error());
    if (out.nothingCanMatch) return out;
    if (*pids) s.PID = std::move(**pids);

    if (f->Field) {
        for (const std::string& name : *f->Field) {
            if (name.empty()) continue;
            auto n = fieldNumberOfName(engine_, name);
            if (!n) return std::unexpected(n.error());
            s.Field.push_back(*n);
        }
    }

    const auto zone = engine_.Settings->TimeZone();
    if (!f->From.IsZero()) s.From = f->From.WithTimezone(zone);
    if (!f->To.IsZero()) {
        // The whole last second belongs to the window.
        const DateTime to = f->To.WithTimezone(zone);
        s.To = DateTime(to.Truncate(std::chrono::seconds(1)), true).Add(std::chrono::milliseconds(999));
    }
    if (!s.From.IsZero() && !s.To.IsZero() && s.From.After(s.To)) out.nothingCanMatch = true;
    return out;
}

// ---- reading ----

Result<std::vector<HistoryEntry>> History::Get(const HistoryFilter* filter, std::int64_t limit, std::int64_t offset,
                                               std::string_view order) {
    auto conv = convertFilter(filter);
    if (!conv) return std::unexpected(conv.error());
    if (conv->nothingCanMatch) return std::vector<HistoryEntry>{};
    auto rows = engine_.History().Get(conv->filter, limit, offset, order.empty() ? std::string_view("ID") : order);
    if (!rows) return std::unexpected(rows.error());

    const auto zone = engine_.Settings->TimeZone();
    auto& settingsStore = engine_.Settings->GetStore();
    CustomFieldCache customFields(*engine_.CustomFields);
    std::vector<HistoryEntry> out;
    out.reserve(rows->size());
    // Rows of one participant usually come together: its bib is looked up once for them.
    std::int64_t lastPartID = 0, lastBib = 0;
    bool haveLast = false;
    for (const auto& rowRef : *rows) {
        const auto& row = *rowRef;
        HistoryEntry e;
        if (row.Field >= kFirstCustomFieldID) {
            if (const auto* def = customFields.Get(row.Field)) {
                e.FieldName = def->Name;
                e.OldValue =
                    memdb::customfields::ParseValue(def->FieldType, variant::RString(row.OldValue), &settingsStore);
                e.NewValue =
                    memdb::customfields::ParseValue(def->FieldType, variant::RString(row.NewValue), &settingsStore);
            } else {
                e.OldValue = variant::RString(row.OldValue);
                e.NewValue = variant::RString(row.NewValue);
            }
        } else if (row.Field < 0) {
            e.FieldName.assign(kDecimalTime).append(std::to_string(-row.Field));
            auto asDecimal = [](const std::string& text) {
                auto d = eventmodel::decimal::FromString(text);
                return d ? variant::RDecimal(*d) : Variant();
            };
            e.OldValue = asDecimal(row.OldValue);
            e.NewValue = asDecimal(row.NewValue);
        } else if (row.Field == participant::kBooleans) {
            const std::int64_t d = historyInt(row.NewValue).value_or(0) - historyInt(row.OldValue).value_or(0);
            FlagChange flag = flagChange(d);
            if (!flag.shown) continue;
            e.FieldName = std::move(flag.name);
            e.OldValue = variant::RBool(d < 0);
            e.NewValue = variant::RBool(d >= 0);
        } else {
            e.FieldName = participant::FieldName(static_cast<participant::SubField>(row.Field));
            e.OldValue =
                participant::ParseValue(static_cast<participant::SubField>(row.Field), variant::RString(row.OldValue));
            e.NewValue =
                participant::ParseValue(static_cast<participant::SubField>(row.Field), variant::RString(row.NewValue));
        }

        if (!haveLast || row.PID != lastPartID) {
            lastPartID = row.PID;
            lastBib = 0;
            if (const auto [pid, found] = engine_.Participants->PIDByID(row.PID); found) {
                auto bib = engine_.Participants->BibByPID(pid);
                if (!bib) return std::unexpected(bib.error());
                lastBib = *bib;
            }
            haveLast = true;
        }
        e.ID = row.ID;
        e.Bib = lastBib;
        e.PartID = row.PID;
        const auto at = row.Timestamp.In(zone);
        e.DateTime = {at.Unix(), at.Nanosecond(), at.Offset()};
        e.User = row.User;
        e.Application = row.Application;
        out.push_back(std::move(e));
    }
    return out;
}

Result<std::int64_t> History::Count(const HistoryFilter* filter) {
    auto conv = convertFilter(filter);
    if (!conv) return std::unexpected(conv.error());
    if (conv->nothingCanMatch) return 0;
    return engine_.History().Count(conv->filter);
}

// ---- writing ----

Error History::Delete(const HistoryFilter* filter, const QELJob& job) {
    auto conv = convertFilter(filter);
    if (!conv) return conv.error();
    if (conv->nothingCanMatch) return {};
    return sync_.WriteJob(false, job, [&] { return errors::ErrorOf(engine_.History().Delete(conv->filter)); });
}

Error History::Revert(const std::vector<std::int64_t>& rowIDs, const QELJob& job) {
    // No rows named is nothing to revert: as a filter, an empty list would select the whole history.
    if (rowIDs.empty()) return {};
    HistoryFilter only;
    only.ID = rowIDs;
    auto entries = Get(&only, 0, 0, "ID DESC");
    if (!entries) return entries.error();
    return sync_.WriteJob(false, job, [&]() -> Error {
        for (const HistoryEntry& e : *entries) {
            const auto [pid, found] = engine_.Participants->PIDByID(e.PartID);
            if (!found) return unknownParticipant(e.PartID);
            if (e.FieldName.empty()) continue;
            engine::fields::FieldPtr field = engine_.Fields->GetField(e.FieldName, nullptr);
            if (field) field = field->Self(nullptr);
            if (!field || dynamic_cast<const engine::fields::unknownfields::Field*>(field.get())) continue;
            if (Error err = participantscmd::UpdateParticipant(engine_, pid, {{field, e.OldValue}}, false, job))
                return err;
        }
        return {};
    });
}

}  // namespace qelserver::events::command::history
