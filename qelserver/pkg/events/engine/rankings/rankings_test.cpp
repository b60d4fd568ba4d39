#include "qelserver/pkg/events/engine/rankings/rankings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::rankings {
namespace {

using eventmodel::decimal::FromInt;
using Texts = std::vector<std::string>;
using eventmodel::variant::Variant;
using memdb::gen::PartID;

// An event with one contest, result 5 and participants 1..n with times 10, 20, ...; the test's own
// rankings part over the event's definitions table, on a clock the test moves.
class RankingsTest : public enginetest::EventFixture {
protected:
    void SetUp() override {
        AddContest(1, "10 km");
        AddResult(5, "Finish");
        pids = AddParticipants(4, 1);
        for (std::size_t i = 0; i < pids.size(); ++i) SetTime(pids[i], 5, FromInt(10 * std::int64_t(i + 1)));
        Solve();
        dlm = fields::NewDeadlockMap();
        part = std::make_unique<Rankings>(E().Tables().Rankings(), calculator::References{
                                                                       .Fields = &Registry(),
                                                                       .PartIDs = &E().PartIDs(),
                                                                       .Dependencies = &Graph(),
                                                                       .LogAugmentor = &E().LogAugmentor,
                                                                       .Contests = E().Contests.get(),
                                                                       .DLM = dlm.get(),
                                                                       .Now = [this] { return now; },
                                                                   });
    }
    void TearDown() override { part.reset(); }

    static eventmodel::Ranking def(std::int64_t id, std::string name, std::vector<std::string> sort = {"T5"},
                                   std::vector<bool> desc = {}) {
        eventmodel::Ranking d;
        d.ID = id;
        d.Name = std::move(name);
        d.Group = std::vector<std::string>{"Contest"};
        d.Sort = std::move(sort);
        d.SortDesc = std::move(desc);
        return d;
    }
    // Saves the definitions through the part; fails the test when it refuses.
    std::vector<std::int64_t> save(std::vector<eventmodel::Ranking> defs) {
        auto ids = part->InsertChange(defs);
        EXPECT_TRUE(ids) << ids.error().Text();
        return ids ? *ids : std::vector<std::int64_t>{};
    }
    static AutoRankDefinition autoDef(std::vector<std::string> sort, std::vector<bool> desc = {}) {
        return {
            .Group = {"Contest"}, .Sort = std::move(sort), .SortDesc = std::move(desc), .Filter = "", .UseTies = false};
    }
    void exec(std::string_view sql) {
        auto* db = dynamic_cast<database::sqlite::SQLite*>(&E().Tables().DB());
        ASSERT_NE(db, nullptr);
        auto r = db->Exec(sql);
        ASSERT_TRUE(r) << r.error().Text();
    }
    // Returns the values as texts, "-" for the empty value.
    static std::vector<std::string> values(const lists::VariantListPtr& l) {
        std::vector<std::string> out;
        for (const Variant& v : l->Values())
            out.push_back(eventmodel::variant::IsEmpty(v) ? "-" : eventmodel::variant::ToString(v));
        return out;
    }

    PartIDList pids;
    std::unique_ptr<fields::DeadlockMap> dlm;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::unique_ptr<Rankings> part;
};

TEST_F(RankingsTest, CalculatorIsMadeOnceFromTheStoredDefinition) {
    ASSERT_TRUE(E().Tables().Rankings().InsertChange(def(3, "Overall")));
    auto first = part->GetCalculator(3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(part->GetCalculator(3), first);
    EXPECT_EQ(first->GetRank(pids[1], nullptr), 2);
    EXPECT_EQ(part->GetCalculator(4), nullptr);
    EXPECT_EQ(part->GetCalculator(0), nullptr);
    EXPECT_EQ(part->GetCalculator(-1), nullptr);
}

TEST_F(RankingsTest, ConcurrentFirstCallsShareOneCalculator) {
    ASSERT_TRUE(E().Tables().Rankings().InsertChange(def(3, "Overall")));
    lib::testsupport::Gate gate;
    RankingPtr got[2];
    {
        lib::testsupport::Threads threads;
        for (auto& g : got) {
            threads.Start([&, slot = &g](std::stop_token st) {
                gate.Wait(st);
                *slot = part->GetCalculator(3);
            });
        }
        gate.Open();
        threads.Join();
    }
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(part->EntityIDsAllRankings().size(), 1u);
}

TEST_F(RankingsTest, CalculatorWithEnvReadsTheContextsAutomaticRanking) {
    auto a = part->GetAutoRank(autoDef({"T5"}), 0);
    auto env = memdb::gen::NewGetValueEnv();
    env->AutoRankID = a->ID();
    EXPECT_EQ(part->GetCalculatorWithEnv(-1, env.get()), a);
    EXPECT_EQ(part->GetCalculatorWithEnv(-1, nullptr), nullptr);
    EXPECT_EQ(part->GetCalculatorWithEnv(a->ID(), nullptr), a);
    env->AutoRankID = 0;
    EXPECT_EQ(part->GetCalculatorWithEnv(-1, env.get()), nullptr);
}

TEST_F(RankingsTest, RankQueriesReadEachRowsRanking) {
    save({def(3, "Ascending"), def(5, "Descending", {"T5"}, {true})});
    const PartIDList rows{pids[0], pids[0], pids[0], pids[3], pids[1]};
    const std::vector<std::int64_t> ids{3, 5, 9, 5};  // ranking 9 does not exist; the last row has no ID
    EXPECT_EQ(values(part->GetRanks(rows, ids, nullptr)), (Texts{"1", "4", "-", "1", "-"}));
    EXPECT_EQ(values(part->GetMaxRanks(rows, ids, nullptr)), (Texts{"4", "4", "-", "4", "-"}));
    // One ranking in every row, fewer rows than handles.
    const std::vector<std::int64_t> same{5, 5};
    EXPECT_EQ(values(part->GetRanks(rows, same, nullptr)), (Texts{"4", "4", "-", "-", "-"}));
    EXPECT_EQ(values(part->GetRanks(rows, {}, nullptr)), Texts(5, "-"));
    // A participant outside the ranking's filter is not ranked.
    auto filtered = def(7, "Filtered");
    filtered.Filter = "[Bib]>2";
    save({filtered});
    const std::vector<std::int64_t> seven{7, 7};
    EXPECT_EQ(values(part->GetRanks(PartIDList{pids[0], pids[2]}, seven, nullptr)), (Texts{"-1", "1"}));
    EXPECT_EQ(part->GetPIDArray(3, 2, 3, nullptr), (PartIDList{pids[1], pids[2]}));
    EXPECT_EQ(part->GetPIDArray(9, 1, 3, nullptr), std::nullopt);
}

TEST_F(RankingsTest, DeleteRefusesUnknownAndAutomaticRankings) {
    auto a = part->GetAutoRank(autoDef({"T5"}), 0);
    struct Case {
        std::int64_t id;
        std::string message;
    };
    for (const Case& c :
         {Case{42, "cannot delete rank, ID not existing"}, Case{a->ID(), "cannot delete rank, rank is auto rank"}}) {
        auto r = part->Delete(c.id);
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().Text(), c.message);
        EXPECT_EQ(lib::log::errors::No(r.error()), -400);
    }
    EXPECT_EQ(part->GetCalculator(a->ID()), a);

    save({def(3, "Overall")});
    auto calc = part->GetCalculator(3);
    const auto version = Registry().ParsingVersion();
    ASSERT_TRUE(part->Delete(3));
    EXPECT_EQ(part->GetCalculator(3), nullptr);
    EXPECT_FALSE(E().Tables().Rankings().GetByID(3));
    EXPECT_GT(Registry().ParsingVersion(), version);
    // A query that still holds the calculator sees no ranks.
    EXPECT_EQ(calc->GetRank(pids[0], nullptr), -1);
}

TEST_F(RankingsTest, OnlyNewAndRenamedRankingsReanalyse) {
    struct Step {
        const char* what;
        eventmodel::Ranking definition;
        bool reanalysed;
    };
    const Step steps[] = {
        {"new", def(3, "Overall"), true},
        {"same name, other sort", def(3, "Overall", {"T5"}, {true}), false},
        {"renamed", def(3, "Total", {"T5"}, {true}), true},
    };
    for (const Step& s : steps) {
        const auto version = Registry().ParsingVersion();
        EXPECT_EQ(save({s.definition}), std::vector<std::int64_t>{3}) << s.what;
        EXPECT_EQ(Registry().ParsingVersion() > version, s.reanalysed) << s.what;
        auto calc = part->GetCalculator(3);
        ASSERT_NE(calc, nullptr);
        EXPECT_EQ(calc->Name(), s.definition.Name) << s.what;
        // The calculator follows the definition saved last.
        EXPECT_EQ(calc->GetRank(pids[0], nullptr), s.definition.SortDesc->empty() ? 1 : 4) << s.what;
    }
}

TEST_F(RankingsTest, FailingSaveKeepsEarlierOnesAndStillReanalyses) {
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON rankings WHEN NEW.Name = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    const auto version = Registry().ParsingVersion();
    auto r = part->InsertChange({def(3, "Overall"), def(4, "bad"), def(5, "Never")});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("refused"), std::string::npos) << r.error().Text();
    EXPECT_GT(Registry().ParsingVersion(), version);
    EXPECT_NE(part->GetCalculator(3), nullptr);
    EXPECT_EQ(part->GetCalculator(4), nullptr);
    EXPECT_EQ(part->GetCalculator(5), nullptr);
}

TEST_F(RankingsTest, AutomaticIDsStartAboveTheStoredOnesAndAreUsedAgain) {
    // Sorted otherwise than any automatic ranking below, so none of them is reused.
    for (std::int64_t id = 1; id <= 5; ++id) save({def(id, "R" + std::to_string(id), {"Bib+" + std::to_string(id)})});
    EXPECT_EQ(part->GetAutoRank(autoDef({"T5"}), 0)->ID(), 6);
    EXPECT_EQ(part->GetAutoRank(autoDef({"T5"}, {true}), 0)->ID(), 7);
    save({def(9, "R9", {"Bib+9"})});
    auto third = part->GetAutoRank(autoDef({"Bib"}), 0);
    EXPECT_EQ(third->ID(), 10);
    EXPECT_EQ(part->AutoRankCount(), 3u);

    // 7 and 10 fall idle; 6 is used shortly before the next new one.
    now += std::chrono::seconds(300);
    EXPECT_EQ(part->GetAutoRank(autoDef({"T5"}), 0)->ID(), 6);
    auto fourth = part->GetAutoRank(autoDef({"Bib"}, {true}), 0);
    EXPECT_EQ(fourth->ID(), 11);
    EXPECT_EQ(part->GetCalculator(7), nullptr);
    EXPECT_EQ(part->GetCalculator(10), nullptr);
    EXPECT_EQ(part->AutoRankCount(), 2u);
    // Freed IDs first, in the order they were freed; 7 is taken by a defined ranking meanwhile.
    save({def(7, "R7", {"Bib+7"})});
    EXPECT_EQ(part->GetAutoRank(autoDef({"Contest"}), 0)->ID(), 10);
    EXPECT_EQ(part->GetAutoRank(autoDef({"Contest"}, {true}), 0)->ID(), 12);
}

TEST_F(RankingsTest, EqualDefinitionsShareOneRanking) {
    save({def(3, "Overall")});
    // The defined ranking's definition: Group Contest, Sort T5, no flags, no filter, no ties.
    EXPECT_EQ(part->GetAutoRank(autoDef({"T5"}), 0), part->GetCalculator(3));
    EXPECT_EQ(part->AutoRankCount(), 0u);
    auto a = part->GetAutoRank(autoDef({"T5"}, {true}), 0);
    EXPECT_EQ(part->GetAutoRank(autoDef({"T5"}, {true}), 0), a);
    struct Case {
        const char* what;
        AutoRankDefinition def;
    };
    const Case others[] = {
        {"a flag more", autoDef({"T5"}, {true, false})},
        {"flag false", autoDef({"T5"}, {false})},
        {"ties", {.Group = {"Contest"}, .Sort = {"T5"}, .SortDesc = {true}, .Filter = "", .UseTies = true}},
        {"filter", {.Group = {"Contest"}, .Sort = {"T5"}, .SortDesc = {true}, .Filter = "[Bib]>1", .UseTies = false}},
        {"expression text", autoDef({"[T5]"}, {true})},
    };
    for (const Case& c : others) EXPECT_NE(part->GetAutoRank(c.def, 0), a) << c.what;
    // The hint is looked at first.
    EXPECT_EQ(part->GetExistingAutoRank(autoDef({"T5"}, {true}), a->ID()), a);
    EXPECT_EQ(part->GetExistingAutoRank(autoDef({"Nothing"}), a->ID()), nullptr);
}

TEST_F(RankingsTest, IdleLimitShrinksWithTheNumberOfAutomaticRankings) {
    struct Case {
        std::size_t n;
        std::int64_t seconds;
    };
    for (const Case& c : {Case{0, 300}, Case{2, 270}, Case{10, 150}, Case{18, 30}, Case{19, 20}, Case{500, 20}}) {
        EXPECT_EQ(AutoRankIdleLimit(c.n).count(), c.seconds) << c.n;
    }
    // Two automatic rankings: the older goes after 270 s of disuse, not before.
    auto older = part->GetAutoRank(autoDef({"T5"}), 0);
    now += std::chrono::seconds(269);
    part->GetAutoRank(autoDef({"Bib"}), 0);
    EXPECT_EQ(part->GetCalculator(older->ID()), older);
    now += std::chrono::seconds(1);
    part->DestroyExpiredAutoRanks();
    EXPECT_EQ(part->GetCalculator(older->ID()), nullptr);
    EXPECT_EQ(older->GetRank(pids[0], nullptr), -1);  // destroyed: empty
}

TEST_F(RankingsTest, TenthAutomaticRankingExpiresThoseIdleFor150Seconds) {
    auto first = part->GetAutoRank(autoDef({"T5"}), 0);
    now += std::chrono::seconds(150);
    for (int i = 0; i < 8; ++i) part->GetAutoRank(autoDef({"T5"}, std::vector<bool>(std::size_t(i + 1), true)), 0);
    // Nine exist now; the ninth new one made the limit 165 s.
    EXPECT_EQ(part->AutoRankCount(), 9u);
    part->GetAutoRank(autoDef({"Bib"}), 0);
    EXPECT_EQ(part->GetCalculator(first->ID()), nullptr);
    EXPECT_EQ(part->AutoRankCount(), 9u);
}

TEST_F(RankingsTest, FoundAutomaticRankingIsNotExpiredUnderItsCaller) {
    auto a = part->GetAutoRank(autoDef({"T5"}), 0);
    now += std::chrono::seconds(1000);
    // Found again after a long idle time: marked as used at once, so the expiry that the next new
    // ranking runs keeps it, and its ID still names it.
    EXPECT_EQ(part->GetAutoRank(autoDef({"T5"}), 0), a);
    part->GetAutoRank(autoDef({"Bib"}), 0);
    EXPECT_EQ(part->GetCalculator(a->ID()), a);
    EXPECT_EQ(a->GetRank(pids[1], nullptr), 2);
}

TEST_F(RankingsTest, ConcurrentFindsAndExpiriesKeepFoundRankings) {
    std::atomic<int> lost{0};
    lib::testsupport::Gate gate;
    {
        lib::testsupport::Threads threads;
        threads.Start([&](std::stop_token st) {
            gate.Wait(st);
            for (int i = 0; i < 200 && !st.stop_requested(); ++i) {
                auto a = part->GetAutoRank(autoDef({"T5"}), 0);
                if (a->GetRank(pids[1], nullptr) != 2) lost.fetch_add(1);
            }
        });
        threads.Start([&](std::stop_token st) {
            gate.Wait(st);
            for (int i = 0; i < 200 && !st.stop_requested(); ++i) {
                part->GetAutoRank(autoDef({"Bib"}, std::vector<bool>(std::size_t(i % 5 + 1), true)), 0);
                part->DestroyExpiredAutoRanks();
            }
        });
        // Every ranking counts as idle for ever: only the mark of the find keeps one alive.
        now += std::chrono::hours(1);
        gate.Open();
        threads.Join();
    }
    EXPECT_EQ(lost.load(), 0);
}

TEST_F(RankingsTest, DefinedRankingTakesOverAnAutomaticOnesID) {
    auto a = part->GetAutoRank(autoDef({"T5"}), 0);
    ASSERT_EQ(a->ID(), 1);
    EXPECT_TRUE(part->EntityIDsAllRankings().empty());
    save({def(1, "Overall", {"T5"}, {true})});
    EXPECT_EQ(part->GetCalculator(1), a);
    EXPECT_FALSE(a->IsAutoRank());
    EXPECT_EQ(a->GetRank(pids[0], nullptr), 4);
    EXPECT_EQ(part->EntityIDsAllRankings(), std::vector<std::int64_t>{a->EntityID()});
    EXPECT_EQ(part->AutoRankCount(), 0u);
    ASSERT_TRUE(part->Delete(1));
}

TEST_F(RankingsTest, EntityIDsLeaveOutRankingsWithoutCalculator) {
    ASSERT_TRUE(E().Tables().Rankings().InsertChange(def(3, "Never used")));
    save({def(4, "Saved")});
    auto a = part->GetAutoRank(autoDef({"Bib"}), 0);
    const std::vector<std::int64_t> asked{a->ID(), 3, 4, 77};
    EXPECT_EQ(part->EntityIDs(asked), (std::vector<std::int64_t>{a->EntityID(), part->GetCalculator(4)->EntityID()}));
    EXPECT_EQ(part->EntityIDsAllRankings(), (std::vector<std::int64_t>{part->GetCalculator(4)->EntityID()}));
}

TEST_F(RankingsTest, RescoreRecalculatesEveryRanking) {
    save({def(3, "Overall")});
    auto calc = part->GetCalculator(3);
    EXPECT_EQ(calc->GetRank(pids[0], nullptr), 1);
    EXPECT_TRUE(calc->IsCalculated());
    part->Rescore();
    EXPECT_FALSE(calc->IsCalculated());
    EXPECT_EQ(calc->GetRank(pids[0], nullptr), 1);
}

}  // namespace
}  // namespace qelserver::events::engine::rankings
