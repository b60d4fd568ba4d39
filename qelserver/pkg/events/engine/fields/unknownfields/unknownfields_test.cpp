#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"

#include <gtest/gtest.h>

#include <memory>

#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::unknownfields {
namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using memdb::gen::UDFParamMap;

std::vector<std::string> texts(const RListPtr& l) {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < l->Len(); ++i) out.push_back(l->Item(i).toString());
    return out;
}

TEST(UnknownFields, AcceptsEveryTextAndIsZeroOutsideAFunction) {
    UnknownFields family;
    for (const char* text : {"Speed", "", "a&b", "-[A]"}) {
        FieldPtr f = family.GetField(text, IsFieldMode::kBuiltIn, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ToString(false, 0), text);
        RListPtr l = f->GetValueMulti(PartIDList{1, 2, 2}, nullptr);
        EXPECT_EQ(l->Kind(), lists::ListKind::kInt);
        EXPECT_EQ(texts(l), (std::vector<std::string>{"0", "0", "0"}));
    }
    auto env = memdb::gen::NewGetValueEnv();
    env->UDFParams = std::make_shared<UDFParamMap>(UDFParamMap{{"OTHER", {{1, RInt(4)}}}});
    EXPECT_EQ(family.GetField("Speed", IsFieldMode::kAll, nullptr)->GetValueMulti({3}, env.get())->Kind(),
              lists::ListKind::kInt);
}

TEST(UnknownFields, ReadsTheArgumentBoundToTheUpperCasedName) {
    UnknownFields family;
    FieldPtr f = family.GetField("Straße", IsFieldMode::kAll, nullptr);
    auto env = memdb::gen::NewGetValueEnv();

    // One element: only rows of its handle get the value.
    env->UDFParams = std::make_shared<UDFParamMap>(UDFParamMap{{"STRASSE", {{7, RString("x")}}}});
    EXPECT_EQ(texts(f->GetValueMulti(PartIDList{7, 3, 7}, env.get())), (std::vector<std::string>{"x", "", "x"}));
    EXPECT_EQ(f->GetValue(7, env.get()).toString(), "x");

    // Several: indexed by handle; handles outside the list stay empty.
    env->UDFParams =
        std::make_shared<UDFParamMap>(UDFParamMap{{"STRASSE", {{0, RInt(10)}, {1, RInt(11)}, {2, RInt(12)}}}});
    RListPtr l = f->GetValueMulti(PartIDList{2, 0, 5, -1, 2}, env.get());
    EXPECT_EQ(l->Kind(), lists::ListKind::kVariant);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"12", "10", "", "", "12"}));

    EXPECT_EQ(f->Filter(PartIDList{1, 0, 2}, env.get()), (PartIDList{1, 0, 2}));
}

TEST(UnknownFields, SimplifiesToTheInlinedArgument) {
    FieldPtr f = UnknownFields().GetField("x", IsFieldMode::kAll, nullptr);
    EXPECT_EQ(f->Simplify(nullptr, nullptr), nullptr);
    VariantMap args{{"Y", RInt(1)}};
    EXPECT_EQ(f->Simplify(&args, nullptr), nullptr);
    args["X"] = RInt(42);
    FieldPtr lit = f->Simplify(&args, nullptr);
    ASSERT_NE(dynamic_cast<const valuefields::Field*>(lit.get()), nullptr);
    EXPECT_EQ(lit->ToString(false, 0), "42");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::unknownfields
