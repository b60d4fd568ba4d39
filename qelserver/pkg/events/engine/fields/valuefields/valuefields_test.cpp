#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

#include <gtest/gtest.h>

#include <string>

#include "eventmodel/date/date.h"

namespace qelserver::events::engine::fields::valuefields {
namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::Type;
using namespace eventmodel::variant;

struct Case {
    const char* text;
    Type kind;
    const char* value;    // toString of the value
    const char* written;  // ToString of the field
};

TEST(ValueFields, ReadsEveryLiteralForm) {
    const Case cases[] = {
        {"", kTypeString, "", "\"\""},
        {"007", kTypeInt, "7", "7"},
        {"-12", kTypeInt, "-12", "-12"},
        {"+5", kTypeInt, "5", "5"},
        {"1,5", kTypeDecimal, "1.5", "1.5"},
        {"1.5", kTypeDecimal, "1.5", "1.5"},
        {"0.1234", kTypeDecimal, "0.1234", "0.1234"},
        {"1.23456", kTypeFloat, "1.23456", "1.23456"},
        {"true", kTypeBool, "1", "true"},
        {"True", kTypeBool, "1", "true"},
        {"FALSE", kTypeBool, "0", "false"},
        {"null", kTypeEmpty, "", "null"},
        {"\"", kTypeString, "\"", "\"\"\"\""},
        {"\"\"", kTypeString, "", "\"\""},
        {"\"say \"\"hi\"\"\"", kTypeString, "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"#2024-05-17#", kTypeDate, "2024-05-17", "#2024-05-17#"},
        {"#20240517#", kTypeDate, "2024-05-17", "#2024-05-17#"},
        {"#17.05.2024#", kTypeDateTime, "2024-05-17", "#2024-05-17#"},  // midnight
        {"#17.05.2024 10:30:00#", kTypeDateTime, "2024-05-17 10:30:00", "#2024-05-17 10:30:00#"},
    };
    ValueFields family;
    for (const Case& c : cases) {
        FieldPtr f = family.GetField(c.text, IsFieldMode::kAll, nullptr);
        ASSERT_NE(f, nullptr) << c.text;
        const auto& lit = dynamic_cast<const Field&>(*f);
        EXPECT_EQ(lit.Value.getType(), c.kind) << c.text;
        EXPECT_EQ(lit.Value.toString(), c.value) << c.text;
        EXPECT_EQ(f->ToString(false, 0), c.written) << c.text;
    }
}

TEST(ValueFields, RejectsWhatIsNoLiteral) {
    ValueFields family;
    for (const char* text :
         {"1.2.3", "abc", "\"a\"b\"", "\"open", "5.", "+", "#2024-05-17", "#2024#05#", "#not a date#",
          "#2024-05-17T10:00:00.123456789+02:00#", "99999999999999999999", " 1", "[Bib]"}) {
        EXPECT_EQ(family.GetField(text, IsFieldMode::kAll, nullptr), nullptr) << text;
    }
}

TEST(ValueFields, ZeroDatesAreTheEmptyDate) {
    ValueFields family;
    for (const char* text : {"#0001-01-01#", "#1899-12-30#"}) {
        FieldPtr f = family.GetField(text, IsFieldMode::kAll, nullptr);
        ASSERT_NE(f, nullptr) << text;
        const Variant v = f->GetValue(1, nullptr);
        EXPECT_EQ(v.getType(), kTypeDate);
        EXPECT_EQ(v.asDate(), eventmodel::date::ZeroDateVB) << text;
        EXPECT_EQ(v.toString(), "");
    }
}

TEST(ValueFields, ColumnIsATypedListOfCopiesPerRow) {
    struct Column {
        Variant value;
        lists::ListKind kind;
    };
    const PartIDList rows{5, 5, -1, 0};
    for (const Column& c :
         {Column{RBool(true), lists::ListKind::kBool}, Column{RString("x"), lists::ListKind::kString},
          Column{RInt(3), lists::ListKind::kInt}, Column{RFloat(0.5), lists::ListKind::kFloat64},
          Column{RDecimal(Decimal::FromRaw(15000)), lists::ListKind::kDecimal},
          Column{RDate(eventmodel::date::New(2024, 5, 17)), lists::ListKind::kDate},
          Column{RDateTime(eventmodel::datetime::New(2024, 5, 17, 10, 0, 0)), lists::ListKind::kDateTime},
          Column{Variant(), lists::ListKind::kVariant}}) {
        auto f = NewField(c.value);
        RListPtr l = f->GetValueMulti(rows, nullptr);
        ASSERT_EQ(l->Kind(), c.kind);
        ASSERT_EQ(l->Len(), 4);
        for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(l->Item(i).toString(), c.value.toString());
        EXPECT_EQ(f->GetValue(9, nullptr).toString(), c.value.toString());
        EXPECT_EQ(f->GetValueMulti({}, nullptr)->Len(), 0);
        // Every call makes its own list: arithmetic may overwrite the one it was given.
        EXPECT_NE(f->GetValueMulti(rows, nullptr), l);
        RListPtr possible = f->PossibleValues(0);
        ASSERT_EQ(possible->Len(), 1);
        EXPECT_EQ(possible->Item(0).toString(), c.value.toString());
    }
}

TEST(ValueFields, CopyIsAnEqualConstant) {
    auto f = NewField(RString("a"));
    FieldPtr copy = f->Copy();
    EXPECT_NE(copy, f);
    EXPECT_EQ(copy->ToString(false, 0), "\"a\"");
    EXPECT_EQ(f->Self(nullptr), f);
    EXPECT_EQ(f->Simplify(nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::valuefields
