#include "lib/zvweb/accesskey/accesskey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvweb::accesskey {
namespace {

using httpserver::Recorder;
using httpserver::TestRequest;

// One request through Admit and HasSession, as the web server's front asks them; returns the cookie
// it got ("" when none) and what Admit said.
struct Asked {
    Admission admission;
    bool session;
    std::string setCookie;
};
Asked ask(AccessKey& key, std::string target, std::string cookie = {}) {
    TestRequest r("GET", std::move(target));
    if (!cookie.empty()) r->header.Set("Cookie", cookie);
    Recorder w;
    request::Request req(w, r.Get());
    const bool session = key.HasSession(req);
    const Admission a = key.Admit(req);
    const auto set = w.Headers().Values("Set-Cookie");
    return {a, session, set.empty() ? "" : std::string(set.front())};
}

// "zv_organiser=<value>" of a Set-Cookie line.
std::string cookiePair(std::string_view setCookie) { return std::string(setCookie.substr(0, setCookie.find(';'))); }

TEST(AccessKey, MadeOnceKeptPrivateAndReadBackAtTheNextStart) {
    lib::testsupport::TempDir dir("accesskey");
    const std::string path = dir.File(kFileName);
    auto first = Open(path);
    ASSERT_TRUE(first) << first.error().Text();
    const std::string key = (*first)->Key();
    EXPECT_EQ(key.size(), kKeyLength);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto again = Open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->Key(), key);
    lib::testsupport::TempDir other("accesskey");
    auto elsewhere = Open(other.File(kFileName));
    ASSERT_TRUE(elsewhere);
    EXPECT_NE((*elsewhere)->Key(), key);  // random, not derived from anything

    auto renewed = Open(path, true);
    ASSERT_TRUE(renewed);
    EXPECT_NE((*renewed)->Key(), key);
    EXPECT_EQ((*Open(path))->Key(), (*renewed)->Key());
}

TEST(AccessKey, AFileWithoutAValidKeyIsAnErrorAndStaysAsItWas) {
    lib::testsupport::TempDir dir("accesskey");
    for (const std::string bad : {"", "short\n", "abcdefghijklmnopqrstuvwxy!\n", "abcdefghijklmnopqrstuvwxyz0\n"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(dir.Write(kFileName, bad));
        EXPECT_FALSE(Open(dir.File(kFileName)));
        EXPECT_EQ(dir.Read(kFileName), bad);
    }
    EXPECT_FALSE(Open(dir.File("missing/") + std::string(kFileName)));  // no folder: nothing to keep it in
}

TEST(AccessKey, TheLinkGivesASessionCookieThatEndsWithANewKey) {
    lib::testsupport::TempDir dir("accesskey");
    auto k = Open(dir.File(kFileName));
    ASSERT_TRUE(k);
    AccessKey& key = **k;

    const Asked none = ask(key, "/");
    EXPECT_EQ(none.admission, Admission::kNoKey);
    EXPECT_FALSE(none.session);
    EXPECT_EQ(none.setCookie, "");

    const Asked admitted = ask(key, "/?key=" + key.Key());
    ASSERT_EQ(admitted.admission, Admission::kAdmitted);
    EXPECT_NE(admitted.setCookie.find("HttpOnly"), std::string::npos) << admitted.setCookie;
    EXPECT_NE(admitted.setCookie.find("SameSite=Strict"), std::string::npos) << admitted.setCookie;
    EXPECT_NE(admitted.setCookie.find("Path=/"), std::string::npos) << admitted.setCookie;
    const std::string cookie = cookiePair(admitted.setCookie);
    EXPECT_EQ(cookie.find(key.Key()), std::string::npos);  // the cookie is not the key

    EXPECT_TRUE(ask(key, "/api/x", cookie).session);
    EXPECT_FALSE(ask(key, "/api/x", std::string(kCookie) + "=" + key.Key()).session);
    EXPECT_FALSE(ask(key, "/api/x", cookie + "0").session);

    const std::string old = key.Key();
    ASSERT_TRUE(key.Renew());
    EXPECT_FALSE(ask(key, "/api/x", cookie).session);
    EXPECT_EQ(ask(key, "/?key=" + old).admission, Admission::kWrong);
    EXPECT_EQ(ask(key, "/?key=" + key.Key()).admission, Admission::kAdmitted);
}

TEST(AccessKey, KeyAttemptsAreLimitedPerAddress) {
    lib::testsupport::TempDir dir("accesskey");
    auto k = Open(dir.File(kFileName), false, {.attempts = 2, .window = std::chrono::seconds(3600)});
    ASSERT_TRUE(k);
    AccessKey& key = **k;
    EXPECT_EQ(ask(key, "/").admission, Admission::kNoKey);  // no key, no attempt
    EXPECT_EQ(ask(key, "/?key=").admission, Admission::kWrong);
    EXPECT_EQ(ask(key, "/?key=" + key.Key().substr(1)).admission, Admission::kWrong);
    // Used up: even the right key is not looked at, so guessing gains nothing.
    TestRequest r("GET", "/?key=" + key.Key());
    Recorder w;
    request::Request req(w, r.Get());
    EXPECT_EQ(key.Admit(req), Admission::kLimited);
    EXPECT_TRUE(w.Headers().Values("Set-Cookie").empty());
    EXPECT_NE(w.Headers().Get("Retry-After"), "");
    // Another address has its own attempts.
    TestRequest other("GET", "/?key=" + key.Key());
    other->remoteAddr = "192.0.2.77:4000";
    Recorder w2;
    request::Request req2(w2, other.Get());
    EXPECT_EQ(key.Admit(req2), Admission::kAdmitted);
}

TEST(AccessKey, LinkNamesTheAddressAndPort) {
    lib::testsupport::TempDir dir("accesskey");
    auto k = Open(dir.File(kFileName));
    ASSERT_TRUE(k);
    const std::string key = (*k)->Key();
    EXPECT_EQ((*k)->Link("192.168.1.20", 4880), "http://192.168.1.20:4880/?key=" + key);
    EXPECT_EQ((*k)->Link("timing.local", 80), "http://timing.local/?key=" + key);
    EXPECT_EQ((*k)->Link("fd00::5", 4880), "http://[fd00::5]:4880/?key=" + key);
}

// Browsers ask while the window makes a new key: each answer is for the old key or the new one.
TEST(AccessKey, SessionsCheckedWhileANewKeyIsMade) {
    lib::testsupport::TempDir dir("accesskey");
    auto k = Open(dir.File(kFileName), false, {.attempts = 1'000'000, .window = std::chrono::seconds(60)});
    ASSERT_TRUE(k);
    AccessKey& key = **k;
    const std::string cookie = cookiePair(ask(key, "/?key=" + key.Key()).setCookie);
    std::atomic<int> admitted{0};
    {
        lib::testsupport::Threads threads;
        for (int t = 0; t < 4; ++t) {
            threads.Start([&] {
                for (int i = 0; i < 200; ++i) {
                    (void)ask(key, "/x", cookie).session;
                    admitted += ask(key, "/?key=" + key.Key()).admission == Admission::kAdmitted;
                }
            });
        }
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(key.Renew());
        threads.Join();
    }
    EXPECT_GT(admitted.load(), 0);
    EXPECT_FALSE(ask(key, "/x", cookie).session);
}

}  // namespace
}  // namespace lib::zvweb::accesskey
