// cmdtest: the fixture of the participant commands' tests: an event with its write serialiser (whose
// after-write hook recalculates and counts) and the command group over both. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/memdb/history/history.h"

namespace qelserver::events::command::participantscmd::cmdtest {

using memdb::gen::PartIDList;
using nlohmann::json;

class ParticipantsCmdTest : public engine::enginetest::EventFixture {
protected:
    ParticipantsCmdTest() { job.UserNameForHistory = "anna"; }

    void AddRange(std::int64_t id, std::int64_t start, std::int64_t end, std::int64_t contest, std::string filter = "",
                  bool disabled = false) {
        BibRange r;
        r.ID = id, r.BibStart = start, r.BibEnd = end, r.Contest = contest, r.Filter = std::move(filter);
        r.Disabled = disabled;
        auto saved = E().BibRanges->InsertChange({r});
        ASSERT_TRUE(saved) << saved.error().Text();
    }
    std::int64_t Bib(PartID pid) {
        auto b = E().Participants->BibByPID(pid);
        return b ? *b : -1;
    }
    std::vector<std::int64_t> Bibs(const PartIDList& pids) {
        std::vector<std::int64_t> out;
        for (PartID p : pids) out.push_back(Bib(p));
        return out;
    }
    std::int64_t BibHistoryRows(PartID pid) {
        auto id = E().Participants->IDByPID(pid);
        auto rows = E().History().GetByPID(*id);
        std::int64_t n = 0;
        for (const auto& r : *rows) n += r->Field == memdb::participants::participant::kBib;
        return n;
    }
    json Fields(PartID pid, const std::vector<std::string>& names) {
        auto r = parts.GetFields(pid, names);
        EXPECT_TRUE(r) << r.error().Text();
        return r ? json::parse(r->MarshalJSON()) : json();
    }
    json WithChanges(PartID pid, const std::vector<std::string>& names, const VariantMap& changes) {
        auto r = parts.GetFieldsWithChanges(pid, names, changes);
        EXPECT_TRUE(r) << r.error().Text();
        return r ? json::parse(r->MarshalJSON()) : json();
    }
    bool NoDummies() { return E().Participants->GetDummyPIDs(0).empty(); }

    // Runs call on another thread so that it chooses its participants while another write job holds
    // the lock; once call waits for its own write job, between runs inside that other job.
    void BetweenChoiceAndJob(const std::function<void()>& between, const std::function<void()>& call) {
        lib::testsupport::Threads threads;
        lib::testsupport::Gate gate;
        std::atomic<bool> holding{false};
        threads.Start([&](std::stop_token st) {
            (void)sync.WriteJob(false, job, [&]() -> Error {
                holding = true;
                gate.Wait(st);
                between();
                return {};
            });
        });
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return holding.load(); }, "the other write job"));
        threads.Start(call);
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return sync.GlobalMux().Snapshot().waitingWriters == 1; },
                                                "the command waiting for its write job"));
        gate.Open();
        threads.Join();
    }

    jobsync::StoreTransaction tx{E().Tables().DB()};
    int writeJobs = 0;  // after-write hooks run
    jobsync::Sync sync{tx, [this](const QELJob&, bool) {
                           ++writeJobs;
                           Solve();
                       }};
    Participants parts{E(), sync};
    QELJob job;
};

}  // namespace qelserver::events::command::participantscmd::cmdtest
