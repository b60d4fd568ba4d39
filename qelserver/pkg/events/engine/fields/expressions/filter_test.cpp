// Filter acceleration on one fixture of 300 participants: every filter text gives what evaluating the
// whole expression gives (in the order the answering structure gives), and the sources that were asked
// show which conjuncts were answered without evaluation.
#include "qelserver/pkg/events/engine/fields/expressions/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/indexes/indexes.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::engine::fields::expressions {
namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::RBool;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using memdb::gen::PartID;
namespace participant = memdb::participants::participant;

constexpr PartID kCount = 300;

// A column of values by handle; the families' kinds are added by the classes below.
class Column : public LeafField {
public:
    Column(std::string name, const std::vector<Variant>& values) : name_(std::move(name)), values_(values) {}
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (pids[i] > 0 && static_cast<std::size_t>(pids[i]) < values_.size()) out->Values()[i] = values_[pids[i]];
        }
        return out;
    }
    std::string ToString(bool, int) const override { return name_; }

protected:
    std::string name_;
    const std::vector<Variant>& values_;
};

class PartColumn final : public Column, public ParticipantFieldKind {
public:
    PartColumn(std::string name, const std::vector<Variant>& values, int sub)
        : Column(std::move(name), values), sub_(sub) {}
    FieldPtr Copy() const override { return std::make_shared<PartColumn>(name_, values_, sub_); }
    int ParticipantSubField() const override { return sub_; }

private:
    int sub_;
};

class RankColumn final : public Column, public RankingFieldKind {
public:
    RankColumn(std::string name, const std::vector<Variant>& values, std::int64_t id)
        : Column(std::move(name), values), id_(id) {}
    FieldPtr Copy() const override { return std::make_shared<RankColumn>(name_, values_, id_); }
    std::int64_t RankingID() const override { return id_; }
    int RankingSubField() const override { return kRankingSubFieldRank; }

private:
    std::int64_t id_;
};

class TeamColumn final : public Column, public TeamScoreFieldKind {
public:
    TeamColumn(std::string name, const std::vector<Variant>& values, int sub)
        : Column(std::move(name), values), sub_(sub) {}
    FieldPtr Copy() const override { return std::make_shared<TeamColumn>(name_, values_, sub_); }
    std::int64_t TeamScoreID() const override { return 1; }
    int TeamScoreSubField() const override { return sub_; }

private:
    int sub_;
};

class TimeSetColumn final : public Column, public ResultFieldKind {
public:
    TimeSetColumn(std::string name, const std::vector<Variant>& values, std::int64_t id)
        : Column(std::move(name), values), id_(id) {}
    FieldPtr Copy() const override { return std::make_shared<TimeSetColumn>(name_, values_, id_); }
    std::int64_t ResultID() const override { return id_; }
    int ResultSubField() const override { return kResultSubFieldTimeSet; }

private:
    std::int64_t id_;
};

// A user field: evaluates as the expression it stands for.
class Forwarder final : public LeafField, public ForwardingField {
public:
    Forwarder(Fields& fields, std::string text) : fields_(fields), text_(std::move(text)) {}
    FieldPtr Copy() const override { return std::make_shared<Forwarder>(fields_, text_); }
    FieldPtr ForwardField(GetFieldEnv*) const override { return fields_.GetField(text_, nullptr); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        return ForwardField(nullptr)->GetValueMulti(pids, env);
    }
    std::string ToString(bool, int) const override { return "Top3"; }

private:
    Fields& fields_;
    std::string text_;
};

class Filters : public ::testing::Test,
                public Handler,
                public memdb::gen::Participants,
                public RankingSource,
                public TeamScoreSource,
                public TimeSetSource {
protected:
    void SetUp() override {
        for (auto* v : {&bib, &city, &sex, &rank1, &rank2, &rank3, &teamRank, &teamPos, &timeSet1, &timeSet9})
            v->resize(kCount + 1);
        const char* cities[] = {"Bern", "Thun", "Biel"};
        for (PartID p = 1; p <= kCount; ++p) {
            ASSERT_EQ(partIDs.GetNew(), p);
            bib[p] = RInt(2 * p);
            ASSERT_TRUE(partIDs.BibIndex->Set(2 * p, p));
            city[p] = RString(cities[p % 3]);
            sex[p] = RString(p % 2 ? "m" : "f");
            // Ranked in reverse handle order, every third unranked (rank 0), handles 10 and 11 tied.
            rank1[p] = RInt(p % 3 == 0 ? 0 : (kCount - p) / 3 + 1);
            rank2[p] = RInt(p % 5 + 1);
            rank3[p] = RInt(0);
            // Teams of three among the first 30, team 10 ranked first.
            teamRank[p] = RInt(p <= 30 ? 10 - (p - 1) / 3 : 0);
            teamPos[p] = RInt(p <= 30 ? (p - 1) % 3 + 1 : 0);
            timeSet1[p] = RBool(p % 4 != 0);
            timeSet9[p] = RBool(false);
        }
        registry.AddHandler(std::make_shared<valuefields::ValueFields>(), IsFieldMode::kAll, false);
        registry.AddHandler(std::shared_ptr<const Handler>(this, [](const Handler*) {}), IsFieldMode::kAll, false);
        registry.AddHandler(NewExpressions(registry, nullptr, nullptr, &sources), IsFieldMode::kAll, true);
        registry.AddHandler(std::make_shared<unknownfields::UnknownFields>(), IsFieldMode::kAll, false);
    }

    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        const std::string t(text);
        if (t == "Bib") return std::make_shared<PartColumn>(t, bib, participant::kBib);
        if (t == "City") return std::make_shared<PartColumn>(t, city, participant::kCity);
        if (t == "Sex") return std::make_shared<PartColumn>(t, sex, participant::kSex);
        if (t == "Rank1") return std::make_shared<RankColumn>(t, rank1, 1);
        if (t == "Rank2") return std::make_shared<RankColumn>(t, rank2, 2);
        if (t == "Rank3") return std::make_shared<RankColumn>(t, rank3, 3);
        if (t == "TeamRank1") return std::make_shared<TeamColumn>(t, teamRank, kTeamScoreSubFieldRank);
        if (t == "TeamPos1") return std::make_shared<TeamColumn>(t, teamPos, kTeamScoreSubFieldPosition);
        if (t == "TimeSet1") return std::make_shared<TimeSetColumn>(t, timeSet1, 1);
        if (t == "TimeSet9") return std::make_shared<TimeSetColumn>(t, timeSet9, 9);
        if (t == "Top3") return std::make_shared<Forwarder>(registry, "[Rank1] > 0 AND [Rank1] <= 3");
        return nullptr;
    }
    memdb::gen::Result<std::int64_t> BibByPID(PartID pid) override { return 2 * pid; }
    memdb::gen::Result<std::int64_t> IDByPID(PartID pid) override { return pid; }

    // The sources answer from the same columns, and note what they were asked.
    static std::int64_t intOf(const Variant& v) { return eventmodel::variant::ToInt(v); }
    std::optional<PartIDList> GetPIDArray(std::int64_t id, std::int64_t from, std::int64_t to,
                                          GetValueEnv*) const override {
        asked.push_back("rank " + std::to_string(id) + " " + std::to_string(from) + ".." + std::to_string(to));
        const std::vector<Variant>* ranks = id == 1 ? &rank1 : id == 2 ? &rank2 : nullptr;
        if (!ranks) return std::nullopt;
        PartIDList out;
        for (PartID p = 1; p <= kCount; ++p) {
            const auto r = intOf((*ranks)[p]);
            if (r >= from && r <= to) out.push_back(p);
        }
        std::stable_sort(out.begin(), out.end(),
                         [&](PartID a, PartID b) { return intOf((*ranks)[a]) < intOf((*ranks)[b]); });
        return out;
    }
    PartIDList GetPIDArray(std::int64_t id, std::int64_t from, std::int64_t to, std::int64_t position,
                           GetValueEnv*) const override {
        asked.push_back("team " + std::to_string(id) + " " + std::to_string(from) + ".." + std::to_string(to) +
                        " position " + std::to_string(position));
        PartIDList out;
        for (std::int64_t rank = 1; rank <= 10; ++rank) {
            if ((from && rank < from) || (to && rank > to)) continue;
            for (PartID p = 1; p <= 30; ++p) {
                if (intOf(teamRank[p]) == rank && (!position || intOf(teamPos[p]) == position)) out.push_back(p);
            }
        }
        return out;
    }
    std::optional<PartIDList> GetTimeSetArray(std::int64_t id, GetValueEnv*) const override {
        asked.push_back("timeset " + std::to_string(id));
        if (id != 1) return std::nullopt;
        PartIDList out;
        for (PartID p = kCount; p >= 1; --p) {
            if (eventmodel::variant::ToBool(timeSet1[p])) out.push_back(p);
        }
        return out;
    }

    // The filter through the accelerated path, and what evaluating the whole expression keeps.
    PartIDList accelerated(const std::string& text, const PartIDList& candidates) {
        return registry.GetField(text, nullptr)->Filter(candidates, env.get());
    }
    PartIDList plain(const std::string& text, const PartIDList& candidates) {
        return FilterPartIDs(candidates, *registry.GetField(text, nullptr), env.get());
    }

    std::vector<Variant> bib, city, sex, rank1, rank2, rank3, teamRank, teamPos, timeSet1, timeSet9;
    memdb::gen::LogAugmentor aug;
    memdb::gen::PartIDs partIDs{*this};
    mutable Fields registry{aug, partIDs};
    std::unique_ptr<indexes::Indexes> indexes = std::make_unique<indexes::Indexes>(nullptr, partIDs, nullptr, aug);
    FilterSources sources{
        .partIDs = &partIDs, .indexes = indexes.get(), .rankings = this, .teamScores = this, .results = this};
    std::unique_ptr<GetValueEnv> env = memdb::gen::NewGetValueEnv();
    mutable std::vector<std::string> asked;
};

TEST_F(Filters, EqualToPlainEvaluation) {
    const std::string top = std::to_string(2147483647);
    struct Case {
        std::string text;
        std::vector<std::string> asked;  // of the sources, in order
        std::size_t indexes = 0;         // value indexes made
        bool sameOrder = true;           // the candidates' order (else that of the answering source)
    };
    const std::vector<Case> cases = {
        {"[Bib] = 12", {}},
        {"[Bib] = 13", {}},
        {"[Bib] = \"12\"", {}},  // a text: evaluated
        {"[Bib] = 12 AND [Sex] = \"f\"", {}},
        {"[Rank1] >= 1 AND [Rank1] <= 3", {"rank 1 1..3"}, 0, false},
        {"[Rank1] <= 3", {}},  // no lower bound: the unranked count too
        {"[Rank1] > 0", {"rank 1 1.." + top}, 0, false},
        {"[Rank1] = 2", {"rank 1 2..2"}},
        {"[Rank1] > 0 AND [Rank2] > 1 AND [Rank2] <= 3", {"rank 1 1.." + top}, 0, false},
        {"[Rank1] >= 2 AND [Rank1] >= 1 AND [Rank1] < 5", {"rank 1 1..4"}, 0, false},
        {"[Rank1] >= -1 AND [Rank1] <= 2", {}},
        {"[Rank3] = 2", {"rank 3 2..2"}},
        {"[TeamRank1] <= 2 AND [TeamRank1] >= 1", {"team 1 1..2 position 0"}, 0, false},
        {"[TeamRank1] = 3", {"team 1 3..3 position 0"}, 0, false},
        {"[TeamPos1] = 1 AND [TeamRank1] < 4", {"team 1 0..3 position 1"}, 0, false},
        {"[TeamRank1] <= 2", {}},
        {"[City] = \"Bern\" AND [Sex] = \"f\"", {}, 2, false},  // in the buckets' order
        {"[TimeSet1] AND [Sex] = \"m\"", {"timeset 1"}, 1, false},
        {"[TimeSet9] AND [Bib] > 10", {"timeset 9"}},
        {"[Top3] AND [City] = \"Thun\"", {"rank 1 1..3"}, 0, false},  // too few left for an index
        {"([Bib] = 12 AND [Sex] = \"f\") OR [Bib] = 14", {}},
        {"[Bib] > 10 AND ([Bib] < 20)", {}},
    };
    PartIDList all = partIDs.AllPIDs();
    PartIDList shuffled = all;
    std::reverse(shuffled.begin(), shuffled.begin() + 150);
    for (const PartIDList* candidates : {&all, &shuffled}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            indexes = std::make_unique<indexes::Indexes>(nullptr, partIDs, nullptr, aug);
            sources.indexes = indexes.get();
            asked.clear();
            PartIDList got = accelerated(c.text, *candidates);
            EXPECT_EQ(asked, c.asked);
            EXPECT_EQ(indexes->Size(), c.indexes);
            PartIDList want = plain(c.text, *candidates);
            if (c.sameOrder) {
                EXPECT_EQ(got, want);
            } else {
                EXPECT_EQ(std::multiset<PartID>(got.begin(), got.end()),
                          std::multiset<PartID>(want.begin(), want.end()));
            }
        }
    }
}

TEST_F(Filters, OrderOfTheAnsweringSource) {
    // Ranks 1 and 2 in rank order (298 and 299 tied first, 297 unranked), not in handle order.
    PartIDList got = accelerated("[Rank1] >= 1 AND [Rank1] <= 2", partIDs.AllPIDs());
    EXPECT_EQ(got, (PartIDList{298, 299, 295, 296}));
    // The generic rest keeps the order it is given.
    got = accelerated("[Rank1] >= 1 AND [Rank1] <= 2 AND [Sex] = \"m\"", partIDs.AllPIDs());
    EXPECT_EQ(got, (PartIDList{299, 295}));
}

TEST_F(Filters, IndexOnlyFromAHundredCandidates) {
    const PartIDList all = partIDs.AllPIDs();
    const PartIDList few(all.begin(), all.begin() + 99), enough(all.begin(), all.begin() + 100);
    EXPECT_EQ(accelerated("[City] = \"Biel\"", few), plain("[City] = \"Biel\"", few));
    EXPECT_EQ(indexes->Size(), 0u);
    EXPECT_EQ(accelerated("[City] = \"Biel\"", enough), plain("[City] = \"Biel\"", enough));
    EXPECT_EQ(indexes->Size(), 1u);
}

TEST_F(Filters, EmptyCandidatesAskNobody) {
    EXPECT_TRUE(accelerated("[Rank1] > 0 AND [TimeSet1]", {}).empty());
    EXPECT_TRUE(asked.empty());
}

TEST_F(Filters, WithoutSourcesEverythingIsEvaluated) {
    Fields bare{aug, partIDs};
    bare.AddHandler(std::make_shared<valuefields::ValueFields>(), IsFieldMode::kAll, false);
    bare.AddHandler(std::shared_ptr<const Handler>(this, [](const Handler*) {}), IsFieldMode::kAll, false);
    bare.AddHandler(NewExpressions(bare, nullptr, nullptr), IsFieldMode::kAll, true);
    const std::string text = "[Rank1] > 0 AND [Bib] < 100 AND [TimeSet1]";
    const PartIDList all = partIDs.AllPIDs();
    EXPECT_EQ(bare.GetField(text, nullptr)->Filter(all, env.get()), plain(text, all));
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace qelserver::events::engine::fields::expressions
