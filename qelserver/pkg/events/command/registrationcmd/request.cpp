#include <algorithm>
#include <optional>

#include "eventmodel/record/record.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"

namespace qelserver::events::command::registrationcmd {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;

// One request on its way: the records as they are being changed, what the capture decided and the
// participant each answer record is about.
struct Registration::Plan {
    std::string regID;
    bool save = false;
    std::vector<std::int64_t> pids;  // the records' participant IDs; 0 for a new participant
    std::vector<VariantMap> data;    // the records' field values
    bool useRanges = false;
    bool inBetween = false;
    std::optional<std::vector<std::int64_t>> contests;  // the event's contest IDs, read once
    std::vector<std::int64_t> reservedIDs;              // one per record when a payment was captured
    std::optional<CaptureResponse> captured;
    std::int64_t groupID = 0;
    std::vector<PartID> handles;  // the saved or temporary participant of each record
    RegistrationRequestResponse answer;

    std::string dummyKey(std::size_t i) const { return regID + "_" + std::to_string(i); }
};

namespace {

Error registrationRefused(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{-400}); }

// Returns the handle of the stored participant ID; "Bib not found" (-400) when no participant has it.
Result<PartID> registrationHandle(engine::Engine& e, std::int64_t id) {
    if (id == 0) return PartID{0};
    auto [pid, ok] = e.Participants->PIDByID(id);
    if (!ok) return std::unexpected(registrationRefused("Bib not found"));
    return pid;
}

std::int64_t registrationContest(const VariantMap& data) {
    const Variant* c = mapField(data, "contest");
    return c ? c->toInt() : 0;
}

// The voucher code whose use the record counts: a non-empty code other than the participant's own.
std::string registrationVoucherToUse(const VariantMap& data, std::string_view previous) {
    const Variant* v = mapField(data, "voucher");
    if (!v) return {};
    std::string code = v->toString();
    if (code.empty() || eventmodel::record::EqualFoldASCII(code, previous)) return {};
    return code;
}

// Gives a new participant's record without a contest the event's only contest (contests read once).
Error registrationDefaultContest(engine::Engine& e, std::optional<std::vector<std::int64_t>>& contests,
                                 VariantMap& data) {
    if (mapField(data, "contest")) return {};
    if (!contests) {
        auto ids = e.Contests->ExistingIDs();
        if (!ids) return ids.error();
        contests = std::move(*ids);
    }
    if (contests->size() == 1) data["contest"] = variant::RInt(contests->front());
    return {};
}

// Puts the value under the name, replacing the keys equal to it but for letter case.
void registrationSet(VariantMap& data, const std::string& name, Variant value) {
    mapFieldDelete(data, name);
    data[name] = std::move(value);
}

}  // namespace

Result<RegistrationRequestResponse> Registration::Request(std::string_view regID, std::string_view body, bool save,
                                                          const QELJob& jobIn) {
    RegistrationRequest req;
    if (auto r = eventmodel::record::ReadJSON(body, req); !r)
        return std::unexpected(errors::WithErrNo(errors::WithMsg(r.error(), "could not unmarshall JSON"), -400));
    // The job the write path sees and hands on: the form's name for the history, and with a payment the
    // body of a replay that captures nothing.
    QELJob job = jobIn;
    if (!req.RegName.empty()) job.UserNameForHistory = req.RegName;

    Plan plan;
    plan.regID = std::string(regID);
    plan.save = save;
    auto useRanges = engine_.Settings->GetValue("UseBibRanges");
    if (!useRanges) return std::unexpected(useRanges.error());
    auto ranges = engine_.BibRanges->Get();
    if (!ranges) return std::unexpected(ranges.error());
    auto proposal = engine_.Settings->GetValue("BibProposal");
    if (!proposal) return std::unexpected(proposal.error());
    plan.useRanges = useRanges->toBool() && !ranges->empty();
    plan.inBetween = proposal->toInt() == 1;

    const std::size_t n = req.Records ? req.Records->size() : 0;
    plan.pids.reserve(n);
    plan.data.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& r = (*req.Records)[i];
        plan.pids.push_back(r.PID);
        plan.data.push_back(r.Record ? std::move(*r.Record) : VariantMap{});
    }
    plan.handles.assign(n, 0);

    if (save && !req.PaymentToken.empty()) {
        // Nothing the save would refuse may be found out after the money is taken.
        Error refused;
        sync_.ReadJobConsistent([&] { refused = checkBeforeCapture(plan); });
        if (refused) return std::unexpected(refused);
        for (std::size_t i = 0; i < n; ++i) {
            if (plan.pids[i] != 0) {
                plan.reservedIDs.push_back(plan.pids[i]);
                continue;
            }
            auto id = engine_.Participants->ReserveID();
            if (!id) return std::unexpected(id.error());
            plan.reservedIDs.push_back(*id);
        }
        auto captured = capture(req.DataToken, req.PaymentToken, plan.reservedIDs);
        if (!captured) return std::unexpected(captured.error());
        plan.captured = std::move(*captured);

        // What mirrors replay: the capture's decisions written into the records, no tokens.
        RegistrationRequest replay;
        replay.RegName = req.RegName;
        replay.Records.emplace();
        for (std::size_t i = 0; i < n; ++i) {
            eventmodel::RegistrationRequestRecord r;
            r.PID = plan.pids[i];
            VariantMap data = plan.data[i];
            if (plan.captured->AddFields)
                for (const auto& [name, value] : *plan.captured->AddFields) registrationSet(data, name, value);
            if (plan.captured->OPJSONs && i < plan.captured->OPJSONs->size())
                registrationSet(data, "OPJSON", variant::RString((*plan.captured->OPJSONs)[i]));
            if (plan.pids[i] == 0) registrationSet(data, "ID", variant::RInt(plan.reservedIDs[i]));
            r.Record = std::move(data);
            r.Expressions = (*req.Records)[i].Expressions;
            replay.Records->push_back(std::move(r));
        }
        job.DataBytes = eventmodel::record::ToJSON(replay);
    }

    plan.answer.Records.emplace(n);
    if (plan.captured) plan.answer.PaymentTerms = plan.captured->PaymentTerms;

    auto loop = [&]() -> Error {
        for (std::size_t i = 0; i < n; ++i) {
            if (Error err = save ? saveRecord(plan, i, job) : previewRecord(plan, i)) return err;
        }
        return {};
    };
    Error failed;
    if (save) {
        failed = sync_.WriteJobBatchCommit20(false, job, loop);
    } else {
        sync_.ReadJobConsistent([&] { failed = loop(); });
    }
    if (failed) {
        if (!plan.captured) return std::unexpected(failed);
        // The money is taken: whoever reconciles needs the IDs and what the payment service answered.
        std::string ids;
        for (std::size_t i = 0; i < plan.reservedIDs.size(); ++i)
            ids.append(i ? "," : "").append(std::to_string(plan.reservedIDs[i]));
        auto entry = lib::log::Error();
        engine_.AugmentLog(entry)
            .String("regID", plan.regID)
            .String("participantIDs", ids)
            .String("capture", eventmodel::record::ToJSON(*plan.captured))
            .Err(failed, "registration failed after its payment was captured");
        return std::unexpected(errors::WithMsg(failed, "payment captured, but the registration was not saved"));
    }

    auto env = memdb::gen::NewGetValueEnv();
    for (std::size_t i = 0; i < n; ++i) {
        auto& out = (*plan.answer.Records)[i];
        const PartID pid = plan.handles[i];
        const auto& expressions = (*req.Records)[i].Expressions;
        if (expressions) {
            out.Expressions.emplace();
            for (const std::string& text : *expressions)
                (*out.Expressions)[text] = engine_.Fields->GetField(text, nullptr)->GetValue(pid, env.get());
        }
        auto fees = engine_.EntryFees->EntryFeeDetailed(pid, nullptr);
        if (!fees) return std::unexpected(fees.error());
        out.EntryFees = std::move(*fees);
    }
    return std::move(plan.answer);
}

Error Registration::checkBeforeCapture(const Plan& plan) {
    std::optional<std::vector<std::int64_t>> contests;
    for (std::size_t i = 0; i < plan.pids.size(); ++i) {
        auto pid = registrationHandle(engine_, plan.pids[i]);
        if (!pid) return pid.error();
        VariantMap data = plan.data[i];
        std::string previous;
        if (*pid != 0) {
            auto rec = engine_.Participants->Get(*pid);
            if (!rec) return rec.error();
            previous = (*rec)->Voucher;
        } else if (Error err = registrationDefaultContest(engine_, contests, data)) {
            return err;
        }
        if (!contests) {
            auto ids = engine_.Contests->ExistingIDs();
            if (!ids) return ids.error();
            contests = std::move(*ids);
        }
        const std::int64_t contest = registrationContest(data);
        if (mapField(data, "contest") && contest != 0 &&
            std::find(contests->begin(), contests->end(), contest) == contests->end())
            return registrationRefused("contest " + std::to_string(contest) + " not found");
        if (const std::string code = registrationVoucherToUse(data, previous); !code.empty()) {
            auto voucher = engine_.Vouchers->GetVoucher(code, contest);
            if (!voucher) return voucher.error();
            if (!*voucher) return registrationRefused("voucher " + code + " not found");
        }
    }
    return {};
}

Error Registration::saveRecord(Plan& plan, std::size_t i, const QELJob& job) {
    auto resolved = registrationHandle(engine_, plan.pids[i]);
    if (!resolved) return resolved.error();
    PartID pid = *resolved;
    VariantMap& data = plan.data[i];
    const bool isNew = pid == 0;
    if (isNew) {
        if (Error err = registrationDefaultContest(engine_, plan.contests, data)) return err;
    }

    std::string previousVoucher;
    if (!isNew) {
        auto rec = engine_.Participants->Get(pid);
        if (!rec) return rec.error();
        previousVoucher = (*rec)->Voucher;
    } else {
        std::int64_t requested = 0;
        if (const Variant* bib = mapField(data, "bib")) requested = bib->toInt();
        if (requested > 0 && engine_.Participants->PIDByBib(requested).second) {
            auto entry = lib::log::Warn();
            engine_.AugmentLog(entry).Msg("Bib " + std::to_string(requested) + " already used, choosing new bib");
            mapFieldDelete(data, "Bib");
            requested = 0;
        }
        auto bib = plan.useRanges ? participants_.GetNewBibInRangesForRecord(plan.inBetween, requested, data)
                                  : participants_.GetNewBib(plan.inBetween, requested, 0);
        if (!bib) return bib.error();
        std::int64_t id = 0;
        if (!plan.reservedIDs.empty()) {
            id = plan.reservedIDs[i];
        } else if (engine_.IsBackupFile) {
            // A live backup replays the ID the event reserved before capturing the payment.
            if (const Variant* given = mapField(data, "ID")) id = std::max<std::int64_t>(given->toInt(), 0);
            mapFieldDelete(data, "ID");
        }
        auto added = engine_.Participants->Add(*bib, [&](eventmodel::Participant& p) {
            p.CreatedBy = job.UserNameForHistory;
            if (id > 0) p.ID = id;
        });
        if (!added) return added.error;
        pid = added.pid;
    }

    participantscmd::FieldValues changes;
    changes.reserve(data.size() + 2);
    for (const auto& [name, value] : data)
        changes.emplace_back(engine_.Fields->GetField(lib::helpers::TrimSpace(name), nullptr), value);
    if (plan.groupID != 0)
        changes.emplace_back(engine_.Fields->GetField("GroupID", nullptr), variant::RInt(plan.groupID));
    if (plan.captured) {
        if (plan.captured->AddFields)
            for (const auto& [name, value] : *plan.captured->AddFields)
                changes.emplace_back(engine_.Fields->GetField(lib::helpers::TrimSpace(name), nullptr), value);
        if (plan.captured->OPJSONs && i < plan.captured->OPJSONs->size())
            changes.emplace_back(engine_.Fields->GetField("OPJSON", nullptr),
                                 variant::RString((*plan.captured->OPJSONs)[i]));
    }
    if (Error err = participantscmd::UpdateParticipant(engine_, pid, changes, isNew, job)) return err;
    if (Error err = reassignAgeGroups(pid, isNew, job)) return err;

    if (i == 0 && isNew && plan.pids.size() > 1) {
        auto id = engine_.Participants->IDByPID(pid);
        if (!id) return id.error();
        plan.groupID = *id;
    }
    if (const std::string code = registrationVoucherToUse(data, previousVoucher); !code.empty()) {
        if (auto used = engine_.Vouchers->Use(code, registrationContest(data)); !used) return used.error();
    }
    engine_.Participants->RemoveDummies(plan.dummyKey(i));
    plan.handles[i] = pid;
    return {};
}

Error Registration::previewRecord(Plan& plan, std::size_t i) {
    auto resolved = registrationHandle(engine_, plan.pids[i]);
    if (!resolved) return resolved.error();
    const PartID pid = *resolved;
    VariantMap& data = plan.data[i];
    if (pid == 0) {
        if (Error err = registrationDefaultContest(engine_, plan.contests, data)) return err;
    }
    auto dummy = engine_.Participants->GetDummyRecord(pid, plan.dummyKey(i));
    if (!dummy) return dummy.error();
    memdb::participants::Participant& rec = **dummy;
    participantscmd::ApplyChangesToDummy(engine_, rec, data);
    if (auto r = participantscmd::AssignAgeGroupsToDummy(engine_, rec); !r) return r.error();
    plan.handles[i] = rec.PID();
    if (pid == 0) {
        auto duplicate = hasDuplicate(rec.PID());
        if (!duplicate) return duplicate.error();
        (*plan.answer.Records)[i].HasDuplicate = *duplicate;
    }
    return {};
}

}  // namespace qelserver::events::command::registrationcmd
