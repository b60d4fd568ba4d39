#include "qelserver/pkg/events/engine/fields/expressions/functions.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "qelserver/pkg/events/engine/fields/expressions/internal/builtins.h"

namespace qelserver::events::engine::fields::expressions {
namespace {

// User-defined functions by upper-case name; counts the look-ups.
class UserFunctions final : public UserDefinedFunctions {
public:
    void Define(const std::string& upper) { defined_[upper] = std::make_shared<internal::Stub>("udf:" + upper); }
    FunctionPtr GetFunction(std::string_view upperName) const override {
        ++asked;
        auto it = defined_.find(std::string(upperName));
        return it == defined_.end() ? nullptr : it->second;
    }
    FunctionPtr NewUserDefinedFunction(const std::string&, std::vector<std::string>, const std::string&,
                                       FieldPtr) const override {
        return nullptr;
    }
    mutable int asked = 0;

private:
    std::map<std::string, FunctionPtr> defined_;
};

TEST(Functions, BuiltInNamesInAnyCaseThenUserDefinedFunctions) {
    UserFunctions udfs;
    udfs.Define("LEFT");
    udfs.Define("TOTAL");
    const auto table = NewFunctions(nullptr, &udfs);

    const FunctionPtr iff = table->isFunction("if");
    ASSERT_NE(iff, nullptr);
    EXPECT_EQ(iff->GetName(), "if");
    for (const char* n : {"IF", "If", "IIF", "iif"}) EXPECT_EQ(table->isFunction(n), iff) << n;
    EXPECT_EQ(table->isFunction("dquantile")->GetName(), "DQuantile");
    EXPECT_EQ(table->isFunction("DMAXMIN")->GetName(), "DMaxMin");
    EXPECT_EQ(table->isFunction("ttminindex")->GetName(), "TTMinIndex");
    EXPECT_EQ(table->isFunction("left")->GetName(), "left");  // the built-in hides the user's
    EXPECT_EQ(udfs.asked, 0);

    EXPECT_EQ(table->isFunction("Total")->GetName(), "udf:TOTAL");
    for (const char* n : {"abs ", "AND", "+", "nosuch", ""}) EXPECT_EQ(table->isFunction(n), nullptr) << n;

    // Every built-in name is found under its own spelling and gives empty values until it is written.
    for (std::string_view name : internal::BuiltinNames()) {
        const FunctionPtr f = table->isFunction(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->GetName(), name);
        EXPECT_EQ(f->GetType(), functions::FuncType::kFunction);
    }
    const functions::FieldParams none({});
    const RListPtr v = iff->GetValueMulti(PartIDList{1, 2}, none, nullptr);
    ASSERT_EQ(v->Len(), 2);
    EXPECT_TRUE(eventmodel::variant::IsEmpty(v->Item(1)));

    EXPECT_EQ(NewFunctions(nullptr, nullptr)->isFunction("total"), nullptr);
}

TEST(Functions, OperatorsByUpperCaseSymbol) {
    const auto table = NewFunctions(nullptr, nullptr);
    for (const char* s : {"AND", "OR", "XOR", "IN", "NIN", "+", "-", "*",  "/",  "\\",
                          "%",   "^",  ":",   "=",  "<>",  ">", "<", ">=", "<=", "&"}) {
        const auto op = table->GetOperator(s);
        ASSERT_NE(op, nullptr) << s;
        EXPECT_EQ(op->GetName(), s);
        EXPECT_LE(std::string_view(s).size(), Functions::kMaxOperatorLength);
    }
    for (const char* s : {"and", "==", "!", "ABS", ""}) EXPECT_EQ(table->GetOperator(s), nullptr) << s;
}

}  // namespace
}  // namespace qelserver::events::engine::fields::expressions
