#include <algorithm>
#include <cctype>

#include "lib/helpers/lists.h"
#include "qelserver/pkg/events/command/participantscmd/internal/common.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/fields/query.h"

namespace qelserver::events::command::participantscmd {

namespace {

namespace errors = lib::log::errors;
namespace participant = memdb::participants::participant;
using eventmodel::variant::RInt;
using memdb::gen::PartIDList;

using internal::Chosen;
using internal::NoteIDs;
using internal::StillThere;

Error setBib(engine::Engine& e, PartID pid, std::int64_t bib, bool noHistory, const QELJob& job) {
    return e.Participants->UpdateParticipant(pid, {{participant::kBib, RInt(bib)}}, noHistory, false, job).error;
}

bool endsWithDesc(std::string_view s) {
    if (s.size() < 5) return false;
    constexpr std::string_view kDesc = " DESC";
    for (std::size_t i = 0; i < kDesc.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(s[s.size() - kDesc.size() + i])) != kDesc[i]) return false;
    }
    return true;
}

}  // namespace

Error Participants::ReassignBibs(std::string_view filter, bool firstFree, bool noHistory, const QELJob& job) {
    auto f = internal::FilterField(engine_, filter);
    if (!f) return f.error();
    PartIDList pids = engine_.PartIDs().AllPIDs();
    if (*f) {
        auto env = memdb::gen::NewGetValueEnv();
        pids = (*f)->Filter(pids, env.get());
    }
    const std::vector<Chosen> chosen = NoteIDs(engine_, pids);
    return sync_.WriteJob(false, job, [&]() -> Error {
        for (const Chosen& c : chosen) {
            if (!StillThere(engine_, c)) continue;
            auto bib = engine_.Participants->BibByPID(c.pid);
            if (!bib) return bib.error();
            auto next = GetNewBibInRangesForPID(firstFree, 1, *bib, c.pid);
            if (!next) return next.error();
            if (*next == *bib) continue;
            if (Error err = setBib(engine_, c.pid, *next, noHistory, job)) return err;
        }
        return {};
    });
}

Error Participants::ResetBibs(std::string_view sort, std::int64_t firstBib, bool useRanges, std::string_view filter,
                              bool noHistory, const QELJob& job) {
    if (firstBib <= 0) firstBib = 1;
    if (firstBib > kMaxBib) return errors::New("first bib above 999999999", errors::ErrNo{-400});
    auto f = internal::FilterField(engine_, filter);
    if (!f) return f.error();

    std::vector<engine::fields::FieldPtr> sortFields;
    std::vector<engine::fields::SortMode> sortModes;
    for (std::string entry : lib::helpers::SplitFieldList(sort.empty() ? std::string_view("bib") : sort)) {
        auto mode = engine::fields::SortMode::kAscending;
        if (endsWithDesc(entry)) {
            entry.resize(entry.size() - 5);
            mode = engine::fields::SortMode::kDescending;
        }
        auto field = engine_.Fields->GetField(entry, nullptr);
        if (!field) return errors::WithErrNo(errors::Errorf("unknown sort field %s", entry), -400);
        sortFields.push_back(std::move(field));
        sortModes.push_back(mode);
    }
    auto env = memdb::gen::NewGetValueEnv();
    const auto query = engine::fields::GetQuery(*engine_.Fields, *f, std::move(sortFields), std::move(sortModes),
                                                nullptr, 0, 0, env.get());
    const std::vector<Chosen> chosen = NoteIDs(engine_, query.ResultArray());
    const auto count = static_cast<std::int64_t>(chosen.size());
    // The highest temporary bib is base + firstBib + 2 * count; a refusal half-way would leave
    // participants on temporary bibs, so it is checked before anything changes.
    auto temporaryBase = [&]() -> Result<std::int64_t> {
        auto rangesEnd = engine_.BibRanges->GetRangesEnd();
        if (!rangesEnd) return std::unexpected(rangesEnd.error());
        const std::int64_t base = std::max(*rangesEnd, engine_.PartIDs().BibIndex->MaxExisting());
        if (count > 0 && base + firstBib + 2 * count > kMaxBib)
            return std::unexpected(errors::New("temporary bibs would exceed 999999999", errors::ErrNo{-400}));
        return base;
    };
    if (auto early = temporaryBase(); !early) return early.error();

    return sync_.WriteJob(false, job, [&]() -> Error {
        auto baseNow = temporaryBase();
        if (!baseNow) return baseNow.error();
        const std::int64_t base = *baseNow;

        std::vector<const Chosen*> live;
        live.reserve(chosen.size());
        for (const Chosen& c : chosen) {
            if (StillThere(engine_, c)) live.push_back(&c);
        }
        for (std::size_t i = 0; i < live.size(); ++i) {
            const std::int64_t temporary = base + firstBib + count + static_cast<std::int64_t>(i) + 1;
            if (Error err = setBib(engine_, live[i]->pid, temporary, noHistory, job)) return err;
        }
        std::int64_t running = firstBib;
        for (const Chosen* c : live) {
            std::int64_t bib = 0;
            if (useRanges) {
                auto next = GetNewBibInRangesForPID(true, firstBib, 0, c->pid);
                if (!next) return next.error();
                bib = *next;
            } else {
                while (engine_.ForbiddenBibs->IsForbidden(running) || engine_.Participants->PIDByBib(running).second)
                    ++running;
                bib = running++;
            }
            if (Error err = setBib(engine_, c->pid, bib, noHistory, job)) return err;
        }
        return {};
    });
}

Error Participants::SwapBibs(PartID pid1, PartID pid2, const QELJob& job) {
    return sync_.WriteJob(false, job, [&]() -> Error {
        auto bib1 = engine_.Participants->BibByPID(pid1);
        if (!bib1) return bib1.error();
        auto bib2 = engine_.Participants->BibByPID(pid2);
        if (!bib2) return bib2.error();
        const std::int64_t parking = engine_.PartIDs().BibIndex->MaxExisting() + 1;
        if (Error err = setBib(engine_, pid1, parking, false, job)) return err;
        if (Error err = setBib(engine_, pid2, *bib1, false, job)) return err;
        return setBib(engine_, pid1, *bib2, false, job);
    });
}

Error Participants::CreateBlanks(std::int64_t first, std::int64_t last, std::int64_t contest, bool skipForbidden,
                                 const QELJob& job) {
    if (first <= last) {
        if (first < 1 || last > kMaxBib)
            return errors::WithErrNo(errors::Errorf("bibs %d to %d outside 1 to 999999999", first, last), -400);
        if (last - first + 1 > kMaxBlanksPerCall)
            return errors::WithErrNo(errors::Errorf("more than %d blanks in one call", kMaxBlanksPerCall), -400);
    }
    return sync_.WriteJob(false, job, [&]() -> Error {
        for (std::int64_t bib = first; bib <= last; ++bib) {
            if (skipForbidden && engine_.ForbiddenBibs->IsForbidden(bib)) continue;
            if (engine_.Participants->PIDByBib(bib).second) continue;
            auto added = engine_.Participants->Add(bib, [&](eventmodel::Participant& p) {
                p.Contest = contest;
                p.CreatedBy = job.UserNameForHistory;
            });
            if (!added) return added.error;
        }
        return {};
    });
}

}  // namespace qelserver::events::command::participantscmd
