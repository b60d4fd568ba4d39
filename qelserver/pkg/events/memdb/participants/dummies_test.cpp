#include "qelserver/pkg/events/memdb/participants/dummies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "qelserver/pkg/events/memdb/customfields/customfields.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/participants/internal/test_event.h"
#include "qelserver/pkg/events/memdb/participants/participants.h"

namespace qelserver::events::memdb::participants {
namespace {

namespace variant = eventmodel::variant;
using variant::RInt;
using variant::RString;

// PartIDs' reverse look-ups, answered by the store once it exists.
struct DummyLookups : gen::Participants {
    participants::Participants* store = nullptr;
    Result<std::int64_t> BibByPID(PartID pid) override { return store->BibByPID(pid); }
    Result<std::int64_t> IDByPID(PartID pid) override { return store->IDByPID(pid); }
};

class DummiesTest : public internal::SettingsEvent<> {
protected:
    void SetUp() override {
        SettingsEvent::SetUp();
        if (HasFatalFailure()) return;
        history_.emplace(db());
        fields_.emplace(db(), aug(), settings(), partIDs_, clock());
        auto s = Participants::NewParticipants(partIDs_, db(), aug(), settings(), *history_,
                                               {.clock = &clock(), .customFields = &*fields_});
        ASSERT_TRUE(s) << s.error().Text();
        store_ = std::move(*s);
        lookups_.store = store_.get();
    }
    void TearDown() override {
        store_.reset();
        fields_.reset();
        SettingsEvent::TearDown();
    }

    Participants& store() { return *store_; }
    customfields::CustomFields& fields() { return *fields_; }

    PartID dummy(PartID copyOf, std::string_view key) {
        auto d = store().GetDummyRecord(copyOf, key);
        EXPECT_TRUE(d) << d.error().Text();
        return d ? (*d)->PID() : 0;
    }
    PartID add(std::int64_t bib) {
        auto rec = std::make_shared<eventmodel::Participant>();
        rec->Bib = bib, rec->Lastname = "Meyer", rec->Contest = 1;
        auto pid = store().Add(rec);
        EXPECT_TRUE(pid) << pid.error().Text();
        return pid ? *pid : 0;
    }
    std::int64_t field(std::string name, std::string def = "") {
        customfields::CustomField cf;
        cf.Name = std::move(name), cf.Default = std::move(def);
        auto saved = fields().InsertChange({cf});
        EXPECT_FALSE(saved.err) << saved.err.Text();
        return saved.ids.empty() ? 0 : saved.ids[0];
    }
    std::string value(std::int64_t fieldID, PartID pid) {
        auto st = fields().GetValueStore(fieldID);
        EXPECT_TRUE(st);
        return (*st)->GetValueMulti({pid}, nullptr).values->Values()[0].toString();
    }

    DummyLookups lookups_;
    gen::PartIDs partIDs_{lookups_};
    std::optional<history::History> history_;
    std::optional<customfields::CustomFields> fields_;
    std::unique_ptr<Participants> store_;
};

TEST_F(DummiesTest, HandlesCountDownFromMinusOneAndFreeSlotsAreReused) {
    EXPECT_EQ(dummy(0, "A_0"), -1);
    EXPECT_EQ(dummy(0, "B_0"), -2);
    store().RemoveDummies("A_0");
    EXPECT_EQ(store().GetDummyPIDs(0), PartIDList({-2}));
    EXPECT_EQ(dummy(0, "C_0"), -1);
    EXPECT_EQ(dummy(0, "D_0"), -3);

    // After the last one the handles start again.
    for (const char* k : {"B_0", "C_0", "D_0"}) store().RemoveDummies(k);
    EXPECT_TRUE(store().GetDummyPIDs(0).empty());
    EXPECT_EQ(dummy(0, "E_0"), -1);

    auto bad = store().GetDummyRecord(-3, "X");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "invalid copyOfPID");
    auto unknown = store().GetDummyRecord(77, "X");
    EXPECT_FALSE(unknown);
    EXPECT_EQ(store().GetDummyPIDs(0), PartIDList({-1}));  // nothing made
}

TEST_F(DummiesTest, TheSameKeyTakesOverTheSlotAndStartsFromTheDefaults) {
    const std::int64_t shirt = field("Shirt", "M");
    const PartID first = dummy(0, "REQ_0");
    EXPECT_EQ(value(shirt, first), "M");
    auto st = fields().GetValueStore(shirt);
    ASSERT_TRUE((*st)->SaveValue(first, RString("XL")));
    EXPECT_EQ(value(shirt, first), "XL");

    EXPECT_EQ(dummy(0, "REQ_0"), first);
    EXPECT_EQ(value(shirt, first), "M");
    EXPECT_EQ(store().GetDummyPIDs(0), PartIDList({first}));
}

TEST_F(DummiesTest, ACopyKeepsIDBibAndValuesAndIsFoundByItsHandle) {
    const std::int64_t shirt = field("Shirt", "M");
    const PartID pid = add(101);
    auto st = fields().GetValueStore(shirt);
    ASSERT_TRUE((*st)->SaveValue(pid, RString("XL")));
    auto copy = store().GetDummyRecord(pid, "");
    ASSERT_TRUE(copy) << copy.error().Text();
    const PartID d = (*copy)->PID();
    EXPECT_EQ(d, -1);
    EXPECT_EQ(value(shirt, d), "XL");

    auto stored = store().Get(pid);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*copy)->ID(), (*stored)->ID);
    EXPECT_EQ((*copy)->Bib(), 101);

    // The owner changes its copy in place; the participant stays as it was.
    (*copy)->ChangeField(participant::kLastname, RString("Other"));
    auto byPID = store().ParticipantByPID(d);
    ASSERT_TRUE(byPID);
    EXPECT_EQ((*byPID)->Lastname(), "Other");
    EXPECT_EQ(store().Get(pid).value()->Lastname, "Meyer");
    auto many = store().ParticipantsByPIDs({pid, d, -9});
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), 3u);
    EXPECT_EQ((*many)[0]->Lastname(), "Meyer");
    EXPECT_EQ((*many)[1]->Lastname(), "Other");
    EXPECT_EQ((*many)[2], nullptr);
    EXPECT_FALSE(store().Get(-9));
    EXPECT_FALSE(store().ParticipantByPID(-2));
}

TEST_F(DummiesTest, RemovalByKeyAndByAge) {
    const std::int64_t shirt = field("Shirt", "M");
    const PartID keyless = dummy(0, "");
    const PartID keyed = dummy(0, "K_0");
    clock().Advance(std::chrono::seconds(10));
    store().RemoveDummies("other");
    EXPECT_TRUE(store().ParticipantByPID(keyless)) << "10 s: not yet";
    clock().Advance(std::chrono::seconds(1));
    store().RemoveDummies("other");
    EXPECT_FALSE(store().ParticipantByPID(keyless)) << "11 s: gone whatever the key";
    store().RemoveDummies("");
    EXPECT_TRUE(store().ParticipantByPID(keyed)) << "keyed: survives an empty key within 10 minutes";

    // A value under a handle without slot shows that the last removal clears all temporary values.
    auto st = fields().GetValueStore(shirt);
    ASSERT_TRUE((*st)->SaveValue(-7, RString("S")));
    clock().Advance(std::chrono::seconds(kKeyedDummyLifetime));
    store().RemoveDummies("");
    EXPECT_FALSE(store().ParticipantByPID(keyed));
    EXPECT_EQ(value(shirt, -7), "");
    EXPECT_EQ(dummy(0, "N_0"), -1);
}

TEST_F(DummiesTest, CountingAndListingStopAtTheCallersOwnSlot) {
    for (const char* k : {"A_0", "B_0", "C_0"}) dummy(0, k);
    (void)dummy(0, "");  // keyless: neither counted nor listed
    auto c = store().ParticipantByPID(-3);
    ASSERT_TRUE(c);
    std::const_pointer_cast<Participant>(*c)->ChangeField(participant::kContest, RInt(2));

    const struct {
        std::int64_t contest;
        const char* key;
        std::int64_t want;
    } cases[] = {{0, "B", 1}, {0, "", 3}, {-1, "", 3}, {2, "", 1}, {2, "C", 0}, {0, "A", 0}, {0, "Z", 3}};
    for (const auto& k : cases) {
        EXPECT_EQ(store().CountDummies(k.contest, k.key), k.want) << k.contest << " " << k.key;
    }
    EXPECT_EQ(store().GetDummyPIDs(-2), PartIDList({-1, -2}));
    EXPECT_EQ(store().GetDummyPIDs(0), PartIDList({-1, -2, -3}));
    EXPECT_EQ(store().GetDummyPIDs(-4), PartIDList({-1, -2, -3}));
}

// Copies of a participant and look-ups of temporary handles beside changes of the participants: a
// lock taken in the wrong order hangs here.
TEST_F(DummiesTest, CopiesAndLookupsRunBesideChanges) {
    field("Shirt", "M");
    const PartID pid = add(101);
    // Loads the field's values first: only the writer uses the event file while the threads run.
    ASSERT_TRUE(store().GetDummyRecord(pid, "A_0"));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) (void)store().ParticipantsByPIDs({pid, -1, -2});
    });
    std::thread writer([&] {
        int i = 0;
        while (!stop)
            (void)store().UpdateParticipant(pid, {{participant::kCity, RString("C" + std::to_string(i++))}}, true,
                                            false, {});
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(store().GetDummyRecord(pid, i % 2 ? "A_0" : "B_0"));
    }
    stop = true;
    reader.join();
    writer.join();
    EXPECT_EQ(store().GetDummyPIDs(0).size(), 2u);
}

}  // namespace
}  // namespace qelserver::events::memdb::participants
