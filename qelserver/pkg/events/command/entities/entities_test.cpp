#include "qelserver/pkg/events/command/entities/entities.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::entities {
namespace {

namespace errors = lib::log::errors;

// The event with every group over one serialiser whose hook counts as the command layer's does.
class EntitiesTest : public engine::enginetest::EventFixture {
public:
    // Bib ranges and splits belong to a contest that exists.
    EntitiesTest() { AddContest(1, "10 km"); }

    std::int64_t General() { return E().ModJobIDs->GetMIDGeneral(); }
    std::int64_t Settings() { return E().ModJobIDs->GetMIDSettings(); }

    jobsync::StoreTransaction tx{E().Tables().DB()};
    jobsync::Sync sync{tx, [this](const QELJob&, bool settings) {
                           Solve();
                           E().ModJobIDs->IncModJobID(settings);
                       }};
    BibRanges bibRanges{E(), sync};
    ChipFile chipFile{E(), sync};
    Contests contests{E(), sync};
    EntryFees entryFees{E(), sync};
    Exporters exporters{E(), sync};
    Rankings rankings{E(), sync};
    RawDataRules rawDataRules{E(), sync};
    Results results{E(), sync};
    Splits splits{E(), sync};
    TeamScores teamScores{E(), sync};
    TimingPointRules timingPointRules{E(), sync};
    TimingPoints timingPoints{E(), sync};
    Vouchers vouchers{E(), sync};
    WebHooks webHooks{E(), sync};
    QELJob job;
};

template <class T>
Result<std::int64_t> first(Result<std::vector<T>> r) {
    if (!r) return std::unexpected(r.error());
    if (r->size() != 1) return std::unexpected(errors::New("not one ID"));
    return (*r)[0];
}
std::int64_t number(const std::string& s) { return std::stoll(s); }

// One integer-keyed entity: a save of one item with an ID and a tag, the tag read back by ID, a delete.
struct EntityCase {
    std::string entity;
    std::function<Result<std::int64_t>(EntitiesTest&, std::int64_t id, std::int64_t tag)> save;
    std::function<Result<std::int64_t>(EntitiesTest&, std::int64_t id)> tag;
    std::function<Result<void>(EntitiesTest&, std::int64_t id)> remove;
    std::string missingRead;  // for ID 99, -404
    std::string missingDelete;
    std::int64_t missingDeleteCode;

    friend void PrintTo(const EntityCase& c, std::ostream* os) { *os << c.entity; }
};

class EntityPattern : public EntitiesTest, public ::testing::WithParamInterface<EntityCase> {};

TEST_P(EntityPattern, CreateUpdateMissingAndDelete) {
    const EntityCase& c = GetParam();
    auto& self = static_cast<EntitiesTest&>(*this);

    const std::int64_t general = General();
    auto created = c.save(self, 0, 11);
    ASSERT_TRUE(created) << created.error().Text();
    ASSERT_GT(*created, 0);
    EXPECT_EQ(General(), general + 1);
    EXPECT_EQ(Settings(), General()) << "a configuration write";

    auto updated = c.save(self, *created, 22);
    ASSERT_TRUE(updated) << updated.error().Text();
    EXPECT_EQ(*updated, *created);
    auto tag = c.tag(self, *created);
    ASSERT_TRUE(tag) << tag.error().Text();
    EXPECT_EQ(*tag, 22);

    auto missing = c.tag(self, 99);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), c.missingRead);
    EXPECT_EQ(errors::No(missing.error()), -404);

    const std::int64_t beforeFailed = General();
    auto notThere = c.remove(self, 99);
    ASSERT_FALSE(notThere);
    EXPECT_EQ(notThere.error().Text(), c.missingDelete);
    EXPECT_EQ(errors::No(notThere.error()), c.missingDeleteCode);
    EXPECT_EQ(General(), beforeFailed + 1) << "a refused write is still a write job";

    auto removed = c.remove(self, *created);
    ASSERT_TRUE(removed) << removed.error().Text();
    EXPECT_FALSE(c.tag(self, *created));
}

INSTANTIATE_TEST_SUITE_P(
    Entities, EntityPattern,
    ::testing::Values(EntityCase{"BibRanges",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     return first(t.bibRanges.Save(
                                         {{.ID = id, .BibStart = 1, .BibEnd = tag, .Contest = 1}}, t.job));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto r = t.bibRanges.GetByID(id);
                                     if (!r) return std::unexpected(r.error());
                                     return (*r)->BibEnd;
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.bibRanges.Delete(id, t.job); },
                                 "bib range 99 not found", "bib range 99 not found", -400},
                      EntityCase{"Contests",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     eventmodel::Contest c;
                                     c.ID = id, c.Name = std::to_string(tag);
                                     return t.contests.Save(c, 0, t.job);
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto r = t.contests.GetByID(id);
                                     if (!r) return std::unexpected(r.error());
                                     return number((*r)->Name());
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.contests.Delete(id, t.job); },
                                 "contest 99 not found", "contest 99 not found", -400},
                      EntityCase{"EntryFees",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     eventmodel::EntryFee f;
                                     f.ID = id, f.Name = std::to_string(tag);
                                     return first(t.entryFees.Save({f}, t.job));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto r = t.entryFees.GetByID(id);
                                     if (!r) return std::unexpected(r.error());
                                     return number((*r)->Name);
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.entryFees.Delete(id, t.job); },
                                 "entry fee 99 not found", "entry fee 99 not found", -404},
                      EntityCase{"Exporters",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     eventmodel::Exporter e;
                                     e.ID = id, e.Name = std::to_string(tag);
                                     return t.exporters.Save(e, t.job);
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto r = t.exporters.GetByID(id);
                                     if (!r) return std::unexpected(r.error());
                                     return number((*r)->Model().Name);
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.exporters.Delete(id, t.job); },
                                 "exporter 99 not found", "exporter 99 not found", -400},
                      EntityCase{"Rankings",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     eventmodel::Ranking r;
                                     r.ID = id, r.Name = std::to_string(tag);
                                     return first(t.rankings.Save({r}, t.job));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto r = t.rankings.GetByID(id);
                                     if (!r) return std::unexpected(r.error());
                                     return number((*r)->Name);
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.rankings.Delete(id, t.job); },
                                 "ranking 99 not found", "cannot delete rank, ID not existing", -400},
                      EntityCase{"RawDataRules",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     return first(t.rawDataRules.Save({{.ID = id, .ResultID = 1, .N = tag}}, t.job));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto r = t.rawDataRules.GetByID(id);
                                     if (!r) return std::unexpected(r.error());
                                     return (*r)->N;
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.rawDataRules.Delete({id}, t.job); },
                                 "raw data rule 99 not found", "raw data rule 99 not found", -400},
                      EntityCase{"Splits",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     eventmodel::Split s;
                                     s.ID = id, s.Contest = 1, s.Name = "S" + std::to_string(tag);
                                     return first(t.splits.Save({s}, t.job));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto r = t.splits.GetByID(id);
                                     if (!r) return std::unexpected(r.error());
                                     return number((*r)->Name.substr(1));
                                 },
                                 // An unknown ID is passed over without error; the case turns that into its own.
                                 [](EntitiesTest& t, std::int64_t id) -> Result<void> {
                                     auto r = t.splits.Delete({id}, t.job);
                                     if (r && id == 99)
                                         return std::unexpected(errors::WithErrNo(errors::New("lenient"), -400));
                                     return r;
                                 },
                                 "split 99 not found", "lenient", -400},
                      EntityCase{"TeamScores",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     eventmodel::TeamScore s;
                                     s.ID = id, s.Name = std::to_string(tag);
                                     return t.teamScores.Save(s, t.job);
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto r = t.teamScores.GetByID(id);
                                     if (!r) return std::unexpected(r.error());
                                     return number((*r)->Name);
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.teamScores.Delete(id, t.job); },
                                 "team score 99 not found", "cannot delete team score, ID not existing", -400},
                      EntityCase{"TimingPointRules",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     return first(t.timingPointRules.Save(
                                         {{.ID = id, .OrderID = tag, .TimingPoint = "Finish"}}, t.job));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto r = t.timingPointRules.GetByID(id);
                                     if (!r) return std::unexpected(r.error());
                                     return (*r)->OrderID;
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.timingPointRules.Delete(id, t.job); },
                                 "timing point rule 99 not found", "timing point rule 99 not found", -400},
                      EntityCase{"Vouchers",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     eventmodel::Voucher v;
                                     v.ID = id, v.Code = "V" + std::to_string(tag);
                                     return first(t.vouchers.Save({v}, t.job));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     auto all = t.vouchers.Get("");
                                     if (!all) return std::unexpected(all.error());
                                     for (const auto& v : all->value_or(Refs<eventmodel::Voucher>{}))
                                         if (v->ID == id) return number(v->Code.substr(1));
                                     return std::unexpected(errors::WithErrNo(
                                         errors::New("voucher " + std::to_string(id) + " not found"), -404));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.vouchers.Delete({id}, t.job); },
                                 "voucher 99 not found", "voucher 99 not found", -400},
                      EntityCase{"WebHooks",
                                 [](EntitiesTest& t, std::int64_t id, std::int64_t tag) {
                                     eventmodel::WebHook w;
                                     w.ID = id, w.Name = std::to_string(tag), w.Disabled = true;
                                     return first(t.webHooks.Save({w}, t.job));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) -> Result<std::int64_t> {
                                     for (const auto& w : t.webHooks.Get())
                                         if (w.ID == id) return number(w.Name);
                                     return std::unexpected(errors::WithErrNo(
                                         errors::New("webhook " + std::to_string(id) + " not found"), -404));
                                 },
                                 [](EntitiesTest& t, std::int64_t id) { return t.webHooks.Delete(id, t.job); },
                                 "webhook 99 not found", "webhook not found", -404}),
    [](const ::testing::TestParamInfo<EntityCase>& info) { return info.param.entity; });

TEST_F(EntitiesTest, ContestRenumberingMovesWhatHangsOnItAndRefusesNoNewID) {
    AddContest(5, "10 km");
    auto range = bibRanges.Save({{.BibStart = 1, .BibEnd = 9, .Contest = 5}}, job);
    ASSERT_TRUE(range) << range.error().Text();

    eventmodel::Contest moved = (*contests.GetByID(5))->Model();
    moved.ID = 7;
    auto id = contests.Save(moved, 5, job);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 7);
    EXPECT_FALSE(contests.GetByID(5));
    EXPECT_EQ((*contests.GetByID(7))->Name(), "10 km");
    EXPECT_EQ((*bibRanges.GetByID((*range)[0]))->Contest, 7) << "the contest-ID listeners were told (5, 7)";

    moved.ID = 0;
    auto refused = contests.Save(moved, 7, job);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "no new contest ID given");
    EXPECT_TRUE(contests.GetByID(7)) << "nothing renumbered";
}

TEST_F(EntitiesTest, NewItemsGoAfterTheLastOrderPosition) {
    eventmodel::Contest c;
    c.Name = "a";
    ASSERT_TRUE(contests.Save(c, 0, job));
    c.Name = "b";
    ASSERT_TRUE(contests.Save(c, 0, job));
    auto all = contests.Get();
    ASSERT_TRUE(all && all->size() == 3);
    EXPECT_EQ((*all)[1]->Name(), "a");
    EXPECT_EQ((*all)[1]->OrderPos() + 1, (*all)[2]->OrderPos());

    eventmodel::Split s;
    s.Contest = 1, s.Name = "A";
    auto ids = splits.Save({s, s}, job);
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_EQ((*splits.GetByID((*ids)[0]))->OrderPos + 100, (*splits.GetByID((*ids)[1]))->OrderPos);
}

TEST_F(EntitiesTest, SplitPlaceholdersAndLenientDelete) {
    eventmodel::Split a, b;
    a.ID = -1, a.Contest = 1, a.Name = "Half";
    b.ID = -2, b.Contest = 1, b.Name = "Finish", b.SectorFrom = -1;
    auto ids = splits.Save({a, b}, job);
    ASSERT_TRUE(ids) << ids.error().Text();
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_GT((*ids)[0], 0);
    EXPECT_EQ((*splits.GetByID((*ids)[1]))->SectorFrom, (*ids)[0]);

    ASSERT_TRUE(splits.Delete({-1, 99}, job));
    EXPECT_EQ(splits.Get()->size(), 2u);
}

TEST_F(EntitiesTest, SelectionsByContestAnswerNoneOrAnEmptyList) {
    auto ranges = bibRanges.GetByContest(3);
    ASSERT_TRUE(ranges);
    EXPECT_FALSE(ranges->has_value());
    auto fees = entryFees.GetByContest(3);
    ASSERT_TRUE(fees);
    EXPECT_FALSE(fees->has_value());
    auto sp = splits.GetByContest(3);
    ASSERT_TRUE(sp);
    EXPECT_TRUE(sp->empty());

    eventmodel::EntryFee f;
    f.Contest = 3;
    ASSERT_TRUE(entryFees.Save({f}, job));
    f.Contest = -3;
    ASSERT_TRUE(entryFees.Save({f}, job));
    AddContest(3, "5 km");
    AddContest(4, "1 km");
    ASSERT_TRUE(
        bibRanges.Save({{.BibStart = 1, .BibEnd = 5, .Contest = 3}, {.BibStart = 6, .BibEnd = 9, .Contest = 4}}, job));
    fees = entryFees.GetByContest(3);
    ASSERT_TRUE(fees && fees->has_value());
    EXPECT_EQ((*fees)->size(), 1u) << "the exact contest, not its absolute value";
    ranges = bibRanges.GetByContest(4);
    ASSERT_TRUE(ranges && ranges->has_value());
    ASSERT_EQ((*ranges)->size(), 1u);
    EXPECT_EQ((**ranges)[0]->BibStart, 6);
}

TEST_F(EntitiesTest, ResultDeleteIsAllOrNothingAndRuleDeleteStopsAtTheFirstMissing) {
    AddResult(3, "Finish");
    auto gone = results.Delete({3, 99}, job);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().Text(), "result ID not found");
    EXPECT_EQ(errors::No(gone.error()), -400);
    EXPECT_TRUE(results.GetByID(3));

    auto rules = rawDataRules.Save({{.ResultID = 3}, {.ResultID = 3}}, job);
    ASSERT_TRUE(rules) << rules.error().Text();
    auto partial = rawDataRules.Delete({(*rules)[0], 99, (*rules)[1]}, job);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().Text(), "raw data rule 99 not found");
    EXPECT_FALSE(rawDataRules.GetByID((*rules)[0])) << "deleted before the failure";
    EXPECT_TRUE(rawDataRules.GetByID((*rules)[1])) << "not reached";
}

TEST_F(EntitiesTest, ResultsSaveMovesIDsAndGetFilters) {
    std::vector<memdb::results::ResultWithOldID> defs(3);
    defs[0].Result = {.ID = 1, .Name = "Finish"};
    defs[1].Result = {.ID = 2, .Name = "FINISH", .Formula = "[T1]"};
    defs[2].Result = {.ID = 3, .Name = "Start"};
    ASSERT_TRUE(results.Save(defs, job));

    const auto ids = [](const Result<Refs<eventmodel::Result>>& r) {
        std::vector<std::int64_t> out;
        for (const auto& d : r.value_or(Refs<eventmodel::Result>{})) out.push_back(d->ID);
        return out;
    };
    EXPECT_EQ(ids(results.Get("", false, false)), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(ids(results.Get("finish", false, false)), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(ids(results.Get("finish", false, true)), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(ids(results.Get("", true, false)), (std::vector<std::int64_t>{2}));

    std::vector<memdb::results::ResultWithOldID> move(1);
    move[0].OldID = 3, move[0].Result = {.ID = 9, .Name = "Start"};
    ASSERT_TRUE(results.Save(move, job));
    EXPECT_FALSE(results.GetByID(3));
    EXPECT_EQ((*results.GetByID(9))->Name, "Start");

    move[0].OldID = 0, move[0].Result.ID = 0;
    auto invalid = results.Save(move, job);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().Text(), "result ID invalid");
    EXPECT_EQ(errors::No(invalid.error()), -400);
}

TEST_F(EntitiesTest, TimingPointsAreKeyedByNameInAnyCase) {
    ASSERT_TRUE(timingPoints.Save("", {.Name = "Finish"}, job));
    ASSERT_TRUE(timingPoints.Save("", {.Name = "Start"}, job));
    ASSERT_TRUE(timingPoints.Save("finish", {.Name = "FINISH"}, job)) << "a rename in letter case only";

    auto clash = timingPoints.Save("Start", {.Name = "finish"}, job);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().Text(), "timing point name existing");
    EXPECT_EQ(errors::No(clash.error()), -400);
    auto empty = timingPoints.Save("Start", {.Name = ""}, job);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Text(), "name must not be empty");

    auto missing = timingPoints.Delete("Middle", job);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "timing point \"Middle\" not found");
    EXPECT_EQ(errors::No(missing.error()), -400);
    ASSERT_TRUE(timingPoints.Delete("start", job));
    auto left = timingPoints.Get();
    ASSERT_TRUE(left && left->size() == 1);
    EXPECT_EQ((*left)[0]->Name, "FINISH");
}

TEST_F(EntitiesTest, VoucherLookupByCodeAndListDelete) {
    eventmodel::Voucher v;
    v.Code = "ABC";
    auto ids = vouchers.Save({v, eventmodel::Voucher{.Code = "XYZ"}}, job);
    ASSERT_TRUE(ids) << ids.error().Text();

    auto hit = vouchers.Get("abc");
    ASSERT_TRUE(hit && hit->has_value());
    ASSERT_EQ((*hit)->size(), 1u);
    EXPECT_EQ((**hit)[0]->Code, "ABC");
    auto none = vouchers.Get("nope");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    auto partial = vouchers.Delete({(*ids)[0], 99, (*ids)[1]}, job);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().Text(), "voucher 99 not found");
    auto left = vouchers.Get("");
    ASSERT_TRUE(left && left->has_value());
    ASSERT_EQ((*left)->size(), 1u);
    EXPECT_EQ((**left)[0]->Code, "XYZ");
}

TEST_F(EntitiesTest, AutomaticRankCannotBeDeleted) {
    engine::rankings::AutoRankDefinition def;
    def.Group = {"[Contest]"}, def.Sort = {"[Bib]"};
    auto automatic = E().Rankings->GetAutoRank(def, 0);
    ASSERT_TRUE(automatic);
    auto refused = rankings.Delete(automatic->ID(), job);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "cannot delete rank, rank is auto rank");
}

TEST_F(EntitiesTest, ChipFileTakesEveryLineEndAndStoresCRLF) {
    struct Case {
        std::string text;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"A1;101\nB2;102\n", "A1;101\r\nB2;102"}, {"A1;101\r\nB2;102", "A1;101\r\nB2;102"},
        {"A1;101\rB2;102\r", "A1;101\r\nB2;102"}, {"A1;101\r\n\nB2;102\r", "A1;101\r\nB2;102"},
        {"A1;101\r\nB2;102;x\r\nC3", "A1;101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto saved = chipFile.Save(c.text, job);
        ASSERT_TRUE(saved) << saved.error().Text();
        EXPECT_EQ(*chipFile.Get(), c.stored);
        EXPECT_EQ(E().Chipfile->GetIdentification("a1")->value_or(""), "101");
    }
}

TEST_F(EntitiesTest, ChipFileWithoutAnyEntryIsRefusedAndKeepsTheStoredOne) {
    ASSERT_TRUE(chipFile.Save("A1;101", job));
    const std::int64_t general = General();
    for (std::string_view text : {"A1,101\nB2,102", "only text", "A;B;C"}) {
        SCOPED_TRACE(text);
        auto refused = chipFile.Save(text, job);
        ASSERT_FALSE(refused);
        EXPECT_EQ(errors::No(refused.error()), -400);
        EXPECT_EQ(*chipFile.Get(), "A1;101");
    }
    EXPECT_EQ(General(), general) << "refused before any write";

    ASSERT_TRUE(chipFile.Save("\r\n", job)) << "blank text empties it";
    EXPECT_EQ(*chipFile.Get(), "");
    ASSERT_TRUE(chipFile.Save("A1;101", job));
    ASSERT_TRUE(chipFile.Clear(job));
    EXPECT_EQ(*chipFile.Get(), "");
    EXPECT_EQ(Settings(), General());
}

TEST_F(EntitiesTest, WebHooksAreNumberedAndKeptInTheSetting) {
    eventmodel::WebHook a, b;
    a.Name = "a", a.Disabled = true, a.OrderPos = 5;
    b.Name = "b", b.Disabled = true, b.OrderPos = 0;
    auto ids = webHooks.Save({a, b}, job);
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_EQ(*ids, (IDs{1, 2}));
    const auto hooks = webHooks.Get();
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[1].Name, "b");
    EXPECT_EQ(hooks[1].OrderPos, 6);
    EXPECT_NE(E().Settings->GetValueNoError("WebHooks").toString().find("\"b\""), std::string::npos);
}

}  // namespace
}  // namespace qelserver::events::command::entities
