#include "qelserver/pkg/events/engine/fields/customfieldfields/customfieldfields.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::customfieldfields {
namespace {

using enginetest::SameValue;
using eventmodel::CustomField;
using eventmodel::CustomFieldType;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RString;
namespace decimal = eventmodel::decimal;

class CustomFieldFieldsTest : public enginetest::EventFixture {
protected:
    explicit CustomFieldFieldsTest(std::string eventDate = "")
        : EventFixture({.standIns = false, .eventDate = std::move(eventDate)}) {}

    void SetUp() override {
        ASSERT_TRUE(lib::information::LoadCountriesFromFile("../countryfields/testdata"));
        AddContest(1, "10 km");
        auto ids = E().CustomFields->InsertChange({
            {.Name = "Shirt", .AltName = "TShirt", .FieldType = CustomFieldType::kText},
            {.Name = "Donation", .FieldType = CustomFieldType::kCurrency},
            {.Name = "Home", .FieldType = CustomFieldType::kCountry},
            {.Name = "Swim", .FieldType = CustomFieldType::kTime},
            {.Name = "Split.1", .FieldType = CustomFieldType::kInteger},
        });
        ASSERT_TRUE(ids) << ids.error().Text();
        fieldIDs = *ids;
        a = AddParticipant(1, 1);
        b = AddParticipant(2, 1);
        c = AddParticipant(3, 1);
        save(a, 0, RString("XL"));
        save(a, 1, RDecimal(decimal::FromInt(5)));
        save(b, 1, RDecimal(decimal::Decimal::FromRaw(9990)));
        save(c, 1, RDecimal(decimal::FromInt(-3)));
        save(a, 2, RString("ger"));
        save(a, 3, RDecimal(decimal::Decimal::FromRaw(37234500)));
        save(b, 3, RDecimal(decimal::Decimal()));
    }

    void save(PartID pid, std::size_t field, const Variant& v) {
        auto saved = E().CustomFields->SaveValue(pid, fieldIDs[field], v, true, nullptr);
        ASSERT_TRUE(saved) << saved.error.Text();
    }
    FieldPtr parse(std::string_view name) const { return family.GetField(name, IsFieldMode::kAll, nullptr); }
    std::vector<std::string> texts(std::string_view name) {
        auto f = parse(name);
        if (!f) return {"<not claimed>"};
        return f->GetValueMulti({a, b, c}, nullptr)->ToString()->Values();
    }

    CustomFieldFields family{*E().CustomFields, *E().CountryFields,
                             E().EventFields->parseField("EVENT.CURRENCY", false),
                             E().EventFields->parseField("EVENT.DECISEP", false), E().LogAugmentor};
    std::vector<std::int64_t> fieldIDs;
    PartID a = 0, b = 0, c = 0;
};

TEST_F(CustomFieldFieldsTest, NamesSuffixesAndCountrySubNames) {
    struct Case {
        std::string text;
        const char* canonical;  // null: not claimed
    };
    const Case cases[] = {
        {"shirt", "Shirt"},
        {"TSHIRT", "Shirt"},
        {"Donation", "Donation"},
        {"donation.text", "Donation"},
        {"Donation.DECIMAL", "Donation"},
        {"Swim.Text", "Swim"},
        {"Donation.Name", nullptr},
        {"Shirt.Text", nullptr},
        {"Home.name", "Home.Name"},
        {"home.IntName", "Home.Name.en"},
        {"Home.Capital", nullptr},
        {"split.1", "Split.1"},
        {".Shirt", nullptr},
        {"Cap", nullptr},
        {"Home." + std::string(96, 'N'), nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto f = parse(k.text);
        if (k.canonical == nullptr) {
            EXPECT_FALSE(f);
        } else {
            ASSERT_TRUE(f);
            EXPECT_EQ(f->ToString(false, 0), k.canonical);
        }
    }
    auto f = std::dynamic_pointer_cast<const customfieldfields::Field>(parse("tshirt"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->FieldID(), fieldIDs[0]);
    EXPECT_EQ(f->FieldName(), "Shirt");
}

TEST_F(CustomFieldFieldsTest, AmountTextsWithTheEventsCurrencyAndSeparator) {
    EXPECT_EQ(texts("Donation.Text"), (std::vector<std::string>{"5.00 ", "0.99 ", "-3.00 "}));
    SetSetting("EventCurrency", RString("USD"));
    EXPECT_EQ(texts("Donation.Text"), (std::vector<std::string>{"$ 5.00", "$ 0.99", "$ -3.00"}));
    SetSetting("EventCurrency", RString("EUR"));
    SetSetting("EventCountry", RString("DE"));
    EXPECT_EQ(texts("Donation.text"), (std::vector<std::string>{"5,00 EUR", "0,99 EUR", "-3,00 EUR"}));
    const PartID none = AddParticipant(4, 1);
    EXPECT_EQ(parse("Donation.TEXT")->GetValueMulti({none}, nullptr)->ToString()->Values(),
              std::vector<std::string>{"0,00 EUR"});
    EXPECT_TRUE(SameValue(parse("Donation.Decimal")->GetValue(a, nullptr), RDecimal(decimal::FromInt(5))));
    EXPECT_TRUE(SameValue(parse("Donation")->GetValue(a, nullptr), RDecimal(decimal::FromInt(5))));

    Dependency dep;
    parse("Donation.Text")->AddDependency(dep);
    EXPECT_TRUE(dep.HasEntityID(E().CustomFields->EntityID()));
    EXPECT_TRUE(dep.HasEntityID(E().Settings->EntityID()));
}

TEST_F(CustomFieldFieldsTest, TimeTextsInTheFieldsCurrentFormat) {
    EXPECT_EQ(texts("Swim"), (std::vector<std::string>{"01:02:03", "00:00:00", ""}));
    EXPECT_EQ(texts("Swim.Text"), texts("Swim"));
    EXPECT_TRUE(SameValue(parse("Swim.Decimal")->GetValue(a, nullptr), RDecimal(decimal::Decimal::FromRaw(37234500))));
    auto f = parse("Swim");
    CustomField swim{.ID = fieldIDs[3], .Name = "Swim", .FieldType = CustomFieldType::kTime, .Config = "m:ss,k"};
    ASSERT_TRUE(E().CustomFields->InsertChange({swim}));
    EXPECT_EQ(f->GetValueMulti({a, b, c}, nullptr)->ToString()->Values(),
              (std::vector<std::string>{"62:03,4", "0:00,0", ""}));
}

TEST_F(CustomFieldFieldsTest, PlainValuesAndCountries) {
    EXPECT_EQ(texts("Shirt"), (std::vector<std::string>{"XL", "", ""}));
    EXPECT_EQ(texts("Home"), (std::vector<std::string>{"ger", "", ""}));
    EXPECT_EQ(texts("Home.Alpha2"), (std::vector<std::string>{"DE", "", ""}));
}

TEST_F(CustomFieldFieldsTest, ParsedNamesFollowChangedAndDeletedDefinitions) {
    using eventmodel::variant::ToString;
    // Parsed once through the engine's registry, as lists hold them.
    const FieldPtr shirt = Field("Shirt"), jersey = Field("Jersey"), donation = Field("Donation.Text");
    EXPECT_EQ(ToString(shirt->GetValue(a, nullptr)), "XL");
    EXPECT_NE(ToString(jersey->GetValue(a, nullptr)), "XL");
    ASSERT_TRUE(
        E().CustomFields->InsertChange({{.ID = fieldIDs[0], .Name = "Jersey", .FieldType = CustomFieldType::kText}}));
    EXPECT_NE(ToString(shirt->GetValue(a, nullptr)), "XL");
    EXPECT_EQ(ToString(jersey->GetValue(a, nullptr)), "XL");
    EXPECT_EQ(jersey->ToString(false, 0), "Jersey");

    EXPECT_EQ(ToString(donation->GetValue(a, nullptr)), "5.00 ");
    ASSERT_TRUE(E().CustomFields->Delete(fieldIDs[1]));
    EXPECT_NE(ToString(donation->GetValue(a, nullptr)), "5.00 ");
    EXPECT_FALSE(parse("Donation.Text"));
}

// Which family a name shared with a result reaches depends on the event's year.
class CustomFieldPlacementTest : public CustomFieldFieldsTest, public ::testing::WithParamInterface<const char*> {
protected:
    CustomFieldPlacementTest() : CustomFieldFieldsTest(GetParam()) {}
};

TEST_P(CustomFieldPlacementTest, CustomFieldsWinFrom2024) {
    ASSERT_TRUE(E().CustomFields->InsertChange({{.Name = "Finish", .FieldType = CustomFieldType::kText}}));
    auto def = E().CustomFields->GetByName("Finish");
    ASSERT_TRUE(def);
    ASSERT_TRUE(E().CustomFields->SaveValue(a, (*def)->ID, RString("custom"), true, nullptr));
    AddResult(5, "Finish");
    const bool customWins = std::string_view(GetParam()) >= "2024";
    EXPECT_EQ(eventmodel::variant::ToString(Value("Finish", a)) == "custom", customWins) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Years, CustomFieldPlacementTest, ::testing::Values("2024-01-01", "2023-12-31", ""));

}  // namespace
}  // namespace qelserver::events::engine::fields::customfieldfields
