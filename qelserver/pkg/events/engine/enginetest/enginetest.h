// enginetest: the fixture of the engine wrappers' tests. An event file in a temporary folder, opened
// as a MemDB, with a field registry, a dependency graph and one shared journal in which the graph's
// updates of watched entities, the re-reading of their inputs and the change listeners appear in the
// order they happened. Included by tests only.
//
//   class ContestsTest : public enginetest::EngineEvent {};
//   TEST_F(ContestsTest, Delete) {
//     Contests contests(mdb().Contests(), graph());
//     Watch("contests", contests.EntityID());
//     ...                                    // contests.Delete(3)
//     EXPECT_EQ(Journal(), (Lines{"ContestDeleted 3", "update contests 0"}));
//   }
//
// A listener writes its line after solving the graph, so a mark made before the listener shows up
// before it and one made after shows up at the end (Journal solves once more).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/memdb/memdb.h"

namespace qelserver::events::engine::enginetest {

using Lines = std::vector<std::string>;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// Returns "1,2,3" for a handle list.
inline std::string Join(const PartIDList& pids) {
    std::string out;
    for (std::size_t i = 0; i < pids.size(); ++i) out += (i ? "," : "") + std::to_string(pids[i]);
    return out;
}

class EngineEvent : public ::testing::Test,
                    public dependencies::ListenerContestDeleted,
                    public dependencies::ListenerContestChanged,
                    public dependencies::ListenerContestIDChanged,
                    public dependencies::ListenerParticipantAdded,
                    public dependencies::ListenerParticipantUpdated,
                    public dependencies::ListenerParticipantDeleted {
protected:
    // An entity that reads one other and writes its updates and input reads to the journal.
    struct Reader final : dependencies::DependencyEntity {
        Reader(EngineEvent& t, std::string name, std::int64_t input) : t(t), name(std::move(name)), input(input) {}
        std::optional<dependencies::Dependency> GetDependency() override {
            t.journal_.push_back("inputs " + name);
            dependencies::Dependency d;
            d.AddEntity(input);
            return d;
        }
        void InfluentialsChangedConfigNotification() override {}
        void Update(const PartIDList& pids) override { t.journal_.push_back("update " + name + " " + Join(pids)); }
        EngineEvent& t;
        std::string name;
        std::int64_t input;
    };

    void SetUp() override {
        path_ = dir_.File("event.qel");
        ASSERT_TRUE(database::sqlite::SQLite(path_).Create());
        auto r = mdb_.Open(path_, nullptr, aug_);
        ASSERT_TRUE(r) << r.error().Text();
        registry_ = std::make_unique<fields::Fields>(aug_, mdb_.PartIDs());
        graph_ = std::make_unique<dependencies::Dependencies>(*registry_, aug_);
        auto& l = graph_->Listeners();
        l.AddContestDeletedListener(this);
        l.AddContestChangedListener(this);
        l.AddContestIDChangedListener(this);
        l.AddParticipantAddedListener(this);
        l.AddParticipantUpdatedListener(this);
        l.AddParticipantDeletedListener(this);
    }
    void TearDown() override {
        if (graph_) {
            auto& l = graph_->Listeners();
            l.RemoveContestDeletedListener(this);
            l.RemoveContestChangedListener(this);
            l.RemoveContestIDChangedListener(this);
            l.RemoveParticipantAddedListener(this);
            l.RemoveParticipantUpdatedListener(this);
            l.RemoveParticipantDeletedListener(this);
            for (auto& r : readers_) graph_->UnregisterEntity(r.second);
        }
        (void)mdb_.Close(false);
    }
    // Registers a reader of the entity and lets the graph analyse its edges, so that later journal
    // lines come from the test's own steps.
    void Watch(std::string name, std::int64_t entityID) {
        readers_.emplace_back(std::make_unique<Reader>(*this, std::move(name), entityID), -1);
        readers_.back().second = graph_->RegisterEntity("Reader", "", *readers_.back().first);
        graph_->EntityDataChanged(entityID, 0);
        graph_->Solve();
        journal_.clear();
    }
    // Returns the journal after one more Solve and empties it.
    Lines Journal() {
        graph_->Solve();
        Lines out = std::move(journal_);
        journal_.clear();
        return out;
    }

    // The listeners: each solves the graph first, then writes its line; fail makes them refuse.
    lib::log::errors::Result<void> note(std::string line) {
        graph_->Solve();
        journal_.push_back(std::move(line));
        if (fail) return std::unexpected(lib::log::errors::New("listener refused"));
        return {};
    }
    lib::log::errors::Result<void> OnContestDeleted(std::int64_t id) override {
        return note("ContestDeleted " + std::to_string(id));
    }
    lib::log::errors::Result<void> OnContestChanged(std::int64_t id) override {
        return note("ContestChanged " + std::to_string(id));
    }
    lib::log::errors::Result<void> OnContestIDChanged(std::int64_t oldID, std::int64_t newID) override {
        return note("ContestIDChanged " + std::to_string(oldID) + " " + std::to_string(newID));
    }
    lib::log::errors::Result<void> OnParticipantAdded(PartID pid) override {
        return note("ParticipantAdded " + std::to_string(pid));
    }
    lib::log::errors::Result<void> OnParticipantUpdated(PartID pid) override {
        return note("ParticipantUpdated " + std::to_string(pid));
    }
    lib::log::errors::Result<void> OnParticipantDeleted(const PartIDList& pids) override {
        return note("ParticipantDeleted " + Join(pids));
    }

    // Runs SQL on the open event file, outside the tables (to make the file refuse something).
    void exec(std::string_view sql) {
        auto* db = dynamic_cast<database::sqlite::SQLite*>(&mdb_.DB());
        ASSERT_NE(db, nullptr);
        auto r = db->Exec(sql);
        ASSERT_TRUE(r) << r.error().Text();
    }

    memdb::MemDB& mdb() { return mdb_; }
    memdb::gen::LogAugmentor& aug() { return aug_; }
    fields::Fields& registry() { return *registry_; }
    dependencies::Dependencies& graph() { return *graph_; }
    const std::string& path() const { return path_; }

    bool fail = false;  // the fixture's listeners refuse

private:
    lib::testsupport::TempDir dir_{"enginetest"};
    std::string path_;
    memdb::gen::LogAugmentor aug_;
    memdb::MemDB mdb_;
    std::unique_ptr<fields::Fields> registry_;
    std::unique_ptr<dependencies::Dependencies> graph_;
    std::vector<std::pair<std::unique_ptr<Reader>, std::int64_t>> readers_;
    Lines journal_;
};

}  // namespace qelserver::events::engine::enginetest
