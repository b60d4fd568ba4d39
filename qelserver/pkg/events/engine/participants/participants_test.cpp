// The participants entity over an open event: the order in which its writes mark the graph and fire
// the listeners, and what a refused write or a failing listener leaves behind.
#include "qelserver/pkg/events/engine/participants/participants.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/enginetest/enginetest.h"

namespace qelserver::events::engine::participants {
namespace {

using enginetest::Lines;
using eventmodel::variant::RString;
namespace participant = memdb::participants::participant;

class ParticipantsEntity : public enginetest::EngineEvent {
protected:
    void SetUp() override {
        EngineEvent::SetUp();
        if (HasFatalFailure()) return;
        parts = std::make_unique<Participants>(mdb().Participants(), graph());
        Watch("parts", parts->EntityID());
    }
    void TearDown() override {
        parts.reset();
        EngineEvent::TearDown();
    }
    PartID add(std::int64_t bib) {
        auto a = parts->Add(bib, nullptr);
        EXPECT_TRUE(a) << a.error.Text();
        return a.pid;
    }
    std::unique_ptr<Participants> parts;
};

TEST_F(ParticipantsEntity, AddFiresWithoutMarking) {
    auto a = parts->Add(101, [](eventmodel::Participant& p) { p.Lastname = "Meyer"; });
    ASSERT_TRUE(a) << a.error.Text();
    EXPECT_EQ(Journal(), (Lines{"ParticipantAdded " + std::to_string(a.pid)}));
    auto rec = parts->Get(a.pid);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)->Lastname, "Meyer");
    EXPECT_EQ((*rec)->Bib, 101);
    EXPECT_EQ(parts->PIDByBib(101), std::make_pair(a.pid, true));
}

TEST_F(ParticipantsEntity, RefusedAddTellsNobody) {
    add(7);
    Journal();
    struct Case {
        std::int64_t bib;
        std::string text;
    };
    for (const Case& c : {Case{0, "bib must not be negative"}, Case{1'000'000'000, "bib '1000000000' out of range"},
                          Case{7, "bib in use"}}) {
        SCOPED_TRACE(c.bib);
        auto a = parts->Add(c.bib, nullptr);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.pid, 0);
        EXPECT_EQ(a.error.Text(), c.text);
        EXPECT_EQ(lib::log::errors::No(a.error), -400);
        EXPECT_TRUE(Journal().empty());
    }
    EXPECT_EQ(parts->Count(), 1);
}

TEST_F(ParticipantsEntity, FailingListenerKeepsTheParticipant) {
    fail = true;
    auto a = parts->Add(5, nullptr);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error.Text(), "listener refused");
    ASSERT_NE(a.pid, 0);
    fail = false;
    EXPECT_EQ(Journal(), (Lines{"ParticipantAdded " + std::to_string(a.pid)}));
    EXPECT_TRUE(parts->Get(a.pid));
    EXPECT_EQ(parts->PIDByBib(5).first, a.pid);
}

TEST_F(ParticipantsEntity, DeletesFireWithTheList) {
    const PartID p1 = add(1), p2 = add(2), p3 = add(3);
    Journal();

    auto none = parts->Delete({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "no pids given");
    EXPECT_EQ(lib::log::errors::No(none.error()), -400);
    auto unknown = parts->Delete({p1, 999});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(parts->Count(), 3);

    ASSERT_TRUE(parts->Delete({p2, p1}));
    EXPECT_EQ(Journal(), (Lines{"ParticipantDeleted " + std::to_string(p2) + "," + std::to_string(p1)}));
    EXPECT_FALSE(parts->Get(p1));
    EXPECT_TRUE(parts->Get(p3));

    ASSERT_TRUE(parts->DeleteAll());
    EXPECT_EQ(Journal(), (Lines{"ParticipantDeleted "}));
    EXPECT_EQ(parts->Count(), 0);
}

TEST_F(ParticipantsEntity, UpdateMarksBeforeItFires) {
    const PartID pid = add(10);
    Journal();
    lib::qelbase::job::QELJob job{.ConnectionName = "desk", .UserNameForHistory = "anna"};

    auto up = parts->UpdateParticipant(pid, {{participant::kCity, RString("Bern")}}, false, false, job);
    ASSERT_TRUE(up) << up.error.Text();
    EXPECT_TRUE(up.changed);
    const std::string p = std::to_string(pid);
    EXPECT_EQ(Journal(), (Lines{"update parts " + p, "ParticipantUpdated " + p}));

    auto same = parts->UpdateParticipant(pid, {{participant::kCity, RString("Bern")}}, false, false, job);
    ASSERT_TRUE(same) << same.error.Text();
    EXPECT_FALSE(same.changed);
    EXPECT_TRUE(Journal().empty());

    // A listener's error comes back; the change and the mark stay.
    fail = true;
    auto failed = parts->UpdateParticipant(pid, {{participant::kCity, RString("Thun")}}, false, false, job);
    fail = false;
    EXPECT_FALSE(failed);
    EXPECT_TRUE(failed.changed);
    EXPECT_EQ(Journal(), (Lines{"update parts " + p, "ParticipantUpdated " + p}));
    EXPECT_EQ((*parts->Get(pid))->City, "Thun");
}

}  // namespace
}  // namespace qelserver::events::engine::participants
