#include "data/base/genapi/genapi.h"

#include "data/base/authapi/authapi.h"

namespace data::base::genapi {

namespace errors = lib::log::errors;
namespace httpclient = lib::helpers::httpclient;

Result<URLValues> ToURLValues(const Params& params) { return zgen::ToURLValues(params, zgen::Kinds::Data); }

Result<std::string> ReadFirstJSONValue(httpclient::Body& stream) {
    std::string out;
    char buffer[16384];
    std::size_t scanned = 0;
    int depth = 0;
    bool started = false, inString = false, escaped = false, scalar = false;
    for (;;) {
        for (; scanned < out.size(); ++scanned) {
            const char c = out[scanned];
            if (inString) {
                if (escaped) {
                    escaped = false;
                } else if (c == '\\') {
                    escaped = true;
                } else if (c == '"') {
                    inString = false;
                    if (started && depth == 0) return out.substr(0, scanned + 1);
                }
                continue;
            }
            if (!started) {
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
                started = true;
                scalar = c != '{' && c != '[' && c != '"';
            }
            if (scalar) {
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '[' || c == '"')
                    return out.substr(0, scanned);
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return out.substr(0, scanned + 1);
            }
        }
        auto n = stream.Read(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;  // the decoder says what is missing
        out.append(buffer, *n);
    }
}

API::API(Options options) : opts_(std::move(options)) {
    if (!opts_.client) {
        opts_.client =
            std::make_shared<httpclient::Client>(httpclient::PoolOptions{.maxIdle = 3,
                                                                         .idleTimeout = std::chrono::seconds(15),
                                                                         .timeout = std::chrono::seconds(60),
                                                                         .followRedirects = false});
    }
}

Result<std::string> API::GetToken() {
    return authToken_.Get(opts_, [](const Options& o) {
        return authapi::TokenGet({authapi::WithCredentials(o.User, o.PW), authapi::WithAPIKey(o.ApiKey)});
    });
}

Result<std::unique_ptr<httpclient::Body>> API::requestStream(std::string_view method, std::string_view path,
                                                             const Params& params, const Body& body) {
    if (body.EncodeError()) return std::unexpected(errors::Wrap(body.EncodeError()));
    auto values = ToURLValues(params);
    if (!values) return std::unexpected(values.error());
    if (auto ok = zgen::CheckServer(opts_); !ok) return std::unexpected(ok.error());
    std::string url = opts_.Server;
    url.append(path);
    if (!values->empty()) url.append(url.find('?') == std::string::npos ? "?" : "&").append(zgen::EncodeQuery(*values));
    auto authorization = GetToken();
    if (!authorization) return std::unexpected(authorization.error());
    auto answer = zgen::Send(*opts_.client, std::string(method), std::move(url), std::move(*authorization),
                             body.Bytes(), body.StreamReader());
    if (!answer) return std::unexpected(answer.error());
    if ((*answer)->Status() != 200) {
        auto failed = zgen::ReadAnswer(**answer);
        return std::unexpected(failed.error());
    }
    return std::move(*answer);
}

Result<std::string> API::Request(std::string_view method, std::string_view path, const Params& params,
                                 const Body& body) {
    auto stream = requestStream(method, path, params, body);
    if (!stream) return std::unexpected(stream.error());
    return zgen::ReadAnswer(**stream);
}

std::unique_ptr<API> NewAPI(const std::vector<Option>& options) {
    Options o;
    for (const auto& apply : options) apply(o);
    return std::make_unique<API>(std::move(o));
}

}  // namespace data::base::genapi
