#include "eventmodel/emailtemplate/emailtemplate.h"

#include <gtest/gtest.h>

#include "eventmodel/record/recordtest/recordtest.h"
#include "eventmodel/record/xml.h"

namespace eventmodel::emailtemplate {
namespace {

using record::recordtest::ExpectRoundTrip;
using record::recordtest::Testdata;

TEST(EmailTemplate, GoldenJSONRoundTripsWithItsAttachments) {
    const EmailTemplate t = ExpectRoundTrip<EmailTemplate>(Testdata("emailtemplate.json"));
    EXPECT_EQ(t.Type, Type::kEmailPerGroup);
    EXPECT_EQ(t.Text, "<p>Hello [FirstName]</p>");
    ASSERT_TRUE(t.Attachments);
    ASSERT_EQ(t.Attachments->size(), 2U);
    EXPECT_EQ((*t.Attachments)[0].SendFor, AttachmentSendForType::kFirstMatching);
    EXPECT_EQ((*t.Attachments)[1].Type, AttachmentType::kInvoices);
    EXPECT_FALSE(t.HTTPHeaders);
}

TEST(EmailTemplate, EveryKeyIsWrittenAndReadWithoutRegardToCase) {
    EXPECT_EQ(record::ToJSON(EmailTemplate{.Attachments = std::vector<Attachment>{}}),
              R"({"Name":"","Type":0,"Sender":"","SenderName":"","ReplyTo":"","CC":"","BCC":"",)"
              R"("ReceiverField":"","HTML":false,"Method":"","Subject":"","Text":"","Header":"","Footer":"",)"
              R"("DefaultFilter":"","SetCustomFieldAfterSending":"","SaveResultIn":"","Attachments":[],)"
              R"("HTTPHeaders":null})");
    const auto t = record::FromJSON<EmailTemplate>(
        R"({"name":"N","TYPE":2,"attachments":[{"type":0,"NAME":"x.png"}],"httpheaders":null,"html":null})");
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->Type, Type::kSMS);
    ASSERT_TRUE(t->Attachments);
    EXPECT_EQ((*t->Attachments)[0].Name, "x.png");
    EXPECT_FALSE(t->HTTPHeaders);
}

TEST(EmailTemplate, LegacyXMLFixture) {
    const auto t = record::FromXML<EmailTemplate>(Testdata("emailtemplate.xml"));
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->Name, "Legacy");
    EXPECT_EQ(t->Type, Type::kWebService);
    EXPECT_EQ(t->Method, "POST");
    ASSERT_TRUE(t->Attachments);
    ASSERT_EQ(t->Attachments->size(), 3U) << "only \"attachment\" elements are attachments";
    EXPECT_EQ((*t->Attachments)[0].Type, AttachmentType::kFile);
    EXPECT_EQ((*t->Attachments)[0].Name, "logo.png");
    EXPECT_EQ((*t->Attachments)[1].Type, AttachmentType::kURL);
    EXPECT_EQ((*t->Attachments)[1].Label, "map.pdf");
    EXPECT_EQ((*t->Attachments)[1].SendFor, AttachmentSendForType::kFirstRecord);
    EXPECT_EQ((*t->Attachments)[2].Type, AttachmentType::kCertificate);
    EXPECT_EQ((*t->Attachments)[2].Filter, "[Finished]");
    ASSERT_TRUE(t->HTTPHeaders);
    ASSERT_EQ(t->HTTPHeaders->size(), 2U);
    EXPECT_EQ((*t->HTTPHeaders)[1].Value, "[Bib]");
}

TEST(EmailTemplate, XMLAttachmentTypeWords) {
    const struct {
        const char* word;
        AttachmentType type;
    } cases[] = {{"FILE", AttachmentType::kFile},       {"file", AttachmentType::kFile},
                 {"Url", AttachmentType::kURL},         {"certificate", AttachmentType::kCertificate},
                 {"", AttachmentType::kCertificate},    {"3", AttachmentType::kCertificate},
                 {" url", AttachmentType::kCertificate}};
    for (const auto& c : cases) {
        const auto t =
            record::FromXML<EmailTemplate>(std::string("<t><attachment><type>") + c.word + "</type></attachment></t>");
        ASSERT_TRUE(t) << c.word;
        EXPECT_EQ((*t->Attachments)[0].Type, c.type) << '"' << c.word << '"';
    }
}

TEST(Preview, GoldenJSONRoundTrips) {
    const Preview p = ExpectRoundTrip<Preview>(Testdata("preview.json"));
    EXPECT_EQ(p.URL, "https://example.org/api?bib=7&x=1");
    ASSERT_TRUE(p.Attachments);
    EXPECT_EQ((*p.Attachments)[0].PID, 101);
}

TEST(Preview, EmptyKeysAreLeftOutButTypeBibsAndPIDs) {
    const Preview sms{.Type = Type::kSMS,
                      .Bibs = std::vector<std::int64_t>{7},
                      .PIDs = std::vector<std::int64_t>{1},
                      .CellPhone = "+49 170 1",
                      .Text = "Your time: 1:02:03",
                      .Attachments = std::vector<PreviewAttachment>{}};
    EXPECT_EQ(record::ToJSON(sms),
              R"({"Type":2,"Bibs":[7],"PIDs":[1],"CellPhone":"+49 170 1","Text":"Your time: 1:02:03"})");
    EXPECT_EQ(record::ToJSON(Preview{}), R"({"Type":0,"Bibs":null,"PIDs":null})");
    EXPECT_EQ(record::ToJSON(PreviewAttachment{}), R"({"Type":0,"Name":"","Label":"","Bib":0,"PID":0})");
    for (const char* json : {R"({"Type":0,"Bibs":null,"PIDs":null})", R"({"type":0,"bibs":[],"pids":[]})"}) {
        const auto p = record::FromJSON<Preview>(json);
        ASSERT_TRUE(p) << json;
        EXPECT_TRUE(p->Bibs.value_or(std::vector<std::int64_t>{}).empty()) << json;
        EXPECT_TRUE(p->PIDs.value_or(std::vector<std::int64_t>{}).empty()) << json;
    }
    EXPECT_EQ(record::FromJSON<Preview>(R"({"Bibs":["7"]})").error().Text(),
              "json: cannot read string into Preview.Bibs (wants number)");
}

}  // namespace
}  // namespace eventmodel::emailtemplate
