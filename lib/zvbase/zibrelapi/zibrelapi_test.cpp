#include "lib/zvbase/zibrelapi/zibrelapi.h"

#include <gtest/gtest.h>

#include "lib/zvbase/servicestub/servicestub.h"

namespace lib::zvbase::zibrelapi {
namespace {

namespace errors = lib::log::errors;
using servicestub::Answer;
using servicestub::Recorded;
using servicestub::Stub;

class Messaging : public ::testing::Test {
protected:
    std::mutex mu;
    Answer answer{200, "42"};
    Stub stub{[this](const Recorded&) {
        std::lock_guard lock(mu);
        return answer;
    }};
    servicestub::SettingsScope settings{[this](Settings& s) { s.Messaging = stub.AsService("messaging service"); }};
};

TEST_F(Messaging, EmailSentUnchanged) {
    zibrel::Email mail{.Sender = "not an address", .Receiver = " a@x.example ;", .Subject = "Hi <you>"};
    mail.Attachments =
        std::vector<zibrel::EmailAttachment>{{.Name = "a.txt", .Content = std::vector<std::uint8_t>{0xfb, 0xff, 'x'}}};
    auto id = NewAPI({genapi::WithToken("Bearer t")}).EmailsSend(false, "report & go", mail);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 42);
    const Recorded r = stub.Requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/emails/send?onErrorReportMsg=report+%26+go&sync=false");
    EXPECT_EQ(r.Header("Authorization"), "Bearer t");
    EXPECT_EQ(
        r.body,
        R"({"Sender":"not an address","SenderName":"","Receiver":" a@x.example ;","ReplyTo":"","CC":"","BCC":"",)"
        R"("Subject":"Hi \u003cyou\u003e","Text":"","Attachments":[{"Name":"a.txt","Content":"+/94"}],"EventID":"",)"
        R"("PIDs":null,"SMTPServer":"","SMTPPort":0,"SMTPUser":"","SMTPPassword":"","Status":"","ID":0,"UserID":0})");
    ASSERT_TRUE(NewAPI().EmailsSend(true, "", {}));
    EXPECT_EQ(stub.Requests().at(1).target, "/emails/send?onErrorReportMsg=&sync=true");
    EXPECT_NE(stub.Requests().at(1).body.find(R"("Attachments":null)"), std::string::npos);
}

TEST_F(Messaging, SMS) {
    auto id = NewAPI().SMSSend("E1", "+49 170", "Start at 9", "Club", {3, 4}, "sms failed");
    ASSERT_TRUE(id) << id.error().Text();
    const Recorded r = stub.Requests().at(0);
    EXPECT_EQ(r.target, "/sms/send?onErrorReportMsg=sms+failed");
    EXPECT_EQ(r.body, R"({"EventID":"E1","Receiver":"+49 170","Text":"Start at 9","SenderName":"Club","PIDs":[3,4]})");
}

TEST_F(Messaging, ErrorsPassedOn) {
    struct Case {
        Answer answer;
        std::string text;
        std::int64_t code;
    };
    for (const Case& c : {Case{{403, R"({"Error":"no credit"})"}, "no credit", 403}, Case{{200, "\"x\""}, "", 0}}) {
        {
            std::lock_guard lock(mu);
            answer = c.answer;
        }
        auto r = NewAPI().SMSSend("", "", "", "", {}, "");
        ASSERT_FALSE(r);
        if (c.code != 0) {
            EXPECT_EQ(r.error().Text(), c.text);
            EXPECT_EQ(errors::No(r.error()), c.code);
        }
        EXPECT_FALSE(NewAPI().EmailsSend(true, "", {}));
    }
    servicestub::SettingsScope unset([](Settings& s) { s.Messaging.Address.clear(); });
    auto r = NewAPI().SMSSend("", "", "", "", {}, "");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("not configured"), std::string::npos);
}

}  // namespace
}  // namespace lib::zvbase::zibrelapi
