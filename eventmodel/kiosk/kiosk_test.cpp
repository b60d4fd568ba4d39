#include "eventmodel/kiosk/kiosk.h"

#include <gtest/gtest.h>

#include "eventmodel/record/recordtest/recordtest.h"

namespace eventmodel::kiosk {
namespace {

using record::recordtest::ExpectRoundTrip;
using record::recordtest::Testdata;

TEST(Kiosk, GoldenKioskRoundTripsByteForByte) {
    const Kiosk k = ExpectRoundTrip<Kiosk>(Testdata("kiosk.json"));
    EXPECT_EQ(k.TransponderMode, kTransponderMove);
    EXPECT_TRUE(k.EnabledFrom.HasZone());
    EXPECT_FALSE(k.EnabledTo.HasZone()) << "a time without zone stays a wall-clock reading";
    ASSERT_TRUE(k.Steps);
    ASSERT_EQ(k.Steps->size(), 2U);
    const Step& search = (*k.Steps)[0];
    ASSERT_TRUE(search.Settings);
    EXPECT_EQ(search.Settings->at("Filter").text, R"("[Status]=0 AND [Contest]=\"2\"")")
        << "the filter text is kept with its escaped quotes";
    EXPECT_EQ(search.Settings->at("Columns").text, R"({"Width":[10,20]})") << "other settings keep their JSON";
    EXPECT_FALSE(search.DisplayFields) << "null stays null";
    ASSERT_TRUE(search.EditFields);
    EXPECT_TRUE(search.EditFields->empty()) << "[] stays []";
    EXPECT_NE((*search.SearchFields)[2].Function, kShowOnly) << "the function compares with case";
    EXPECT_EQ((*(*k.Steps)[1].DisplayFields)[0].Value, "[FirstName] & [LastName]");
    EXPECT_EQ((*(*k.Steps)[1].EditFields)[1].Special, kHideValue);
    ASSERT_TRUE(k.AfterSave);
    EXPECT_EQ((*k.AfterSave)[0].Flags, (std::vector<std::string>{"NoAutoRotate"}));
}

TEST(Kiosk, EmptyKioskWritesEveryKey) {
    EXPECT_EQ(record::ToJSON(Kiosk{}),
              R"({"Name":"","Key":"","Enabled":false,"EnabledFrom":"","EnabledTo":"","TransponderMode":0,)"
              R"("AcceptedTransponders":0,"IgnoreBibRanges":false,"AutoFinish":false,"CSS":"","Title":"",)"
              R"("Steps":null,"AfterSave":null})");
    EXPECT_EQ(record::ToJSON(Step{}),
              R"({"Type":"","Label":"","Title":"","Text":"","OnlyShowIf":"","SearchFields":null,)"
              R"("DisplayFields":null,"EditFields":null,"Settings":null})");
}

TEST(Kiosk, ReadsKeysWithoutRegardToCaseAndSkipsUnknownOnes) {
    const auto k = record::FromJSON<Kiosk>(
        R"({"name":"K","STEPS":[{"type":"edit","editfields":[{"field":"Bib","mandatory":true}],"settings":null,)"
        R"("Extra":[1]}],"transpondermode":2,"aftersave":null,"Unknown":{"a":1}})");
    ASSERT_TRUE(k) << k.error().Text();
    EXPECT_EQ(k->Name, "K");
    EXPECT_EQ(k->TransponderMode, 2);
    EXPECT_FALSE(k->AfterSave);
    ASSERT_TRUE(k->Steps);
    const Step& s = (*k->Steps)[0];
    EXPECT_FALSE(s.Settings);
    ASSERT_TRUE(s.EditFields);
    EXPECT_EQ((*s.EditFields)[0].Field, "Bib");
    EXPECT_TRUE((*s.EditFields)[0].Mandatory);
}

TEST(Kiosk, RefusesValuesOfTheWrongKind) {
    for (const char* json : {R"({"Steps":{"Type":"search"}})", R"({"Enabled":"yes"})", R"({"TransponderMode":"1"})"}) {
        EXPECT_FALSE(record::FromJSON<Kiosk>(json)) << json;
    }
}

}  // namespace
}  // namespace eventmodel::kiosk
