#include "lib/zvbase/auth/auth.h"

#include <atomic>

#include "eventmodel/record/fields.h"
#include "lib/helpers/httpclient/httpclient.h"
#include "lib/helpers/jsontext.h"

namespace lib::zvbase::auth {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
namespace httpclient = lib::helpers::httpclient;

namespace {

std::atomic<Clock> clock{&Timestamp::Now};

}  // namespace

const record::Table& JSONTable(const Token*) {
    static constexpr record::Field kFields[] = {
        record::F<&Token::AccessToken>("access_token"),
        record::F<&Token::TokenType>("token_type", {.omitEmpty = true}),
        record::F<&Token::RefreshToken>("refresh_token", {.omitEmpty = true}),
        record::F<&Token::Expiry>("expiry"),
    };
    static constexpr record::Table kTable{"Token", kFields};
    return kTable;
}

Clock SetTimeNow(Clock now) { return clock.exchange(now ? now : &Timestamp::Now); }

Timestamp timeNow() { return clock.load()(); }

bool Token::expired() const {
    if (Expiry.IsZero()) return false;
    const Timestamp now = timeNow();
    const std::int64_t renewAt = Expiry.seconds - 10;
    return renewAt < now.seconds || (renewAt == now.seconds && Expiry.nanos < now.nanos);
}

bool Token::Valid() const { return !AccessToken.empty() && !expired(); }

bool Valid(const Token* token) { return token != nullptr && token->Valid(); }

Option WithCredentials(std::string user, std::string pw) {
    return [user = std::move(user), pw = std::move(pw)](Options& o) {
        o.User = user;
        o.PW = pw;
    };
}
Option WithSignInAs(std::string accountID) {
    return [v = std::move(accountID)](Options& o) { o.SignInAs = v; };
}
Option WithTOTP(std::string code) {
    return [v = std::move(code)](Options& o) { o.TOTP = v; };
}
Option WithTrustToken(std::string trustToken) {
    return [v = std::move(trustToken)](Options& o) { o.TrustToken = v; };
}
Option WithAPIKey(std::string key) {
    return [v = std::move(key)](Options& o) { o.ApiKey = v; };
}
Option WithZVUserToken(std::string token) {
    return [v = std::move(token)](Options& o) { o.ZVUserToken = v; };
}

Error AnswerError(long status, std::string_view body) {
    return errors::New(lib::helpers::ParseJSONError(body), errors::ErrNo{status});
}

Error ReadError(long status, const Error& cause) {
    return errors::Wrap(cause, errors::Msg{"error reading response body"}, errors::ErrNo{status});
}

Result<std::string> PostForm(httpclient::Client& client, const Service& service, std::string_view pathAndQuery,
                             std::vector<std::pair<std::string, std::string>> fields,
                             std::chrono::milliseconds timeout) {
    if (service.Address.empty()) return std::unexpected(errors::New(service.Name + " not configured"));
    httpclient::Request r{
        .method = "POST",
        .url = service.Address + std::string(pathAndQuery),
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = httpclient::EncodeForm(std::move(fields)),
        .bodyStream = {},
        .timeout = timeout,
    };
    auto answer = client.Open(std::move(r));
    if (!answer) return std::unexpected(answer.error());
    const long status = (*answer)->Status();
    auto body = (*answer)->ReadAll();
    if (!body) return std::unexpected(ReadError(status, body.error()));
    if (status != 200) return std::unexpected(AnswerError(status, *body));
    return std::move(*body);
}

namespace {

Result<Token> decodeToken(Result<std::string> body) {
    if (!body) return std::unexpected(body.error());
    return record::FromJSON<Token>(*body);
}

}  // namespace

Result<Token> GetNewToken(const std::vector<Option>& options) {
    Options o;
    for (const auto& apply : options) apply(o);
    // A client of its own per request, as the service expects of token requests.
    httpclient::Client client(
        {.maxIdle = 1, .idleTimeout = std::chrono::seconds(15), .timeout = std::chrono::seconds(30)});
    return decodeToken(PostForm(client, Current().Auth, "/token/get",
                                {{"user", o.User},
                                 {"pw", o.PW},
                                 {"signinas", o.SignInAs},
                                 {"totp", o.TOTP},
                                 {"trusttoken", o.TrustToken},
                                 {"apikey", o.ApiKey},
                                 {"zvuser_token", o.ZVUserToken},
                                 {"hash", o.Hash}}));
}

Result<Token> RefreshToken(std::string_view refreshToken, std::string_view audience) {
    std::string path = "/token/refresh";
    if (!audience.empty()) path.append("?aud=").append(audience);
    return decodeToken(PostForm(httpclient::Default(), Current().Auth, path,
                                {{"refresh_token", std::string(refreshToken)}}, kFormTimeout));
}

Result<std::string> TokenTrustToken(std::string_view user, std::string_view pw, std::string_view totp) {
    return PostForm(httpclient::Default(), Current().Auth, "/token/trusttoken",
                    {{"user", std::string(user)}, {"pw", std::string(pw)}, {"totp", std::string(totp)}}, kFormTimeout);
}

Result<void> RevokeRefresh(std::string_view refreshToken) {
    auto body = PostForm(httpclient::Default(), Current().Auth, "/token/revokerefresh",
                         {{"refresh_token", std::string(refreshToken)}}, kFormTimeout);
    if (!body) return std::unexpected(body.error());
    return {};
}

}  // namespace lib::zvbase::auth
