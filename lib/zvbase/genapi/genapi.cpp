#include "lib/zvbase/genapi/genapi.h"

#include <charconv>
#include <cstdio>

#include "eventmodel/zone/zone.h"
#include "lib/helpers/httpclient/httpclient.h"
#include "lib/helpers/lists.h"
#include "lib/helpers/text.h"

namespace lib::zvbase::genapi {

namespace errors = lib::log::errors;
namespace httpclient = lib::helpers::httpclient;

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

template <class T>
std::string joined(const std::vector<T>& list, auto text) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) out += ',';
        out += text(list[i]);
    }
    return out;
}

void two(std::string& out, int v) {
    out += char('0' + v / 10);
    out += char('0' + v % 10);
}

}  // namespace

std::string FormatTime(const Timestamp& t) {
    const std::int64_t local = t.seconds + t.offsetSeconds;
    const std::int64_t days = eventmodel::zone::FloorDiv(local, 86400);
    const std::int64_t secs = local - days * 86400;
    const auto date = eventmodel::zone::CivilFromDays(days);
    char year[24];
    std::snprintf(year, sizeof year, date.year >= 0 && date.year <= 9999 ? "%04lld" : "%lld",
                  static_cast<long long>(date.year));
    std::string out = year;
    out += '-';
    two(out, date.month);
    out += '-';
    two(out, date.day);
    out += 'T';
    two(out, int(secs / 3600));
    out += ':';
    two(out, int(secs / 60 % 60));
    out += ':';
    two(out, int(secs % 60));
    if (t.offsetSeconds == 0) {
        out += 'Z';
    } else {
        const int offset = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
        out += t.offsetSeconds < 0 ? '-' : '+';
        two(out, offset / 3600);
        out += ':';
        two(out, offset / 60 % 60);
    }
    return out;
}

std::string FormatFloat(double f) {
    char buf[400];  // the longest fixed text of a double has 309 integer digits
    const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    if (r.ec != std::errc()) return {};
    std::string out(buf, r.ptr);
    if (out == "nan" || out == "-nan") return "NaN";
    if (out == "inf") return "+Inf";
    if (out == "-inf") return "-Inf";
    return out;
}

Result<URLValues> ToURLValues(const Params& params, Kinds kinds) {
    URLValues out;
    out.reserve(params.size());
    const bool data = kinds == Kinds::Data;
    for (const auto& [name, value] : params) {
        std::optional<std::string> text = std::visit(
            Overloaded{
                [](std::monostate) -> std::optional<std::string> { return std::string(); },
                [](const std::string& s) -> std::optional<std::string> { return s; },
                [](bool b) -> std::optional<std::string> { return std::string(b ? "true" : "false"); },
                [](const Timestamp& t) -> std::optional<std::string> { return FormatTime(t); },
                [](const std::vector<bool>& l) -> std::optional<std::string> {
                    return joined(l, [](bool b) { return b ? "1" : "0"; });
                },
                [](std::int64_t i) -> std::optional<std::string> { return std::to_string(i); },
                [](const Decimal& d) -> std::optional<std::string> { return d.ToString(); },
                [](const std::vector<std::int64_t>& l) -> std::optional<std::string> {
                    return lib::helpers::JoinInts(l, ",");
                },
                [](double f) -> std::optional<std::string> { return FormatFloat(f); },
                [data](const std::vector<Decimal>& l) -> std::optional<std::string> {
                    if (!data) return std::nullopt;
                    return joined(l, [](const Decimal& d) { return d.ToString(); });
                },
                [data](const std::vector<std::string>& l) -> std::optional<std::string> {
                    if (!data) return std::nullopt;
                    return joined(l, [](const std::string& s) { return s; });
                },
                [](std::int32_t) -> std::optional<std::string> { return std::nullopt; },
                [](std::uint64_t) -> std::optional<std::string> { return std::nullopt; },
                [](const std::shared_ptr<const Params>&) -> std::optional<std::string> { return std::nullopt; },
            },
            value);
        if (!text) return std::unexpected(errors::New("unsupport param type"));
        if (std::holds_alternative<std::monostate>(value)) continue;
        out.emplace_back(name, std::move(*text));
    }
    return out;
}

std::string EncodeQuery(const URLValues& values) {
    std::string out;
    for (const auto& [name, value] : values) {
        if (!out.empty()) out += '&';
        out += lib::helpers::QueryEscape(name);
        out += '=';
        out += lib::helpers::QueryEscape(value);
    }
    return out;
}

Option WithServer(std::string address) {
    return [a = std::move(address)](Options& o) { o.Server = a; };
}
Option WithServer(const Service& service) {
    return [s = service](Options& o) {
        o.Server = s.Address;
        o.ServiceName = s.Name;
    };
}
Option WithToken(std::string value) {
    return [v = std::move(value)](Options& o) { o.Token = v; };
}
Option WithAPIKey(std::string key) {
    return [k = std::move(key)](Options& o) { o.ApiKey = k; };
}

Result<std::string> TokenCache::Get(const Options& o, const Fetch& fetch) {
    if (!o.Token.empty()) return o.Token;
    if (o.User.empty() && o.PW.empty() && o.ApiKey.empty()) return std::string();
    std::lock_guard lock(mu_);
    if (!token_ || token_->AccessToken.empty() || token_->expired()) {
        token_.reset();
        auto fresh = fetch(o);
        if (!fresh) return std::unexpected(fresh.error());
        token_ = std::move(*fresh);
    }
    return token_->TokenType + " " + token_->AccessToken;
}

Result<void> CheckServer(const Options& options) {
    if (options.Server.empty()) return std::unexpected(errors::New(options.ServiceName + " not configured"));
    return {};
}

Result<std::unique_ptr<httpclient::Body>> Send(httpclient::Client& client, std::string method, std::string url,
                                               std::string authorization, std::optional<std::string> body,
                                               std::function<Result<std::size_t>(std::span<char>)> stream) {
    httpclient::Request r{
        .method = std::move(method),
        .url = std::move(url),
        .headers = {{"Authorization", std::move(authorization)}},
        .body = std::move(body),
        .bodyStream = std::move(stream),
        .timeout = {},
    };
    auto answer = client.Open(std::move(r));
    if (!answer) return std::unexpected(errors::Wrap(answer.error()));
    return std::move(*answer);
}

Result<std::string> ReadAnswer(httpclient::Body& answer) {
    auto text = answer.ReadAll();
    if (!text) return std::unexpected(auth::ReadError(answer.Status(), text.error()));
    if (answer.Status() != 200) return std::unexpected(auth::AnswerError(answer.Status(), *text));
    return std::move(*text);
}

API::API(Options options) : opts_(std::move(options)) {
    if (!opts_.client) {
        opts_.client =
            std::make_shared<httpclient::Client>(httpclient::PoolOptions{.maxIdle = 2,
                                                                         .idleTimeout = std::chrono::seconds(15),
                                                                         .timeout = std::chrono::seconds(30),
                                                                         .followRedirects = false});
    }
}

Result<std::string> API::GetToken() {
    return authToken_.Get(opts_, [](const Options& o) {
        return auth::GetNewToken({auth::WithCredentials(o.User, o.PW), auth::WithAPIKey(o.ApiKey)});
    });
}

Result<std::string> API::Request(std::string_view method, std::string_view path, const Params& params,
                                 const Body& body) {
    if (body.EncodeError()) return std::unexpected(errors::Wrap(body.EncodeError()));
    auto values = ToURLValues(params, Kinds::Base);
    if (!values) return std::unexpected(values.error());
    if (auto ok = CheckServer(opts_); !ok) return std::unexpected(ok.error());
    std::string url = opts_.Server;
    url.append(path).append("?").append(EncodeQuery(*values));
    auto authorization = GetToken();
    if (!authorization) return std::unexpected(authorization.error());
    auto answer = Send(*opts_.client, std::string(method), std::move(url), std::move(*authorization), body.Bytes());
    if (!answer) return std::unexpected(answer.error());
    return ReadAnswer(**answer);
}

Result<void> API::decode(std::string_view text, std::int64_t& result) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    std::size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::unexpected(errors::New("unexpected end of JSON input"));
    const std::string_view number = text.substr(first, last - first + 1);
    const auto r = std::from_chars(number.data(), number.data() + number.size(), result);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size()) {
        return std::unexpected(errors::New("cannot decode " + std::string(number.substr(0, 40)) + " as a number"));
    }
    return {};
}

std::unique_ptr<API> NewAPI(const std::vector<Option>& options) {
    Options o;
    for (const auto& apply : options) apply(o);
    return std::make_unique<API>(std::move(o));
}

}  // namespace lib::zvbase::genapi
