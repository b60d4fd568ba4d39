#include <algorithm>

#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/command/participantscmd/internal/common.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/invoices/invoices.h"

namespace qelserver::events::command::participantscmd {

namespace {

namespace errors = lib::log::errors;
namespace participant = memdb::participants::participant;
namespace variant = eventmodel::variant;
using internal::Chosen;

Error badRequest(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{-400}); }

// The entry of the key, exactly, else ignoring case.
const Variant* findKey(const VariantMap& m, std::string_view key) {
    if (auto it = m.find(key); it != m.end()) return &it->second;
    for (const auto& [k, v] : m) {
        if (internal::EqualFoldASCII(k, key)) return &v;
    }
    return nullptr;
}

}  // namespace

Result<PartID> Participants::GetPIDFromBibOrID(std::int64_t bib, std::int64_t participantID, bool required) {
    if (bib != 0 && participantID != 0) return std::unexpected(badRequest("both bib and pid given"));
    if (bib != 0) {
        auto [pid, ok] = engine_.Participants->PIDByBib(bib);
        if (!ok) return std::unexpected(badRequest("bib not found"));
        return pid;
    }
    if (participantID != 0) {
        auto [pid, ok] = engine_.Participants->PIDByID(participantID);
        if (!ok) return std::unexpected(badRequest("pid not found"));
        return pid;
    }
    if (required) return std::unexpected(badRequest("neither bib nor pid given"));
    return PartID{0};
}

Error Participants::SaveValue(PartID pid, bool noHistory, std::string_view field, std::string_view value,
                              const QELJob& job) {
    return SaveFields({{pid, {{std::string(field), variant::RString(value)}}}}, noHistory, job);
}

Error Participants::SaveExpression(PartID pid, bool noHistory, std::string_view field, std::string_view expression,
                                   const QELJob& job) {
    auto env = memdb::gen::NewGetValueEnv();
    const Variant value = engine_.Fields->GetField(expression, nullptr)->GetValue(pid, env.get());
    return SaveFields({{pid, {{std::string(field), value}}}}, noHistory, job);
}

Error Participants::saveRecord(const SaveFieldsRecord& record, bool noHistory, const QELJob& job) {
    PartID pid = record.PID;
    if (pid == 0) {
        const Variant* bib = findKey(record.Data, "Bib");
        const std::int64_t number = bib ? bib->toInt() : 0;
        if (number <= 0) return badRequest("no bib given");
        auto added = engine_.Participants->Add(
            number, [&](eventmodel::Participant& p) { p.CreatedBy = job.UserNameForHistory; });
        if (!added) return added.error;
        pid = added.pid;
    }
    FieldValues values;
    values.reserve(record.Data.size());
    for (const auto& [name, value] : record.Data)
        values.emplace_back(engine_.Fields->GetField(lib::helpers::TrimSpace(name), nullptr), value);
    return UpdateParticipant(engine_, pid, values, noHistory, job);
}

Error Participants::SaveFields(const std::vector<SaveFieldsRecord>& records, bool noHistory, const QELJob& job) {
    // Kept outside the write path: the registration pages save this field often, and their caches follow
    // the change counter, which this save leaves alone.
    if (records.size() == 1 && records[0].Data.size() == 1 &&
        (records[0].Data.contains("OPJSON") || internal::EqualFoldASCII(records[0].Data.begin()->first, "OPJSON"))) {
        return saveRecord(records[0], noHistory, job);
    }
    return sync_.WriteJob(false, job, [&]() -> Error {
        for (const SaveFieldsRecord& r : records) {
            if (Error err = saveRecord(r, noHistory, job)) return err;
        }
        return {};
    });
}

Error Participants::DataManipulation(std::string_view filter, bool noHistory,
                                     const std::map<std::string, std::string>& expressions, const QELJob& job) {
    auto pids = internal::Narrow(engine_, engine_.PartIDs().AllPIDs(), filter, 0);
    if (!pids) return pids.error();
    std::vector<engine::fields::FieldPtr> targets, sources;
    for (const auto& [name, expression] : expressions) {
        targets.push_back(engine_.Fields->GetField(lib::helpers::TrimSpace(name), nullptr));
        sources.push_back(engine_.Fields->GetField(expression, nullptr));
    }
    // Every new value comes from the data as it is before the first change.
    auto env = memdb::gen::NewGetValueEnv();
    const auto values = engine::fields::MultiEvalArraySimple(*engine_.Fields, *pids, sources, env.get());
    const std::vector<Chosen> chosen = internal::NoteIDs(engine_, *pids);
    return sync_.WriteJob(false, job, [&]() -> Error {
        FieldValues changes(targets.size());
        std::size_t row = 0;
        for (std::size_t i = 0; i < pids->size(); ++i) {
            // NoteIDs left out handles that had no record; keep the rows of the value lists in step.
            if (row >= chosen.size() || chosen[row].pid != (*pids)[i]) continue;
            const Chosen& c = chosen[row++];
            if (!internal::StillThere(engine_, c)) continue;
            for (std::size_t f = 0; f < targets.size(); ++f)
                changes[f] = {targets[f], values[f] ? values[f]->Item(static_cast<std::int64_t>(i)) : Variant{}};
            if (Error err = UpdateParticipant(engine_, c.pid, changes, noHistory, job)) return err;
        }
        return {};
    });
}

Result<eventmodel::ParticipantNewResponse> Participants::New(std::int64_t bib, std::int64_t contest, bool firstFree,
                                                             std::int64_t copyOf, const QELJob& job) {
    eventmodel::ParticipantNewResponse out;
    PartID created = 0;
    Error err = sync_.WriteJob(false, job, [&]() -> Error {
        if (bib <= 0) {
            auto chosen =
                contest <= 0 ? GetNewBib(firstFree, 0, 0) : GetNewBibInRangesForContest(firstFree, 0, contest);
            if (!chosen) return chosen.error();
            bib = *chosen;
        }
        // The event's defaults, and for a copy its Created and Modified: now in the event's zone, to the millisecond.
        auto model = engine_.Participants->NewParticipantModel();
        if (!model) return model.error();
        if (copyOf != 0) {
            auto [source, ok] = engine_.Participants->PIDByID(copyOf);
            if (!ok) return badRequest("copyOf pid not found");
            auto rec = engine_.Participants->Get(source);
            if (!rec) return rec.error();
            auto copy = std::make_shared<eventmodel::Participant>(**rec);
            copy->ID = 0;
            copy->Bib = bib;
            if (contest != 0) copy->Contest = contest;
            copy->CreatedBy = job.UserNameForHistory;
            copy->Created = model->Created;
            copy->Modified = model->Modified;
            copy->OPJSON.clear();
            auto added = engine_.Participants->AddModel(std::move(copy));
            created = added.pid;
            if (!added) return added.error;
            if (auto copied = engine_.CustomFields->Copy(source, created); !copied) return copied.error();
            return {};
        }
        model->Bib = bib;
        model->Contest = contest;
        model->CreatedBy = job.UserNameForHistory;
        auto added = engine_.Participants->AddModel(std::make_shared<eventmodel::Participant>(std::move(*model)));
        created = added.pid;
        return added.error;
    });
    if (err) return std::unexpected(err);
    auto id = engine_.Participants->IDByPID(created);
    if (!id) return std::unexpected(id.error());
    out.ID = *id;
    out.Bib = bib;
    return out;
}

Error Participants::Delete(PartID pid, std::int64_t contest, std::string_view filter, bool resetIDs,
                           const QELJob& job) {
    const bool hasFilter = lib::helpers::TrimSpace(filter).size() > 0;
    if (resetIDs && (pid != 0 || contest != 0 || hasFilter))
        return badRequest("resetIDs cannot be combined with contest, filter or pid");
    auto deleteChosen = [&](const std::vector<Chosen>& chosen) {
        return sync_.WriteJob(false, job, [&]() -> Error {
            PartIDList live;
            live.reserve(chosen.size());
            for (const Chosen& c : chosen) {
                if (internal::StillThere(engine_, c)) live.push_back(c.pid);
            }
            if (live.empty()) return {};
            return errors::ErrorOf(engine_.Participants->Delete(live));
        });
    };
    if (pid != 0) {
        auto id = engine_.Participants->IDByPID(pid);
        if (!id) return id.error();
        return deleteChosen({{pid, *id}});
    }
    {
        auto entry = lib::log::Info();
        engine_.AugmentLog(entry).Msgf("deleting all participants, filter: %s, Contest: %d", std::string(filter),
                                       contest);
    }
    if (hasFilter || contest != 0) {
        auto pids = internal::Narrow(engine_, engine_.PartIDs().AllPIDs(), filter, contest);
        if (!pids) return pids.error();
        if (pids->empty()) return {};
        return deleteChosen(internal::NoteIDs(engine_, *pids));
    }
    return sync_.WriteJob(false, job, [&]() -> Error {
        if (auto done = engine_.Participants->DeleteAll(); !done) return done.error();
        if (auto done = engine_.Invoices().DeleteAll(); !done) return done.error();
        if (resetIDs) return errors::ErrorOf(engine_.Participants->ResetIDs());
        return {};
    });
}

Error Participants::ResetIDs(const QELJob& job) {
    auto refuse = [] { return badRequest("cannot reset IDs, file has participants"); };
    if (engine_.Participants->Count() > 0) return refuse();
    return sync_.WriteJob(false, job, [&]() -> Error {
        if (engine_.Participants->Count() > 0) return refuse();  // one was added meanwhile
        return errors::ErrorOf(engine_.Participants->ResetIDs());
    });
}

Result<std::map<std::string, std::vector<eventmodel::EntryFeeItem>>> Participants::EntryFeesJSON(
    const PartIDList& pids) {
    std::map<std::string, std::vector<eventmodel::EntryFeeItem>> out;
    auto env = memdb::gen::NewGetValueEnv();
    for (PartID pid : pids) {
        auto bib = engine_.Participants->BibByPID(pid);
        if (!bib) return std::unexpected(bib.error());
        auto fees = engine_.EntryFees->EntryFeeDetailed(pid, env.get());
        if (!fees) return std::unexpected(fees.error());
        out[std::to_string(*bib)] = std::move(*fees);
    }
    return out;
}

Error Participants::ClearBankInformation(PartID pid, std::int64_t contest, std::string_view filter, const QELJob& job) {
    const bool hasFilter = lib::helpers::TrimSpace(filter).size() > 0;
    auto pids = internal::Narrow(engine_, pid != 0 ? PartIDList{pid} : engine_.PartIDs().AllPIDs(), filter, contest);
    if (!pids) return pids.error();
    const std::vector<Chosen> chosen = internal::NoteIDs(engine_, *pids);
    const Variant empty = variant::RString("");
    const std::map<participant::SubField, Variant> cleared{
        {participant::kBankname, empty},     {participant::kAccountNo, empty}, {participant::kBranchNo, empty},
        {participant::kAccountOwner, empty}, {participant::kIBAN, empty},      {participant::kBIC, empty},
        {participant::kSEPAMandate, empty}};
    return sync_.WriteJob(false, job, [&]() -> Error {
        bool givenStillThere = false;
        for (const Chosen& c : chosen) {
            if (!internal::StillThere(engine_, c)) continue;
            givenStillThere = true;
            if (Error err = engine_.Participants->UpdateParticipant(c.pid, cleared, true, false, job).error) return err;
            if (hasFilter) {
                if (auto done = engine_.History().ClearBankInformation(c.id, 0); !done) return done.error();
            }
        }
        if (hasFilter) return {};
        if (pid == 0) return errors::ErrorOf(engine_.History().ClearBankInformation(0, contest));
        // A vanished participant's rows went with it; its ID may be someone else's by now.
        if (!givenStillThere) return {};
        return errors::ErrorOf(engine_.History().ClearBankInformation(chosen.front().id, contest));
    });
}

}  // namespace qelserver::events::command::participantscmd
