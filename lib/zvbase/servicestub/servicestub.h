// servicestub: a stand-in for the product family's online services in tests and benchmarks. It listens
// on 127.0.0.1 at a free port, records every request as it arrived, answers each with what its handler
// says, keeping connections open between requests, and counts the connections its clients used (by
// their address and port). Not for production code.
//
//   servicestub::Stub stub([](const servicestub::Recorded& r) { return servicestub::Answer{200, "{}"}; });
//   auto api = genapi::NewAPI({genapi::WithServer(stub.URL())});
//   api.Get("/info", {});
//   EXPECT_EQ(stub.Requests().at(0).target, "/info?");
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/zvbase/settings.h"

namespace lib::zvbase::servicestub {

struct Recorded {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Whether a header of that name (letter case ignored) was sent.
    bool Has(std::string_view name) const;
    // Its value ("" when it was not sent).
    std::string Header(std::string_view name) const;
};

struct Answer {
    int status = 200;
    std::string body = "{}";
    std::string contentType = "application/json";
    bool drop = false;  // close the connection without answering
};

using Handler = std::function<Answer(const Recorded&)>;

class Stub {
public:
    // Listens on a free port of 127.0.0.1 (throws std::runtime_error when it cannot); answers 200 "{}"
    // without a handler.
    explicit Stub(Handler handler = {});
    ~Stub();
    Stub(const Stub&) = delete;
    Stub& operator=(const Stub&) = delete;

    // "http://127.0.0.1:<port>".
    std::string URL() const;
    // The stub as a configured service of that name.
    Service AsService(std::string name) const { return Service{std::move(name), URL()}; }
    // Every request so far, in order of arrival.
    std::vector<Recorded> Requests() const;
    // The number of connections that carried requests so far.
    int Connections() const;
    // Forgets the requests and connections recorded so far (a kept connection counts again when it
    // carries the next request).
    void Clear();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Changes the process settings (lib/zvbase) for as long as it lives, then puts them back.
class SettingsScope {
public:
    explicit SettingsScope(const std::function<void(Settings&)>& change) : keep_(Current()) {
        Settings s = keep_;
        change(s);
        Set(std::move(s));
    }
    ~SettingsScope() { Set(keep_); }
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;

private:
    Settings keep_;
};

}  // namespace lib::zvbase::servicestub
