#include "timing/pkg/lib/zvcert/zvcert.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "lib/helpers/resources/resources.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/httpserver/httpserver.h"

namespace timing::lib::zvcert {
namespace {

namespace httpserver = ::lib::zvweb::httpserver;
namespace jobserver = ::lib::qelbase::qelconn::jobserver;

// Serves the chain at "/fullchain.pem" on 127.0.0.1, or the status when it is set.
class ChainStub {
public:
    explicit ChainStub(std::string chain)
        : chain_(std::move(chain)), srv_({.address = "127.0.0.1", .port = 0}, [this](httpserver::ResponseWriter& w, httpserver::Request& r) {
              if (status_ != 200 || r.path != "/fullchain.pem") {
                  w.WriteHeader(status_ != 200 ? status_.load() : 404);
                  return;
              }
              (void)w.Write(chain_);
          }) {
        if (!srv_.Listen()) throw std::runtime_error("stub cannot listen");
        run_ = std::jthread([this] { (void)srv_.Run(); });
    }
    ~ChainStub() { srv_.Close(); }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(srv_.Port()) + "/fullchain.pem"; }
    std::atomic<int> status_{200};

private:
    std::string chain_;
    httpserver::Server srv_;
    std::jthread run_;
};

class GetCertTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", home_.Path().c_str(), 1);
        ASSERT_TRUE(::lib::helpers::resources::Init(home_.Path().string(), "TAVRO"));
        ::lib::zvbase::Settings s = ::lib::zvbase::Current();
        s.TimingCertKey = ca_.Server.KeyPEM;
        ::lib::zvbase::Set(s);
    }
    ::lib::testsupport::TempDir home_{"zvcert"};
    jobserver::TestCA ca_ = jobserver::MakeTestCA({"IP:127.0.0.1"});
};

TEST_F(GetCertTest, DownloadKeptAndUsedWhenTheNetworkFails) {
    std::string url;
    {
        ChainStub stub(ca_.Server.CertPEM);
        url = stub.URL();
        auto cert = GetCert(url);
        ASSERT_TRUE(cert) << cert.error().Text();
        EXPECT_EQ(cert->chainPEM, ca_.Server.CertPEM);
        EXPECT_EQ(cert->keyPEM, ca_.Server.KeyPEM);
        auto saved = ::lib::helpers::resources::Read("fullchain.pem");
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, ca_.Server.CertPEM);

        stub.status_ = 503;
        auto code = downloadCert(url);
        ASSERT_FALSE(code);
        EXPECT_EQ(code.error().Text(), "Unexpected response code 503");
        auto cached = GetCert(url);
        ASSERT_TRUE(cached) << cached.error().Text();
        EXPECT_EQ(cached->chainPEM, ca_.Server.CertPEM);
    }
    auto gone = downloadCert(url);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().Text().starts_with("error downloading certificate: ")) << gone.error().Text();
    EXPECT_TRUE(GetCert(url)) << "the saved copy serves without network";
}

TEST_F(GetCertTest, Failures) {
    ChainStub stub(ca_.Server.CertPEM);
    stub.status_ = 404;
    auto none = GetCert(stub.URL());
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().Text().starts_with("error reading certificate file: ")) << none.error().Text();

    const auto other = jobserver::MakeTestCA({"IP:127.0.0.1"});
    auto mismatch = Pair(ca_.Server.CertPEM, other.Server.KeyPEM);
    ASSERT_FALSE(mismatch);
    EXPECT_TRUE(mismatch.error().Text().starts_with("error reading certificate: ")) << mismatch.error().Text();
    EXPECT_FALSE(Pair("not a certificate", ca_.Server.KeyPEM));
    EXPECT_FALSE(Pair(ca_.Server.CertPEM, ""));
}

}  // namespace
}  // namespace timing::lib::zvcert
