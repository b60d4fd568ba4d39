#include "eventmodel/registration/registration.h"

#include <gtest/gtest.h>

#include "eventmodel/record/recordtest/recordtest.h"

namespace eventmodel::registration {
namespace {

using record::recordtest::ExpectRoundTrip;
using record::recordtest::Testdata;

TEST(Registration, GoldenFormRoundTripsByteForByte) {
    const Registration r = ExpectRoundTrip<Registration>(Testdata("registration.json"));
    EXPECT_EQ(r.Type, kTypeGroup);
    EXPECT_EQ(r.GroupDefault, 0) << "a group form without default members is kept as stored";
    EXPECT_TRUE(r.EnabledFrom.HasZone());
    EXPECT_TRUE(r.EnabledTo.IsZero());
    EXPECT_EQ(r.ErrorMessages.BeforRegStart, "Not yet");
    EXPECT_EQ(r.Confirmation.Expression, R"(<p style="text-align: center;">Done & ready</p>)");
    ASSERT_TRUE(r.RefundMethods);
    EXPECT_TRUE(r.RefundMethods->empty()) << "an empty list stays [] and is not made null";
    ASSERT_TRUE(r.Steps);
    ASSERT_EQ(r.Steps->size(), 2U);
    EXPECT_FALSE((*r.Steps)[1].Elements) << "a null list stays null";
    const Element& box = (*(*r.Steps)[0].Elements)[0];
    EXPECT_FALSE(box.Field) << "\"Field\": null is an element without input";
    ASSERT_TRUE(box.Children);
    ASSERT_EQ(box.Children->size(), 3U);
    const Element& sex = (*box.Children)[1];
    ASSERT_TRUE(sex.Field);
    ASSERT_TRUE(sex.Field->Values);
    EXPECT_EQ((*sex.Field->Values)[0].Value.text, R"("f")") << "a text choice stays a text";
    EXPECT_EQ((*sex.Field->Values)[1].Value.text, "2") << "a number choice stays a number";
    EXPECT_FALSE((*sex.Field->Values)[1].EnabledFrom.HasZone());
    EXPECT_TRUE(sex.ShowIfInitial);
    EXPECT_EQ((*box.Children)[2].ID, -4);
}

TEST(Registration, GoldenComponentRoundTrips) {
    const Component c = ExpectRoundTrip<Component>(Testdata("component.json"));
    EXPECT_EQ(c.Name, "Shirt");
    ASSERT_TRUE(c.Elements);
    EXPECT_EQ((*(*c.Elements)[0].Field->Values)[0].Value.text, "1.5");
}

TEST(Registration, EmptyRecordsWriteEveryKey) {
    EXPECT_EQ(record::ToJSON(Element{}),
              R"({"Type":"","Label":"","Enabled":false,"EnabledFrom":"","EnabledTo":"","Field":null,"ShowIf":"",)"
              R"("ShowIfMode":0,"ShowIfCurr":"","ShowIfCurrMode":0,"ShowIfInitial":false,"Styles":null,)"
              R"("ClassName":"","ID":0,"Common":0,"ValidationRules":null,"Children":null})");
    EXPECT_NE(
        record::ToJSON(Element{.Field = registration::Field{}})
            .find(R"("Field":{"Name":"","ControlType":"","Mandatory":0,"DefaultValue":"","DefaultValueType":0,)"
                  R"("Placeholder":"","Unique":"","Special":"","SpecialDetails":"","ForceUpdate":false,"Values":null,)"
                  R"("AdditionalOptions":null,"Flags":null})"),
        std::string::npos)
        << "a present field writes all its keys";
    const std::string empty = record::ToJSON(Registration{});
    for (const char* key : {R"("EnabledFrom":"")", R"("Steps":null)", R"("Confirmation":{"Title":"","Expression":""})",
                            R"("ErrorMessages":{"BeforRegStart":"","AfterRegEnd":"","RegFull":"","QueueFull":"",)"
                            R"("ChangeNotAllowed":""})"})
        EXPECT_NE(empty.find(key), std::string::npos) << key;
}

TEST(Registration, ReadsKeysWithoutRegardToCaseAndSkipsUnknownOnes) {
    const auto r = record::FromJSON<Registration>(
        R"({"name":"N","STEPS":[{"id":3,"elements":[{"type":"Field","field":{"name":"Bib","values":null}},)"
        R"({"Type":"Text","Field":null,"children":null}]}],"Unknown":{"a":[1,2]},"confirmation":null,"GroupMax":7})");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Name, "N");
    EXPECT_EQ(r->GroupMax, 7);
    ASSERT_TRUE(r->Steps);
    const Step& s = (*r->Steps)[0];
    EXPECT_EQ(s.ID, 3);
    ASSERT_EQ(s.Elements->size(), 2U);
    ASSERT_TRUE((*s.Elements)[0].Field);
    EXPECT_EQ((*s.Elements)[0].Field->Name, "Bib");
    EXPECT_FALSE((*s.Elements)[1].Field);
}

TEST(Registration, InvalidStoredTextIsAnError) {
    for (const char* bad :
         {R"({"Name":"x",)", R"({"GroupMin":"three"})", R"({"EnabledFrom":"2024-05-01T08:00:00.5Z"})", R"([1,2])"})
        EXPECT_FALSE(record::FromJSON<Registration>(bad)) << bad;
}

}  // namespace
}  // namespace eventmodel::registration
