#include "timing/pkg/events/event/exporters/exporter/types/template/template.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "eventmodel/record/record.h"
#include "lib/testsupport/logcapture.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter::types::template_ {
namespace {

namespace auth = ::lib::zvbase::auth;
namespace errors = ::lib::log::errors;
namespace genapi = ::lib::zvbase::genapi;
namespace servicestub = ::lib::zvbase::servicestub;
using timing::lib::zv12token::Token;

// The web server's event API and the authentication service, both on one stub.
class WebServer : public ::testing::Test {
protected:
    std::atomic<int> status{200};
    std::mutex answerMu;
    std::string answer = "{}";
    void setAnswer(std::string body) {
        std::lock_guard l(answerMu);
        answer = std::move(body);
    }
    std::atomic<bool> refuseRefresh{false};
    servicestub::Stub stub{[this](const servicestub::Recorded& r) -> servicestub::Answer {
        if (r.target.starts_with("/token/refresh")) {
            if (refuseRefresh) return {400, R"({"error":"invalid refresh token"})"};
            return {
                200,
                R"({"access_token":"at2","token_type":"Bearer","refresh_token":"rt2","expiry":"2999-01-01T00:00:00Z"})"};
        }
        std::lock_guard l(answerMu);
        return {status.load(), answer};
    }};
    servicestub::SettingsScope settings{
        [this](::lib::zvbase::Settings& s) { s.Auth = stub.AsService("authentication service"); }};
    std::shared_ptr<http::httpclient::Client> client = NewClient();

    std::shared_ptr<Token> token(std::string expiry = "2999-01-01T00:00:00Z") {
        return *timing::lib::zv12token::Parse(
            R"({"access_token":"at0","token_type":"Bearer","refresh_token":"rt0","expiry":")" + expiry + "\"}");
    }
    std::shared_ptr<API> sender(std::shared_ptr<genapi::API> admin, std::shared_ptr<Token> sms) {
        return New(stub.URL(), "ab12", std::move(admin), client, std::move(sms));
    }
};

TEST_F(WebServer, TheAddressCarriesNameFilterChargeTokenAndPw) {
    std::shared_ptr<genapi::API> admin = genapi::NewAPI({genapi::WithToken("Bearer admin-token")});
    struct Case {
        std::shared_ptr<genapi::API> admin;
        std::shared_ptr<Token> sms;
        const char* query;
        const char* authorization;
    };
    const Case cases[] = {
        {nullptr, nullptr, "name=Finish+mail&filter=%5BBib%5D%3D17&pw=0", ""},
        {nullptr, token(), "name=Finish+mail&filter=%5BBib%5D%3D17&chargetoken=Bearer+at0&pw=0", ""},
        {admin, token(), "name=Finish+mail&filter=%5BBib%5D%3D17&chargetoken=Bearer+at0", "Bearer admin-token"},
        {admin, nullptr, "name=Finish+mail&filter=%5BBib%5D%3D17", "Bearer admin-token"},
    };
    for (const Case& c : cases) {
        auto s = sender(c.admin, c.sms);
        EXPECT_EQ(s->MaxParallel(), 20);
        auto shown = s->Send(typestest::Message("", 17, "Finish mail"));
        ASSERT_TRUE(shown) << shown.error().Text();
        EXPECT_EQ(*shown, "sent for bib 17");
        const auto r = stub.Requests().back();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, std::string("/_ab12/api/emailtemplates/send?") + c.query);
        EXPECT_EQ(r.Header("Authorization"), c.authorization);
    }
}

TEST_F(WebServer, ResultTexts) {
    auto s = sender(nullptr, nullptr);
    const std::size_t before = stub.Requests().size();
    EXPECT_EQ(s->Send(typestest::Message("", 0, "x")), "no bib, not sent");
    EXPECT_EQ(stub.Requests().size(), before) << "nothing asked for bib 0";

    struct Case {
        int status;
        std::string body;
        bool final;
        const char* text;
    };
    const Case cases[] = {
        {404, R"({"error":"template not found"})", true, "status code 404: template not found"},
        {400, R"({"Error":""})", true, R"(status code 400: {"Error":""})"},
        {401, "no access", true, "status code 401: no access"},
        {503, R"({"ERROR":"busy"})", false, "status code 503: busy"},
    };
    for (const Case& c : cases) {
        status = c.status;
        setAnswer(c.body);
        auto sent = s->Send(typestest::Message("", 5, "x"));
        ASSERT_FALSE(sent) << c.status;
        EXPECT_EQ(IsFinal(sent.error()), c.final) << c.status;
        EXPECT_EQ(sent.error().Text(), c.text);
    }
}

TEST_F(WebServer, StoreTokenForSMSAndADroppedToken) {
    EXPECT_EQ(sender(nullptr, nullptr)->StoreTokenForSMS(), "");
    auto kept = sender(nullptr, token());
    EXPECT_EQ(kept->StoreTokenForSMS(),
              R"({"access_token":"at0","token_type":"Bearer","refresh_token":"rt0","expiry":"2999-01-01T00:00:00Z"})");

    ::lib::testsupport::CapturedLog log;
    refuseRefresh = true;
    auto expired = sender(nullptr, token("2000-01-01T00:00:00Z"));
    EXPECT_EQ(expired->StoreTokenForSMS(), "");
    EXPECT_TRUE(log.sink->Has("error in StoreTokenForSMS")) << log.sink->Text();
    EXPECT_FALSE(log.sink->Has("rt0")) << log.sink->Text();
    auto shown = expired->Send(typestest::Message("", 3, "SMS"));
    ASSERT_TRUE(shown) << shown.error().Text();
    EXPECT_EQ(stub.Requests().back().target, "/_ab12/api/emailtemplates/send?name=SMS&filter=%5BBib%5D%3D3&pw=0")
        << "the token is gone: no charge token";
}

TEST_F(WebServer, TokensStayOutOfErrors) {
    const std::string gone = [] {
        servicestub::Stub s;
        return s.URL();
    }();
    auto s = New(gone, "ab12", nullptr, client, token());
    auto sent = s->Send(typestest::Message("", 3, "SMS"));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Text().find("at0"), std::string::npos) << sent.error().Text();
    EXPECT_NE(sent.error().Text().find("chargetoken=REDACTED"), std::string::npos) << sent.error().Text();
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::template_
