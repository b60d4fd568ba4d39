#include "eventmodel/certificateset/certificateset.h"

#include <gtest/gtest.h>

#include "eventmodel/record/recordtest/recordtest.h"

namespace eventmodel::certificateset {
namespace {

using record::recordtest::ExpectRoundTrip;
using record::recordtest::Testdata;

TEST(CertificateSet, GoldenJSONRoundTripsWithTheLayoutUnderCertificateName) {
    const CertificateSet s = ExpectRoundTrip<CertificateSet>(Testdata("certificateset.json"));
    EXPECT_EQ(s.Certificate, "Team certificate");
    EXPECT_EQ(s.CertificateSetType, Type::kTeam);
    EXPECT_EQ(s.FilterRankOperator, "<=");
    const auto stored = FromJSON(Testdata("certificateset.json"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(record::ToJSON(*stored), Testdata("certificateset.json")) << "stored values win over starting ones";
}

TEST(CertificateSet, StoredSetsStartFromTheStartingValues) {
    EXPECT_EQ(record::ToJSON(Starting()),
              R"({"Name":"","CertificateName":"","CertificateSetType":0,"TeamScore":0,"FilterRankID":0,)"
              R"("FilterRankOperator":"","FilterRankCompare":0,"FilterAYN":0,"FilterOnlyFinishers":true,)"
              R"("FilterGeneral":"","OnlyUnshownCertificates":false,"Sort1":"Bib","Sort2":"","Sort3":"",)"
              R"("Sort4":"","SortDesc1":false,"SortDesc2":false,"SortDesc3":false,"SortDesc4":false})");
    const auto s = FromJSON(R"({"name":"A","CERTIFICATENAME":"Layout","sort1":null,"FilterOnlyFinishers":null})");
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Name, "A");
    EXPECT_EQ(s->Certificate, "Layout");
    EXPECT_TRUE(s->FilterOnlyFinishers) << "null keeps the starting value";
    EXPECT_EQ(s->Sort1, "Bib");
    const auto cleared = FromJSON(R"({"FilterOnlyFinishers":false,"Sort1":""})");
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->FilterOnlyFinishers);
    EXPECT_EQ(cleared->Sort1, "");
}

TEST(CertificateSet, LegacyXMLFixture) {
    const auto s = FromXML(Testdata("certificateset.xml"));
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Name, "Finishers");
    EXPECT_EQ(s->Certificate, "Urkunde");
    EXPECT_EQ(s->CertificateSetType, Type::kTeamMembers);
    EXPECT_EQ(s->FilterRankOperator, "<=");
    EXPECT_TRUE(s->OnlyUnshownCertificates);
    EXPECT_TRUE(s->FilterOnlyFinishers) << "starting value";
    EXPECT_EQ(s->Sort1, "Bib") << "starting value";
    EXPECT_EQ(s->Sort2, "[Name]");
    EXPECT_TRUE(s->SortDesc2);
}

TEST(CertificateSet, BadInputFails) {
    EXPECT_EQ(FromJSON(R"({"TeamScore":"2"})").error().Text(),
              "json: cannot read string into CertificateSet.TeamScore (wants number)");
    EXPECT_FALSE(FromJSON("[]"));
    EXPECT_EQ(FromXML("<s><TeamScore>two</TeamScore></s>").error().Text(),
              R"(xml: CertificateSet.TeamScore: "two" is not a whole number in range)");
    EXPECT_FALSE(FromXML("<s><Name>open</s>"));
}

}  // namespace
}  // namespace eventmodel::certificateset
