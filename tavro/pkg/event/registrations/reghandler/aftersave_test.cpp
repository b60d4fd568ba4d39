#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "data/base/mainapi/mainapi.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/log/writers.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler::aftersavetest {
namespace {

namespace reg = eventmodel::registration;
namespace variant = eventmodel::variant;
namespace testserver = lib::helpers::testserver;
using eventmodel::emailtemplate::EmailTemplate;
using json = nlohmann::json;

reg::AfterSave action(std::string type, std::string value = "", std::string destination = "", std::string filter = "") {
    return {.Type = std::move(type),
            .Value = std::move(value),
            .Destination = std::move(destination),
            .Filter = std::move(filter)};
}

// One message send as the after-save task asked for it.
struct Sent {
    std::string filter;
    std::int64_t limit;
    std::string token, description;
    std::string conn{};  // the event of the pinned connection, "" without
};

// The features of one event and a handler whose message sending is recorded.
struct Saved {
    eventtest::Event ev;
    lib::testsupport::TempDir data{"aftersave"};
    std::shared_ptr<pictures::Command> pics = std::make_shared<pictures::Command>(
        ev.Client(), pictures::Options{.dataPath = data.Path().string(), .eventID = "17"});
    std::shared_ptr<certificates::Command> certs = std::make_shared<certificates::Command>(ev.Client(), pics);
    std::shared_ptr<invoices::Command> invoices = std::make_shared<invoices::Command>(ev.Client(), pics);
    std::shared_ptr<emailtemplates::Command> mail =
        std::make_shared<emailtemplates::Command>(ev.Client(), "17", pics, certs, invoices);
    std::shared_ptr<const Translation> tr = eventtest::NewTranslation(
        "en", {{"GEN_DIGITSEP", ","}, {"REGISTRATION_CONFIRMATION_NOMAIL", "No e-mail comes."}});

    std::mutex mu;
    std::condition_variable cv;
    std::vector<Sent> sent;
    std::function<errors::Error(const Sent&)> answer = [](const Sent&) { return errors::Error{}; };

    Saved() {
        for (const char* path : {"part/reassignbibs", "part/savevaluearray", "invoices/create"}) {
            ev.AnswerData(path, "", {.Code = 1, .Body = "true"});
        }
        eventmodel::certificate::Certificate c;
        c.Name = "Finisher";
        ev.SetSetting("Certificate_Finisher", variant::RString(eventmodel::record::ToJSON(c)));
        EmailTemplate t{.Name = "Welcome"};
        ev.SetSetting("EmailTemplate_Welcome", variant::RString(eventmodel::record::ToJSON(t)));
        t.Name = "Team";
        t.Type = eventmodel::emailtemplate::Type::kEmailPerReceiver;
        ev.SetSetting("EmailTemplate_Team", variant::RString(eventmodel::record::ToJSON(t)));
        // The event's own mail server: its e-mails can go out.
        ev.SetSetting("SMTP_Mode", variant::RString("own"));
        ev.SetSetting("SMTP_Server", variant::RString("127.0.0.1"));
        // The record a certificate is made of.
        ev.AnswerData("data/list", "[ID]=", {.Code = 1, .Body = "[[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]]"});
    }
    std::shared_ptr<Handler> handler(std::vector<reg::AfterSave> actions) {
        Registration f;
        f.Name = "Main";
        f.AfterSave = std::move(actions);
        auto h = NewHandler(std::make_shared<const Registration>(std::move(f)), ev.Client(), mail, certs, pics,
                            invoices, "17", nullptr, "");
        h->templateSender = [this](event::EventConn* conn, const EmailTemplate&, std::string_view filter,
                                   std::int64_t limit, const Translation&, std::string_view token,
                                   std::string_view description) {
            Sent s{std::string(filter), limit, std::string(token), std::string(description)};
            s.conn = conn ? conn->EventID() : "";
            auto err = answer(s);
            std::lock_guard lock(mu);
            sent.push_back(std::move(s));
            cv.notify_all();
            return err;
        };
        return h;
    }
    errors::Error run(std::vector<reg::AfterSave> actions, std::vector<std::int64_t> ids, bool change = false,
                      std::optional<eventmodel::invoice::PaymentTerms> terms = std::nullopt) {
        auto h = handler(std::move(actions));
        resp = Response{};
        resp.translation = tr.get();
        resp.translationOwner = tr;
        return internal::afterSaveActions(*h, resp, ids, change, terms, tr.get());
    }
    // The sends of the background tasks, once there are n of them.
    std::vector<Sent> waitSent(std::size_t n) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return sent.size() >= n; });
        return sent;
    }
    std::vector<eventtest::Request> requests(std::string_view path) const {
        std::vector<eventtest::Request> out;
        for (auto& r : ev.Log()) {
            if (r.Path == path) out.push_back(r);
        }
        return out;
    }
    // The reads of participant rows (certificates read their records one by one).
    std::vector<eventtest::Request> rowReads() const {
        auto out = requests("data/list");
        std::erase_if(out, [](const eventtest::Request& r) {
            const auto f = r.Query.find("filter");
            return f == r.Query.end() || !f->second.starts_with("inrange");
        });
        return out;
    }
    Response resp;
};

TEST(AfterSave, ParticipantRowsOnlyWhenAnActionNeedsFields) {
    Saved fx;
    ASSERT_FALSE(fx.run({action("CreateInvoice"), action("PrintCert", "Finisher")}, {31, 32}));
    EXPECT_TRUE(fx.rowReads().empty());
    EXPECT_EQ(fx.resp.Confirmation.ActionPrint.size(), 2u);

    fx.ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([[31,true,101],[32,false,102]])"});
    ASSERT_FALSE(fx.run({action("SaveValue", "Bib", "Custom1", "Adult")}, {31, 32}));
    const auto asked = fx.rowReads();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(json::parse(asked[0].Query.at("fields")), json({"ID", "Adult", "Bib"}));
    EXPECT_NE(asked[0].Query.at("filter").find("inrange([ID]; \"31;32\")"), std::string::npos)
        << asked[0].Query.at("filter");

    fx.ev.AnswerData("data/list", "", {.Code = -500, .Body = R"({"error":"down"})"});
    auto err = fx.run({action("SaveValue", "Bib", "Custom1")}, {31});
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with("error loading data in AfterSave actions")) << err.Text();
}

TEST(AfterSave, SaveValueWithHistoryOnlyForChanges) {
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change);
        Saved fx;
        fx.ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([[31,true,101],[32,false,102],[33,true,null]])"});
        ASSERT_FALSE(fx.run({action("SaveValue", "Bib", "Custom1", "Adult")}, {31, 32, 33}, change));
        const auto saved = fx.requests("part/savevaluearray");
        ASSERT_EQ(saved.size(), 1u);
        const auto items = json::parse(saved[0].Body);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0]["PID"], 31);
        EXPECT_EQ(items[0]["FieldName"], "Custom1");
        EXPECT_EQ(items[0]["Value"], 101);
        EXPECT_EQ(items[1]["PID"], 33);
        EXPECT_TRUE(items[1]["Value"].is_null());
        const auto noHistory = saved[0].Query.find("nohistory");
        EXPECT_EQ(noHistory != saved[0].Query.end() && noHistory->second == "1", !change);
    }
}

TEST(AfterSave, NewBibsOnlyForChanges) {
    Saved fx;
    fx.ev.SetSetting("BibProposal", variant::RInt(1));
    ASSERT_FALSE(fx.run({action("ReassignBibs")}, {31, 32}, false));
    EXPECT_EQ(fx.ev.Count("part/reassignbibs"), 0);
    ASSERT_FALSE(fx.run({action("ReassignBibs")}, {31, 32}, true));
    const auto asked = fx.requests("part/reassignbibs");
    ASSERT_EQ(asked.size(), 1u);
    std::string all = asked[0].Body;
    for (const auto& [k, v] : asked[0].Query) all += " " + k + "=" + v;
    EXPECT_NE(all.find("inrange([ID]; \"31,32\")"), std::string::npos) << all;
    EXPECT_NE(all.find("inbetween=1"), std::string::npos) << all;
}

TEST(AfterSave, InvoicesWithThePaymentTermsOfTheSave) {
    Saved fx;
    ASSERT_FALSE(fx.run({action("CreateInvoice")}, {31, 32}, false,
                        eventmodel::invoice::PaymentTerms{.Method = 16, .MandateID = "20250615120000000"}));
    const auto asked = fx.requests("invoices/create");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Query.at("filter"), "inrange([ID]; \"31,32\")");
    const auto settings = json::parse(asked[0].Body);
    EXPECT_EQ(settings["PaymentTerms"]["MandateID"], "20250615120000000");
    EXPECT_EQ(settings["PaymentTerms"]["Method"], 16);

    // Without participants nothing is asked.
    fx.ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([[31,false]])"});
    ASSERT_FALSE(fx.run({action("CreateInvoice", "", "", "Paid")}, {31}));
    EXPECT_EQ(fx.requests("invoices/create").size(), 1u);
}

TEST(AfterSave, CertificatesKeptAndPrintedInOrder) {
    Saved fx;
    auto printed = fx.run({action("PrintCert", "Finisher"), action("PrintCert", "Finisher")}, {31, 32, 33});
    ASSERT_FALSE(printed) << printed.Text();
    ASSERT_EQ(fx.resp.Confirmation.ActionPrint.size(), 6u);
    for (const auto& pdf : fx.resp.Confirmation.ActionPrint) {
        ASSERT_TRUE(pdf);
        EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 5), "%PDF-");
    }

    ASSERT_FALSE(fx.run({action("SaveCert", "Finisher", "CertLink")}, {31, 32}, true));
    const auto saved = fx.requests("part/savevaluearray");
    ASSERT_EQ(saved.size(), 1u);
    const auto items = json::parse(saved[0].Body);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(item["FieldName"], "CertLink");
        const std::string url = item["Value"];
        EXPECT_TRUE(url.starts_with("/upload/17/")) << url;
        auto name = fx.pics->UploadOrgFilename(url.substr(url.rfind('/') + 1));
        ASSERT_TRUE(name) << name.error().Text();
        EXPECT_EQ(*name, "Finisher.pdf");
    }
    EXPECT_EQ(saved[0].Query.count("nohistory") && saved[0].Query.at("nohistory") == "1", false);

    auto missing = fx.run({action("PrintCert", "Nowhere")}, {31});
    EXPECT_TRUE(missing);
}

TEST(AfterSave, MessagesPerParticipantAndPerGroupInTheBackground) {
    Saved fx;
    ASSERT_FALSE(fx.run({action("SendTemplate", "Welcome"), action("SendTemplate", "Team")}, {31, 32, 33}));
    auto sent = fx.waitSent(4);
    ASSERT_EQ(sent.size(), 4u);
    std::ranges::sort(sent, {}, &Sent::filter);  // the two tasks run side by side
    EXPECT_EQ(sent[0].filter, "[ID]=31");
    EXPECT_EQ(sent[0].limit, 1);
    EXPECT_EQ(sent[0].description, "AfterSave actions of registration \"Main\", ID 31");
    EXPECT_EQ(sent[2].filter, "[ID]=33");
    EXPECT_EQ(sent[3].filter, "inrange([ID]; \"31;32;33\")");
    EXPECT_EQ(sent[3].limit, 0);
    EXPECT_EQ(sent[3].description, "AfterSave actions of registration \"Main\", ID 31");
    EXPECT_EQ(sent[3].token, "");  // no user session: no charge token

    auto missing = fx.run({action("SendTemplate", "Nobody")}, {31});
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing.Text().starts_with("error getting email template in AfterSave actions")) << missing.Text();
}

TEST(AfterSave, WithoutAMailServiceNoEmailIsTriedAndTheConfirmationSaysSo) {
    Saved fx;
    fx.ev.SetSetting("SMTP_Server", variant::RString(""));
    lib::testsupport::CapturedLog log(lib::log::Level::Info);
    ASSERT_FALSE(fx.run({action("SendTemplate", "Welcome")}, {31}));
    EXPECT_EQ(fx.resp.Confirmation.Errors, std::vector<std::string>{"No e-mail comes."});
    EXPECT_EQ(log.sink->Count("no mail service is set up"), 1u) << log.sink->Text();
    EXPECT_FALSE(log.sink->Has("error sending email")) << log.sink->Text();
    // No task was started: nothing is ever sent.
    std::lock_guard lock(fx.mu);
    EXPECT_TRUE(fx.sent.empty());
}

// Records of the log, shared with the sending tasks.
class Capture final : public lib::log::ByteSink {
public:
    errors::Result<void> Write(std::string_view data) override {
        std::lock_guard lock(mu_);
        lines_.emplace_back(data);
        return {};
    }
    std::vector<json> Records() const {
        std::lock_guard lock(mu_);
        std::vector<json> out;
        for (const auto& l : lines_) out.push_back(json::parse(l));
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

TEST(AfterSave, FailedMessagesAreLoggedAndReported) {
    Saved fx;
    std::mutex mu;
    std::vector<std::string> reports;
    testserver::LoopbackHTTPServer main([&](const testserver::Request& r) {
        std::lock_guard lock(mu);
        reports.push_back(r.body);
        return testserver::Response(200, "application/json", "{}");
    });
    lib::testsupport::LogWriters keep;
    auto cap = std::make_shared<Capture>();
    lib::log::SetDefaultWriter({lib::log::Level::Debug, lib::log::FormatJSON, lib::log::WithOutput(cap)});
    fx.answer = [](const Sent& s) -> errors::Error {
        if (s.filter == "[ID]=31") return errors::New("template not found", errors::ErrNo{404});
        if (s.filter == "[ID]=32") return errors::New("mail server gone");
        return {};
    };
    auto h = fx.handler({action("SendTemplate", "Welcome")});
    h->crmSystemAPIKey = "crm";
    h->mainService = [&](std::string key) {
        return data::base::mainapi::NewAPI(
            {data::base::genapi::WithServer(main.URL("")), data::base::genapi::WithToken(key)});
    };
    Response resp;
    resp.translationOwner = fx.tr;
    ASSERT_FALSE(internal::afterSaveActions(*h, resp, {31, 32, 33}, false, std::nullopt, fx.tr.get()));
    EXPECT_EQ(fx.waitSent(3).size(), 3u);  // a failure does not stop the next participant
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(mu);
            if (reports.size() >= 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::map<std::string, std::string> levels;  // error text to level
    for (const auto& r : cap->Records()) {
        if (r.value("msg", "").find("error sending email asynchronously in AfterSave actions") == std::string::npos)
            continue;
        levels[r.value("error", "")] = r.value("log_level", "");
    }
    EXPECT_EQ(levels["template not found"], "info") << json(levels).dump();
    EXPECT_EQ(levels["mail server gone"], "warn") << json(levels).dump();
    std::lock_guard lock(mu);
    ASSERT_EQ(reports.size(), 2u);
    std::ranges::sort(reports);
    EXPECT_NE(reports[0].find("ID 31"), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("ID 32"), std::string::npos) << reports[1];
    EXPECT_TRUE(resp.Confirmation.Errors.empty());
}

TEST(AfterSave, MessagesRunOnThePinnedConnectionOfTheSession) {
    Saved fx;
    auto pool = std::make_shared<sessions::ConnectionPool>(
        [&](const std::string&, bool) -> errors::Result<sessions::OpenedFile> {
            return sessions::OpenedFile{.eventID = "17", .client = fx.ev.Client()};
        });
    auto local = std::make_shared<sessions::Session>(sessions::Row{.SessID = "0"}, pool);
    ASSERT_TRUE(local->GetEventConnFileName("/data/17.ses", false));
    auto h = fx.handler({action("SendTemplate", "Welcome")});
    h->session = local;
    Response resp;
    resp.translationOwner = fx.tr;
    ASSERT_FALSE(internal::afterSaveActions(*h, resp, {31}, false, std::nullopt, fx.tr.get()));
    const auto sent = fx.waitSent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].conn, "17");
    EXPECT_EQ(sent[0].token, "");  // the local session has no charge token

    // The sending of the event's templates itself answers "not implemented": logged, not thrown.
    lib::testsupport::LogWriters keep;
    auto cap = std::make_shared<Capture>();
    lib::log::SetDefaultWriter({lib::log::Level::Debug, lib::log::FormatJSON, lib::log::WithOutput(cap)});
    h->templateSender = nullptr;
    ASSERT_FALSE(internal::afterSaveActions(*h, resp, {31}, false, std::nullopt, fx.tr.get()));
    bool logged = false;
    for (int i = 0; i < 500 && !logged; ++i) {
        for (const auto& r : cap->Records()) {
            logged = logged || r.value("msg", "") == "error sending email asynchronously in AfterSave actions";
        }
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(logged);
}

TEST(AfterSave, UnknownTypeFoundAfterTheInvoices) {
    Saved fx;
    auto err = fx.run({action("Bogus"), action("CreateInvoice"), action("PrintCert", "Finisher")}, {31});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "unknown AfterSave type \"Bogus\"");
    EXPECT_EQ(fx.ev.Count("invoices/create"), 1);
    EXPECT_TRUE(fx.resp.Confirmation.ActionPrint.empty());  // after the unknown one: not run
}

TEST(AfterSave, AFailureAfterSavingKeepsTheRegistration) {
    Saved fx;
    fx.ev.AnswerData("registration/request2", "", {.Code = 1, .Body = R"({"Records":[{"Expressions":{"ID":31}}]})"});
    fx.ev.AnswerData("invoices/create", "", {.Code = -422, .Body = R"({"error":"event has no currency"})"});
    auto h = fx.handler({action("CreateInvoice")});
    Response resp;
    resp.RegID = "abc123def456";
    resp.Steps = {Step{.ID = "1"}};
    auto err = internal::save(*h, resp, {VariantMap{{"Lastname", variant::RString("Muster")}}}, fx.tr.get(), false);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(resp.Confirmation.IDs, (std::vector<std::int64_t>{31}));
    ASSERT_EQ(resp.Confirmation.Errors.size(), 1u);
    EXPECT_TRUE(resp.Confirmation.Errors[0].starts_with("error creating invoice in AfterSave actions"))
        << resp.Confirmation.Errors[0];
}

}  // namespace
}  // namespace tavro::event::registrations::reghandler::aftersavetest
