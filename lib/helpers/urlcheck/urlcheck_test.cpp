#include "lib/helpers/urlcheck/urlcheck.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/un.h>

#include "lib/helpers/testserver/testserver.h"
#include "lib/helpers/urlcheck/fetch.h"
#include "lib/helpers/urlcheck/internal/urlcheck_internal.h"

namespace lib::helpers::urlcheck {
namespace {

namespace errors = lib::log::errors;

// Name server of the tests: no query leaves the process.
Result<std::vector<std::string>> fakeResolve(const std::string& host) {
    static const std::map<std::string, std::vector<std::string>> kZone = {
        {"example.com", {"93.184.216.34", "2606:2800:220:1:248:1893:25c8:1946"}},
        {"www.example.org", {"93.184.215.14"}},
        {"rebind.example.com", {"127.0.0.1"}},
        {"mixed.example.com", {"93.184.216.34", "10.0.0.7"}},
        {"mapped.example.com", {"::ffff:192.168.1.1"}},
        {"v6only.example.com", {"fd00::1"}},
        {"nothing.example.com", {}},
        {"board.local", {"192.168.1.50"}},
        {"board", {"10.0.0.9"}},
        {"evil.lan", {"127.0.0.1"}},
        {"linklocal.example.com", {"169.254.1.1"}},
        {"localhost", {"127.0.0.1", "::1"}},
    };
    const auto it = kZone.find(host);
    if (it == kZone.end()) return std::unexpected(errors::Foreign("Name or service not known"));
    return it->second;
}

Result<std::string> check(std::string_view url) { return internal::checkURLWith(url, fakeResolve); }

TEST(CheckURL, RefusedAddresses) {
    struct Case {
        const char* url;
        const char* message;
    };
    const Case cases[] = {
        {"ftp://example.com/file", "URL must start with http:// or https://"},
        {"example.com/index.html", "URL must start with http:// or https://"},
        {"file:///etc/passwd", "URL must start with http:// or https://"},
        {"gopher://example.com", "URL must start with http:// or https://"},
        {"http://exa mple.com/", "invalid URL: Bad hostname"},
        {"http://example.com:99999/", "invalid URL: Port number was not a decimal number between 0 and 65535"},
        {"http://user:pass@example.com/", "credentials in URL are not allowed"},
        {"http://user@example.com/", "credentials in URL are not allowed"},
        {"http://example.com@127.0.0.1/", "credentials in URL are not allowed"},
        {"http://", "missing host"},
        {"http:///etc/passwd", "missing host"},
        {"https://:443/", "missing host"},
        {"http://./", "missing host"},
        {"http://[fe80::1%25eth0]/", "IPv6 zone ID not allowed"},
        {"http://ex%41mple.com/", "IPv6 zone ID not allowed"},
        {"http://127.0.0.1/", "IP address is not public"},
        {"http://127.0.0.1:8080/x", "IP address is not public"},
        {"http://[::1]/", "IP address is not public"},
        {"http://[::ffff:10.0.0.1]/", "IP address is not public"},
        {"http://169.254.1.1/", "IP address is not public"},
        {"http://169.254.169.254/latest/meta-data/", "IP address is not public"},
        {"http://100.64.1.1/", "IP address is not public"},
        {"http://192.0.2.10/", "IP address is not public"},
        {"http://10.1.2.3/", "IP address is not public"},
        {"http://172.16.0.1/", "IP address is not public"},
        {"http://192.168.1.1/", "IP address is not public"},
        {"http://0.0.0.0/", "IP address is not public"},
        {"http://[fd12::1]/", "IP address is not public"},
        {"http://[2002:7f00:1::]/", "IP address is not public"},
        {"http://2130706433/", "invalid IP notation"},
        {"http://127.1/", "invalid IP notation"},
        {"http://0x7f000001/", "invalid IP notation"},
        {"http://010.0.0.1/", "invalid IP notation"},
        {"http://localhost/", "localhost not allowed"},
        {"http://localhost:3000/", "localhost not allowed"},
        {"http://LOCALHOST./", "localhost not allowed"},
        {"http://printer.local/", "internal hostname not allowed"},
        {"http://nas.home.arpa/", "internal hostname not allowed"},
        {"http://app.localhost/", "internal hostname not allowed"},
        {"http://db.internal/", "internal hostname not allowed"},
        {"http://server.zv/", "internal hostname not allowed"},
        {"http://intranet/", "hostname without domain not allowed"},
        {"http://rebind.example.com/", "host resolves to an address that is not public"},
        {"http://mixed.example.com/", "host resolves to an address that is not public"},
        {"http://mapped.example.com/", "host resolves to an address that is not public"},
        {"http://v6only.example.com/", "host resolves to an address that is not public"},
        {"http://nothing.example.com/", "could not resolve host"},
        {"http://unknown.example.com/", "could not resolve host: Name or service not known"},
    };
    for (const Case& c : cases) {
        auto host = check(c.url);
        ASSERT_FALSE(host) << c.url << " accepted as " << *host;
        EXPECT_EQ(host.error().Text(), c.message) << c.url;
    }
}

TEST(CheckURL, AcceptedHosts) {
    struct Case {
        const char* url;
        const char* host;
    };
    const Case cases[] = {
        {"  HTTPS://Example.COM.:8443/path?q=1  ", "example.com"},
        {"http://www.example.org", "www.example.org"},
        {"http://93.184.216.34/", "93.184.216.34"},
        {"https://[2606:2800:220:1:248:1893:25c8:1946]/", "2606:2800:220:1:248:1893:25c8:1946"},
    };
    for (const Case& c : cases) {
        auto host = check(c.url);
        ASSERT_TRUE(host) << c.url << ": " << host.error().Text();
        EXPECT_EQ(*host, c.host);
    }
}

TEST(CheckURL, ParserErrorStaysTheCause) {
    auto host = check("http://exa mple.com/");
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().Unwrap().Text(), "Bad hostname");
}

TEST(CheckURL, NameResolvingToLoopbackIsRefused) {
    // "localhost" is answered from the hosts file, so this asks the real resolver without a network.
    auto resolved = internal::CheckResolvedHost("localhost", internal::SystemResolve);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().Text(), "host resolves to an address that is not public");
    EXPECT_FALSE(IsExternalURL("http://localhost/"));
    EXPECT_FALSE(IsExternalURL("http://127.0.0.1/"));
}

TEST(IsPublicIP, Table) {
    struct Case {
        const char* ip;
        bool isPublic;
    };
    const Case cases[] = {
        {"8.8.8.8", true},
        {"93.184.216.34", true},
        {"2606:4700::1111", true},
        {"::ffff:8.8.8.8", true},
        {"172.32.0.1", true},
        {"100.128.0.1", true},
        {"192.0.1.1", true},
        {"198.20.0.1", true},
        {"", false},
        {"not an ip", false},
        {"127.1", false},
        {"[::1]", false},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"::1", false},
        {"10.0.0.1", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.168.0.1", false},
        {"fc00::1", false},
        {"fdff::1", false},
        {"169.254.1.1", false},
        {"fe80::1", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"ff02::1", false},
        {"ff01::1", false},
        {"ff11::1", false},
        {"ff0e::1", false},
        {"0.0.0.0", false},
        {"::", false},
        {"0.1.2.3", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"192.0.0.8", false},
        {"192.0.2.1", false},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"2001:db8::1", false},
        {"fec0::1", false},
        {"100::1", false},
        {"64:ff9b::7f00:1", false},
        {"64:ff9b:1::1", false},
        {"2002:c0a8:101::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:169.254.169.254", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPublicIP(c.ip), c.isPublic) << c.ip;
}

TEST(LooksNumeric, Table) {
    struct Case {
        const char* text;
        bool numeric;
    };
    const Case cases[] = {{"", false},     {"0", true},     {"123", true},  {"0x", true},   {"0x7f", true},
                          {"0X7f", false}, {"0x7F", false}, {"0xg", false}, {"12a", false}, {"com", false}};
    for (const Case& c : cases) EXPECT_EQ(internal::looksNumeric(c.text), c.numeric) << c.text;
}

TEST(CheckURL, PrivateNetworksOnlyWithLANReachAndThisComputerOnlyWithLocalReach) {
    struct Case {
        const char* url;
        const char* lan;    // the error with Reach::kLAN, "" when the address passes
        const char* local;  // the error with Reach::kLocal
        bool publicPasses;  // whether Reach::kPublic lets it pass
    };
    constexpr const char* kNotLAN = "IP address is neither public nor private";
    constexpr const char* kNotLocal = "IP address is neither public, private nor this computer";
    const Case cases[] = {
        {"http://192.168.1.50/score", "", "", false},
        {"http://10.1.2.3:8080/", "", "", false},
        {"http://172.31.0.1/", "", "", false},
        {"http://[fd12::1]/", "", "", false},
        {"http://board.local/", "", "", false},
        {"http://board/", "", "", false},
        {"http://mixed.example.com/", "", "", false},
        {"http://example.com/", "", "", true},
        {"http://127.0.0.1/", kNotLAN, "", false},
        {"http://127.0.0.53:8080/overlay", kNotLAN, "", false},
        {"http://[::1]/", kNotLAN, "", false},
        {"http://localhost:9000/", "localhost not allowed", "", false},
        {"http://rebind.example.com/", "host resolves to an address that is neither public nor private", "", false},
        {"http://169.254.169.254/latest", kNotLAN, kNotLocal, false},
        {"http://[fe80::1]/", kNotLAN, kNotLocal, false},
        {"http://100.64.0.1/", kNotLAN, kNotLocal, false},
        {"http://0.0.0.0/", kNotLAN, kNotLocal, false},
        {"http://a.localhost/", "internal hostname not allowed", "internal hostname not allowed", false},
        {"http://linklocal.example.com/", "host resolves to an address that is neither public nor private",
         "host resolves to an address that is neither public, private nor this computer", false},
        {"http://user:pw@127.0.0.1/", "credentials in URL are not allowed", "credentials in URL are not allowed",
         false},
    };
    for (const Case& c : cases) {
        auto lan = internal::checkURLWith(c.url, fakeResolve, Reach::kLAN);
        EXPECT_EQ(lan ? std::string() : lan.error().Text(), c.lan) << c.url;
        auto local = internal::checkURLWith(c.url, fakeResolve, Reach::kLocal);
        EXPECT_EQ(local ? std::string() : local.error().Text(), c.local) << c.url;
        EXPECT_EQ(check(c.url).has_value(), c.publicPasses) << c.url;
    }
}

TEST(IsLANSocketAddress, PrivateButNeverLoopbackOrLinkLocal) {
    auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return internal::IsLANSocketAddress(reinterpret_cast<const sockaddr*>(&a));
    };
    EXPECT_TRUE(v4("192.168.0.10"));
    EXPECT_TRUE(v4("8.8.8.8"));
    EXPECT_FALSE(v4("127.0.0.1"));
    EXPECT_FALSE(v4("169.254.1.1"));
    EXPECT_FALSE(v4("0.0.0.0"));
}

TEST(IsPublicSocketAddress, BothFamiliesAndOthers) {
    auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return internal::IsPublicSocketAddress(reinterpret_cast<const sockaddr*>(&a));
    };
    auto v6 = [](const char* text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return internal::IsPublicSocketAddress(reinterpret_cast<const sockaddr*>(&a));
    };
    EXPECT_TRUE(v4("8.8.8.8"));
    EXPECT_FALSE(v4("127.0.0.1"));
    EXPECT_FALSE(v4("10.9.8.7"));
    EXPECT_TRUE(v6("2606:4700::1111"));
    EXPECT_FALSE(v6("::1"));
    EXPECT_FALSE(v6("::ffff:127.0.0.1"));
    EXPECT_FALSE(v6("fe80::1"));
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_FALSE(internal::IsPublicSocketAddress(reinterpret_cast<const sockaddr*>(&local)));
}

// ---- connections made through a guarded curl handle -------------------------------------------------

struct Curl {
    CURL* handle = curl_easy_init();
    ~Curl() { curl_easy_cleanup(handle); }
    CURLcode get(const std::string& url) {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 5000L);
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
        return curl_easy_perform(handle);
    }
};

std::string answer(const testserver::Request&) { return testserver::Response(200, "text/plain", "hello"); }

int portOf(const sockaddr* address) {
    return address->sa_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) : -1;
}

TEST(GuardCurl, RefusesConnectionsToAddressesThatAreNotPublic) {
    testserver::LoopbackHTTPServer server(answer);
    Curl unguarded;
    EXPECT_EQ(unguarded.get(server.URL()), CURLE_OK);
    Curl guarded;
    GuardCurl(guarded.handle);
    EXPECT_EQ(guarded.get(server.URL()), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(server.Connections(), 1);
}

TEST(GuardCurl, LocalReachConnectsToThisComputer) {
    testserver::LoopbackHTTPServer server(answer);
    Curl lan;
    GuardCurl(lan.handle, Reach::kLAN);
    EXPECT_EQ(lan.get(server.URL()), CURLE_COULDNT_CONNECT);
    Curl local;
    GuardCurl(local.handle, Reach::kLocal);
    EXPECT_EQ(local.get(server.URL()), CURLE_OK);
    EXPECT_EQ(server.Connections(), 1);
}

TEST(GuardCurl, ChecksAgainOnEachRedirect) {
    testserver::LoopbackHTTPServer inside(answer);
    testserver::LoopbackHTTPServer outside([&](const testserver::Request& r) {
        if (r.target == "/ftp") return testserver::Response(302, "text/plain", "", "Location: ftp://127.0.0.1/x\r\n");
        if (r.target == "/file") return testserver::Response(302, "text/plain", "", "Location: file:///etc/passwd\r\n");
        return testserver::Response(302, "text/plain", "", "Location: " + inside.URL("/secret") + "\r\n");
    });
    // Stand-in for "public": only the outside server's port.
    const internal::ConnectPolicy onlyOutside = [&](const sockaddr* a) { return portOf(a) == outside.Port(); };

    Curl curl;
    internal::GuardCurlWith(curl.handle, &onlyOutside);
    EXPECT_EQ(curl.get(outside.URL("/go")), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(inside.Connections(), 0);
    EXPECT_EQ(curl.get(outside.URL("/ftp")), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(curl.get(outside.URL("/file")), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(inside.Connections(), 0);

    const internal::ConnectPolicy both = [](const sockaddr*) { return true; };
    internal::GuardCurlWith(curl.handle, &both);
    EXPECT_EQ(curl.get(outside.URL("/go")), CURLE_OK);
    EXPECT_EQ(inside.Connections(), 1);
}

TEST(GuardCurl, OnlyHttpAndHttps) {
    Curl curl;
    GuardCurl(curl.handle);
    EXPECT_EQ(curl.get("file:///etc/hostname"), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(curl.get("gopher://127.0.0.1/"), CURLE_UNSUPPORTED_PROTOCOL);
}

TEST(Fetch, RequestOptionsAndRedirects) {
    std::mutex mu;
    std::vector<testserver::Request> seen;
    testserver::LoopbackHTTPServer server([&](const testserver::Request& r) {
        {
            std::lock_guard l(mu);
            seen.push_back(r);
        }
        if (r.target == "/see") return testserver::Response(303, "text/plain", "", "Location: /end\r\n");
        if (r.target == "/again") return testserver::Response(307, "text/plain", "", "Location: /end\r\n");
        return testserver::Response(200, "text/plain", r.method + " " + r.body);
    });
    const FetchOptions base{.check = [](std::string_view) -> Result<std::string> { return std::string("127.0.0.1"); },
                            .guard = [](CURL*) {},
                            .method = "PUT",
                            .body = "payload",
                            .headers = {"X-Key: k1", "Content-Type:"}};
    const struct {
        std::string path, answer;
    } cases[] = {
        {"/end", "PUT payload"},
        {"/see", "GET "},           // followed with a GET without body
        {"/again", "PUT payload"},  // repeated as sent
    };
    for (const auto& c : cases) {
        {
            std::lock_guard l(mu);
            seen.clear();
        }
        auto got = Fetch(server.URL(c.path), base);
        ASSERT_TRUE(got) << c.path << ": " << got.error().Text();
        EXPECT_EQ(got->body, c.answer) << c.path;
        std::lock_guard l(mu);
        for (const auto& r : seen) {
            EXPECT_NE(r.headers.find("X-Key: k1\r\n"), std::string::npos) << c.path;
            EXPECT_EQ(r.headers.find("Content-Type"), std::string::npos) << c.path << r.headers;
        }
    }
}

}  // namespace
}  // namespace lib::helpers::urlcheck
