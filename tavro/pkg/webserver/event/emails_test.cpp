#include <gtest/gtest.h>

#include "eventmodel/emailtemplate/emailtemplate.h"
#include "lib/helpers/crypt.h"
#include "lib/helpers/redact.h"
#include "lib/helpers/text.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/emailsender/emailsender.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/translator/translator.h"
#include "tavro/pkg/webserver/event/documents_test.h"

namespace tavro::webserver::event {
namespace {

namespace variant = eventmodel::variant;
namespace emailtemplate = eventmodel::emailtemplate;
namespace errors = lib::log::errors;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The messaging service as the routes meet it: what it was asked, and its answers.
class Messaging final : public tavro::event::emailtemplates::Command {
public:
    using Command::Command;
    errors::Result<std::string> SendPreview(const emailtemplate::EmailTemplate& t,
                                            const tavro::event::emailtemplates::TranslationPtr&,
                                            std::string_view chargeToken, std::string_view report,
                                            const emailtemplate::Preview& m) const override {
        std::lock_guard l(mu);
        asked.push_back("preview " + t.Name + "/" + std::to_string(int(t.Type)) + " to " + m.Email + " " +
                        std::string(chargeToken) + "|" + std::string(report));
        return std::string("OK: 12");
    }
    errors::Error Send(const emailtemplate::EmailTemplate& t, std::string_view filter, std::int64_t limit,
                       const tavro::event::emailtemplates::TranslationPtr&, std::string_view chargeToken,
                       std::string_view report) const override {
        std::lock_guard l(mu);
        asked.push_back("send " + t.Name + " " + std::string(filter) + " " + std::to_string(limit) + " " +
                        std::string(chargeToken) + "|" + std::string(report));
        return sendError;
    }
    errors::Result<lib::zvbase::zibrel::SMTPConfigurationCheckResult> CheckSMTPConfiguration(
        std::string_view server, std::int64_t port, std::string_view user, std::string_view password) const override {
        std::lock_guard l(mu);
        asked.push_back("check " + std::string(server) + ":" + std::to_string(port) + " " + std::string(user) + " " +
                        std::string(password));
        return lib::zvbase::zibrel::SMTPConfigurationCheckResult{.Success = true, .Reason = "fine"};
    }
    mutable std::mutex mu;
    mutable std::vector<std::string> asked;
    errors::Error sendError;
};

struct EmailRoutes : ::testing::Test, docstest::Docs {
    EmailRoutes() {
        mail = std::make_shared<Messaging>(ev.Client(), "ev1", conn->Pictures.Load(), conn->Certificates.Load(),
                                           conn->Invoices.Load());
        conn->EmailTemplates = mail;
        api.smtpPasswordKey = std::string(kKey);
    }
    void Template(const std::string& name, emailtemplate::Type type, std::string receiverField = "") {
        emailtemplate::EmailTemplate t;
        t.Name = name;
        t.Type = type;
        t.ReceiverField = std::move(receiverField);
        ASSERT_FALSE(mail->Save(t));
        ev.Changed();
    }
    std::vector<std::string> Asked() {
        std::lock_guard l(mail->mu);
        return mail->asked;
    }
    bool Filtered(const std::string& text) {
        for (const auto& r : ev.Log()) {
            if (r.Path != "data/list") continue;
            if (r.Body.find(text) != std::string::npos) return true;
            for (const auto& [k, v] : r.Query) {
                if (v.find(text) != std::string::npos) return true;
            }
        }
        return false;
    }
    std::shared_ptr<Messaging> mail;
};

TEST_F(EmailRoutes, PreviewsOfAParticipantsGroup) {
    Template("Single", emailtemplate::Type::kEmail);
    Template("PerReceiver", emailtemplate::Type::kEmailPerReceiver);
    Template("PerGroup", emailtemplate::Type::kEmailPerGroup);
    ev.AnswerData("part/getfields", "Email", {.Code = 1, .Body = R"({"Email":"a\"b@x.example"})"});
    ev.AnswerData("part/getfields", "GroupID", {.Code = 1, .Body = R"({"GroupID":7})"});
    ev.AnswerData("data/list", "", {.Code = 1, .Body = "[]"});
    struct Case {
        std::string query, filter;
    } cases[] = {
        {"name=Single&pid=17", "[ID]=17"},
        {"name=PerReceiver&pid=17", "[Email]=\"a\"\"b@x.example\""},
        {"name=PerGroup&pid=17", "[GroupID]=\"7\""},
        {"name=Single&filter=" + lib::helpers::QueryEscape("[Contest]=2"), "[Contest]=2"},
    };
    for (const auto& c : cases) {
        const auto a = Get("emailtemplates/preview?" + c.query);
        EXPECT_EQ(a.status, 200) << c.query << " " << a.body;
        EXPECT_TRUE(Filtered(c.filter)) << c.query;
    }
    const auto both = Get("emailtemplates/preview?name=Single&pid=17&filter=x");
    EXPECT_EQ(both.status, 400);
    EXPECT_EQ(both.body, R"({"error":"filter and pid given"})");
    EXPECT_EQ(Get("emailtemplates/preview?name=none").status, 404);
}

TEST_F(EmailRoutes, SendOneMessageAndATemplate) {
    const auto one = Post("emailtemplates/sendpreview", R"({"Type":0,"Bibs":[1],"PIDs":[5],"Email":"a@x.example"})");
    EXPECT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.body, "OK: 12");
    const auto bad = Post("emailtemplates/sendpreview", "{nope");
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.starts_with(R"({"error":"could not unmarshal preview: )")) << bad.body;

    Template("Welcome", emailtemplate::Type::kEmail);
    const auto sent = Get("emailtemplates/send?name=Welcome&filter=" + lib::helpers::QueryEscape("[Bib]<10") +
                          "&limit=3&chargeToken=tok");
    EXPECT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(Asked(), (std::vector<std::string>{
                           "preview /0 to a@x.example |",
                           "send Welcome [Bib]<10 3 tok|Sending email template \"Welcome\" failed for: [Bib]<10",
                       }));
    mail->sendError = errors::New("messaging service down", errors::ErrNo{502});
    EXPECT_EQ(Get("emailtemplates/send?name=Welcome").body, R"({"error":"messaging service down"})");
    // The charge token never reaches a log line.
    EXPECT_EQ(lib::helpers::RedactURL("/_ev1/api/emailtemplates/send?name=W&chargeToken=tok"),
              "/_ev1/api/emailtemplates/send?name=W&chargeToken=REDACTED");
}

TEST_F(EmailRoutes, TheFeatureSendsThroughTheMessagingService) {
    conn->EmailTemplates = std::make_shared<tavro::event::emailtemplates::Command>(
        ev.Client(), "ev1", conn->Pictures.Load(), conn->Certificates.Load(), conn->Invoices.Load());
    const lib::zvbase::Settings saved = lib::zvbase::Current();
    lib::zvbase::Settings s = saved;
    s.Messaging = {"messaging service", ""};
    lib::zvbase::Set(s);
    auto sent = Post("emailtemplates/sendpreview",
                     R"({"Email":"a@x.example","Sender":"o@club.example","Subject":"S","Text":"T"})");
    lib::zvbase::Set(saved);
    EXPECT_NE(sent.body.find("messaging service not configured"), std::string::npos) << sent.body;
}

TEST_F(EmailRoutes, PasswordsEncryptedWithTheDeploymentsKey) {
    const auto a = Post("emailtemplates/encryptpw", "s3cret");
    const auto b = Post("emailtemplates/encryptpw", "s3cret");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_NE(a.body, b.body);  // a new nonce each time
    for (const auto* sealed : {&a.body, &b.body})
        EXPECT_EQ(lib::helpers::StringDecrypt(*sealed, kKey).value_or(""), "s3cret");

    ev.SetSetting("SMTP_Server", variant::RString("smtp.club.example"));
    ev.SetSetting("SMTP_User", variant::RString("office"));
    const auto check = [&](const std::string& server, const std::string& user, const std::string& pw) {
        return Post("emailtemplates/smtpconfigurationcheck",
                    R"({"Server":")" + server + R"(","Port":587,"User":")" + user + R"(","Password":")" + pw + R"("})");
    };
    const auto own = check("smtp.club.example", "office", a.body);
    EXPECT_EQ(own.status, 200) << own.body;
    EXPECT_EQ(own.body, R"({"Success":true,"Reason":"fine"})"
                        "\n");
    EXPECT_EQ(check("SMTP.Club.Example", "office", b.body).status, 200);
    // A stored password goes to no other account; a plain one may be tried anywhere.
    for (const auto& [server, user] : {std::pair{"evil.example", "office"}, std::pair{"smtp.club.example", "admin"}}) {
        const auto other = check(server, user, a.body);
        EXPECT_EQ(other.status, 400) << server;
    }
    EXPECT_EQ(check("other.example", "me", "").status, 200);
    const auto garbage = check("smtp.club.example", "office", "zz");
    EXPECT_EQ(garbage.status, 400);
    EXPECT_TRUE(garbage.body.starts_with(R"({"error":"error decrypting password: )")) << garbage.body;
    EXPECT_EQ(Asked(),
              (std::vector<std::string>{"check smtp.club.example:587 office s3cret",
                                        "check SMTP.Club.Example:587 office s3cret", "check other.example:587 me "}));

    // No key configured: nothing is encrypted or decrypted.
    api.smtpPasswordKey.clear();
    const auto noKey = Post("emailtemplates/encryptpw", "s3cret");
    EXPECT_EQ(noKey.status, 503);
    EXPECT_EQ(noKey.body, R"({"error":"SMTP password key not configured"})");
    EXPECT_EQ(check("smtp.club.example", "office", a.body).status, 503);
    EXPECT_EQ(check("other.example", "me", "").status, 200);
}

// E-mail jobs through a sender of its own, the messages built by a stand-in.
class JobTemplates final : public emailsender::Templates {
public:
    errors::Result<emailsender::EmailTemplate> Get(std::string_view name, std::string_view) override {
        if (name != "Welcome")
            return std::unexpected(
                errors::New("email template " + std::string(name) + " not found", errors::ErrNo{404}));
        return emailsender::EmailTemplate{.Name = "Welcome"};
    }
    errors::Result<std::vector<emailsender::Preview>> CreatePreviews(const emailsender::EmailTemplate&,
                                                                     std::string_view, std::int64_t, bool) override {
        std::vector<emailsender::Preview> out(3);
        for (std::size_t i = 0; i < out.size(); ++i) out[i].Email = "p" + std::to_string(i) + "@x.example";
        return out;
    }
    errors::Result<std::string> SendPreview(const emailsender::EmailTemplate&, const translator::Translation&,
                                            std::string_view auth, std::string_view,
                                            const emailsender::Preview& m) override {
        return "OK: " + m.Email + " " + std::string(auth);
    }
};

struct JobRoutes : ::testing::Test, docstest::Docs {
    JobRoutes() {
        data.Write("en.translation", "");
        translator::Options o;
        o.translationsDir = data.Path().string();
        tr = std::make_unique<translator::Translator>(o);
        sender = emailsender::NewEmailSender(
            *tr, nullptr, nullptr, "",
            {.templates = [t = std::make_shared<JobTemplates>()](tavro::event::EventConn&) { return t; }});
        api.emailSender = sender.get();
    }
    ~JobRoutes() override { sender->Close(); }
    // Waits until the job's status is the one wanted.
    bool WaitFor(const std::string& status) {
        for (int i = 0; i < 500; ++i) {
            if (Get("emailtemplates/jobs/get").body.find("\"Status\":\"" + status + "\"") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::unique_ptr<translator::Translator> tr;
    std::unique_ptr<emailsender::EmailSender> sender;
};

TEST_F(JobRoutes, StartFollowAndReadAJob) {
    EXPECT_EQ(Get("emailtemplates/jobs/get").body, "null\n");  // jobs in memory: none is null
    const auto bad = Post("emailtemplates/jobs/start?name=Welcome", "{not json");
    EXPECT_EQ(bad.status, 400);
    const auto start = Post("emailtemplates/jobs/start?name=Welcome&lang=en",
                            R"({"ChargeToken":{"access_token":"ct","token_type":"Bearer"}})");
    ASSERT_EQ(start.status, 200) << start.body;
    EXPECT_NE(start.body.find("\"Status\":\"creating messages\""), std::string::npos) << start.body;
    EXPECT_EQ(start.body.find("ct"), std::string::npos);  // the token is held, never shown
    const std::string id = start.body.substr(start.body.find("\"ID\":\"") + 6, 36);
    ASSERT_TRUE(WaitFor("done"));

    const auto results = Get("emailtemplates/jobs/results?from=1&id=" + id);
    ASSERT_EQ(results.status, 200) << results.body;
    EXPECT_EQ(results.body.find("p0@"), std::string::npos);
    EXPECT_NE(results.body.find("OK: p1@x.example Bearer ct"), std::string::npos) << results.body;
    EXPECT_NE(results.body.find("OK: p2@x.example"), std::string::npos);
    const auto message = Get("emailtemplates/jobs/message?msgIndex=2&id=" + id);
    EXPECT_NE(message.body.find("p2@x.example"), std::string::npos) << message.body;
    EXPECT_EQ(Get("emailtemplates/jobs/message?msgIndex=9&id=" + id).status, 404);

    for (const std::string op : {"pause", "resume", "stop", "results", "message"}) {
        const auto a = Get("emailtemplates/jobs/" + op);
        EXPECT_EQ(a.status, 400) << op;
        EXPECT_EQ(a.body, R"({"error":"no id given"})") << op;
    }
    EXPECT_EQ(Get("emailtemplates/jobs/stop?id=" + id).status, 200);
    EXPECT_EQ(Get("emailtemplates/jobs/stop?id=00000000-0000-0000-0000-000000000000").body,
              R"({"error":"job not found"})");
}

TEST_F(JobRoutes, AnotherEventsJobIsNotFound) {
    auto otherSessions =
        sessions::NewSessions("", 0, data.Path().string(), nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev2", ev.Client(), 0};
        });
    auto other = otherSessions->GetLocalSession()->GetEventConnFileName("/ev2.ses", false);
    ASSERT_TRUE(other);
    auto job = sender->CreateJob(**other, otherSessions->GetLocalSession(), "Welcome", "", std::nullopt, "en", 0);
    ASSERT_TRUE(job) << job.error().Text();
    for (const std::string op : {"pause", "resume", "stop"}) {
        EXPECT_EQ(Get("emailtemplates/jobs/" + op + "?id=" + job->ID).body, R"({"error":"job not found"})") << op;
    }
    for (const std::string op : {"results", "message"}) {
        EXPECT_EQ(Get("emailtemplates/jobs/" + op + "?id=" + job->ID).status, 404) << op;
    }
    EXPECT_EQ(Get("emailtemplates/jobs/get").body, "null\n");
}

}  // namespace
}  // namespace tavro::webserver::event
