// auth: tokens of the authentication service. `Token` is what the service answers and what the
// programs send on as "Authorization" (type, blank, access token); the form posts ask for a new token,
// refresh one, get a trust token for the second factor, and revoke a refresh token. PostForm and
// AnswerError are the posting and error rule that every client of the online services shares.
//
//   auto token = auth::GetNewToken({auth::WithCredentials("anna", "secret"), auth::WithTOTP("123456")});
//   if (!token) return std::unexpected(token.error());     // code = the service's HTTP status
//   request.headers.emplace_back("Authorization", token->TokenType + " " + token->AccessToken);
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/zvbase/settings.h"

namespace lib::helpers::httpclient {
class Client;
}

namespace lib::zvbase::auth {

using eventmodel::record::Timestamp;
using lib::log::errors::Error;
using lib::log::errors::Result;

struct Token {
    std::string AccessToken;   // "access_token", always written
    std::string TokenType;     // "token_type", left out when empty
    std::string RefreshToken;  // "refresh_token", left out when empty
    Timestamp Expiry;          // "expiry", always written; the zero time: never expires

    // True when the token has to be renewed: less than 10 s of its life are left (by timeNow), or it
    // has run out. A token without expiry never has to be.
    bool expired() const;
    // True when the access token is not empty and the token is not expired.
    bool Valid() const;

    friend bool operator==(const Token&, const Token&) = default;
};
const eventmodel::record::Table& JSONTable(const Token*);

// True when there is a token and it is valid; a missing token is not.
bool Valid(const Token* token);

// The clock of expired(): the system clock unless a test replaced it. Returns the clock it replaced.
using Clock = Timestamp (*)();
Clock SetTimeNow(Clock now);
Timestamp timeNow();

// The inputs of a new-token request; every field is sent, an empty one too.
struct Options {
    std::string User;         // "user"
    std::string PW;           // "pw"
    std::string SignInAs;     // "signinas": the decimal ID of an account the user may sign in as
    std::string TOTP;         // "totp": the one-time code of the second factor
    std::string TrustToken;   // "trusttoken": stands in for the second factor
    std::string ApiKey;       // "apikey"
    std::string ZVUserToken;  // "zvuser_token": a user token of the desktop product
    std::string Hash;         // "hash": always empty
};
using Option = std::function<void(Options&)>;

Option WithCredentials(std::string user, std::string pw);
Option WithSignInAs(std::string accountID);
Option WithTOTP(std::string code);
Option WithTrustToken(std::string trustToken);
Option WithAPIKey(std::string key);
Option WithZVUserToken(std::string token);

// POST "/token/get" with the options applied in order, on a client of its own (1 idle connection,
// 15 s idle, 30 s); the answer decoded as a Token.
Result<Token> GetNewToken(const std::vector<Option>& options);
// POST "/token/refresh" (with "?aud=" and the audience as it is when one is given), 10 s.
Result<Token> RefreshToken(std::string_view refreshToken, std::string_view audience);
// POST "/token/trusttoken"; the answer body as it is.
Result<std::string> TokenTrustToken(std::string_view user, std::string_view pw, std::string_view totp);
// POST "/token/revokerefresh"; any answer body of a status 200 succeeds.
Result<void> RevokeRefresh(std::string_view refreshToken);

// ---- shared by the clients of the online services ------------------------------------------------

// The error of an answer other than status 200: the non-empty "error" member (any letter case) of a
// JSON object body, else the whole body, with the status as its code.
Error AnswerError(long status, std::string_view body);

// The error of a body that broke off: "error reading response body: <cause>", with the status as code.
Error ReadError(long status, const Error& cause);

// Posts the form fields (all of them, in byte order of their names) with "Content-Type"
// "application/x-www-form-urlencoded" and no "Authorization" to service.Address + path + query, and
// returns the body of a status 200 answer. Fails "<service> not configured" without sending when the
// service has no address; transport failures come back as the client gave them.
Result<std::string> PostForm(helpers::httpclient::Client& client, const Service& service, std::string_view pathAndQuery,
                             std::vector<std::pair<std::string, std::string>> fields,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// The limit of the form posts on the process-wide pool.
inline constexpr std::chrono::milliseconds kFormTimeout{10000};

}  // namespace lib::zvbase::auth
