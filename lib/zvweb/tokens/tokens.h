// tokens: the bearer tokens of the authentication service. A token travels as "<type> <access token>"
// (header "Authorization", cookie "at" or query "access_token"); the access token is a JSON Web Token
// signed with Ed25519 (header "alg" "ed25519"), checked with the service's public key, which is set
// as one SSH authorized-key line. The time claims present ("exp", "nbf", "iat", whole seconds) are
// checked against now; the audience ("aud", a text or a list) is compared exactly.
//
//   auto key = tokens::DecodePublicKey(settings.AuthPublicKey);       // "ssh-ed25519 AAAA… comment"
//   auto token = tokens::TokenFromHeader(r.header.Get("Authorization"));
//   auto parsed = tokens::ValidateJWT(token->AccessToken, *key, "zv12");
//   if (parsed && parsed->second) use(tokens::GetSubject(parsed->first));
//
// Every failure to validate carries code 401; only the plain readers of a header value do not.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/zvbase/auth/auth.h"
#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvweb::tokens {

using eventmodel::record::Timestamp;
using lib::log::errors::Error;
using lib::log::errors::Result;
using Token = lib::zvbase::auth::Token;

// An Ed25519 public key (32 bytes); an empty one verifies nothing.
class PublicKey {
public:
    PublicKey() = default;
    // Returns the key of the 32 raw bytes; "ed25519: invalid public key" for any other size.
    static Result<PublicKey> FromRaw(std::string_view raw);
    bool Empty() const { return key_ == nullptr; }
    const std::string& Raw() const { return raw_; }
    // The OpenSSL key, made once (an EVP_PKEY).
    void* Handle() const { return key_.get(); }

private:
    std::string raw_;
    std::shared_ptr<void> key_;
};

// An Ed25519 private key: the 32-byte seed followed by the 32-byte public key.
struct PrivateKey {
    std::string raw;
};

// The signing method of the service's tokens, registered under its name "ed25519".
class SigningMethodEdDSA {
public:
    explicit constexpr SigningMethodEdDSA(std::string_view name) : name_(name) {}
    // Returns the name the token header's "alg" gives.
    std::string_view Alg() const { return name_; }
    // Checks the base64url signature over the signing text (header and claims segments joined by a
    // point). Errors: the decoding error, "key is invalid" for an empty key, ErrEdDSAVerification.
    Result<void> Verify(std::string_view signingText, std::string_view signature, const PublicKey& key) const;
    // Returns the base64url signature (no padding) of the signing text; "key is invalid" unless the
    // key has 64 bytes.
    Result<std::string> Sign(std::string_view signingText, const PrivateKey& key) const;

private:
    std::string_view name_;
};

inline constexpr SigningMethodEdDSA SigningMethodEd25519{"ed25519"};

// The error of a signature that does not match.
const Error& ErrEdDSAVerification();

// One claim as the token's JSON gave it; numbers are doubles.
struct Claim {
    enum class Kind { Null, Bool, Number, String, List, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Claim> items;  // List
};
using Claims = std::map<std::string, Claim, std::less<>>;

// A token that passed ParseJWT.
struct ParsedToken {
    std::string Raw;
    std::string Alg;
    Claims claims;
    bool Valid = false;
};

// Returns the token of a header value "<type> <access token>" (the type is not checked). Errors:
// "missing auth header" (no code) for an empty value; "invalid auth header: expected 2 parts split by
// a space" (400) for any other number of blank-separated parts.
Result<Token> TokenFromHeader(std::string_view value);
// Returns TokenFromHeader of the request's first "Authorization" value.
Result<Token> TokenFromRequest(const httpserver::Request& r);

// Returns the Ed25519 key of one SSH authorized-key line ("ssh-ed25519 <base64> [comment]"). Errors:
// the line's own ("ssh: no key found", ...), "eddsa: invalid key type: '<type>'" for another kind.
Result<PublicKey> DecodePublicKey(std::string_view line);

// Parses and verifies the token: three base64url segments, "alg" "ed25519", the signature with the
// key, then the claims (a flat object, nested a few levels at most) and the time claims present against
// now (whole seconds). Every failure has code 401.
Result<ParsedToken> ParseJWT(std::string_view token, const PublicKey& key);
// ParseJWT, then whether "aud" (a text, or a list of texts) holds the audience exactly. Returns the
// token and that flag; a token the parser did not mark valid comes back with false.
Result<std::pair<ParsedToken, bool>> ValidateJWT(std::string_view token, const PublicKey& key,
                                                 std::string_view audience);
// ValidateJWT of the token's access token; "Token is expired" (401) for a missing token, an empty
// access token, or one whose own expiry is less than 10 s away.
Result<std::pair<ParsedToken, bool>> ValidateToken(const Token* token, const PublicKey& key, std::string_view audience);

// Returns the "sub" claim when it is a text; else logs "subject type not implemented" (error) and
// returns "".
std::string GetSubject(const ParsedToken& token);
// Returns the "exp" claim (fraction dropped) in the local zone; else logs "expiry type not
// implemented" (error) and returns the zero time.
Timestamp GetExpiry(const ParsedToken& token);

}  // namespace lib::zvweb::tokens
