#include <charconv>
#include <string>

#include "eventmodel/date/date.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/participants/participants.h"

namespace qelserver::events::engine::fields::functions {

namespace {

// Returns the date a date-of-birth parameter stands for: a four-character text is a year (its 1
// January), the empty value the zero date of 1899-12-30, anything else the value as a date.
eventmodel::Date birthDateOf(const Variant& v) {
    if (eventmodel::variant::IsEmpty(v)) return eventmodel::date::ZeroDateVB;
    const std::string text = v.toString();
    if (text.size() == 4) {
        std::int64_t year = 0;
        std::from_chars(text.data(), text.data() + text.size(), year);
        return eventmodel::date::New(year, 1, 1);
    }
    return eventmodel::variant::ToDate(v);
}

}  // namespace

void FuncIsEligible::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (participants_ && !dep.HasEntityID(participants_->EntityID())) dep.AddEntity(participants_->EntityID());
    if (contests_ && !dep.HasEntityID(contests_->EntityID())) dep.AddEntity(contests_->EntityID());
}

RListPtr FuncIsEligible::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewBoolList(internal::RowCount(pids));
    if (!contests_ || !fields_ || pids.empty()) return out;
    const std::vector<RListPtr> args =
        params.GetParams().empty() ? std::vector<RListPtr>{} : params.EvalParams(pids, env);
    // The participant's own values are read always: any parameter may be empty for some rows.
    const auto ownBirth = internal::ArgOrField({}, 0, fields_, "DateOfBirth", pids, env)->ToDate();
    const auto ownSex = internal::ArgOrField({}, 0, fields_, "Sex", pids, env)->ToString();
    const auto ownContest = internal::ArgOrField({}, 0, fields_, "Contest", pids, env)->ToInt();

    const std::size_t n = pids.size();
    std::vector<std::int64_t> contestIDs(ownContest->Values().begin(), ownContest->Values().end());
    if (args.size() > 2) {
        for (std::size_t i = 0; i < n; ++i) {
            const Variant v = args[2]->Item(static_cast<std::int64_t>(i));
            if (!eventmodel::variant::IsEmpty(v)) contestIDs[i] = eventmodel::variant::ToInt(v);
        }
    }
    auto contests = contests_->GetByIDs(contestIDs);
    if (!contests) {
        lib::log::Warn().Err(contests.error(), "error getting contests in isEligible");
        return out;
    }
    auto& res = out->Values();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& contest = (*contests)[i];
        if (!contest) continue;
        const eventmodel::Date birth =
            args.empty() ? ownBirth->Values()[i] : birthDateOf(args[0]->Item(static_cast<std::int64_t>(i)));
        std::string sex = ownSex->Values()[i];
        if (args.size() > 1) {
            const Variant v = args[1]->Item(static_cast<std::int64_t>(i));
            if (!eventmodel::variant::IsEmpty(v)) sex = v.toString();
        }
        res[i] = contest->Eligible(birth, sex) == 0;
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
