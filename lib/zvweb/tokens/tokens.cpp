#include "lib/zvweb/tokens/tokens.h"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "lib/helpers/hash.h"
#include "lib/helpers/jsonparse.h"
#include "lib/log/log.h"

namespace lib::zvweb::tokens {

namespace errors = lib::log::errors;

namespace {

constexpr std::int64_t kUnauthorized = 401;

Error unauthorized(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{kUnauthorized}); }

// One digest context per thread: a verification allocates no context of its own.
struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* threadContext() {
    thread_local Context c;
    EVP_MD_CTX_reset(c.ctx);
    return c.ctx;
}

// The algorithm names a JWT library knows besides ours: a token naming one of them is well-formed but
// signed the wrong way.
constexpr std::array<std::string_view, 16> kOtherMethods = {"HS256", "HS384", "HS512",  "RS256",  "RS384", "RS512",
                                                            "PS256", "PS384", "PS512",  "ES256",  "ES384", "ES512",
                                                            "EdDSA", "none",  "ES256K", "Ed25519"};

// Claims are flat: a list of audiences is the deepest the service sends. A segment nested deeper is
// refused before it is parsed, so that reading it (toClaim recurses into lists) stays shallow.
constexpr std::size_t kMaxSegmentDepth = 8;

Claim toClaim(const nlohmann::json& j) {
    Claim c;
    switch (j.type()) {
        case nlohmann::json::value_t::boolean:
            c.kind = Claim::Kind::Bool;
            c.boolean = j.get<bool>();
            break;
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            c.kind = Claim::Kind::Number;
            c.number = j.get<double>();
            break;
        case nlohmann::json::value_t::string:
            c.kind = Claim::Kind::String;
            c.text = j.get_ref<const std::string&>();
            break;
        case nlohmann::json::value_t::array:
            c.kind = Claim::Kind::List;
            c.items.reserve(j.size());
            for (const auto& e : j) c.items.push_back(toClaim(e));
            break;
        case nlohmann::json::value_t::object:
            c.kind = Claim::Kind::Object;
            break;
        default:
            break;
    }
    return c;
}

// Reads one base64url segment holding a JSON object; false when it is none.
bool readSegment(std::string_view segment, std::string& scratch, nlohmann::json& out) {
    if (!lib::helpers::DecodeBase64URL(segment, scratch)) return false;
    out = lib::helpers::ParseJSON(scratch, kMaxSegmentDepth);
    return out.is_object();
}

// The seconds of a time claim as the check compares them (fraction dropped); nothing when the claim
// is absent or 0, false in `ok` when it is not a number.
std::optional<std::int64_t> timeClaim(const Claims& claims, std::string_view name, bool& ok) {
    const auto it = claims.find(name);
    if (it == claims.end()) return std::nullopt;
    if (it->second.kind != Claim::Kind::Number) {
        ok = false;
        return std::nullopt;
    }
    if (it->second.number == 0) return std::nullopt;
    return std::int64_t(std::trunc(it->second.number));
}

Error checkTimes(const Claims& claims, std::int64_t now) {
    bool ok = true;
    if (const auto exp = timeClaim(claims, "exp", ok); !ok || (exp && now >= *exp))
        return unauthorized("Token is expired");
    if (const auto iat = timeClaim(claims, "iat", ok); !ok || (iat && now < *iat)) {
        return unauthorized("Token used before issued");
    }
    if (const auto nbf = timeClaim(claims, "nbf", ok); !ok || (nbf && now < *nbf)) {
        return unauthorized("Token is not valid yet");
    }
    return {};
}

bool audienceHolds(const Claims& claims, std::string_view audience) {
    const auto it = claims.find("aud");
    if (it == claims.end()) return false;
    const Claim& aud = it->second;
    if (aud.kind == Claim::Kind::String) return !aud.text.empty() && aud.text == audience;
    if (aud.kind != Claim::Kind::List || aud.items.empty()) return false;
    bool found = false;
    for (const Claim& e : aud.items) {
        if (e.kind != Claim::Kind::String) return false;
        found = found || e.text == audience;
    }
    return found;
}

std::int32_t localOffset(std::int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return 0;
    return std::int32_t(tm.tm_gmtoff);
}

// Reads one length-prefixed string of an SSH key blob; false when the blob ends first.
bool readSSHString(std::string_view& blob, std::string_view& out) {
    if (blob.size() < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const std::size_t n = (std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) | (std::size_t(b[2]) << 8) | b[3];
    if (blob.size() - 4 < n) return false;
    out = blob.substr(4, n);
    blob.remove_prefix(4 + n);
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// ---- keys ----------------------------------------------------------------------------------------

Result<PublicKey> PublicKey::FromRaw(std::string_view raw) {
    if (raw.size() != 32) return std::unexpected(errors::New("ed25519: invalid public key"));
    EVP_PKEY* k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    if (k == nullptr) return std::unexpected(errors::New("ed25519: invalid public key"));
    PublicKey key;
    key.raw_ = std::string(raw);
    key.key_ = std::shared_ptr<void>(k, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
    return key;
}

Result<PublicKey> DecodePublicKey(std::string_view line) {
    // Fields: key type, base64 blob, optional comment; the blob says which key it is.
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < line.size();) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    const auto noKey = [] { return std::unexpected(errors::New("ssh: no key found")); };
    if (fields.size() < 2 || fields[0].starts_with('#')) return noKey();
    const auto blobText = lib::helpers::DecodeBase64(fields[1]);
    if (!blobText) return noKey();
    std::string_view blob = *blobText, type, raw;
    if (!readSSHString(blob, type)) return noKey();
    if (type != "ssh-ed25519") {
        return std::unexpected(errors::Errorf("eddsa: invalid key type: '%s'", std::string(type)));
    }
    if (!readSSHString(blob, raw)) return noKey();
    if (!blob.empty()) return std::unexpected(errors::New("ssh: trailing junk in public key"));
    if (raw.size() != 32) {
        return std::unexpected(errors::Errorf("ssh: invalid size %d for Ed25519 public key", raw.size()));
    }
    return PublicKey::FromRaw(raw);
}

// ---- the signing method ----------------------------------------------------------------------------

const Error& ErrEdDSAVerification() {
    static const Error err = errors::New("ed25519: verification error");
    return err;
}

Result<void> SigningMethodEdDSA::Verify(std::string_view signingText, std::string_view signature,
                                        const PublicKey& key) const {
    thread_local std::string sig;
    if (!lib::helpers::DecodeBase64URL(signature, sig))
        return std::unexpected(errors::New("illegal base64 data in signature"));
    if (key.Empty()) return std::unexpected(errors::New("key is invalid"));
    EVP_MD_CTX* ctx = threadContext();
    if (ctx == nullptr ||
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key.Handle())) != 1) {
        return std::unexpected(errors::New("key is invalid"));
    }
    if (sig.size() != 64 ||
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(signingText.data()), signingText.size()) != 1) {
        return std::unexpected(ErrEdDSAVerification());
    }
    return {};
}

Result<std::string> SigningMethodEdDSA::Sign(std::string_view signingText, const PrivateKey& key) const {
    if (key.raw.size() != 64) return std::unexpected(errors::New("key is invalid"));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.raw.data()),
                                     32),
        &EVP_PKEY_free);
    EVP_MD_CTX* ctx = threadContext();
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    if (k == nullptr || ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k.get()) != 1 ||
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(signingText.data()),
                       signingText.size()) != 1) {
        return std::unexpected(errors::New("ed25519: signing failed"));
    }
    return lib::helpers::EncodeBase64URL(std::string_view(reinterpret_cast<const char*>(sig), len));
}

// ---- header values ----------------------------------------------------------------------------------

Result<Token> TokenFromHeader(std::string_view value) {
    if (value.empty()) return std::unexpected(errors::New("missing auth header"));
    const auto blank = value.find(' ');
    if (blank == std::string_view::npos || value.find(' ', blank + 1) != std::string_view::npos) {
        return std::unexpected(
            errors::New("invalid auth header: expected 2 parts split by a space", errors::ErrNo{400}));
    }
    Token t;
    t.TokenType = std::string(value.substr(0, blank));
    t.AccessToken = std::string(value.substr(blank + 1));
    return t;
}

Result<Token> TokenFromRequest(const httpserver::Request& r) { return TokenFromHeader(r.header.Get("Authorization")); }

// ---- tokens --------------------------------------------------------------------------------------------

Result<ParsedToken> ParseJWT(std::string_view token, const PublicKey& key) {
    const auto dot1 = token.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
        return std::unexpected(unauthorized("token contains an invalid number of segments"));
    }
    thread_local std::string scratch;
    nlohmann::json header, claims;
    if (!readSegment(token.substr(0, dot1), scratch, header))
        return std::unexpected(unauthorized("token is malformed: bad header"));
    ParsedToken parsed;
    const auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string())
        return std::unexpected(unauthorized("signing method (alg) is unspecified"));
    parsed.Alg = alg->get<std::string>();
    if (parsed.Alg != SigningMethodEd25519.Alg()) {
        for (auto other : kOtherMethods) {
            if (parsed.Alg == other) return std::unexpected(unauthorized("token has wrong signing method"));
        }
        return std::unexpected(unauthorized("signing method (alg) is unavailable"));
    }
    // The signature covers the raw segments: checked first, the claims of a token nobody signed are
    // never read.
    if (auto ok = SigningMethodEd25519.Verify(token.substr(0, dot2), token.substr(dot2 + 1), key); !ok) {
        return std::unexpected(errors::Wrap(ok.error(), errors::ErrNo{kUnauthorized}));
    }
    if (!readSegment(token.substr(dot1 + 1, dot2 - dot1 - 1), scratch, claims)) {
        return std::unexpected(unauthorized("token is malformed: bad claims"));
    }
    for (const auto& [name, value] : claims.items()) parsed.claims.emplace(name, toClaim(value));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (auto err = checkTimes(parsed.claims, now)) return std::unexpected(err);
    parsed.Raw = std::string(token);
    parsed.Valid = true;
    return parsed;
}

Result<std::pair<ParsedToken, bool>> ValidateJWT(std::string_view token, const PublicKey& key,
                                                 std::string_view audience) {
    auto parsed = ParseJWT(token, key);
    if (!parsed) return std::unexpected(parsed.error());
    const bool valid = parsed->Valid && audienceHolds(parsed->claims, audience);
    return std::pair<ParsedToken, bool>(std::move(*parsed), valid);
}

Result<std::pair<ParsedToken, bool>> ValidateToken(const Token* token, const PublicKey& key,
                                                   std::string_view audience) {
    if (token == nullptr || token->AccessToken.empty() || token->expired()) {
        return std::unexpected(unauthorized("Token is expired"));
    }
    return ValidateJWT(token->AccessToken, key, audience);
}

std::string GetSubject(const ParsedToken& token) {
    const auto it = token.claims.find("sub");
    if (it != token.claims.end() && it->second.kind == Claim::Kind::String) return it->second.text;
    lib::log::Error().Msg("subject type not implemented");
    return {};
}

Timestamp GetExpiry(const ParsedToken& token) {
    const auto it = token.claims.find("exp");
    if (it == token.claims.end() || it->second.kind != Claim::Kind::Number || !std::isfinite(it->second.number)) {
        lib::log::Error().Msg("expiry type not implemented");
        return {};
    }
    Timestamp t;
    t.seconds = std::int64_t(std::trunc(it->second.number));
    t.offsetSeconds = localOffset(t.seconds);
    return t;
}

}  // namespace lib::zvweb::tokens
