// internal/common.h: what several participant commands share and no other package includes: the
// participants chosen before a write job with the IDs they had then, the filter of a request, the
// date of birth for an age, and the conversion of a custom field's time text.
#pragma once

#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/timetext.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace qelserver::events::command::participantscmd {

std::int64_t parseTimeWithFormat(std::string_view text, std::string_view format);

namespace internal {

using lib::log::errors::Result;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// A participant chosen before the write job, with the stored ID it had then: a handle whose ID has
// gone or changed since (deleted, IDs reset) is left alone inside the job.
struct Chosen {
    PartID pid;
    std::int64_t id;
};

inline std::vector<Chosen> NoteIDs(engine::Engine& e, const PartIDList& pids) {
    std::vector<Chosen> out;
    out.reserve(pids.size());
    for (PartID pid : pids) {
        if (auto id = e.Participants->IDByPID(pid)) out.push_back({pid, *id});
    }
    return out;
}

inline bool StillThere(engine::Engine& e, const Chosen& c) {
    auto id = e.Participants->IDByPID(c.pid);
    return id && *id == c.id;
}

// Returns whether the texts are equal but for the letter case of ASCII letters (names of fields and
// settings).
inline bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Returns the field of a filter text, null for a blank one.
inline Result<engine::fields::FieldPtr> FilterField(engine::Engine& e, std::string_view filter) {
    namespace errors = lib::log::errors;
    if (filter.find_first_not_of(" \t\r\n") == std::string_view::npos) return engine::fields::FieldPtr{};
    auto f = e.Fields->GetField(filter, nullptr);
    if (!f) return std::unexpected(errors::New("invalid filter", errors::ErrNo{-400}));
    return f;
}

// Returns the pids the filter (when given) and then "[Contest]=contest" (when not 0) keep.
inline Result<PartIDList> Narrow(engine::Engine& e, PartIDList pids, std::string_view filter, std::int64_t contest) {
    auto f = FilterField(e, filter);
    if (!f) return std::unexpected(f.error());
    auto env = memdb::gen::NewGetValueEnv();
    if (*f) pids = (*f)->Filter(pids, env.get());
    if (contest != 0) {
        auto byContest = e.Fields->GetField("[Contest]=" + std::to_string(contest), nullptr);
        pids = byContest->Filter(pids, env.get());
    }
    return pids;
}

// The date of birth of someone `age` years old on the reference day; empty when that day does not
// exist in the birth year (29 February).
inline eventmodel::Date BirthDateForAge(const eventmodel::Date& ref, std::int64_t age) {
    const std::int64_t year = ref.Year() - age;
    if (year < 1 || year > 9999) return {};
    const eventmodel::Date d = eventmodel::date::New(year, ref.Month(), ref.Day());
    if (d.Month() != ref.Month() || d.Day() != ref.Day() || d.IsZero()) return {};
    return d;
}

// Returns 1 January of the year; empty for year 0 or a year no date has.
inline eventmodel::Date BirthDateForYear(std::int64_t year) {
    return year >= 1 && year <= 9999 ? eventmodel::date::New(year, 1, 1) : eventmodel::Date{};
}

// Returns the reference day of an age for the participant: its contest's date, else "EventDate";
// undefined when neither is set.
inline eventmodel::Date AgeReferenceDate(engine::Engine& e, PartID pid) {
    eventmodel::Date ref;
    if (auto contestDate = e.Fields->GetField("Contest.Date", nullptr))
        ref = contestDate->GetValue(pid, nullptr).toDate();
    if (!ref.IsDefined() || ref.IsZero()) ref = e.Settings->GetValueNoError("EventDate").toDate();
    if (!ref.IsDefined() || ref.IsZero()) return {};
    return ref;
}

// Returns the value to store in a custom field: a non-empty text of a time field read as a time
// (by the field's format when it has one), anything else as given.
inline eventmodel::variant::Variant CustomFieldValue(engine::Engine& e, std::int64_t fieldID,
                                                     const eventmodel::variant::Variant& v) {
    namespace variant = eventmodel::variant;
    if (v.getType() != variant::kTypeString || v.asText().empty()) return v;
    auto def = e.CustomFields->GetByID(fieldID);
    if (!def || !*def || (*def)->FieldType != eventmodel::CustomFieldType::kTime) return v;
    const std::int64_t t = (*def)->Config.empty() ? lib::helpers::GetDeciTimeFromString(v.asText())
                                                  : parseTimeWithFormat(v.asText(), (*def)->Config);
    return variant::RDecimal(eventmodel::decimal::Decimal::FromRaw(t));
}

}  // namespace internal
}  // namespace qelserver::events::command::participantscmd
