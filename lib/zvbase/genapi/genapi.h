// genapi: the generic client of the product family's online services. It builds the address from the
// service's base address, the path and typed query parameters, sends an optional body with the
// caller's "Authorization" value (fixed, or a token it fetches and caches), and turns every answer
// other than status 200 into an error whose code is the HTTP status. Service clients wrap one API and
// put their own base address first among the options.
//
//   auto api = genapi::NewAPI({genapi::WithServer(lib::zvbase::Current().Messaging), genapi::WithAPIKey(key)});
//   Options options;
//   auto err = api->GetObject("/signinas/options", {{"user", std::int64_t{7}}}, options);
//   auto body = api->Post("/emails/send", {{"sync", true}}, genapi::Body(mail));   // record as JSON
//
// Parameters of a kind outside the table of the variant fail "unsupport param type" before anything
// is sent; the data-service client (data/base/genapi) shares Options, Params and the token rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/zvbase/auth/auth.h"
#include "lib/zvbase/settings.h"

namespace lib::helpers::httpclient {
class Client;
class Body;
}  // namespace lib::helpers::httpclient

namespace lib::zvbase::genapi {

using eventmodel::decimal::Decimal;
using eventmodel::record::Timestamp;
using lib::log::errors::Error;
using lib::log::errors::Result;

struct Params;

// The value of one parameter. std::monostate is no value (left out); the int32, uint64 and nested
// Params alternatives exist only to be refused; the Decimal and text lists only the data variant takes.
using ParamValue = std::variant<std::monostate, std::string, bool, Timestamp, std::vector<bool>, std::int64_t, Decimal,
                                std::vector<std::int64_t>, double, std::vector<Decimal>, std::vector<std::string>,
                                std::int32_t, std::uint64_t, std::shared_ptr<const Params>>;

// Parameter name to value; one value per name.
struct Params : std::map<std::string, ParamValue, std::less<>> {
    using map::map;
};

// The parameter kinds a variant takes.
enum class Kinds { Base, Data };

// Form values: name and text, sorted by name.
using URLValues = std::vector<std::pair<std::string, std::string>>;

// The form values of the parameters (no-value entries left out), or "unsupport param type" for the
// first entry of a kind outside the variant's table.
Result<URLValues> ToURLValues(const Params& params, Kinds kinds);
// The query text of form values: name=value pairs joined by "&", escaped as forms are.
std::string EncodeQuery(const URLValues& values);
// A point in time as a parameter: RFC 3339 in whole seconds at its own offset ("Z" for 0).
std::string FormatTime(const Timestamp& t);
// A float as a parameter: the shortest text that reads back to it, never in exponent form.
std::string FormatFloat(double f);

// A request body: none, a text or bytes sent as they are, or a value's JSON. No content type is sent.
class Body {
public:
    Body() = default;
    Body(std::nullptr_t) {}
    Body(std::string text) : bytes_(std::move(text)) {}
    Body(const char* text) : bytes_(text ? std::optional<std::string>(text) : std::nullopt) {}
    Body(const std::vector<std::uint8_t>& bytes) : bytes_(std::string(bytes.begin(), bytes.end())) {}
    // A record (or a list of records) as its JSON.
    template <class T>
    requires requires(std::string& s, const T& v) { eventmodel::record::AppendJSON(s, v); }
    Body(const T& value) : bytes_(eventmodel::record::ToJSON(value)) {}
    // An encoding that failed: the request ends with this error before anything is sent.
    static Body Failed(Error err) {
        Body b;
        b.error_ = std::move(err);
        return b;
    }

    const std::optional<std::string>& Bytes() const { return bytes_; }
    const Error& EncodeError() const { return error_; }

private:
    std::optional<std::string> bytes_;
    Error error_;
};

// The settings of one client.
struct Options {
    std::string User;                            // for the token request; no option sets it
    std::string PW;                              // for the token request; no option sets it
    std::string ApiKey;                          // for the token request
    std::string Token;                           // a fixed "Authorization" value; no token is requested when set
    std::string Server;                          // base address: scheme, host, optional port, no trailing slash
    std::string ServiceName = "online service";  // in "<service> not configured"
    std::shared_ptr<helpers::httpclient::Client> client;  // made by NewAPI
};
using Option = std::function<void(Options&)>;

// The base address; with a Service also its name for error texts.
Option WithServer(std::string address);
Option WithServer(const Service& service);
Option WithToken(std::string value);
Option WithAPIKey(std::string key);

// The cached token and its lock: the token rule that both variants share. Get holds the lock across
// the token request, so concurrent callers wait for one request and use its result.
class TokenCache {
public:
    using Fetch = std::function<Result<auth::Token>(const Options&)>;
    // The "Authorization" value: Token when set; "" without user, password and API key; else the
    // cached token's type, a blank and access token, fetched anew when missing, empty or expired. A
    // failed fetch empties the cache and is returned as it is.
    Result<std::string> Get(const Options& options, const Fetch& fetch);

private:
    std::mutex mu_;
    std::optional<auth::Token> token_;
};

// ---- the steps both variants share ----------------------------------------------------------------

// "<service> not configured" when the options hold no base address.
Result<void> CheckServer(const Options& options);
// Sends the request with the "Authorization" value (sent also when empty) and no other header of its
// own; the open answer of any status, or the transport's failure given a stack.
Result<std::unique_ptr<helpers::httpclient::Body>> Send(
    helpers::httpclient::Client& client, std::string method, std::string url, std::string authorization,
    std::optional<std::string> body, std::function<Result<std::size_t>(std::span<char>)> stream = {});
// The whole body of a status 200 answer; else the answer's error (auth::AnswerError), or
// auth::ReadError when the body breaks off.
Result<std::string> ReadAnswer(helpers::httpclient::Body& answer);

class API {
public:
    explicit API(Options options);

    // Sends the request and returns the whole body of a status 200 answer. The address is Server,
    // path, "?" and the query (the "?" also without parameters).
    Result<std::string> Request(std::string_view method, std::string_view path, const Params& params = {},
                                const Body& body = {});
    // Request, then the body's JSON decoded into result (members it does not name are ignored).
    template <class T>
    Result<void> RequestObject(std::string_view method, std::string_view path, const Params& params, const Body& body,
                               T& result) {
        auto text = Request(method, path, params, body);
        if (!text) return std::unexpected(text.error());
        return decode(*text, result);
    }
    Result<std::string> Get(std::string_view path, const Params& params = {}) { return Request("GET", path, params); }
    Result<std::string> Post(std::string_view path, const Params& params, const Body& body) {
        return Request("POST", path, params, body);
    }
    template <class T>
    Result<void> GetObject(std::string_view path, const Params& params, T& result) {
        return RequestObject("GET", path, params, Body(), result);
    }
    // The "Authorization" value (possibly empty), fetching a token from the authentication service
    // when the options hold credentials.
    Result<std::string> GetToken();

    const Options& opts() const { return opts_; }

private:
    template <eventmodel::record::Record T>
    static Result<void> decode(std::string_view text, T& result) {
        auto r = eventmodel::record::ReadJSON(text, result);
        if (!r) return std::unexpected(lib::log::errors::Wrap(r.error()));
        return {};
    }
    template <eventmodel::record::Record T>
    static Result<void> decode(std::string_view text, std::vector<T>& result) {
        auto r = eventmodel::record::ListFromJSON<T>(text);
        if (!r) return std::unexpected(lib::log::errors::Wrap(r.error()));
        result = std::move(*r);
        return {};
    }
    static Result<void> decode(std::string_view text, std::int64_t& result);

    Options opts_;
    TokenCache authToken_;
};

// A client with the options applied in order on empty Options and a pool of its own: 2 idle
// connections, 15 s idle, 30 s for the whole exchange.
std::unique_ptr<API> NewAPI(const std::vector<Option>& options);

}  // namespace lib::zvbase::genapi
