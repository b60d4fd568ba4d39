// Sending messages against stand-ins: the messaging service, a web service and downloads on
// loopback servers, and a real SMTP server (aiosmtpd) for the event's own account.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/crypt.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/emailtemplates/internal/smtp.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/eventtest/smtpsink.h"

namespace tavro::event::emailtemplates {
namespace {

namespace et = eventmodel::emailtemplate;
namespace variant = eventmodel::variant;
namespace stub = lib::zvbase::servicestub;
namespace ts = lib::helpers::testserver;
namespace zibrel = lib::zvbase::zibrel;
using errors::ErrorOf;

constexpr std::string_view kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The process's online-service settings with the messaging service at the stub; put back afterwards.
class ServiceSettings {
public:
    explicit ServiceSettings(const stub::Stub& messaging) : kept_(lib::zvbase::Current()) {
        auto s = kept_;
        s.Messaging = messaging.AsService("messaging service");
        s.SMTPPasswordKey = std::string(kKey);
        s.MessagingNoReply = "noreply@zelvar.com";
        s.MessagingMailDomain = "zelvar.com";
        lib::zvbase::Set(std::move(s));
    }
    ~ServiceSettings() { lib::zvbase::Set(kept_); }

private:
    lib::zvbase::Settings kept_;
};

// Only the loopback stand-in passes; the real check refuses loopback addresses.
Options allowStandIns(const ts::LoopbackHTTPServer& server) {
    Options o;
    const std::string allowed = server.URL("");
    auto check = [allowed](std::string_view url) -> errors::Result<std::string> {
        if (url.starts_with(allowed)) return std::string("127.0.0.1");
        return std::unexpected(errors::New("not a public address"));
    };
    o.download.check = o.webService.check = check;
    o.download.guard = o.webService.guard = [](CURL*) {};
    return o;
}

struct Sending {
    ts::LoopbackHTTPServer web{[this](const ts::Request& r) {
        std::lock_guard l(mu);
        calls.push_back(r);
        return answer(r);
    }};
    std::function<std::string(const ts::Request&)> answer = [](const ts::Request&) {
        return ts::Response(200, "text/plain", "done");
    };
    std::function<stub::Answer(const stub::Recorded&)> service = [](const stub::Recorded&) {
        return stub::Answer{200, "12"};
    };
    stub::Stub messaging{[this](const stub::Recorded& r) { return service(r); }};
    ServiceSettings settings{messaging};
    eventtest::Event ev;
    Command c{ev.Client(), "17", nullptr, nullptr, nullptr, allowStandIns(web)};
    std::mutex mu;
    std::vector<ts::Request> calls;

    Sending() { ev.AnswerData("part/savevaluearray", "", {.Code = 1, .Body = ""}); }

    std::vector<ts::Request> webCalls() {
        std::lock_guard l(mu);
        return calls;
    }
    std::vector<eventtest::Request> requests(std::string_view path) const {
        std::vector<eventtest::Request> out;
        for (auto& r : ev.Log()) {
            if (r.Path == path) out.push_back(r);
        }
        return out;
    }
};

Preview mailTo(std::string receiver) {
    Preview p;
    p.Email = std::move(receiver);
    p.Sender = " office@club.example ";
    p.Subject = "Your start";
    p.Text = "Bib 7";
    p.PIDs = std::vector<std::int64_t>{101, 102};
    return p;
}

TEST(Send, EmailThroughTheMessagingService) {
    Sending f;
    lib::testsupport::CapturedLog log;
    EmailTemplate t;
    t.SetCustomFieldAfterSending = "Mailed";
    Preview p = mailTo(" a@x.example ");
    p.CC = " c@x.example";
    auto sent = f.c.SendPreview(t, nullptr, "Bearer tok-secret", "report text", p);
    ASSERT_TRUE(sent) << sent.error().Text();
    EXPECT_EQ(*sent, "OK: 12");

    const auto rs = f.messaging.Requests();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].method, "POST");
    EXPECT_TRUE(rs[0].target.starts_with("/emails/send?")) << rs[0].target;
    EXPECT_NE(rs[0].target.find("sync=true"), std::string::npos) << rs[0].target;
    EXPECT_NE(rs[0].target.find("onErrorReportMsg=report+text"), std::string::npos) << rs[0].target;
    EXPECT_EQ(rs[0].Header("Authorization"), "Bearer tok-secret");
    auto mail = eventmodel::record::FromJSON<zibrel::Email>(rs[0].body);
    ASSERT_TRUE(mail) << rs[0].body;
    EXPECT_EQ(mail->Sender, "office@club.example");
    EXPECT_EQ(mail->Receiver, "a@x.example");
    EXPECT_EQ(mail->CC, "c@x.example");
    EXPECT_EQ(mail->EventID, "17");
    EXPECT_EQ(mail->PIDs, (std::vector<std::int64_t>{101, 102}));
    EXPECT_EQ(mail->SMTPServer, "");
    EXPECT_EQ(mail->SMTPPort, 0);

    const auto marks = f.requests("part/savevaluearray");
    ASSERT_EQ(marks.size(), 1u);
    for (const char* want : {R"("PID":101)", R"("PID":102)", R"("FieldName":"Mailed")", "true"}) {
        EXPECT_NE(marks[0].Body.find(want), std::string::npos) << marks[0].Body;
    }
    EXPECT_FALSE(log.sink->Has("tok-secret")) << "the token never reaches a log";

    // A refusal of the service is the error; no field is set. A failed field is only logged.
    f.service = [](const stub::Recorded&) { return stub::Answer{422, R"({"error":"receiver invalid"})"}; };
    auto refused = f.c.SendPreview(t, nullptr, "", "", mailTo(""));
    EXPECT_NE(ErrorOf(refused).Text().find("receiver invalid"), std::string::npos) << ErrorOf(refused).Text();
    EXPECT_EQ(f.requests("part/savevaluearray").size(), 1u);
    f.service = [](const stub::Recorded&) { return stub::Answer{200, "13"}; };
    f.ev.AnswerData("part/savevaluearray", "", {.Code = -500, .Body = R"({"error":"locked"})"});
    EXPECT_EQ(f.c.SendPreview(t, nullptr, "", "", p).value_or(""), "OK: 13");
    EXPECT_TRUE(log.sink->Has("error saving custom field after sending template")) << log.sink->Text();
}

TEST(Send, SenderOfTheMailDomainGoesOutAsNoReply) {
    const struct {
        std::string sender, replyTo, wantSender, wantReplyTo;
    } cases[] = {
        {"Office@Zelvar.com", "", "noreply@zelvar.com", "Office@Zelvar.com"},
        {"office@zelvar.com", "help@club.example", "noreply@zelvar.com", "help@club.example"},
        {"NoReply@zelvar.COM", "", "NoReply@zelvar.COM", ""},
        {"office@club.example", "", "office@club.example", ""},
        {"office@notzelvar.com", "", "office@notzelvar.com", ""},
    };
    Sending f;
    for (const auto& c : cases) {
        Preview p = mailTo("a@x.example");
        p.Sender = c.sender;
        p.ReplyTo = c.replyTo;
        ASSERT_TRUE(f.c.SendPreview({}, nullptr, "", "", p)) << c.sender;
        auto mail = eventmodel::record::FromJSON<zibrel::Email>(f.messaging.Requests().back().body);
        ASSERT_TRUE(mail);
        EXPECT_EQ(mail->Sender, c.wantSender) << c.sender;
        EXPECT_EQ(mail->ReplyTo, c.wantReplyTo) << c.sender;
    }
}

TEST(Send, SMTPAccountFromTheSettings) {
    auto sealed = lib::helpers::StringEncrypt("enc-pw", kKey);
    ASSERT_TRUE(sealed);
    using V = std::map<std::string, variant::Variant>;
    const struct {
        std::string name;
        V settings;
        std::string server, password, error;
        std::int64_t port;
        std::string_view key = kKey;
    } cases[] = {
        {"not own",
         {{"SMTP_Mode", variant::RString("")}, {"SMTP_Server", variant::RString("mail.example")}},
         "",
         "",
         "",
         0},
        {"own in capitals, port 0",
         {{"SMTP_Mode", variant::RString("OWN")},
          {"SMTP_Server", variant::RString("mail.example")},
          {"SMTP_Port", variant::RInt(0)},
          {"SMTP_PW", variant::RString("plain")}},
         "mail.example",
         "plain",
         "",
         587},
        {"encrypted wins",
         {{"SMTP_Mode", variant::RString("own")},
          {"SMTP_Server", variant::RString("mail.example")},
          {"SMTP_Port", variant::RString("465")},
          {"SMTP_PW", variant::RString("plain")},
          {"SMTP_PWEncrypted", variant::RString(*sealed)}},
         "mail.example",
         "enc-pw",
         "",
         465},
        {"cannot decrypt",
         {{"SMTP_Mode", variant::RString("own")}, {"SMTP_PWEncrypted", variant::RString("00ff")}},
         "",
         "",
         "cannot decrypt SMTP password",
         0},
        {"no key",
         {{"SMTP_Mode", variant::RString("own")}, {"SMTP_PWEncrypted", variant::RString(*sealed)}},
         "",
         "",
         "cannot decrypt SMTP password",
         0,
         ""},
    };
    for (const auto& c : cases) {
        auto a = internal::ReadSMTPAccount(c.settings, c.key);
        if (!c.error.empty()) {
            EXPECT_EQ(ErrorOf(a).Text(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(a) << c.name << ": " << a.error().Text();
        EXPECT_EQ(a->server, c.server) << c.name;
        EXPECT_EQ(a->port, c.port) << c.name;
        EXPECT_EQ(a->password, c.password) << c.name;
    }

    // An undecryptable password ends the send before anything goes out.
    Sending f;
    f.ev.SetSetting("SMTP_Mode", variant::RString("own"));
    f.ev.SetSetting("SMTP_Server", variant::RString("127.0.0.1"));
    f.ev.SetSetting("SMTP_PWEncrypted", variant::RString("beef"));
    EXPECT_EQ(ErrorOf(f.c.SendPreview({}, nullptr, "", "", mailTo("a@x.example"))).Text(),
              "cannot decrypt SMTP password");
    EXPECT_TRUE(f.messaging.Requests().empty());
}

TEST(Send, EmailThroughTheEventsOwnSMTPServer) {
    eventtest::SMTPSink sink("../eventtest/testdata/smtpsink.py");
    ASSERT_GT(sink.Port(), 0) << "python3-aiosmtpd is needed";
    Sending f;
    f.answer = [](const ts::Request&) { return ts::Response(200, "application/pdf", "%PDF results"); };
    f.ev.SetSetting("SMTP_Mode", variant::RString("Own"));
    f.ev.SetSetting("SMTP_Server", variant::RString("127.0.0.1"));
    f.ev.SetSetting("SMTP_Port", variant::RInt(sink.Port()));

    EmailTemplate t;
    t.SetCustomFieldAfterSending = "Mailed";
    Preview p = mailTo("a@x.example; b@x.example");
    p.Sender = "office@zelvar.com";  // stays: the event's own server sends it
    p.SenderName = "Stadtlauf Zürich";
    p.CC = "c@x.example";
    p.BCC = "hidden@x.example";
    p.Subject = "Ihre Startnummer für den Lauf\r\nBcc: evil@x.example";
    p.Text = "<p>Grüße</p>";
    p.HTML = true;
    p.Attachments =
        std::vector<et::PreviewAttachment>{{et::AttachmentType::kURL, f.web.URL("/results"), "Results.pdf", 7, 101}};
    auto sent = f.c.SendPreview(t, nullptr, "", "", p);
    ASSERT_TRUE(sent) << sent.error().Text();
    EXPECT_EQ(*sent, "OK: 0");
    EXPECT_TRUE(f.messaging.Requests().empty());
    EXPECT_EQ(f.requests("part/savevaluearray").size(), 1u);

    const auto got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    const auto& m = got[0];
    EXPECT_EQ(m["from"], "office@zelvar.com");
    EXPECT_EQ(m["to"], nlohmann::json({"a@x.example", "b@x.example", "c@x.example", "hidden@x.example"}));
    const auto& h = m["headers"];
    EXPECT_EQ(h["from"], "Stadtlauf Zürich <office@zelvar.com>");
    EXPECT_EQ(h["to"], "a@x.example, b@x.example");
    EXPECT_EQ(h["cc"], "c@x.example");
    EXPECT_FALSE(h.contains("bcc")) << h.dump();
    EXPECT_EQ(h["subject"], "Ihre Startnummer für den Lauf\r\nBcc: evil@x.example")
        << "line breaks stay inside the subject";
    EXPECT_TRUE(h.contains("date") && h.contains("message-id")) << h.dump();
    EXPECT_EQ(m["bodyType"], "text/html");
    EXPECT_EQ(m["body"].get<std::string>().rfind("<p>Grüße</p>", 0), 0u) << m["body"];
    ASSERT_EQ(m["attachments"].size(), 1u);
    EXPECT_EQ(m["attachments"][0]["name"], "Results.pdf");
    EXPECT_EQ(m["attachments"][0]["type"], "application/pdf");
    EXPECT_EQ(lib::helpers::DecodeBase64(m["attachments"][0]["content"].get<std::string>()).value_or(""),
              "%PDF results");

    // A login needs TLS, which the sink does not offer: nothing is sent and the password stays home.
    f.ev.SetSetting("SMTP_User", variant::RString("office"));
    f.ev.SetSetting("SMTP_PW", variant::RString("s3cret"));
    f.ev.Changed();
    auto clear = f.c.SendPreview(t, nullptr, "", "", mailTo("a@x.example"));
    EXPECT_NE(ErrorOf(clear).Text().find("STARTTLS"), std::string::npos) << ErrorOf(clear).Text();
    EXPECT_EQ(sink.Messages().size(), 1u);

    // A broken attachment sends nothing.
    f.ev.SetSetting("SMTP_User", variant::RString(""));
    f.ev.Changed();
    f.answer = [](const ts::Request&) { return ts::Response(404, "text/plain", "gone"); };
    auto failed = f.c.SendPreview(t, nullptr, "", "", p);
    EXPECT_EQ(ErrorOf(failed).Text().rfind("error loading attachment", 0), 0u) << ErrorOf(failed).Text();
    EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST(Send, SMSPerNumber) {
    Sending f;
    int n = 0;
    f.service = [&](const stub::Recorded&) { return stub::Answer{200, std::to_string(++n + 4)}; };
    EmailTemplate t;
    t.Type = et::Type::kSMS;
    Preview p;
    p.CellPhone = " +4917001 ; ;+4917002";
    p.Text = "Bib 7";
    p.Sender = "CityRun";
    p.PIDs = std::vector<std::int64_t>{101};
    auto sent = f.c.SendPreview(t, nullptr, "Bearer tok", "report", p);
    ASSERT_TRUE(sent) << sent.error().Text();
    EXPECT_EQ(*sent, "OK: 5,6");
    const auto rs = f.messaging.Requests();
    ASSERT_EQ(rs.size(), 2u);
    auto sms = eventmodel::record::FromJSON<zibrel::SMS>(rs[0].body);
    ASSERT_TRUE(sms) << rs[0].body;
    EXPECT_EQ(sms->Receiver, "+4917001");
    EXPECT_EQ(sms->SenderName, "CityRun");
    EXPECT_EQ(sms->EventID, "17");
    EXPECT_EQ(eventmodel::record::FromJSON<zibrel::SMS>(rs[1].body)->Receiver, "+4917002");
    EXPECT_TRUE(rs[1].target.starts_with("/sms/send?")) << rs[1].target;

    const struct {
        std::string phone, text, token, want;
    } refused[] = {
        {"", "x", "t", "no cellphone given"},
        {"+49", "", "t", "no text given"},
        {"+49", "x", "", "no Auth given"},
        {" ; ", "x", "t", "no cellphone given"},
    };
    for (const auto& c : refused) {
        p.CellPhone = c.phone;
        p.Text = c.text;
        auto r = f.c.SendPreview(t, nullptr, c.token, "", p);
        EXPECT_EQ(ErrorOf(r).Text(), c.want);
        EXPECT_EQ(errors::No(ErrorOf(r)), 400);
    }
    EXPECT_EQ(f.messaging.Requests().size(), 2u);

    // The first refused number ends it; the one before stays sent.
    f.service = [&](const stub::Recorded& r) {
        return r.body.find("+492") != std::string::npos ? stub::Answer{500, R"({"error":"no credit"})"}
                                                        : stub::Answer{200, "9"};
    };
    p.CellPhone = "+491;+492;+493";
    p.Text = "x";
    EXPECT_FALSE(f.c.SendPreview(t, nullptr, "t", "", p));
    EXPECT_EQ(f.messaging.Requests().size(), 4u);
}

TEST(Send, StopsAtTheFirstError) {
    Sending f;
    int n = 0;
    f.service = [&](const stub::Recorded&) {
        return ++n == 2 ? stub::Answer{500, R"({"error":"refused second"})"} : stub::Answer{200, "1"};
    };
    EmailTemplate t;
    t.Type = et::Type::kSMS;
    t.Text = "Hi";
    f.ev.AnswerData("data/list", "",
                    {.Code = 1, .Body = R"([[1,101,"+491","Hi"],[2,102,"+492","Hi"],[3,103,"+493","Hi"]])"});
    auto err = f.c.Send(t, "", 0, nullptr, "tok", "");
    EXPECT_NE(err.Text().find("refused second"), std::string::npos) << err.Text();
    EXPECT_EQ(f.messaging.Requests().size(), 2u) << "the third is not attempted";
}

TEST(Send, WebService) {
    Sending f;
    lib::testsupport::CapturedLog log;
    EmailTemplate t;
    t.Type = et::Type::kWebService;
    t.SaveResultIn = "Answer";
    // 127 two-byte characters and one more: 256 bytes, cut before the last character.
    std::string long_;
    for (int i = 0; i < 128; ++i) long_ += "é";
    f.answer = [&](const ts::Request& r) {
        if (r.target.starts_with("/none")) return ts::Response(204, "text/plain", "");
        if (r.target.starts_with("/gone")) return ts::Response(404, "text/plain", "nope");
        if (r.target.starts_with("/long")) return ts::Response(200, "text/plain", long_);
        return ts::Response(200, "text/plain", "accepted");
    };
    f.ev.AnswerData("part/savevalue", "", {.Code = 1, .Body = ""});
    Preview p;
    p.URL = f.web.URL("/hook?name=Anna Muster");
    p.Method = "POST";
    p.Text = R"({"bib":7})";
    p.PIDs = std::vector<std::int64_t>{101};
    p.HTTPHeaders = std::vector<et::HTTPHeader>{{"x-event-KEY", "k1"}, {"accept", "a/b"}, {"X-Event-Key", "k2"}};
    auto sent = f.c.SendPreview(t, nullptr, "", "", p);
    ASSERT_TRUE(sent) << sent.error().Text();
    EXPECT_EQ(*sent, "accepted");
    auto calls = f.webCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].target, "/hook?name=Anna+Muster");
    EXPECT_EQ(calls[0].body, R"({"bib":7})");
    EXPECT_NE(calls[0].headers.find("X-Event-Key: k1\r\nAccept: a/b\r\nX-Event-Key: k2\r\n"), std::string::npos)
        << calls[0].headers;
    EXPECT_EQ(calls[0].headers.find("Content-Type"), std::string::npos) << calls[0].headers;
    auto saved = f.requests("part/savevalue");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Query.at("value"), "accepted");
    EXPECT_EQ(saved[0].Query.at("fieldname"), "Answer");
    EXPECT_EQ(saved[0].Query.at("pid"), "101");

    p.Method = "GET";
    p.Text.clear();
    p.HTTPHeaders.reset();
    p.URL = f.web.URL("/none");
    EXPECT_EQ(f.c.SendPreview(t, nullptr, "", "", p).value_or("x"), "");
    p.URL = f.web.URL("/long");
    ASSERT_TRUE(f.c.SendPreview(t, nullptr, "", "", p));
    saved = f.requests("part/savevalue");
    ASSERT_EQ(saved.size(), 3u);
    std::string cut;
    for (int i = 0; i < 127; ++i) cut += "é";
    EXPECT_EQ(saved[2].Query.at("value"), cut) << "cut before the character that does not fit whole";

    // Failures: nothing saved or set, and refused requests never leave.
    t.SetCustomFieldAfterSending = "Called";
    const std::size_t before = f.webCalls().size();
    const struct {
        std::string url;
        std::vector<et::HTTPHeader> headers;
        std::string want;
        int code;
        bool called;
    } failures[] = {
        {f.web.URL("/gone"), {}, "Unexpected response code 404", 422, true},
        {"", {}, "no url given", 400, false},
        {f.web.URL("/x"), {{"X-A", "v\r\nX-B: injected"}}, "invalid header", 400, false},
        {f.web.URL("/x"), {{"X A", "v"}}, "invalid header", 400, false},
        {"http://127.0.0.1:1/x", {}, "not a public address", 422, false},
    };
    std::size_t called = before;
    for (const auto& c : failures) {
        p.URL = c.url;
        p.HTTPHeaders = c.headers;
        auto r = f.c.SendPreview(t, nullptr, "", "", p);
        ASSERT_FALSE(r) << c.want;
        EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
        EXPECT_EQ(errors::No(r.error()), c.code) << c.want;
        if (c.called) ++called;
        EXPECT_EQ(f.webCalls().size(), called) << c.want;
    }
    EXPECT_EQ(f.requests("part/savevalue").size(), 3u);
    EXPECT_TRUE(f.requests("part/savevaluearray").empty());

    // Without the allow-list the real check refuses the loopback stand-in.
    Command strict{f.ev.Client(), "17", nullptr, nullptr, nullptr};
    p.URL = f.web.URL("/x");
    p.HTTPHeaders.reset();
    EXPECT_FALSE(strict.SendPreview(t, nullptr, "", "", p));
    EXPECT_EQ(f.webCalls().size(), called);

    f.ev.AnswerData("part/savevalue", "", {.Code = -500, .Body = R"({"error":"locked"})"});
    p.URL = f.web.URL("/ok");
    EXPECT_EQ(f.c.SendPreview(t, nullptr, "", "", p).value_or(""), "accepted");
    EXPECT_TRUE(log.sink->Has("error saving result after calling webservice")) << log.sink->Text();
}

TEST(Send, CheckSMTPConfiguration) {
    Sending f;
    f.service = [](const stub::Recorded&) { return stub::Answer{200, R"({"Success":false,"Reason":"auth failed"})"}; };
    auto r = f.c.CheckSMTPConfiguration("mail.example", 587, "office", "pw");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(r->Success);
    EXPECT_EQ(r->Reason, "auth failed");
    const auto rs = f.messaging.Requests();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].target, "/emails/smtpconfigurationcheck?");
    EXPECT_EQ(rs[0].Header("Authorization"), "");
    auto c = eventmodel::record::FromJSON<zibrel::SMTPConfiguration>(rs[0].body);
    ASSERT_TRUE(c) << rs[0].body;
    EXPECT_EQ(c->Server, "mail.example");
    EXPECT_EQ(c->Port, 587);
    EXPECT_EQ(c->Password, "pw");

    f.service = [](const stub::Recorded&) { return stub::Answer{500, R"({"error":"down"})"}; };
    EXPECT_FALSE(f.c.CheckSMTPConfiguration("mail.example", 587, "office", "pw"));
}

}  // namespace
}  // namespace tavro::event::emailtemplates
