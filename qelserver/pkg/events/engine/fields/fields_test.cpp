#include "qelserver/pkg/events/engine/fields/fields.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qelserver/pkg/events/engine/fields/positionfields/positionfields.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::fields {
namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::RString;

// A field that answers its tag on every row; its sort form is tag + "/sort".
class Probe final : public Field {
public:
    explicit Probe(std::string tag) : tag_(std::move(tag)) {}
    void AddDependency(Dependency& dep) const override { dep.AddEntity(static_cast<std::int64_t>(tag_.size())); }
    FieldPtr Copy() const override { return std::make_shared<Probe>(tag_); }
    PartIDList Filter(const PartIDList& pids, GetValueEnv* env) const override {
        return FilterPartIDs(pids, *this, env);
    }
    Variant GetValue(PartID, GetValueEnv*) const override { return RString(tag_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        return lists::StringList::FromValues(std::vector<std::string>(pids.size(), tag_));
    }
    bool HasFunction(std::span<const std::string>, GetFieldEnv*) const override { return false; }
    std::optional<int> HasPositionX(GetFieldEnv*) const override { return std::nullopt; }
    RListPtr PossibleValues(int) const override { return nullptr; }
    FieldPtr Self(GetFieldEnv*) const override { return shared_from_this(); }
    FieldPtr SelfForSort(int depth) const override {
        return std::make_shared<Probe>(tag_ + "/sort" + std::to_string(depth));
    }
    FieldPtr Simplify(const VariantMap*, GetFieldEnv*) const override { return nullptr; }
    std::string ToString(bool, int) const override { return tag_; }

private:
    std::string tag_;
};

// A family of the names it has been told (for every mode, or for one), answering probes tagged
// family:name:mode; counts its calls.
class Names final : public Handler {
public:
    explicit Names(std::string family) : family_(std::move(family)) {}
    void Define(const std::string& name) {
        std::lock_guard l(mu_);
        names_.insert(name);
    }
    void DefineFor(IsFieldMode mode, const std::string& name) {
        Define(name + "@" + std::to_string(static_cast<int>(mode)));
    }
    void Undefine(const std::string& name) {
        std::lock_guard l(mu_);
        names_.erase(name);
    }
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv*) const override {
        ++calls;
        std::lock_guard l(mu_);
        const std::string t(text);
        if (!names_.contains(t) && !names_.contains(t + "@" + std::to_string(static_cast<int>(mode)))) return nullptr;
        return std::make_shared<Probe>(family_ + ":" + std::string(text) + ":" +
                                       std::to_string(static_cast<int>(mode)));
    }
    mutable std::atomic<int> calls{0};

private:
    std::string family_;
    mutable std::mutex mu_;
    std::set<std::string> names_;
};

using memdb::gen::gentest::NoParticipants;

std::string tagOf(const FieldPtr& f) { return f ? f->GetValue(1, nullptr).toString() : "<none>"; }

class Registry : public ::testing::Test {
protected:
    memdb::gen::LogAugmentor log;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    Fields reg{log, pids};
};

TEST_F(Registry, FirstFamilyThatKnowsTheTextWinsWithItsMode) {
    auto a = std::make_shared<Names>("a");
    auto b = std::make_shared<Names>("b");
    a->Define("Split1");
    a->DefineFor(IsFieldMode::kUserNames, "Finish");
    a->DefineFor(IsFieldMode::kUserNames, "Lap");
    b->Define("Split1");
    b->Define("Finish");
    // One family twice, around another: its numbered forms beat b, b beats its user-given names.
    reg.AddHandler(a, IsFieldMode::kBuiltIn, false);
    reg.AddHandler(b, IsFieldMode::kAll, false);
    reg.AddHandler(a, IsFieldMode::kUserNames, false);
    EXPECT_EQ(tagOf(reg.GetField("Split1", nullptr)), "a:Split1:1");
    EXPECT_EQ(tagOf(reg.GetField("Finish", nullptr)), "b:Finish:0");
    EXPECT_EQ(tagOf(reg.GetField("Lap", nullptr)), "a:Lap:2");
    EXPECT_EQ(reg.GetField("Nobody", nullptr), nullptr);
}

TEST_F(Registry, TrimsAndUnwrapsOneBracketedName) {
    auto names = std::make_shared<Names>("n");
    for (auto t : {"Bib", "[A]+[B]", "[]", "Last Name"}) names->Define(t);
    reg.AddHandler(names, IsFieldMode::kAll, false);
    struct Case {
        const char* text;
        const char* tag;
    };
    for (const Case& c : {Case{"Bib", "n:Bib:0"}, Case{" [ Bib ] ", "n:Bib:0"}, Case{"[Bib]", "n:Bib:0"},
                          Case{"\t Bib\n", "n:Bib:0"}, Case{"[Last Name]", "n:Last Name:0"},
                          Case{"[A]+[B]", "n:[A]+[B]:0"}, Case{"[]", "n:[]:0"}, Case{"[[Bib]]", "<none>"}}) {
        EXPECT_EQ(tagOf(reg.GetField(c.text, nullptr)), c.tag) << c.text;
    }
    // The key is the text as given: each spelling is an entry of its own.
    EXPECT_EQ(reg.CacheSize(), 8u);
}

TEST_F(Registry, CachesByTextAndBypassesTheCacheWithoutSimplification) {
    auto names = std::make_shared<Names>("n");
    names->Define("Bib");
    reg.AddHandler(names, IsFieldMode::kAll, false);
    FieldPtr first = reg.GetField("Bib", nullptr);
    EXPECT_EQ(reg.GetField("Bib", nullptr), first);
    EXPECT_EQ(names->calls, 1);

    GetFieldEnv raw;
    raw.NoSimplification = true;
    FieldPtr fresh = reg.GetField("Bib", &raw);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(tagOf(fresh), "n:Bib:0");
    FieldPtr other = reg.GetField("[Bib]", &raw);
    EXPECT_EQ(reg.CacheSize(), 1u);  // neither was stored
    EXPECT_NE(reg.GetField("[Bib]", nullptr), other);
    EXPECT_EQ(reg.GetFieldNil("", nullptr), nullptr);
}

TEST_F(Registry, ContainersParseAgainOnlyAfterClearCache) {
    auto defs = std::make_shared<Names>("def");
    auto fallback = std::make_shared<Names>("fallback");
    fallback->Define("Total");
    reg.AddHandler(defs, IsFieldMode::kAll, true);
    reg.AddHandler(fallback, IsFieldMode::kAll, true);
    EXPECT_EQ(reg.ParsingVersion(), 1);

    FieldPtr f = reg.GetField("[Total]", nullptr);
    ASSERT_NE(dynamic_cast<const FieldContainer*>(f.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const FieldContainer*>(f.get())->Expression(), "Total");
    EXPECT_EQ(tagOf(f), "fallback:Total:0");

    defs->Define("Total");
    const int calls = defs->calls;
    EXPECT_EQ(tagOf(f), "fallback:Total:0");  // same version: no parse
    EXPECT_EQ(defs->calls, calls);

    reg.ClearCache();
    EXPECT_EQ(reg.ParsingVersion(), 2);
    EXPECT_EQ(reg.GetField("[Total]", nullptr), f);  // the cached container itself ...
    EXPECT_EQ(tagOf(f), "def:Total:0");              // ... now with the new meaning
    EXPECT_EQ(tagOf(f->Self(nullptr)), "def:Total:0");
    EXPECT_EQ(defs->calls, calls + 1);

    // A text no family knows any more keeps its last field.
    defs->Undefine("Total");
    fallback->Undefine("Total");
    reg.ClearCache();
    EXPECT_EQ(tagOf(f), "def:Total:0");

    // The copy is an independent container of the same text.
    FieldPtr copy = f->Copy();
    EXPECT_NE(copy, f);
    EXPECT_EQ(tagOf(copy), "def:Total:0");
}

TEST_F(Registry, SortFormOfAContainerParsesAtFirstUse) {
    auto defs = std::make_shared<Names>("def");
    defs->Define("Time");
    reg.AddHandler(defs, IsFieldMode::kAll, true);
    FieldPtr f = reg.GetField("Time", nullptr);
    const int calls = defs->calls;
    FieldPtr sort = f->SelfForSort(3);
    ASSERT_NE(sort, f);
    EXPECT_EQ(sort->SelfForSort(0), sort);
    EXPECT_EQ(tagOf(sort), "def:Time:0/sort4");  // parsed now, converted with depth 3 + 1
    EXPECT_EQ(defs->calls, calls + 1);
    EXPECT_EQ(tagOf(sort), "def:Time:0/sort4");
    EXPECT_EQ(defs->calls, calls + 1);
    EXPECT_EQ(tagOf(f), "def:Time:0");
}

TEST_F(Registry, ParseCacheStaysBounded) {
    auto literals = std::make_shared<valuefields::ValueFields>();
    auto unknown = std::make_shared<unknownfields::UnknownFields>();
    reg.AddHandler(literals, IsFieldMode::kAll, false);
    reg.AddHandler(unknown, IsFieldMode::kAll, true);

    // A hot text survives the sweep that a flood of one-off texts causes.
    FieldPtr hot = reg.GetField("hot", nullptr);
    for (std::size_t i = 0; i + 1 < Fields::kParseCacheLimit; ++i) reg.GetField(std::to_string(i), nullptr);
    EXPECT_EQ(reg.CacheSize(), Fields::kParseCacheLimit);
    EXPECT_EQ(reg.GetField("hot", nullptr), hot);
    reg.GetField("one more", nullptr);
    EXPECT_LE(reg.CacheSize(), 2u);
    EXPECT_EQ(reg.GetField("hot", nullptr), hot);

    // Entries of an older version go first, before anything asked for.
    for (std::size_t i = 0; reg.CacheSize() < Fields::kParseCacheLimit; ++i)
        reg.GetField("x" + std::to_string(i), nullptr);
    reg.ClearCache();
    FieldPtr fresh = reg.GetField("fresh", nullptr);
    EXPECT_EQ(reg.CacheSize(), 1u);
    EXPECT_EQ(reg.GetField("fresh", nullptr), fresh);
    EXPECT_NE(reg.GetField("hot", nullptr), hot);  // parsed again: a miss only costs a parse
    EXPECT_EQ(tagOf(reg.GetField("hot", nullptr)), "0");

    // When every text was asked for since the last sweep, the sweep empties the cache.
    for (std::size_t i = 0; reg.CacheSize() < Fields::kParseCacheLimit; ++i) {
        reg.GetField("y" + std::to_string(i), nullptr);
        reg.GetField("y" + std::to_string(i), nullptr);
    }
    reg.GetField("fresh", nullptr);
    reg.GetField("hot", nullptr);
    reg.GetField("last", nullptr);
    EXPECT_EQ(reg.CacheSize(), 1u);
}

TEST_F(Registry, ConcurrentLookupsAndClearCacheAgree) {
    auto defs = std::make_shared<Names>("def");
    defs->Define("A");
    reg.AddHandler(defs, IsFieldMode::kAll, true);
    std::vector<std::jthread> readers;
    std::atomic<bool> bad{false};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                FieldPtr f = reg.GetField(i % 2 ? "A" : "[A]", nullptr);
                if (tagOf(f) != "def:A:0") bad = true;
                if (t == 0 && i % 100 == 0) reg.ClearCache();
                reg.GetField("n" + std::to_string(i % 50), nullptr);
            }
        });
    }
    readers.clear();
    EXPECT_FALSE(bad);
}

TEST_F(Registry, TextsNoFamilyKnowsFallBackToZero) {
    reg.AddHandler(std::make_shared<valuefields::ValueFields>(), IsFieldMode::kAll, false);
    reg.AddHandler(std::make_shared<positionfields::PositionFields>(), IsFieldMode::kAll, false);
    reg.AddHandler(std::make_shared<unknownfields::UnknownFields>(), IsFieldMode::kAll, false);
    struct Case {
        const char* text;
        eventmodel::variant::Type kind;
        const char* value;
        const char* written;
    };
    using namespace eventmodel::variant;
    const Case cases[] = {
        {"", kTypeString, "", "\"\""},
        {"  ", kTypeString, "", "\"\""},
        {" 007 ", kTypeInt, "7", "7"},
        {"[1,5]", kTypeDecimal, "1.5", "1.5"},
        {"1.2.3", kTypeInt, "0", "1.2.3"},
        {"[ Last Name ]", kTypeInt, "0", "Last Name"},
        {"Position", kTypeInt, "0", "Position"},
        {"\"a\"b\"", kTypeInt, "0", "\"a\"b\""},
        {"#17.05.2024#", kTypeDateTime, "2024-05-17", "#2024-05-17#"},
    };
    for (const Case& c : cases) {
        FieldPtr f = reg.GetField(c.text, nullptr);
        ASSERT_NE(f, nullptr) << c.text;
        const Variant v = f->GetValue(1, nullptr);
        EXPECT_EQ(v.getType(), c.kind) << c.text;
        EXPECT_EQ(v.toString(), c.value) << c.text;
        EXPECT_EQ(f->ToString(false, 0), c.written) << c.text;
    }
}

TEST(FilterPartIDs, KeepsTrueRowsInOrderWithRepeats) {
    auto flags = std::make_shared<valuefields::ValueFields>();
    struct Case {
        const char* literal;
        PartIDList want;
    };
    const PartIDList in{4, 2, 4, 9};
    for (const Case& c : {Case{"TRUE", in}, Case{"FALSE", {}}, Case{"1", in}, Case{"0", {}}, Case{"\"yes\"", in},
                          Case{"\"\"", {}}, Case{"NULL", {}}}) {
        FieldPtr f = flags->GetField(c.literal, IsFieldMode::kAll, nullptr);
        ASSERT_NE(f, nullptr) << c.literal;
        EXPECT_EQ(FilterPartIDs(in, *f, nullptr), c.want) << c.literal;
        EXPECT_EQ(f->Filter(in, nullptr), c.want) << c.literal;
    }
    // A field whose column is mixed keeps its true rows, each repeat on its own.
    auto env = memdb::gen::NewGetValueEnv();
    auto table = std::make_shared<std::unordered_map<PartID, std::int64_t>>();
    (*table)[4] = 0;
    (*table)[9] = 5;
    env->PositionXList = table;
    auto position = positionfields::PositionFields().GetField("Position", IsFieldMode::kAll, nullptr);
    EXPECT_EQ(position->Filter(PartIDList{4, 4, 2, 9}, env.get()), (PartIDList{4, 2, 9}));
}

}  // namespace
}  // namespace qelserver::events::engine::fields
