#include "timing/pkg/events/event/exporters/exporter/types/tracking/tracking.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/testsupport/logcapture.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter::types::tracking {
namespace {

namespace errors = ::lib::log::errors;
namespace servicestub = ::lib::zvbase::servicestub;

const auto anyAddress = [](std::string_view) -> Result<std::string> { return std::string(); };

class DeviceServer : public ::testing::Test {
protected:
    std::atomic<int> status{200};
    servicestub::Stub stub{[this](const servicestub::Recorded&) {
        return servicestub::Answer{status.load(), "queued"};
    }};
    servicestub::SettingsScope settings{
        [this](::lib::zvbase::Settings& s) { s.DeviceServer = stub.AsService("device server"); }};
    std::shared_ptr<http::httpclient::Client> client =
        std::make_shared<http::httpclient::Client>(http::ClientOptions({}));
};

TEST_F(DeviceServer, SplitsTheLineAndEscapesThePartner) {
    EXPECT_EQ(ForwardDeviceServerURL(), stub.URL() + "/v1/passing");
    auto sender = New("club 7&x=1", client, anyAddress);
    ASSERT_TRUE(sender) << sender.error().Text();
    EXPECT_EQ((*sender)->MaxParallel(), 20);
    struct Case {
        std::string line, target, body;
    };
    const Case cases[] = {
        {R"(id=12&t=36000.5\rline two\rline three)", "/v1/passing?id=12&t=36000.5&target=club+7%26x%3D1",
         "line two\rline three"},
        {"id=13", "/v1/passing?id=13&target=club+7%26x%3D1", ""},
        {R"(id=14\r)", "/v1/passing?id=14&target=club+7%26x%3D1", ""},
    };
    for (const Case& c : cases) {
        auto shown = (*sender)->Send(typestest::Message(c.line));
        ASSERT_TRUE(shown) << shown.error().Text();
        EXPECT_EQ(*shown, c.line);
        const auto r = stub.Requests().back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.Header("Content-Type"), "text/plain");
    }
}

TEST_F(DeviceServer, OnlyTwoHundredCounts) {
    auto sender = New("p", client, anyAddress);
    ASSERT_TRUE(sender);
    for (int s : {202, 404, 503}) {
        status = s;
        auto sent = (*sender)->Send(typestest::Message("id=1"));
        ASSERT_FALSE(sent) << s;
        EXPECT_FALSE(IsFinal(sent.error())) << "sent again";
        EXPECT_EQ(sent.error().Text(), "forwarding returned with error status");
        const auto fields = errors::GetFields(sent.error());
        EXPECT_EQ(fields.at("response_status"), errors::Value(s));
        EXPECT_EQ(fields.at("url"), errors::Value(stub.URL() + "/v1/passing?id=1&target=p"));
        EXPECT_EQ(fields.at("body"), errors::Value("queued"));
    }
}

TEST_F(DeviceServer, ATransportErrorIsLoggedAndReturned) {
    ::lib::testsupport::CapturedLog log;
    const std::string gone = [] {
        servicestub::Stub s;
        return s.URL() + "/v1/passing";
    }();
    auto sender = New("p", client, anyAddress, gone);
    ASSERT_TRUE(sender);
    auto sent = (*sender)->Send(typestest::Message("id=1"));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(log.sink->Has("error forwarding trackping to " + gone + "?id=1&target=p")) << log.sink->Text();
}

TEST(New, NeedsADeviceServerThatPassesTheCheck) {
    servicestub::SettingsScope none{[](::lib::zvbase::Settings& s) { s.DeviceServer.Address.clear(); }};
    auto client = std::make_shared<http::httpclient::Client>(http::ClientOptions({}));
    auto unset = New("p", client, anyAddress);
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().Text(), "device server not configured");
    auto refused = New("p", client, http::CheckFor(http::urlcheck::Reach::kLAN), "http://127.0.0.1:9/v1/passing");
    ASSERT_FALSE(refused);
    EXPECT_EQ(errors::No(refused.error()), 400);
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::tracking
