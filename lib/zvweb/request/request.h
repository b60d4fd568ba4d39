// request: the one object through which a web handler reads its request and writes its answer.
//
// Reading: query parameters (looked up by exact name, then without regard to case; parsed once) with
// typed getters that never fail, QryStruct filling a record's fields from same-named parameters, the
// body (gzip when "Content-Encoding" is exactly "gzip"; capped, 413 beyond), the caller's language,
// the client address (the socket peer; forwarding headers only from a trusted proxy) and a request log
// line. Writing: bytes, streams and JSON (the record codec: keys of maps sorted, <>& escaped), gzip
// when the client takes it, JSON error answers {"error":"…"} with the status from the error's code,
// the cache header and the tarpit. Once an answer has started, an error is logged and the exchange
// aborted, never appended. The caller's User comes from a bearer token (header, cookie "at" or query
// "access_token") checked with the authentication service's key; the adapters make route handles of
// handlers that take the Request alone or with the User.
//
//   void handle(httpserver::ResponseWriter& w, httpserver::Request& r, request::Params p) {
//       auto req = request::NewRequest(w, r, std::move(p));
//       ListQuery q;                                   // a record with a field table
//       req.QryStruct(q);
//       if (auto err = req.ParseBodyIfNotEmpty(q); !err) { (void)req.ReturnErr(err.error()); return; }
//       (void)req.WriteJSONStream(rows(q));
//   }
//
//   router.Add("POST", "/api/fonts/addfile", request::HandleWithAuth("crm", [](request::Request& req,
//       const request::User& user) -> request::Error { return addFont(req, user.UserID); }));
//
// A Request belongs to the task serving its call: nothing here takes a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/fields.h"
#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/tokens/tokens.h"

namespace lib::zvweb::request {

using eventmodel::decimal::Decimal;
using eventmodel::record::Timestamp;
using lib::log::errors::Error;
using lib::log::errors::Result;

// The value 2 (kGZipOff) switches automatic answer compression off; any other leaves it to the rule.
enum GZipMode : int { kGZipAuto = 0, kGZipOff = 2 };

// The path parameters of the matched route, in path order.
struct Params {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Returns the value of the first pair with the name; empty when there is none.
    std::string_view ByName(std::string_view name) const;
};

// Settings of the whole package, set at start.
struct Settings {
    // Socket peers (addresses without port) whose "X-Forwarded-For" and "X-Client-IP" count.
    std::vector<std::string> trustedProxies;
};
void Configure(Settings settings);

// The caller proven by a bearer token.
struct User {
    std::int64_t UserID = 0;
    std::int64_t SubUserID = 0;  // 0 when the token names none
    Timestamp Expiry;            // the token's, in the local zone; zero when it has none
};

// Sets the authentication service's public key from its authorized-key line (start-up; before any
// request). A line that cannot be decoded is warned about ("error decoding public key") and leaves
// the key empty, so that every validation fails. Without a call, the first use takes the setting
// ZV_AUTH_PUBLIC_KEY.
void InitPublicKey(std::string_view line);

// Returns the caller of a token valid for the audience; "sub" is "<user>" or "<user>-<sub-user>".
// Every failure has code 401: "error validating auth token: …", "auth token not valid", "user ID in
// JWT not a number: …", "subUser ID in JWT not a number: …", "user ID in JWT invalid".
Result<User> GetUserFromToken(const tokens::Token* token, std::string_view audience);
// Returns the "aud" text of a valid token (its own expiry not consulted); 401 "Token is invalid",
// "Token has no audience" (a list or none), or the parser's error.
Result<std::string> GetClientIDFromToken(const tokens::Token& token);
// Returns the error of a missing cookie, "http: named cookie not present": one value, a target for Is.
const Error& ErrNoCookie();

// Answers above this size are compressed by WriteBytes.
inline constexpr std::size_t kCompressThreshold = 1024;

// Waits for the span or until the stop token ends; returns false when it ended (the tarpit's clock).
using Waiter = std::function<bool(std::chrono::milliseconds, std::stop_token)>;
bool WaitFor(std::chrono::milliseconds d, std::stop_token stop);

// A cookie to set: its value must not hold ";", CR or LF (those are dropped); the attributes are
// written only when set.
struct SetCookie {
    std::string name{};
    std::string value{};
    std::string path{};
    Timestamp expires{};  // zero: a cookie of the browser session
    bool httpOnly = false;
    bool secure = false;
    std::string sameSite{};  // "Strict", "Lax", "None" or empty
};

class Request {
public:
    // The bare form (as the security layer makes it): no "Cache-Control" preset.
    Request(httpserver::ResponseWriter& w, httpserver::Request& r, Params p = {});
    ~Request();
    Request(Request&&) noexcept;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    httpserver::ResponseWriter* W;
    httpserver::Request* R;
    Params P;
    request::GZipMode GZipMode = kGZipAuto;
    // Run once before the first body byte by WriteBytes, WriteReader and WriteJSONStream, then cleared.
    std::function<void()> OnBeforeWrite;

    // Returns the escaped path, then "?" and the raw query when there is one.
    const std::string& RequestURI() const { return requestURI_; }

    // ---- query parameters ----
    bool QryHas(std::string_view name);
    // Returns the first value; empty when missing.
    std::string QryString(std::string_view name);
    // Returns true for "1" or "true" in any case (trimmed).
    bool QryBool(std::string_view name);
    // Returns the trimmed value as a base-10 integer, saturated at the limits; 0 when missing or bad.
    std::int64_t QryInt(std::string_view name);
    // Returns the trimmed RFC 3339 value (with zone); the zero time stamp when missing or malformed.
    Timestamp QryTime(std::string_view name);
    // Returns the trimmed value read as Decimal; 0 when missing or bad.
    Decimal QryDecimal(std::string_view name);
    // Returns the trimmed value as a float; 0 when missing or bad.
    double QryFloat(std::string_view name);
    // Returns the value split at commas, each piece read as QryInt does; empty for a missing or empty value.
    std::vector<std::int64_t> QryIntList(std::string_view name);
    // Returns the value split at commas, each piece read as QryDecimal does.
    std::vector<Decimal> QryDecimalList(std::string_view name);
    // Fills the record's fields from the parameters named as its members (see QueryKind); fields of
    // other types, and fields whose parameter gives nothing, keep their values; booleans are always set.
    template <eventmodel::record::Record T>
    void QryStruct(T& v) {
        qryStruct(JSONTable(&v), &v);
    }

    // ---- form values ----
    // Reads the form of a POST, PUT or PATCH body once: URL-encoded or multipart (file parts apart).
    // Returns the body's read error, or 400 "malformed multipart form"; other bodies give no values.
    // The body cap (R->maxBodyBytes, 413 beyond) holds for the whole form: lower it before for forms
    // that carry files.
    Result<void> ParseForm();
    // Returns the form field by exact name, then without regard to case, else QryString of the name.
    std::string FormValue(std::string_view name);
    // One file part of a multipart form.
    struct FilePart {
        std::string FileName;
        std::string Content;
    };
    // Returns the first file part of the field by exact name, then without regard to case: ParseForm's
    // error, or 400 "no such file" for a form without one.
    Result<FilePart> FormFile(std::string_view name);
    // Returns FormFile's part moved out of the request (a large upload is then held once); a second
    // call finds it no more.
    Result<FilePart> TakeFormFile(std::string_view name);

    // ---- body ----
    // Returns the whole body (gunzipped for "Content-Encoding: gzip"); empty without one. Errors, code
    // 400: "error creating gzip reader", "could not read body"; 413 beyond the body cap.
    Result<std::string> ReadBody();
    // Reads the first JSON value of the body into v; what follows is not looked at. An empty body is
    // "error parsing request body" (400).
    template <class T>
    Result<void> ParseBody(T& v) {
        return parseBody(&v, &readValue<T>, false);
    }
    // As ParseBody, but an empty body leaves v unchanged; the body must hold exactly one value.
    template <class T>
    Result<void> ParseBodyIfNotEmpty(T& v) {
        return parseBody(&v, &readValue<T>, true);
    }

    // ---- the caller ----
    // Returns the query "lang" lower-cased, else the first tag of "Accept-Language" without region.
    std::string GetLang();
    // Returns the first "Authorization" value; empty when absent.
    std::string AuthHeader() const;
    // Returns the client's address without port (IPv6 whole): the socket peer, or, when the peer is a
    // trusted proxy, the first address of "X-Forwarded-For", else "X-Client-IP".
    std::string RemoteAddr() const;
    // Returns the value of the first cookie of the name; ErrNoCookie() without one.
    Result<std::string> Cookie(std::string_view name) const;
    // Returns whether the socket peer (never a forwarding header) is this computer: 127.0.0.0/8, ::1.
    bool PeerIsLoopback() const;
    // Return the caller of the token in the "Authorization" header, in the cookie "at" or in the query
    // parameter "access_token" (each "<type> <token>"), by GetUserFromToken. A token that cannot be
    // read gives "could not read auth token: <cause>" with code 401.
    Result<User> GetUserFromAuth(std::string_view audience);
    Result<User> GetUserFromCookie(std::string_view audience);
    Result<User> GetUserFromQryParam(std::string_view audience);
    // Returns the client ID of the token in the "Authorization" header (GetClientIDFromToken).
    Result<std::string> GetClientFromAuth();
    // Appends "[YYYY-MM-DD hh:mm:ss.mmm] <redacted URI><text>\r\n" to the file (folders 0700, file
    // 0600); says nothing when it cannot.
    void LogRequest(const std::string& path, std::string_view text) const;

    // ---- answers ----
    // Sets "Cache-Control" to "max-age=<seconds>, must-revalidate".
    void CacheControl(int seconds);
    // Writes the bytes: gzip when the rule allows and they are longer than kCompressThreshold, with
    // "Content-Length" of what is sent.
    Result<std::size_t> WriteBytes(std::string_view bytes);
    Result<std::size_t> WriteString(std::string_view text) { return WriteBytes(text); }
    // Copies the stream unchanged: no compression, no length.
    Result<std::size_t> WriteReader(std::istream& in);
    // WriteReader, then the stream is closed (dropped), also after a failure.
    Result<std::size_t> WriteReadCloser(std::unique_ptr<std::istream> in);
    // Writes the value's JSON in one piece as "application/json" through WriteBytes.
    template <class T>
    Result<std::size_t> WriteJSON(const T& v) {
        std::string out;
        eventmodel::record::ValueCodec<T>::Write(out, v);
        W->Headers().Set("Content-Type", "application/json");
        return WriteBytes(out);
    }
    // Streams the value's JSON and a line feed, gzip when the rule allows (no threshold, no length);
    // lists go out element by element. A bare integer is written as its digits alone. A client that
    // has gone is no error.
    template <class T>
    Result<void> WriteJSONStream(const T& v);
    // Returns a non-empty error unchanged (nothing written), else WriteJSONStream of the value.
    template <class T>
    Result<void> WriteJSONorError(const T& v, const Error& err) {
        if (err) return std::unexpected(err);
        return WriteJSONStream(v);
    }
    // Adds a "Set-Cookie" header for the cookie (see SetCookie).
    void SetCookie(const struct SetCookie& c);
    // Sends the status; the hook is not run.
    void WriteHeader(int status);
    // Answers the error with the status of its code (sign dropped; outside 200..599: 500).
    Result<std::size_t> ReturnErr(const Error& err);
    // Answers {"error": message or the error's text} with the status, and logs it: a refusal (401, 403,
    // 429) once a minute per client as httpserver::LogRefusal does and at debug without a stack, other
    // statuses below 500 or for a client that left at debug, else at error. After the answer has
    // started: logs and aborts instead.
    Result<std::size_t> WriteErr(int status, const Error& err, std::string_view message);
    // Keeps a suspicious client busy: the status, then chunks of "\"A\":{" repeated chunk/5 times,
    // one per delay, until total bytes or the client leaves. The server's writer sends them without
    // holding a thread; hold lives as long as the tarpit runs.
    void Tarpit(int status, std::int64_t total, std::int64_t chunk, std::chrono::milliseconds delay,
                const Waiter& wait = WaitFor, std::shared_ptr<void> hold = {});
    // Returns a writer that gzips when the client takes gzip (else W), and the action that ends it.
    std::pair<httpserver::ResponseWriter*, std::function<Result<void>()>> GetGZipResponseWriter();

    struct StreamSink;

private:
    template <class T>
    static bool readValue(eventmodel::record::Reader& in, void* v) {
        return eventmodel::record::internal::ReadValue(in, *static_cast<T*>(v));
    }
    const std::vector<std::string>* qry(std::string_view name);
    void qryStruct(const eventmodel::record::Table& table, void* record);
    Result<void> parseBody(void* v, bool (*read)(eventmodel::record::Reader&, void*), bool exactlyOne);
    void runHook();
    bool useGZip() const;
    // Sink of a JSON stream: gzip or plain into W.
    std::unique_ptr<StreamSink> openStream();
    Result<void> finishStream(std::unique_ptr<StreamSink> sink, Result<void> written);

    std::string requestURI_;
    bool parsed_ = false;
    bool headerWritten_ = false;
    std::map<std::string, std::vector<std::string>, std::less<>> query_;
    bool formParsed_ = false;
    std::map<std::string, std::vector<std::string>, std::less<>> form_;
    std::map<std::string, FilePart, std::less<>> files_;
    std::unique_ptr<httpserver::ResponseWriter> gzipWriter_;
};

// Decodes a query component ("+" is a blank) into out; false for a malformed escape.
bool QueryUnescape(std::string_view in, std::string& out);

// Returns the request with "Cache-Control: max-age=0, must-revalidate" preset.
Request NewRequest(httpserver::ResponseWriter& w, httpserver::Request& r, Params p = {});

// What the router calls for a route: the answer writer, the request and the route's parameters.
using Handle = std::function<void(httpserver::ResponseWriter&, httpserver::Request&, Params)>;
// Handlers return their failure (empty: success), which the adapter answers with ReturnErr.
using Handler = std::function<Error(Request&)>;
using UserHandler = std::function<Error(Request&, const User&)>;

// Returns the route handle that runs the handler on a new Request and answers its error.
Handle HandleAsRequest(Handler handler);
// Returns the route handle that runs the handler with the caller of the "Authorization" token valid
// for the audience; without one it answers 401 and runs nothing.
Handle HandleWithAuth(std::string audience, UserHandler handler);

// The sink a JSON stream goes into: Append gathers, Send passes what is gathered on (through gzip
// when compressing), Close ends the stream.
struct Request::StreamSink {
    virtual ~StreamSink() = default;
    std::string buffer;
    virtual Result<void> Send() = 0;
    virtual Result<void> Close() = 0;
};

// Streams buffered at this size.
inline constexpr std::size_t kStreamChunk = 64 * 1024;

namespace internal {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::bool_constant<!std::is_same_v<T, std::uint8_t>> {};
}  // namespace internal

template <class T>
Result<void> Request::WriteJSONStream(const T& v) {
    runHook();
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        std::string digits;
        eventmodel::record::internal::AppendInt(digits, v);
        auto r = W->Write(digits);
        return finishStream(nullptr, r ? Result<void>() : std::unexpected(r.error()));
    } else {
        W->Headers().Set("Content-Type", "application/json");
        auto sink = openStream();
        auto& out = sink->buffer;
        Result<void> written;
        if constexpr (internal::IsVector<T>::value) {
            using E = typename T::value_type;
            out.push_back('[');
            for (std::size_t i = 0; i < v.size() && written; ++i) {
                if (i != 0) out.push_back(',');
                if constexpr (std::is_same_v<E, bool>) {
                    eventmodel::record::ValueCodec<bool>::Write(out, v[i]);
                } else {
                    eventmodel::record::ValueCodec<E>::Write(out, v[i]);
                }
                if (out.size() >= kStreamChunk) written = sink->Send();
            }
            out.push_back(']');
        } else {
            eventmodel::record::ValueCodec<T>::Write(out, v);
        }
        out.push_back('\n');
        if (written) written = sink->Send();
        return finishStream(std::move(sink), std::move(written));
    }
}

}  // namespace lib::zvweb::request
