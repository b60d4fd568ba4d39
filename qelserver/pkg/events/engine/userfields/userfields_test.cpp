// User fields and functions over a real settings store, graph and expression parser: both stored
// forms, naming, the per-handle cache and its invalidation, recursion limits, argument binding and
// the inlining of calls with literal arguments.
#include "qelserver/pkg/events/engine/userfields/userfields.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "lib/testsupport/logcapture.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/events/engine/dependencies/dependencytest/dependencytest.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::userfields {
namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::UserDefinedField;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using fields::Field;
using fields::Handler;
using fields::IsFieldMode;
using fields::LeafField;
using fields::RListPtr;

constexpr std::int64_t kColumnEntity = 500;

using memdb::gen::gentest::NoParticipants;

// Guards the lists Col records: an expression may evaluate its parameters in parallel tasks.
std::mutex askedMux;

// "A": the handle times 10; records every list it is asked for.
class Col final : public LeafField {
public:
    explicit Col(std::vector<PartIDList>& asked) : asked_(asked) {}
    void AddDependency(Dependency& dep) const override { dep.AddEntity(kColumnEntity); }
    FieldPtr Copy() const override { return std::make_shared<Col>(asked_); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        {
            std::lock_guard lock(askedMux);
            asked_.push_back(pids);
        }
        auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = pids[i] * 10;
        return out;
    }
    std::string ToString(bool, int) const override { return "A"; }

private:
    std::vector<PartIDList>& asked_;
};

class Columns final : public Handler {
public:
    explicit Columns(std::vector<PartIDList>& asked) : asked_(asked) {}
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        return text == "A" ? std::make_shared<Col>(asked_) : nullptr;
    }

private:
    std::vector<PartIDList>& asked_;
};

using dependencies::dependencytest::Reader;

std::string rows(const RListPtr& l) {
    std::string s;
    for (std::int64_t i = 0; i < l->Len(); ++i) s += (i ? "|" : "") + l->Item(i).toString();
    return s;
}

class UserFieldsTest : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        auto st = settings::Store::NewSettings(db(), aug, "");
        ASSERT_TRUE(st) << st.error().Text();
        store = std::move(*st);
        settingsEntity = std::make_unique<settings::Settings>(*store, &graph);
    }
    void TearDown() override {
        udf.reset();
        settingsEntity.reset();
        store.reset();
        TestStore::TearDown();
    }
    // Stores the setting text and opens the collection over it, wired into the registry.
    void open(std::string_view setting) {
        if (!setting.empty()) {
            ASSERT_TRUE(settingsEntity->SaveValue("UserFields", RString(setting), 0, 0));
        }
        udf = std::make_unique<UserFields>(registry, &graph, aug, settingsEntity.get());
        auto nonOwning = [](const auto* p) { return std::shared_ptr<const Handler>(p, [](const Handler*) {}); };
        registry.AddHandler(std::make_shared<fields::valuefields::ValueFields>(), IsFieldMode::kAll, false);
        registry.AddHandler(std::make_shared<Columns>(asked), IsFieldMode::kAll, false);
        registry.AddHandler(nonOwning(udf.get()), IsFieldMode::kAll, true);
        registry.AddHandler(fields::expressions::NewExpressions(registry, nullptr, udf.get()), IsFieldMode::kAll, true);
        registry.AddHandler(std::make_shared<fields::unknownfields::UnknownFields>(), IsFieldMode::kAll, false);
    }
    void openJSON(const std::vector<UserDefinedField>& defs) { open(eventmodel::record::ToJSON(defs)); }
    std::string eval(std::string_view text, const PartIDList& pids, GetValueEnv* env = nullptr) {
        return rows(registry.GetField(text, nullptr)->GetValueMulti(pids, env));
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& d : udf->Get()) out.push_back(d.Name);
        return out;
    }

    memdb::gen::LogAugmentor aug;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug, pids};
    Dependencies graph{registry, aug};
    std::unique_ptr<settings::Store> store;
    std::unique_ptr<settings::Settings> settingsEntity;
    std::unique_ptr<UserFields> udf;
    std::vector<PartIDList> asked;
};

TEST_F(UserFieldsTest, NamesMakeFieldsOrFunctions) {
    openJSON({{"Total(a; b)", "a+b", "", ""},
              {"(x)", "1", "", ""},
              {"F(x) y", "x", "", ""},
              {"G()", "2", "", ""},
              {"Sum", "1", "", ""},
              {"SUM", "2", "", ""},
              {"h(v)", "1", "", ""},
              {"H(w)", "2", "", ""}});
    struct Fn {
        const char* upper;
        std::vector<std::string> params;
        const char* body;
    };
    for (const Fn& c : {Fn{"TOTAL", {"a", "b"}, "a+b"}, Fn{"F", {"x"}, "x"}, Fn{"G", {""}, "2"}, Fn{"H", {"w"}, "2"}}) {
        SCOPED_TRACE(c.upper);
        const auto f = std::dynamic_pointer_cast<const UserDefinedFunction>(udf->GetFunction(c.upper));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Params, c.params);
        EXPECT_EQ(f->Expression, c.body);  // for H the later definition wins
    }
    EXPECT_NE(udf->GetField("(X)", IsFieldMode::kAll, nullptr), nullptr);
    EXPECT_EQ(udf->GetField("Total", IsFieldMode::kAll, nullptr), nullptr);
    // For fields the first definition wins; every definition stays listed.
    EXPECT_EQ(eval("sum", {1}), "1");
    EXPECT_EQ(names(), (std::vector<std::string>{"Total(a; b)", "(x)", "F(x) y", "G()", "Sum", "SUM", "h(v)", "H(w)"}));
}

TEST_F(UserFieldsTest, StoredForms) {
    struct Case {
        const char* setting;
        std::vector<std::string> names;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {R"([{"Name":"A1","Expression":"1","Note":"n","Group":"g"}])", {"A1"}, nullptr},
        {"[{\"Name\":", {}, "Warning, parsing UserFields from JSON failed."},
        {R"(<Field Name="X" Note="n">[A]*2</Field><Field Name="Y" Note="">3</Field>)", {"X", "Y"}, nullptr},
        {R"(<Field Name="X" Note="">1</Field><Field Name="Y">2</Fild><Field Name="Z">3</Field>)",
         {"X", "Y"},
         "Warning, parsing UserFields from XML failed."},
        {R"( [{"Name":"A1","Expression":"1","Note":"","Group":""}])", {}, nullptr},
        {"x", {}, nullptr},
    };
    // After the fault the element under way is kept too (its text was read), nothing after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        auto sink = std::make_shared<lib::testsupport::LogCapture>();
        lib::log::SetDefaultWriter({lib::log::FormatJSON, lib::log::WithOutput(sink)});
        ASSERT_TRUE(settingsEntity->SaveValue("UserFields", RString(c.setting), 0, 0));
        UserFields u(registry, &graph, aug, settingsEntity.get());
        lib::log::SetDefaultWriter({});
        std::vector<std::string> got;
        for (const auto& d : u.Get()) got.push_back(d.Name);
        EXPECT_EQ(got, c.names);
        if (c.warning) {
            EXPECT_NE(sink->Text().find(c.warning), std::string::npos) << sink->Text();
        } else {
            EXPECT_EQ(sink->Text().find("Warning"), std::string::npos) << sink->Text();
        }
    }
    // The XML form's expression is its character data; Set always writes the JSON form, escaped.
    open(R"(<Field Name="X" Note="n">[A]*2</Field>)");
    EXPECT_EQ(udf->Get()[0].Expression, "[A]*2");
    EXPECT_EQ(udf->Get()[0].Note, "n");
    ASSERT_TRUE(udf->Set({{"X", "[A]<5 & \"a\"", "note", "grp"}}));
    EXPECT_EQ(eventmodel::variant::ToString(settingsEntity->GetValueNoError("UserFields")),
              R"([{"Name":"X","Expression":"[A]\u003c5 \u0026 \"a\"","Note":"note","Group":"grp"}])");
    ASSERT_EQ(udf->Get().size(), 1U);
    EXPECT_EQ(udf->Get()[0].Group, "grp");
}

TEST_F(UserFieldsTest, CachesPerHandleUntilUpdated) {
    openJSON({{"Double", "[A]*2", "", ""}});
    EXPECT_EQ(eval("Double", {1, 2, 3, 7}), "20|40|60|140");
    EXPECT_EQ(eval("Double", {3, 1, 3, -2}), "60|20|60|-40");
    // The second evaluation asked only for the temporary record.
    EXPECT_EQ(asked, (std::vector<PartIDList>{{1, 2, 3, 7}, {-2}}));
    auto* field = const_cast<UserField*>(
        dynamic_cast<const UserField*>(udf->GetField("double", IsFieldMode::kAll, nullptr).get()));
    ASSERT_NE(field, nullptr);
    asked.clear();
    field->Update({3, 7});
    EXPECT_EQ(eval("Double", {1, 2, 3, 7}), "20|40|60|140");
    field->Update({0});
    EXPECT_EQ(eval("Double", {1, 2}), "20|40");
    EXPECT_EQ(asked, (std::vector<PartIDList>{{3, 7}, {1, 2}}));

    // The field's entity is in the graph and reads what the expression reads; readers of the field
    // depend on the collection and on the column.
    const auto dep = field->GetDependency();
    ASSERT_TRUE(dep);
    EXPECT_EQ(dep->GetEntityIDs(), std::vector<std::int64_t>{kColumnEntity});
    Dependency reader;
    registry.GetField("Double+Double", nullptr)->AddDependency(reader);
    EXPECT_EQ(reader.GetEntityIDs(), (std::vector<std::int64_t>{udf->EntityID(), kColumnEntity}));
    EXPECT_EQ(reader.UDFInvolved, std::vector<std::string>{"Double"});
}

// Cached values read back with their kinds whatever the order of the reads and drops, also when the
// expression gives columns of different types for different handles (a zero divisor only at handle 2)
// and texts.
TEST_F(UserFieldsTest, CachedValuesKeepTheirKinds) {
    const auto typed = [](const RListPtr& l) {
        std::string s;
        for (std::int64_t i = 0; i < l->Len(); ++i) {
            const auto v = l->Item(i);
            s += (i ? "|" : "") + std::to_string(v.getType()) + ":" + v.toString();
        }
        return s;
    };
    struct Case {
        std::string expression;
        std::vector<PartIDList> reads;
    };
    // Runs of consecutive handles are stored as one block: a long one out of order only in its second
    // thousand, and the whole run.
    PartIDList longRun(1500);
    std::iota(longRun.begin(), longRun.end(), 1);
    PartIDList almostRun = longRun;
    std::swap(almostRun[1200], almostRun[1201]);
    const std::vector<Case> cases = {
        {"[A]*2", {{1, 3}, {3, 1, 2, -1}, {2, 2, 5}}},
        {"[A]*2", {{0, 1, 2, 3}, {2, 3, 4, 5, 6}, {9, 10, 11}, {7, 8, 9, 12}}},
        {"[A]+1", {almostRun, {1, 2}, longRun, {1499, 1500, 1501}}},
        {"[A]+1", {longRun, {1200, 1202, 1201}}},
        {"100/([A]-20)", {{1, 3}, {1, 2, 3}, {2, 4}, {4, 3, 2, 1}}},
        {"100/([A]-20)", {{2}, {1, 2, 3}, {3, 5}}},
        {"[A] & \"x\"", {{1}, {2, 1, -3}, {1, 2}}},
        {"[A]/10", {{4}, {4, 5}, {5}}},
    };
    std::vector<UserDefinedField> defs;
    for (std::size_t i = 0; i < cases.size(); ++i)
        defs.push_back({"F" + std::to_string(i), cases[i].expression, "", ""});
    openJSON(defs);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.expression);
        const FieldPtr direct = registry.GetField(c.expression, nullptr);
        const FieldPtr field = registry.GetField("F" + std::to_string(i), nullptr);
        for (const auto& pidList : c.reads) {
            EXPECT_EQ(typed(field->GetValueMulti(pidList, nullptr)), typed(direct->GetValueMulti(pidList, nullptr)));
        }
        // Dropped one by one and then all, read again in the other order.
        auto* userField = const_cast<UserField*>(dynamic_cast<const UserField*>(field->Self(nullptr).get()));
        ASSERT_NE(userField, nullptr);
        userField->Update({1, 2});
        EXPECT_EQ(typed(field->GetValueMulti({2, 3, 1}, nullptr)), typed(direct->GetValueMulti({2, 3, 1}, nullptr)));
        userField->Update({0});
        for (auto it = c.reads.rbegin(); it != c.reads.rend(); ++it) {
            EXPECT_EQ(typed(field->GetValueMulti(*it, nullptr)), typed(direct->GetValueMulti(*it, nullptr)));
        }
    }
}

TEST_F(UserFieldsTest, SetReplacesDefinitionsAndMarksReaders) {
    openJSON({{"Double", "[A]*2", "", ""}});
    Reader reader(udf->EntityID());
    graph.RegisterEntity("Reader", "", reader);
    graph.Solve();
    EXPECT_EQ(eval("Double", {1}), "20");
    reader.updates.clear();
    ASSERT_TRUE(udf->Set({{"Double", "[A]*3", "", ""}}));
    EXPECT_EQ(eval("Double", {1}), "30");  // the cached container parses again
    graph.Solve();
    EXPECT_EQ(reader.updates, (std::vector<PartIDList>{{0}}));
}

TEST_F(UserFieldsTest, RecursionEndsInZerosOrEmptyValues) {
    openJSON({{"Loop", "[Loop]", "", ""},
              {"Count", "[Count]+1", "", ""},
              {"rec(x)", "rec(x)+1", "", ""},
              {"Pos", "[Pos]", "", ""}});
    struct Case {
        const char* text;
        const char* want;
    };
    for (const Case& c : {Case{"Loop", "0|0"}, Case{"Count", "16|16"}, Case{"rec([A])", "|"}}) {
        SCOPED_TRACE(c.text);
        auto env = memdb::gen::NewGetValueEnv();
        EXPECT_EQ(eval(c.text, {1, 2}, env.get()), c.want);
        EXPECT_TRUE(env->UDFLoopDetected->load());
        EXPECT_EQ(env->UDFRecursionCount, 0);
        // A copy shares the flag: every user field evaluated with it gives zeros.
        auto child = memdb::gen::Copy(env.get());
        EXPECT_EQ(eval("Count", {1}, child.get()), "0");
    }
    const FieldPtr loop = registry.GetField("Loop", nullptr);
    const std::string abs[] = {"ABS"};
    EXPECT_FALSE(loop->HasFunction(abs, nullptr));
    EXPECT_EQ(loop->HasPositionX(nullptr), std::nullopt);
    EXPECT_TRUE(registry.GetField("Loop", nullptr)->Filter({1, 2}, nullptr).empty());
    Dependency dep;
    registry.GetField("rec(1)", nullptr)->AddDependency(dep);
    EXPECT_EQ(dep.GetEntityIDs(), std::vector<std::int64_t>{udf->EntityID()});
}

TEST_F(UserFieldsTest, BindsArgumentsByHandle) {
    openJSON({{"add(a; b)", "a+b", "", ""},
              {"one(a)", "a", "", ""},
              {"outer(p)", "add(p; p*2)", "", ""},
              {"Tenfold", "[A]*10", "", ""}});
    struct Case {
        const char* text;
        PartIDList pids;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"add([A]; 1)", {3, 1, 3}, "31|11|31"},
        {"add([A]; 1)", {2}, "21"},
        {"add([A]; [A])", {-1, 2, -3}, "-20|40|-60"},
        {"one([A]; 5)", {1, 2}, "10|20"},
        {"add([A])", {1, 2}, "10|20"},  // b without a value reads 0
        {"outer([A])", {1, 2}, "30|60"},
        {"add([Tenfold]; 0)", {1, 2}, "100|200"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.text, c.pids), c.want) << c.text;
}

TEST_F(UserFieldsTest, InlinesAndPartiallyAppliesCalls) {
    openJSON({{"twice(x)", "x*2", "", ""}, {"add(a; b)", "a+b", "", ""}});
    EXPECT_EQ(registry.GetField("twice(5)", nullptr)->ToString(false, 0), "10");
    const FieldPtr partial = registry.GetField("add(1; [A])", nullptr);
    EXPECT_EQ(partial->ToString(false, 0), "add([A])");
    EXPECT_EQ(rows(partial->GetValueMulti({1, 2}, nullptr)), "11|21");
    // The function's dependencies are its body's, remembered for the parsing version.
    Dependency dep;
    registry.GetField("twice([A])", nullptr)->AddDependency(dep);
    EXPECT_EQ(dep.GetEntityIDs(), (std::vector<std::int64_t>{udf->EntityID(), kColumnEntity}));
}

}  // namespace
}  // namespace qelserver::events::engine::userfields
