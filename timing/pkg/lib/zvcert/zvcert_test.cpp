#include "timing/pkg/lib/zvcert/zvcert.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "lib/helpers/hash.h"
#include "lib/helpers/resources/resources.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "timing/pkg/lib/encryption/encryptiontest.h"

namespace timing::lib::zvcert {
namespace {

namespace httpserver = ::lib::zvweb::httpserver;
namespace jobserver = ::lib::qelbase::qelconn::jobserver;
namespace resources = ::lib::helpers::resources;

constexpr std::string_view kAESKey = "0123456789abcdefghijklmnopqrstuv";

// The certificate service: serves the chain at "/fullchain.pem" over HTTPS on 127.0.0.1, or the
// status when one is set.
class ChainService {
public:
    ChainService(const jobserver::TLSIdentity& id, std::string chain)
        : chain_(std::move(chain)),
          srv_({.address = "127.0.0.1", .port = 0, .tls = httpserver::TLS{id.CertPEM, id.KeyPEM}},
               [this](httpserver::ResponseWriter& w, httpserver::Request& r) {
                   ++requests;
                   if (status != 200 || r.path != "/fullchain.pem") {
                       w.WriteHeader(status != 200 ? status.load() : 404);
                       return;
                   }
                   (void)w.Write(chain_);
               }) {
        if (!srv_.Listen()) throw std::runtime_error("service cannot listen");
        run_ = std::jthread([this] { (void)srv_.Run(); });
    }
    ~ChainService() { srv_.Close(); }
    std::string URL() const { return "https://127.0.0.1:" + std::to_string(srv_.Port()) + "/fullchain.pem"; }
    std::atomic<int> status{200};
    std::atomic<int> requests{0};

private:
    std::string chain_;
    httpserver::Server srv_;
    std::jthread run_;
};

class GetCertTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", home_.Path().c_str(), 1);
        ASSERT_TRUE(resources::Init(home_.Path().string(), "TAVRO"));
        ASSERT_TRUE(home_.Write("ca.pem", ca_.CAPEM));
        setKey(ca_.Server.KeyPEM, std::string(kAESKey));
        options_.caFile = home_.File("ca.pem");
    }
    // Installs the key as the installation supplies it: encrypted, base64.
    static void setKey(const std::string& pem, std::string aesKey) {
        ::lib::zvbase::Settings s = ::lib::zvbase::Current();
        s.TimingCertKey =
            ::lib::helpers::EncodeBase64(encryption::encryptiontest::Encrypt(kAESKey, "fedcba9876543210", pem));
        s.TimingCertAESKey = std::move(aesKey);
        ::lib::zvbase::Set(s);
    }
    std::string cached() { return resources::Read("fullchain.pem").value_or(""); }

    ::lib::testsupport::TempDir home_{"zvcert"};
    jobserver::TestCA ca_ = jobserver::MakeTestCA({"IP:127.0.0.1"});
    Options options_;
};

TEST_F(GetCertTest, DownloadPairedWithTheDecryptedKeyAndKept) {
    ChainService service(ca_.Server, ca_.Server.CertPEM);
    auto cert = GetCert(service.URL(), options_);
    ASSERT_TRUE(cert) << cert.error().Text();
    EXPECT_EQ(cert->chainPEM, ca_.Server.CertPEM);
    EXPECT_EQ(cert->keyPEM, ca_.Server.KeyPEM);
    EXPECT_EQ(cached(), ca_.Server.CertPEM);
    struct stat st {};
    ASSERT_EQ(::stat((resources::DynamicDir() + "/fullchain.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(GetCertTest, FailedDownloadsUseTheCache) {
    ASSERT_TRUE(resources::Write("fullchain.pem", ca_.Server.CertPEM, 0644));
    ChainService service(ca_.Server, "not the chain");
    struct Case {
        std::string name;
        int status;
        Options options;
    };
    const Case cases[] = {
        {"404 leaves the cache as it was", 404, options_},
        {"a server the CA does not vouch for", 200, Options{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.status = c.status;
        auto cert = GetCert(service.URL(), c.options);
        ASSERT_TRUE(cert) << cert.error().Text();
        EXPECT_EQ(cert->chainPEM, ca_.Server.CertPEM);
        EXPECT_EQ(cached(), ca_.Server.CertPEM);
    }
    service.status = 404;
    auto code = downloadCert(service.URL(), options_);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().Text(), "Unexpected response code 404");
}

TEST_F(GetCertTest, OfflineWithAndWithoutCache) {
    std::string url;
    {
        ChainService service(ca_.Server, ca_.Server.CertPEM);
        url = service.URL();
    }
    auto gone = downloadCert(url, options_);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().Text().starts_with("error downloading certificate: ")) << gone.error().Text();
    auto none = GetCert(url, options_);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().Text().starts_with("error reading certificate file: ")) << none.error().Text();

    ASSERT_TRUE(resources::Write("fullchain.pem", ca_.Server.CertPEM, 0644));
    auto cert = GetCert(url, options_);
    ASSERT_TRUE(cert) << cert.error().Text();
    EXPECT_EQ(cert->chainPEM, ca_.Server.CertPEM);
}

TEST_F(GetCertTest, AChainThatDoesNotPairNeverReplacesTheCache) {
    ASSERT_TRUE(resources::Write("fullchain.pem", ca_.Server.CertPEM, 0644));
    const auto other = jobserver::MakeTestCA({"IP:127.0.0.1"});
    std::string url;
    {
        ChainService service(ca_.Server, other.Server.CertPEM);
        url = service.URL();
        auto mismatch = GetCert(url, options_);
        ASSERT_FALSE(mismatch);
        EXPECT_TRUE(mismatch.error().Text().starts_with("error reading certificate: ")) << mismatch.error().Text();
        EXPECT_EQ(cached(), ca_.Server.CertPEM);
    }
    EXPECT_TRUE(GetCert(url, options_)) << "the next start without network still has the good chain";
}

TEST_F(GetCertTest, KeyErrorsNameTheirStep) {
    ChainService service(ca_.Server, ca_.Server.CertPEM);
    struct Case {
        std::string name, key, aesKey, want;
    };
    const Case cases[] = {
        {"not base64", "%%%", std::string(kAESKey), "error decrypting key: "},
        {"shorter than the IV", ::lib::helpers::EncodeBase64("short"), std::string(kAESKey),
         "error decrypting key: ciphertext too short"},
        {"no AES key", "", "12345", "error decrypting key: "},
        {"the wrong AES key", "", std::string(32, 'x'), "error reading certificate: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setKey(ca_.Server.KeyPEM, c.aesKey);
        if (!c.key.empty()) {
            auto s = ::lib::zvbase::Current();
            s.TimingCertKey = c.key;
            ::lib::zvbase::Set(s);
        }
        auto cert = GetCert(service.URL(), options_);
        ASSERT_FALSE(cert);
        EXPECT_TRUE(cert.error().Text().starts_with(c.want)) << cert.error().Text();
        EXPECT_EQ(cached(), "") << "nothing kept without a pair";
    }
}

TEST(Pair, RefusesWhatIsNoPair) {
    const auto ca = jobserver::MakeTestCA({"IP:127.0.0.1"});
    const auto other = jobserver::MakeTestCA({"IP:127.0.0.1"});
    EXPECT_TRUE(Pair(ca.Server.CertPEM, ca.Server.KeyPEM));
    for (const auto& [chain, key] :
         std::vector<std::pair<std::string, std::string>>{{ca.Server.CertPEM, other.Server.KeyPEM},
                                                          {"not a certificate", ca.Server.KeyPEM},
                                                          {ca.Server.CertPEM, ""}}) {
        auto r = Pair(chain, key);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Text().starts_with("error reading certificate: ")) << r.error().Text();
    }
}

}  // namespace
}  // namespace timing::lib::zvcert
