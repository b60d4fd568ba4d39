#include "qelserver/pkg/events/memdb/participants/participants.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/information/information.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/participants/internal/test_event.h"

namespace qelserver::events::memdb::participants {
namespace {

namespace variant = eventmodel::variant;
namespace errors = lib::log::errors;
namespace p = participant;
using variant::RInt;
using variant::RString;

// The event file's store with writes that can be made to fail.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool failUpdate = false;
    Result<void> ParticipantUpdate(std::int64_t id,
                                   const std::vector<database::dbmodel::ParticipantUpdateOption>& o) override {
        if (failUpdate) return std::unexpected(errors::New("disk full"));
        return SQLite::ParticipantUpdate(id, o);
    }
};

// The reverse look-ups PartIDs wants, answered by the store once it exists (as MemDB does).
struct Lookups : gen::Participants {
    participants::Participants* store = nullptr;
    Result<std::int64_t> BibByPID(PartID pid) override { return store->BibByPID(pid); }
    Result<std::int64_t> IDByPID(PartID pid) override { return store->IDByPID(pid); }
};

template <class Entry>
struct Recorder {
    std::mutex mux;
    std::vector<Entry> seen;
    Processor<Entry> processor{[this](const Entry& e) {
        std::lock_guard lock(mux);
        seen.push_back(e);
    }};
    std::vector<Entry> flushed() {
        processor.Flush();
        std::lock_guard lock(mux);
        return seen;
    }
};

class StoreTest : public internal::SettingsEvent<FlakyStore> {
protected:
    void SetUp() override {
        SettingsEvent::SetUp();
        if (HasFatalFailure()) return;
        history_.emplace(db());
        open();
    }
    void TearDown() override {
        store_.reset();
        SettingsEvent::TearDown();
    }
    // Builds the store (and new indexes) on the file as it is.
    void open() {
        store_.reset();
        partIDs_.emplace(lookups_);
        auto s = Participants::NewParticipants(
            *partIDs_, db(), aug(), settings(), *history_,
            {.clock = &clock(), .names = &names.processor, .addresses = &addresses.processor});
        ASSERT_TRUE(s) << s.error().Text();
        store_ = std::move(*s);
        lookups_.store = store_.get();
    }
    Participants& store() { return *store_; }
    gen::PartIDs& partIDs() { return *partIDs_; }

    // A participant written straight to the file; returns its ID.
    std::int64_t fileRow(std::int64_t bib, std::int64_t id = 0) {
        eventmodel::Participant rec;
        rec.ID = id, rec.Bib = bib, rec.Lastname = "Row" + std::to_string(bib);
        auto r = db().ParticipantCreateOrUpdate(rec);
        EXPECT_TRUE(r) << r.error().Text();
        return r ? *r : 0;
    }
    PartID add(std::int64_t bib, std::string lastname = "Meyer") {
        auto rec = std::make_shared<eventmodel::Participant>();
        rec->Bib = bib, rec->Lastname = std::move(lastname), rec->Firstname = "Anna", rec->Sex = "f";
        auto pid = store().Add(rec);
        EXPECT_TRUE(pid) << pid.error().Text();
        return pid ? *pid : 0;
    }
    // The participant as the file holds it.
    std::shared_ptr<eventmodel::Participant> inFile(std::int64_t id) {
        auto all = db().ParticipantsLoad();
        EXPECT_TRUE(all);
        for (auto& r : *all)
            if (r->ID == id) return r;
        return nullptr;
    }
    std::vector<database::dbmodel::History> historyOf(std::int64_t id) {
        auto rows = db().HistoryLoadByPID(id);
        EXPECT_TRUE(rows);
        std::vector<database::dbmodel::History> out;
        for (auto& r : *rows) out.push_back(*r);
        return out;
    }
    void dropRecords() {
        clock().Advance(kParticipantsCacheTTL + std::chrono::seconds(1));
        store().ReduceMem();
        ASSERT_FALSE(store().IsLoaded());
    }

    Recorder<NameEntry> names;
    Recorder<AddressEntry> addresses;
    const QELJob job{.ConnectionName = "desk", .UserNameForHistory = "anna"};

private:
    Lookups lookups_;
    std::optional<history::History> history_;
    std::optional<gen::PartIDs> partIDs_;
    std::unique_ptr<Participants> store_;
};

TEST_F(StoreTest, OpensWithTheIndexesAndLoadsTheRecordsLazily) {
    const std::int64_t a = fileRow(5), b = fileRow(999999999), c = fileRow(-3);  // c: a left-over reservation
    open();
    EXPECT_FALSE(store().IsLoaded());
    EXPECT_EQ(store().Count(), 2);  // the negative bib is not in the bib index
    EXPECT_EQ(partIDs().AllPIDs(), (PartIDList{1, 2, 3}));
    auto [pa, okA] = store().PIDByBib(5);
    auto [pb, okB] = store().PIDByBib(999999999);
    auto [pc, okC] = store().PIDByID(c);
    ASSERT_TRUE(okA && okB && okC);
    EXPECT_EQ(store().PIDByID(a).first, pa);
    EXPECT_EQ(store().PIDByID(b).first, pb);
    EXPECT_FALSE(store().PIDByBib(-3).second);
    EXPECT_FALSE(store().IsLoaded());

    auto rec = store().Get(pb);
    ASSERT_TRUE(rec) << rec.error().Text();
    EXPECT_EQ((*rec)->Lastname, "Row999999999");
    EXPECT_EQ((*store().ParticipantByPID(pc))->ID(), c);

    // After the idle drop the same handles find the same participants.
    dropRecords();
    EXPECT_EQ(store().Count(), 2);
    EXPECT_EQ(*store().BibByPID(pa), 5);
    EXPECT_EQ(*store().IDByPID(pb), b);
    EXPECT_TRUE(store().IsLoaded());
}

TEST_F(StoreTest, ARowWithoutAHandleIsIndexedAtLoading) {
    add(1);
    const std::int64_t late = fileRow(2);  // written behind the store's back
    auto loaded = store().ParticipantsByPIDs({1});
    ASSERT_TRUE(loaded);
    dropRecords();
    auto all = store().ParticipantsByPIDs({1, 2});
    ASSERT_TRUE(all) << all.error().Text();
    ASSERT_NE((*all)[1], nullptr);
    EXPECT_EQ((*all)[1]->ID(), late);
    EXPECT_EQ(store().PIDByBib(2).first, 2);
    EXPECT_EQ(store().PIDByID(late).first, 2);
}

TEST_F(StoreTest, LookupsOfUnknownHandles) {
    add(1);
    for (PartID pid : {0, -1, 2}) {
        auto g = store().Get(pid);
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error().Text(), "pid not found");
        EXPECT_EQ(errors::No(g.error()), -400);
        auto w = store().ParticipantByPID(pid);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().Text(), "pid " + std::to_string(pid) + " not found");
        EXPECT_EQ(errors::No(w.error()), 0);
        EXPECT_FALSE(store().BibByPID(pid));
    }
    auto list = store().ParticipantsByPIDs({2, 1, -1});
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0], nullptr);
    EXPECT_EQ((*list)[1]->Bib(), 1);
    EXPECT_EQ((*list)[2], nullptr);
}

TEST_F(StoreTest, AddChecksTheRecordAndMakesAGroupOfItsOwn) {
    const PartID first = add(7);
    auto withID = std::make_shared<eventmodel::Participant>();
    withID->Bib = 8, withID->ID = *store().IDByPID(first);  // another participant's ID
    struct Case {
        std::shared_ptr<eventmodel::Participant> rec;
        std::string want;
    } refused[] = {
        {nullptr, "item must be set"},
        {std::make_shared<eventmodel::Participant>(eventmodel::Participant{.Bib = 0}), "bib must not be negative"},
        {std::make_shared<eventmodel::Participant>(eventmodel::Participant{.Bib = -2}), "bib must not be negative"},
        {std::make_shared<eventmodel::Participant>(eventmodel::Participant{.Bib = 1000000000}),
         "bib '1000000000' out of range"},
        {std::make_shared<eventmodel::Participant>(eventmodel::Participant{.Bib = 7}), "bib in use"},
        {withID, "participant ID " + std::to_string(withID->ID) + " in use"},
    };
    for (const auto& c : refused) {
        auto r = store().Add(c.rec);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().Text(), c.want);
        EXPECT_EQ(errors::No(r.error()), -400);
    }
    auto all = db().ParticipantsLoad();
    ASSERT_EQ(all->size(), 1u);  // nothing written, the first participant untouched
    EXPECT_EQ(all->front()->Lastname, "Meyer");
    EXPECT_EQ(all->front()->Bib, 7);

    const PartID last = add(999999999);
    EXPECT_EQ(last, first + 1);
    const std::int64_t id = *store().IDByPID(last);
    EXPECT_EQ((*store().Get(last))->GroupID, id);
    EXPECT_EQ(inFile(id)->GroupID, id);
    EXPECT_EQ(store().Count(), 2);
}

TEST_F(StoreTest, AFailedSecondWriteOfAddLeavesTheRowIndexed) {
    db().failUpdate = true;
    auto rec = std::make_shared<eventmodel::Participant>();
    rec->Bib = 3;
    auto r = store().Add(rec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "disk full");
    db().failUpdate = false;
    auto [pid, ok] = store().PIDByBib(3);
    ASSERT_TRUE(ok);
    ASSERT_NE(inFile(*store().IDByPID(pid)), nullptr);
    dropRecords();
    auto again = store().Get(pid);  // the next load still works and finds the row
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ((*again)->Bib, 3);
    EXPECT_EQ((*again)->GroupID, 0);  // as the file holds it
}

TEST_F(StoreTest, DeleteIsAllOrNothing) {
    const PartID a = add(1), b = add(2), c = add(3);
    const std::int64_t idA = *store().IDByPID(a);
    EXPECT_TRUE(store().Delete({}));
    auto r = store().Delete({a, 99});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "pid not found");
    EXPECT_EQ(errors::No(r.error()), -400);
    EXPECT_EQ(db().ParticipantsLoad()->size(), 3u);

    ASSERT_TRUE(store().Delete({a, c}));
    EXPECT_EQ(store().Count(), 1);
    EXPECT_FALSE(store().PIDByBib(1).second);
    EXPECT_FALSE(store().PIDByID(idA).second);
    EXPECT_FALSE(store().Get(a));
    EXPECT_EQ(inFile(idA), nullptr);
    EXPECT_EQ(partIDs().AllPIDs(), PartIDList{b});
    EXPECT_EQ(add(1), 4);  // handles are not given out again

    ASSERT_TRUE(store().DeleteAll());
    EXPECT_EQ(store().Count(), 0);
    EXPECT_TRUE(db().ParticipantsLoad()->empty());
    EXPECT_EQ(add(1), 5);
}

// The contest column must answer what the records say after every kind of change.
TEST_F(StoreTest, TheContestColumnFollowsTheRecords) {
    eventmodel::Participant stored;
    stored.Bib = 7, stored.Contest = 3, stored.Lastname = "Stored";
    ASSERT_TRUE(db().ParticipantCreateOrUpdate(stored));
    open();
    const PartID first = 1;
    const PartID a = add(1), b = add(2);
    ASSERT_TRUE(store().UpdateParticipant(a, {{p::kContest, RInt(5)}}, true, false, job));
    ASSERT_TRUE(store().ChangeBib(a, RInt(11), true, job));
    db().failUpdate = true;
    EXPECT_FALSE(store().UpdateParticipant(b, {{p::kContest, RInt(9)}}, true, false, job));
    db().failUpdate = false;
    auto dummy = store().GetDummyRecord(0, "K");
    ASSERT_TRUE(dummy) << dummy.error().Text();
    (*dummy)->ChangeField(p::kContest, RInt(4));
    const PartID d = (*dummy)->PID();

    auto check = [&](const PartIDList& pids, const std::vector<std::int64_t>& want) {
        std::vector<std::int64_t> column{42};
        ASSERT_TRUE(store().ContestsByPIDs(pids, column));
        EXPECT_EQ(column, want);
        std::vector<std::int64_t> records(pids.size(), 0);
        ASSERT_TRUE(
            store().VisitByPIDs(pids, [&](std::size_t i, const Participants::Row& r) { records[i] = r->Contest(); }));
        EXPECT_EQ(records, want);
    };
    // Unknown handles (0, past the last, a temporary one nobody holds) read 0.
    const PartIDList all{first, a, b, d, 0, 99, -50};
    check(all, {3, 5, 0, 4, 0, 0, 0});
    dropRecords();
    check(all, {3, 5, 0, 4, 0, 0, 0});

    ASSERT_TRUE(store().Delete({a}));
    const PartID c = add(3);
    EXPECT_NE(c, a);
    ASSERT_TRUE(store().UpdateParticipant(c, {{p::kContest, RInt(8)}}, true, false, job));
    check({first, a, b, c}, {3, 0, 0, 8});
    ASSERT_TRUE(store().DeleteAll());
    check({first, b, c}, {0, 0, 0});
    check({add(4)}, {0});
}

// The contests are read with the indexes: a contest look-up loads no records, unless a stored
// contest is no integer, when it answers what loading the records answers.
TEST_F(StoreTest, ContestsAreKnownFromTheOpenWithoutTheRecords) {
    for (const auto& [bib, contest] : {std::pair{1, 3}, {2, 0}, {3, 6}}) {
        eventmodel::Participant rec;
        rec.Bib = bib, rec.Contest = contest;
        ASSERT_TRUE(db().ParticipantCreateOrUpdate(rec));
    }
    open();
    std::vector<std::int64_t> column;
    ASSERT_TRUE(store().ContestsByPIDs({3, 1, 2, 0, 9}, column));
    EXPECT_EQ(column, (std::vector<std::int64_t>{6, 3, 0, 0, 0}));
    EXPECT_FALSE(store().IsLoaded());

    ASSERT_TRUE(db().Exec("UPDATE participants SET Contest = 'x' WHERE Bib = 2"));
    open();
    column = {42};
    EXPECT_FALSE(store().ContestsByPIDs({1, 2}, column));
    EXPECT_EQ(column, (std::vector<std::int64_t>{0, 0}));
    EXPECT_FALSE(store().Get(1)) << "the records do not load either";
}

TEST_F(StoreTest, ChangeBib) {
    const PartID a = add(10), b = add(20);
    const std::int64_t idA = *store().IDByPID(a);
    EXPECT_EQ(*store().ChangeBib(a, RInt(10), false, job), 10);
    EXPECT_TRUE(historyOf(idA).empty());

    struct Case {
        Variant bib;
        std::string want;
    } refused[] = {
        {RInt(20), "Bib existing"},
        {RInt(0), "bib must not be negative"},
        {Variant{}, "bib must not be negative"},
        {RInt(1000000000), "bib '1000000000' out of range"},
    };
    for (const auto& c : refused) {
        auto r = store().ChangeBib(a, c.bib, false, job);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().Text(), c.want);
        EXPECT_EQ(errors::No(r.error()), -400);
    }
    EXPECT_FALSE(store().ChangeBib(-1, RInt(5), false, job));

    auto r = store().ChangeBib(a, RString("15"), false, job);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, 15);
    EXPECT_FALSE(store().PIDByBib(10).second);
    EXPECT_EQ(store().PIDByBib(15).first, a);
    EXPECT_EQ(store().PIDByBib(20).first, b);
    EXPECT_EQ(inFile(idA)->Bib, 15);
    EXPECT_EQ((*store().Get(a))->Bib, 15);
    const auto rows = historyOf(idA);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Field, p::kBib);
    EXPECT_EQ(rows[0].OldValue, "10");
    EXPECT_EQ(rows[0].NewValue, "15");
    EXPECT_EQ(rows[0].User, "anna");
    EXPECT_EQ(rows[0].Application, "desk");

    ASSERT_TRUE(store().ChangeBib(a, RInt(16), true, job));
    EXPECT_EQ(historyOf(idA).size(), 1u);
}

TEST_F(StoreTest, UpdateParticipantWritesChangesModifiedAndHistory) {
    const PartID pid = add(1);
    const std::int64_t id = *store().IDByPID(pid);
    const auto modified = inFile(id)->Modified;

    // Values equal to the stored ones change nothing.
    auto same =
        store().UpdateParticipant(pid, {{p::kLastname, RString(" Meyer ")}, {p::kBib, RInt(1)}}, false, false, job);
    ASSERT_TRUE(same) << same.error.Text();
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(inFile(id)->Modified, modified);

    auto up = store().UpdateParticipant(
        pid, {{p::kLastname, RString("Meier")}, {p::kCity, RString("Bern")}, {p::kPassword, RString("secret")}}, false,
        false, job);
    ASSERT_TRUE(up) << up.error.Text();
    EXPECT_TRUE(up.changed);
    const auto rec = inFile(id);
    EXPECT_EQ(rec->Lastname, "Meier");
    EXPECT_EQ(rec->City, "Bern");
    EXPECT_TRUE(rec->Modified.HasZone());
    EXPECT_NE(rec->Modified, modified);
    const auto mem = *store().Get(pid);
    EXPECT_EQ(mem->Lastname, "Meier");
    EXPECT_EQ(mem->Modified.UnixMilli(), rec->Modified.UnixMilli());  // the file keeps the offset, not the zone
    EXPECT_EQ(mem->Password, (*store().ParticipantByPID(pid))->EncryptPassword("secret"));
    std::vector<std::int64_t> fields;
    for (const auto& h : historyOf(id)) {
        fields.push_back(h.Field);
        EXPECT_EQ(h.User, "anna");
        EXPECT_EQ(h.Application, "desk");
        if (h.Field == p::kPassword) {
            EXPECT_EQ(h.OldValue + h.NewValue, "") << "a password value in the history";
        }
    }
    std::sort(fields.begin(), fields.end());
    // No Modified row; the password's row says who changed it, without either value.
    EXPECT_EQ(fields, (std::vector<std::int64_t>{p::kLastname, p::kCity, p::kPassword}));

    // Only other changes: Modified is stamped and written, without a history row.
    auto other = store().UpdateParticipant(pid, {}, false, true, job);
    EXPECT_TRUE(other && other.changed);
    EXPECT_EQ(historyOf(id).size(), 3u);

    // No history: the bib too goes without a row.
    auto quiet = store().UpdateParticipant(pid, {{p::kClub, RString("TV")}, {p::kBib, RInt(9)}}, true, false, job);
    ASSERT_TRUE(quiet) << quiet.error.Text();
    EXPECT_TRUE(quiet.changed);
    EXPECT_EQ(historyOf(id).size(), 3u);
    EXPECT_EQ(inFile(id)->Bib, 9);
    EXPECT_EQ((*store().Get(pid))->Bib, 9);
    EXPECT_EQ((*store().Get(pid))->Club, "TV");
    EXPECT_EQ(store().PIDByBib(9).first, pid);
}

TEST_F(StoreTest, AFailedUpdateLeavesMemoryAsItWas) {
    const PartID pid = add(1);
    db().failUpdate = true;
    auto r = store().UpdateParticipant(pid, {{p::kLastname, RString("Meier")}}, false, false, job);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.error.Text(), "disk full");
    EXPECT_EQ((*store().Get(pid))->Lastname, "Meyer");
    EXPECT_TRUE(historyOf(*store().IDByPID(pid)).empty());

    auto bib = store().UpdateParticipant(pid, {{p::kBib, RInt(2)}}, false, false, job);
    EXPECT_FALSE(bib);
    EXPECT_FALSE(bib.changed);
    EXPECT_EQ(store().PIDByBib(1).first, pid);
    EXPECT_FALSE(store().UpdateParticipant(-1, {}, false, true, job));
}

TEST_F(StoreTest, UpdatesQueueNameAndAddressLearning) {
    const PartID pid = add(1);
    struct Case {
        const char* name;
        std::map<SubField, Variant> changes;
        std::size_t names, addresses;
    } cases[] = {
        {"first name", {{p::kFirstname, RString("Lena")}}, 1, 0},
        {"sex", {{p::kSex, RString("m")}}, 2, 0},
        {"sex emptied", {{p::kSex, RString("")}}, 2, 0},
        {"first name without sex", {{p::kFirstname, RString("Kim")}}, 2, 0},
        {"city", {{p::kCity, RString("Stuttgart")}, {p::kZIP, RString("70173")}}, 2, 1},
        {"country", {{p::kCountry, RString("DE")}}, 2, 2},
        {"city with _", {{p::kCity, RString("Stutt_gart")}}, 2, 2},
        {"zip with _", {{p::kCity, RString("Ulm")}, {p::kZIP, RString("89_073")}}, 2, 2},
        {"other fields", {{p::kClub, RString("TV")}}, 2, 2},
    };
    for (const auto& c : cases) {
        auto r = store().UpdateParticipant(pid, c.changes, false, false, job);
        ASSERT_TRUE(r) << c.name << ": " << r.error.Text();
        EXPECT_EQ(names.flushed().size(), c.names) << c.name;
        EXPECT_EQ(addresses.flushed().size(), c.addresses) << c.name;
    }
    const auto n = names.flushed();
    EXPECT_EQ(n[0].Firstname, "Lena");
    EXPECT_EQ(n[0].Sex, "f");
    EXPECT_EQ(n[1].Sex, "m");
    const auto a = addresses.flushed();
    EXPECT_EQ(a[0].ZIP, "70173");
    EXPECT_EQ(a[0].City, "Stuttgart");
    EXPECT_EQ(a[1].Country, "DE");
}

TEST_F(StoreTest, MaxRegNo) {
    EXPECT_EQ(*store().MaxRegNo(), 0);
    struct Case {
        std::vector<std::string> regNos;
        std::int64_t want;
    } cases[] = {
        {{"7", "12a", "30"}, 30},
        {{"-4", "abc", ""}, 0},
        {{"+5", " 9", "3"}, 5},
        {{"99999999999999999999", "1"}, std::numeric_limits<std::int64_t>::max()},
    };
    std::int64_t bib = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(store().DeleteAll());
        for (const auto& regNo : c.regNos) {
            auto rec = std::make_shared<eventmodel::Participant>();
            rec->Bib = ++bib, rec->RegNo = regNo;
            ASSERT_TRUE(store().Add(rec));
        }
        EXPECT_EQ(*store().MaxRegNo(), c.want) << c.regNos[0];
    }
}

TEST_F(StoreTest, NewParticipantModelTakesTheEventDefaults) {
    auto plain = store().NewParticipantModel();
    ASSERT_TRUE(plain) << plain.error().Text();
    EXPECT_EQ(plain->ID, 0);
    EXPECT_EQ(plain->Bib, 0);
    EXPECT_EQ(plain->DateOfBirth, eventmodel::date::ZeroDate);
    EXPECT_TRUE(plain->Created.HasZone());
    EXPECT_EQ(plain->Created.Nanosecond() % 1000000, 0);
    EXPECT_EQ(plain->Modified, plain->Created);
    EXPECT_EQ(plain->Booleans, 0);
    EXPECT_EQ(plain->Country, "");

    ASSERT_TRUE(settings().SaveValue("EventCountry", RString("CH"), 0, 0));
    ASSERT_TRUE(settings().SaveValue("PartEntryFeeDefault", variant::RBool(true), 0, 0));
    ASSERT_TRUE(settings().SaveValue("PartCertificateDefault", variant::RBool(true), 0, 0));
    auto set = store().NewParticipantModel();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->Country, "CH");
    EXPECT_EQ(set->Nation, "CH");
    EXPECT_EQ(set->Booleans, 67108864 + 16777216);

    ASSERT_TRUE(settings().SaveValue("PartProposeCountryNation", variant::RBool(false), 0, 0));
    auto off = store().NewParticipantModel();
    ASSERT_TRUE(off);
    EXPECT_EQ(off->Country, "");
    EXPECT_EQ(off->Nation, "");
}

TEST_F(StoreTest, ReservedAndResetIDs) {
    add(1), add(2);
    auto reserved = store().ReserveID();
    ASSERT_TRUE(reserved);
    EXPECT_EQ(*reserved, 3);
    ASSERT_TRUE(store().Delete({2}));
    ASSERT_TRUE(store().ResetIDs());  // rows remain: the counter follows the highest ID present
    EXPECT_EQ(*store().IDByPID(add(3)), 2);
    ASSERT_TRUE(store().DeleteAll());
    ASSERT_TRUE(store().ResetIDs());
    EXPECT_EQ(*store().IDByPID(add(4)), 1);
}

TEST(Learning, OneWorkerHandlesEntriesInOrderUntilStopped) {
    Recorder<NameEntry> r;
    r.processor.Add({"Anna", "f"});
    r.processor.Add({"Ben", "m"});
    auto seen = r.flushed();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Firstname, "Anna");
    EXPECT_EQ(seen[1].Firstname, "Ben");
    r.processor.Add({"Cem", "m"});  // after the queue ran empty
    EXPECT_EQ(r.flushed().size(), 3u);
    r.processor.Stop();
    r.processor.Add({"Dora", "f"});
    EXPECT_EQ(r.flushed().size(), 3u);

    EXPECT_FALSE(AddressLearnable({"1", "x@y", "DE"}));
    EXPECT_TRUE(AddressLearnable({"1", "Ulm", "DE"}));
}

// Reference data that records what it is taught.
struct TaughtCities : lib::information::CitiesSource {
    std::vector<std::tuple<std::string, std::string, std::int64_t>> set;
    Result<std::vector<lib::information::CityInfo>> GetCities(std::string_view, std::int64_t) override { return {}; }
    Result<std::string> GetCity(std::string_view, std::int64_t) override { return std::string(); }
    Result<std::string> GetZIP(std::string_view, std::int64_t) override { return std::string(); }
    Result<void> SetZipAndCity(std::string_view zip, std::string_view city, std::int64_t country) override {
        set.emplace_back(zip, city, country);
        return {};
    }
};
struct TaughtNames : lib::information::NamesSource {
    std::vector<lib::information::NameInfo> updated;
    Result<std::optional<lib::information::NameInfo>> GetName(std::string_view) override { return std::nullopt; }
    Result<void> UpdateName(const lib::information::NameInfo& info) override {
        updated.push_back(info);
        return {};
    }
    Result<std::vector<std::string>> FrequentNames(std::string_view, std::int64_t) override { return {}; }
};

TEST(Learning, HandlersTeachOnlyUsableEntries) {
    ASSERT_TRUE(lib::information::LoadCountriesFromFile(ZV_COUNTRIES_DIR));
    auto cities = std::make_shared<TaughtCities>();
    auto names = std::make_shared<TaughtNames>();
    lib::information::Bind(nullptr, cities, names, nullptr);
    LearnAddress({"70173", "Stuttgart", "DE"});
    LearnAddress({"70173", "Stuttgart", "Atlantis"});
    LearnAddress({"", "Stuttgart", "DE"});
    LearnAddress({"70173", "", "DE"});
    ASSERT_EQ(cities->set.size(), 1u);
    EXPECT_EQ(cities->set[0], std::make_tuple(std::string("70173"), std::string("Stuttgart"), std::int64_t{276}));
    LearnName({"Anna", "f"});
    LearnName({"Anna2", "f"});
    ASSERT_EQ(names->updated.size(), 1u);
    EXPECT_EQ(names->updated[0].CountF, 1);
}

}  // namespace
}  // namespace qelserver::events::memdb::participants
