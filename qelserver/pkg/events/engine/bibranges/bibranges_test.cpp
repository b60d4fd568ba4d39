// The bib-range entity over an open event: which range each participant gets (contest, filter, span,
// table order), the re-entry guard, the inputs of a bib-range value, and what its writes tell the
// graph.
#include "qelserver/pkg/events/engine/bibranges/bibranges.h"

#include <gtest/gtest.h>

#include <map>

#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/enginetest/enginetest.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::bibranges {
namespace {

using enginetest::Lines;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using memdb::gen::PartID;
namespace lists = eventmodel::variant::lists;

// A participant column of the test, by handle; it reads the entity it is told to.
class Column final : public fields::LeafField {
public:
    Column(std::string name, const std::map<PartID, Variant>& values, std::int64_t entity)
        : name_(std::move(name)), values_(values), entity_(entity) {}
    void AddDependency(Dependency& dep) const override { dep.AddEntity(entity_); }
    FieldPtr Copy() const override { return std::make_shared<Column>(name_, values_, entity_); }
    fields::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (auto it = values_.find(pids[i]); it != values_.end()) out->Values()[i] = it->second;
        }
        return out;
    }
    std::string ToString(bool, int) const override { return name_; }

private:
    std::string name_;
    const std::map<PartID, Variant>& values_;
    std::int64_t entity_;
};

// The ID of each participant's bib range, 0 for none.
class RangeField final : public fields::LeafField {
public:
    explicit RangeField(BibRanges* const& ranges) : ranges_(ranges) {}
    FieldPtr Copy() const override { return std::make_shared<RangeField>(ranges_); }
    fields::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
        auto found = ranges_->FindFirstMatch(pids, env);
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = found[i] ? found[i]->ID : 0;
        return out;
    }
    std::string ToString(bool, int) const override { return "RANGE"; }

private:
    BibRanges* const& ranges_;
};

class BibRangesEntity : public enginetest::EngineEvent, public fields::Handler {
protected:
    void SetUp() override {
        EngineEvent::SetUp();
        if (HasFatalFailure()) return;
        registry().AddHandler(std::make_shared<fields::valuefields::ValueFields>(), fields::IsFieldMode::kAll, false);
        registry().AddHandler(std::shared_ptr<const Handler>(this, [](const Handler*) {}), fields::IsFieldMode::kAll,
                              false);
        registry().AddHandler(fields::expressions::NewExpressions(registry(), nullptr, nullptr),
                              fields::IsFieldMode::kAll, true);
        registry().AddHandler(std::make_shared<fields::unknownfields::UnknownFields>(), fields::IsFieldMode::kAll,
                              false);
        contests = std::make_unique<contests::Contests>(mdb().Contests(), graph());
        for (std::int64_t id : {1, 2}) {
            eventmodel::Contest c;
            c.ID = id;
            c.Name = "C" + std::to_string(id);
            ASSERT_TRUE(contests->InsertChange(0, c));
        }
        ranges = std::make_unique<BibRanges>(registry(), GetField("BIB", fields::IsFieldMode::kAll, nullptr),
                                             GetField("CONTEST", fields::IsFieldMode::kAll, nullptr), mdb().BibRanges(),
                                             graph());
        rangesPtr = ranges.get();
        Watch("ranges", ranges->EntityID());
    }
    void TearDown() override {
        ranges.reset();
        contests.reset();
        EngineEvent::TearDown();
    }
    FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        if (text == "BIB") return std::make_shared<Column>("BIB", bib, 901);
        if (text == "CONTEST") return std::make_shared<Column>("CONTEST", contest, 902);
        if (text == "SEX") return std::make_shared<Column>("SEX", sex, 903);
        if (text == "RANGE") return std::make_shared<RangeField>(rangesPtr);
        return nullptr;
    }
    void person(PartID pid, std::int64_t b, std::int64_t c, std::string s) {
        bib[pid] = RInt(b);
        contest[pid] = RInt(c);
        sex[pid] = RString(std::move(s));
    }
    static BibRange range(std::int64_t start, std::int64_t end, std::int64_t contest, std::string filter = "") {
        BibRange r;
        r.BibStart = start;
        r.BibEnd = end;
        r.Contest = contest;
        r.Filter = std::move(filter);
        return r;
    }
    // The range IDs FindFirstMatch gives the handles, 0 for none.
    std::vector<std::int64_t> matched(const PartIDList& pids) {
        std::vector<std::int64_t> out;
        for (const auto& r : ranges->FindFirstMatch(pids, nullptr)) out.push_back(r ? r->ID : 0);
        return out;
    }

    std::map<PartID, Variant> bib, contest, sex;
    std::unique_ptr<contests::Contests> contests;
    std::unique_ptr<BibRanges> ranges;
    BibRanges* rangesPtr = nullptr;
};

TEST_F(BibRangesEntity, FirstMatchingRangeWins) {
    person(1, 50, 1, "f");
    person(2, 50, 1, "m");
    person(3, 600, 1, "f");
    person(4, 50, 2, "f");
    person(5, 100, 1, "F");
    auto ids = ranges->InsertChange({range(1, 100, 1, " [SEX]=\"f\" "), range(1, 500, 1)});
    ASSERT_TRUE(ids) << ids.error().Text();
    const std::int64_t women = (*ids)[0], all = (*ids)[1];
    EXPECT_EQ(matched({1, 2, 3, 4, 5, 2, 1}), (std::vector<std::int64_t>{women, all, 0, 0, women, all, women}));
    EXPECT_TRUE(matched({}).empty());

    // A disabled range matches like any other.
    auto disabled = range(550, 650, 1);
    disabled.Disabled = true;
    auto more = ranges->InsertChange({disabled});
    ASSERT_TRUE(more);
    EXPECT_EQ(matched({3}), (std::vector<std::int64_t>{(*more)[0]}));
}

TEST_F(BibRangesEntity, FilterReadingBibRangesDoesNotRecurse) {
    person(1, 10, 1, "f");
    auto ids = ranges->InsertChange({range(1, 100, 1, "[RANGE]=0")});
    ASSERT_TRUE(ids) << ids.error().Text();
    // Inside the range's own filter the inner search gives no range, so the filter holds.
    EXPECT_EQ(matched({1}), (std::vector<std::int64_t>{(*ids)[0]}));
    auto env = memdb::gen::NewGetValueEnv();
    ASSERT_TRUE(env->ContextChainAdd(memdb::gen::ChainKind::kEntity, ranges->EntityID()));
    EXPECT_FALSE(ranges->FindFirstMatch({1}, env.get())[0]);
    // A guard with the same number is another kind of entry.
    auto guarded = memdb::gen::NewGetValueEnv();
    ASSERT_TRUE(guarded->ContextChainAdd(memdb::gen::ChainKind::kGuard, ranges->EntityID()));
    EXPECT_TRUE(ranges->FindFirstMatch({1}, guarded.get())[0]);
    EXPECT_EQ(guarded->ContextChainGet().size(), 1u);
}

TEST_F(BibRangesEntity, DependencyNamesRangesFieldsAndFilters) {
    ASSERT_TRUE(ranges->InsertChange({range(1, 100, 1, "[SEX]=\"f\""), range(1, 500, 1)}));
    Dependency dep;
    ranges->AddDependency(dep);
    EXPECT_EQ(dep.GetEntityIDs(), (std::vector<std::int64_t>{ranges->EntityID(), 902, 901, 903}));
    ranges->AddDependency(dep);  // already there: nothing more
    EXPECT_EQ(dep.GetEntityIDs().size(), 4u);
}

TEST_F(BibRangesEntity, WritesTellTheGraph) {
    auto ids = ranges->InsertChange({range(1, 100, 1)});
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_EQ(Journal(), (Lines{"inputs ranges", "update ranges 0"}));

    auto missing = ranges->Delete(999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "bib range 999 not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -400);
    EXPECT_TRUE(Journal().empty());

    ASSERT_TRUE(ranges->Delete((*ids)[0]));
    EXPECT_EQ(Journal(), (Lines{"update ranges 0"}));
    EXPECT_TRUE(ranges->Get()->empty());

    // The table follows a deleted contest without marking the ranges.
    ASSERT_TRUE(ranges->InsertChange({range(1, 100, 2)}));
    Journal();
    ASSERT_TRUE(contests->Delete(2));
    EXPECT_EQ(Journal(), (Lines{"ContestDeleted 2"}));
    EXPECT_TRUE(ranges->Get()->empty());
}

}  // namespace
}  // namespace qelserver::events::engine::bibranges
