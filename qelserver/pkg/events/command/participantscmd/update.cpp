#include <chrono>
#include <optional>

#include "eventmodel/participant.h"
#include "lib/helpers/timetext.h"
#include "lib/information/information.h"
#include "qelserver/pkg/events/command/participantscmd/internal/common.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/fields/agegroupfields/agegroupfields.h"
#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"
#include "qelserver/pkg/events/engine/fields/customfieldfields/customfieldfields.h"
#include "qelserver/pkg/events/engine/fields/derivedfields/derivedfields.h"
#include "qelserver/pkg/events/engine/fields/participantfields/participantfields.h"
#include "qelserver/pkg/events/engine/fields/resultfields/resultfields.h"

namespace qelserver::events::command::participantscmd {

namespace {

namespace participant = memdb::participants::participant;
namespace variant = eventmodel::variant;
namespace df = engine::fields::derivedfields;
using eventmodel::Date;
using SubField = participant::SubField;

bool isFlag(df::subFieldDerivedField f) {
    return f >= df::subFieldDerivedField::kMultiStarter && f <= df::subFieldDerivedField::kFlagNameOK;
}

namespace pf = engine::fields::participantfields;
namespace cf = engine::fields::customfieldfields;
namespace ag = engine::fields::agegroupfields;
namespace cty = engine::fields::countryfields;
namespace rf = engine::fields::resultfields;

// What a change of the field writes; kNothing for a field UpdateParticipant cannot write.
enum class Writes { kNothing, kCountry, kTime, kParticipant, kDerived, kAgeGroup, kCustom };

Writes writesOf(const engine::fields::Field* self) {
    if (self == nullptr) return Writes::kNothing;
    if (const auto* c = dynamic_cast<const cty::Field*>(self)) {
        auto source = c->GetSource() ? c->GetSource()->Self(nullptr) : nullptr;
        return dynamic_cast<const pf::Field*>(source.get()) ? Writes::kCountry : Writes::kNothing;
    }
    if (const auto* r = dynamic_cast<const rf::Field*>(self)) {
        using engine::fields::resultfields::SubFieldResult;
        const bool written = r->SubField == SubFieldResult::kText || r->SubField == SubFieldResult::kRounded ||
                             r->SubField == SubFieldResult::kDecimal || r->SubField == SubFieldResult::kInfo;
        return r->ResultID > 0 && written ? Writes::kTime : Writes::kNothing;
    }
    if (dynamic_cast<const pf::Field*>(self)) return Writes::kParticipant;
    if (const auto* d = dynamic_cast<const df::Field*>(self)) {
        const bool written = d->SubField == df::subFieldDerivedField::kAge ||
                             d->SubField == df::subFieldDerivedField::kYear || isFlag(d->SubField);
        return written ? Writes::kDerived : Writes::kNothing;
    }
    if (dynamic_cast<const ag::Field*>(self)) return Writes::kAgeGroup;
    if (dynamic_cast<const cf::Field*>(self)) return Writes::kCustom;
    return Writes::kNothing;
}

// The empty date for the two dates that stand for none.
Date orEmpty(const Date& d) { return d.IsDefined() && !d.IsZero() ? d : Date{}; }

void logUpdateFailure(engine::Engine& e, const Error& err, const char* what) {
    auto entry = lib::log::Warn();
    e.AugmentLog(entry).Err(err, what);
}

void writeTime(engine::Engine& e, PartID pid, const engine::fields::resultfields::Field& f, const Variant& value,
               bool noHistory, const QELJob& job) {
    using engine::fields::resultfields::SubFieldResult;
    Result<bool> done = false;
    switch (f.SubField) {
        case SubFieldResult::kText:
            done = e.Results->SetTimeFieldValue(
                pid, f.ResultID,
                eventmodel::decimal::Decimal::FromRaw(lib::helpers::GetDeciTimeFromString(value.toString())), noHistory,
                job.UserNameForHistory, job.ConnectionName);
            break;
        case SubFieldResult::kRounded:
        case SubFieldResult::kDecimal:
            done = e.Results->SetTimeFieldValue(pid, f.ResultID, value.toDecimal(), noHistory, job.UserNameForHistory,
                                                job.ConnectionName);
            break;
        case SubFieldResult::kInfo:
            done = e.Results->SetTimeFieldInfo(pid, f.ResultID, value.toString(), noHistory, job.UserNameForHistory,
                                               job.ConnectionName);
            break;
        default:
            return;
    }
    if (!done) logUpdateFailure(e, done.error(), "error writing time field");
}

}  // namespace

bool WritesField(const engine::fields::FieldPtr& field) {
    return field && writesOf(field->Self(nullptr).get()) != Writes::kNothing;
}

Error UpdateParticipant(engine::Engine& engine, PartID pid, const FieldValues& changes, bool noHistory,
                        const QELJob& job) {
    std::map<SubField, Variant> set;
    FieldValues groups;  // age groups by name, looked up once the contest is known
    bool customChanged = false;
    std::optional<bool> paid;
    std::optional<std::int64_t> storedBooleans;

    // An empty value never replaces a date of birth another pair of the same change set.
    auto setBirthDate = [&](const Variant& value, auto&& compute) {
        const bool empty = value.getType() == variant::kTypeEmpty ||
                           (value.getType() == variant::kTypeString && value.asText().empty());
        if (empty && set.contains(participant::kDateOfBirth)) return;
        if (std::optional<Date> d = compute()) set[participant::kDateOfBirth] = variant::RDateAsIs(orEmpty(*d));
    };

    for (const auto& [field, value] : changes) {
        if (!field) continue;
        auto self = field->Self(nullptr);
        const Writes writes = writesOf(self.get());
        if (writes == Writes::kCountry) {
            auto source = static_cast<const cty::Field&>(*self).GetSource()->Self(nullptr);
            const auto* country = lib::information::FindCountry(value.toString());
            set[static_cast<const pf::Field&>(*source).SubField] = variant::RInt(country ? country->IsoNo : 0);
        } else if (writes == Writes::kTime) {
            writeTime(engine, pid, static_cast<const rf::Field&>(*self), value, noHistory, job);
        } else if (writes == Writes::kParticipant) {
            const auto& p = static_cast<const pf::Field&>(*self);
            if (p.SubField != participant::kDateOfBirth) {
                set[p.SubField] = value;
                continue;
            }
            setBirthDate(value, [&]() -> std::optional<Date> {
                return value.getType() == variant::kTypeString ? parseAnyDate(engine, value.asText()) : value.toDate();
            });
        } else if (writes == Writes::kDerived) {
            const auto* d = static_cast<const df::Field*>(self.get());
            if (d->SubField == df::subFieldDerivedField::kAge) {
                setBirthDate(value, [&]() -> std::optional<Date> {
                    const Date ref = internal::AgeReferenceDate(engine, pid);
                    if (!ref.IsDefined()) return std::nullopt;  // no reference day: the date of birth stays
                    return internal::BirthDateForAge(ref, value.toInt());
                });
            } else if (d->SubField == df::subFieldDerivedField::kYear) {
                setBirthDate(value, [&]() -> std::optional<Date> { return internal::BirthDateForYear(value.toInt()); });
            } else if (isFlag(d->SubField)) {
                std::int64_t base = 0;
                if (auto it = set.find(participant::kBooleans); it != set.end()) {
                    base = it->second.toInt();
                } else {
                    if (!storedBooleans) {
                        auto rec = engine.Participants->Get(pid);
                        if (!rec) return rec.error();
                        storedBooleans = (*rec)->Booleans;
                    }
                    base = *storedBooleans;
                }
                const std::int64_t mask = std::int64_t{1} << d->BitIndex;
                const bool on = value.toBool();
                const std::int64_t next = on ? (base | mask) : (base & ~mask);
                if (next == base) continue;
                set[participant::kBooleans] = variant::RInt(next);
                if (d->BitIndex == eventmodel::participant::kEntryFeePaid) paid = on;
            }
        } else if (writes == Writes::kAgeGroup) {
            groups.emplace_back(self, value);
        } else if (writes == Writes::kCustom) {
            const auto* c = static_cast<const cf::Field*>(self.get());
            auto saved = engine.CustomFields->SaveValue(
                pid, c->FieldID(), internal::CustomFieldValue(engine, c->FieldID(), value), noHistory, &job);
            if (!saved) logUpdateFailure(engine, saved.error, "error writing customfield value");
            customChanged = customChanged || saved.changed;
        }
    }

    if (!groups.empty()) {
        std::int64_t contest = 0;
        if (auto it = set.find(participant::kContest); it != set.end()) {
            contest = it->second.toInt();
        } else {
            auto rec = engine.Participants->Get(pid);
            if (!rec) return rec.error();
            contest = (*rec)->Contest;
        }
        constexpr SubField kGroupFields[] = {participant::kAgeGroup1, participant::kAgeGroup2, participant::kAgeGroup3};
        for (const auto& [field, value] : groups) {
            const auto& g = static_cast<const ag::Field&>(*field);
            if (g.AGSet < 1 || g.AGSet > 3) continue;
            auto found = engine.AgeGroups->FindByName(value.toString(), contest);
            set[kGroupFields[g.AGSet - 1]] = variant::RInt(found && *found ? (*found)->ID : 0);
        }
    }

    if (Error err = engine.Participants->UpdateParticipant(pid, set, noHistory, customChanged, job).error) return err;
    if (paid && !set.contains(participant::kPaidEntryFee)) {
        Variant fee = variant::RInt(0);
        if (*paid) fee = engine.Fields->GetField("EntryFee", nullptr)->GetValue(pid, nullptr);
        return engine.Participants->UpdateParticipant(pid, {{participant::kPaidEntryFee, fee}}, noHistory, false, job)
            .error;
    }
    return {};
}

Error Participants::ReassignAgeGroups(std::int64_t contest, PartID pid, std::int64_t set, bool onlyEmpty,
                                      bool noHistory, const QELJob& job) {
    constexpr SubField kGroupFields[] = {participant::kAgeGroup1, participant::kAgeGroup2, participant::kAgeGroup3};
    auto pids = internal::Narrow(engine_, pid != 0 ? PartIDList{pid} : engine_.PartIDs().AllPIDs(), "", contest);
    if (!pids) return pids.error();
    for (PartID p : *pids) {
        auto rec = engine_.Participants->Get(p);
        if (!rec) return rec.error();
        const eventmodel::Participant& r = **rec;
        const std::int64_t current[] = {r.AgeGroup1, r.AgeGroup2, r.AgeGroup3};
        std::map<SubField, Variant> change;
        for (std::int64_t s = 1; s <= 3; ++s) {
            if (set != 0 && set != s) continue;
            const std::int64_t now = current[s - 1];
            if (onlyEmpty && now != 0) {
                auto group = engine_.AgeGroups->GetByID(now);
                if (group && *group) continue;  // an existing group stays
            }
            auto found = engine_.AgeGroups->Find(r.Sex, r.DateOfBirth, r.Contest, s);
            if (!found) return found.error();
            change[kGroupFields[s - 1]] = variant::RInt(found->value_or(0));
        }
        if (change.empty()) continue;
        if (Error err = engine_.Participants->UpdateParticipant(p, change, noHistory, false, job).error) return err;
    }
    return {};
}

namespace {

// Returns whether the day exists in that month of that year: a typed 31 February is no date, not the
// 3 March it would roll into.
bool isCalendarDay(std::int64_t year, std::int64_t month, std::int64_t day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= eventmodel::date::DaysIn(year, static_cast<int>(month));
}

// Returns the number of a part of a typed date: digits only, at most nine of them.
std::optional<std::int64_t> datePartNumber(std::string_view s) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Returns whether an ISO text's year, month and day are the date read from it, which rolls over
// days and months the calendar does not have. Texts of another shape are taken as read.
bool isoDayExists(std::string_view text, const Date& d) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return true;
    const auto y = datePartNumber(text.substr(0, 4)), m = datePartNumber(text.substr(5, 2)),
               day = datePartNumber(text.substr(8, 2));
    if (!y || !m || !day) return true;
    return isCalendarDay(*y, *m, *day) && d.Year() == *y && d.Month() == *m && d.Day() == *day;
}

}  // namespace

Error Participants::ReassignAgeGroupsWriteJob(std::int64_t contest, PartID pid, std::int64_t set, bool onlyEmpty,
                                              const QELJob& job) {
    return sync_.WriteJob(false, job, [&] { return ReassignAgeGroups(contest, pid, set, onlyEmpty, false, job); });
}

Date parseAnyDate(engine::Engine& engine, std::string_view text) {
    namespace date = eventmodel::date;
    if (text.empty()) return {};
    if (text.size() == 10) {
        if (auto d = date::ParseISO(text)) return isoDayExists(text, *d) ? *d : Date{};
    }
    if (const std::string layout = engine.Settings->LayoutDateFormat(); !layout.empty()) {
        if (auto d = date::Parse(layout, text)) return *d;
    }
    auto split = [&](char sep) {
        std::vector<std::string_view> parts;
        std::size_t from = 0;
        for (std::size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, from)) {
            parts.push_back(text.substr(from, at - from));
            from = at + 1;
        }
        parts.push_back(text.substr(from));
        return parts;
    };
    std::string_view y, m, d;
    if (auto p = split('-'); p.size() == 3) {
        y = p[0], m = p[1], d = p[2];
    } else if (p = split('/'); p.size() == 3) {
        const bool us = engine.Settings->GetValueNoError("EventCountry").toInt() == 840;
        if (p[0].size() == 4) {
            y = p[0], m = p[1], d = p[2];  // year first, as Japan and China write it
        } else if (us) {
            m = p[0], d = p[1], y = p[2];
        } else {
            d = p[0], m = p[1], y = p[2];
        }
    } else if (p = split('.'); p.size() == 3) {
        if (p[0].size() == 4) {
            y = p[0], m = p[1], d = p[2];
        } else {
            d = p[0], m = p[1], y = p[2];
        }
    } else {
        return {};
    }
    const auto yearRead = datePartNumber(y);
    if (!yearRead) return {};
    std::int64_t year = *yearRead;
    const std::int64_t month = datePartNumber(m).value_or(0), day = datePartNumber(d).value_or(0);
    if (year < 100) {
        const auto today =
            std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
        year += (2000 + year > static_cast<int>(today.year())) ? 1900 : 2000;
    }
    if (!isCalendarDay(year, month, day)) return {};
    return date::New(year, month, day);
}

std::int64_t parseTimeWithFormat(std::string_view text, std::string_view format) {
    if (!text.empty() && text.front() == '-') return -parseTimeWithFormat(text.substr(1), format);
    std::string padded;
    if (text.size() < format.size()) padded.assign(format.size() - text.size(), '0');
    padded.append(text);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < format.size();) {
        const char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        std::size_t j = i;
        while (j < format.size() && std::tolower(static_cast<unsigned char>(format[j])) == unit) ++j;
        // A run that is no number, or one too large to add up, counts 0.
        std::int64_t value = 0;
        for (std::size_t k = i; k < j; ++k) {
            const char c = padded[k];
            if (c < '0' || c > '9' || __builtin_mul_overflow(value, 10, &value) ||
                __builtin_add_overflow(value, c - '0', &value)) {
                value = 0;
                break;
            }
        }
        std::int64_t part = 0;
        switch (unit) {
            case 'h':
                if (__builtin_mul_overflow(value, 36'000'000, &part)) part = 0;
                break;
            case 'm':
                if (__builtin_mul_overflow(value, 600'000, &part)) part = 0;
                break;
            case 's':
                if (__builtin_mul_overflow(value, 10'000, &part)) part = 0;
                break;
            case 'k':
                if (__builtin_mul_overflow(value, 10'000, &part)) part = 0;
                for (std::size_t k = i; k < j; ++k) part /= 10;
                break;
            default:
                break;
        }
        if (__builtin_add_overflow(total, part, &total)) return 0;
        i = j;
    }
    return total;
}

}  // namespace qelserver::events::command::participantscmd
