// testcurl: libcurl as the client of tests that talk to a server on 127.0.0.1 (tests only; link
// CURL::libcurl). One Client keeps its connection between requests, as a browser does.
//
//   testcurl::Client c;
//   auto r = c.Do({.url = "http://127.0.0.1:" + std::to_string(port) + "/x", .gzip = true});
//   EXPECT_EQ(r.code, CURLE_OK);
//   EXPECT_EQ(r.status, 200);
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace lib::zvweb::testcurl {

struct Call {
    std::string url;
    std::string method = "GET";
    std::string body{};                  // sent when not empty or when method is POST
    std::vector<std::string> headers{};  // "Name: value" lines
    bool gzip = false;                   // offer gzip and let curl decode it
    std::chrono::milliseconds timeout{30000};
};

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;  // the header lines as received
    // Returns the value of the first header line with that name (case-sensitive name), empty when none.
    std::string Header(const std::string& name) const {
        const std::string key = "\r\n" + name + ": ";
        const auto at = ("\r\n" + headers).find(key);
        if (at == std::string::npos) return {};
        const auto start = at + key.size() - 2;
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
};

class Client {
public:
    Client() : curl_(curl_easy_init()) {}
    ~Client() { curl_easy_cleanup(curl_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Reply Do(const Call& call) {
        Reply r;
        curl_easy_reset(curl_);
        curl_easy_setopt(curl_, CURLOPT_URL, call.url.c_str());
        curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM timers in threaded tests
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, long(call.timeout.count()));
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, call.method.c_str());
        if (call.method == "HEAD") curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
        if (!call.body.empty() || call.method == "POST") {
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, call.body.data());
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body.size()));
        }
        if (call.gzip) curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_slist* list = nullptr;
        for (const auto& h : call.headers) list = curl_slist_append(list, h.c_str());
        list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::append);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::append);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r.headers);
        r.code = curl_easy_perform(curl_);
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
        curl_slist_free_all(list);
        return r;
    }

private:
    static std::size_t append(char* data, std::size_t size, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    }

    CURL* curl_;
};

}  // namespace lib::zvweb::testcurl
