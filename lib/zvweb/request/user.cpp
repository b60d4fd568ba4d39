#include <charconv>
#include <mutex>

#include "lib/log/log.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/request/request.h"

namespace lib::zvweb::request {

namespace errors = lib::log::errors;

namespace {

constexpr std::int64_t kUnauthorized = 401;

// The key is set once before requests are served and only read afterwards.
struct KeySlot {
    std::once_flag once;
    tokens::PublicKey key;
};

KeySlot& keySlot() {
    static KeySlot slot;
    return slot;
}

tokens::PublicKey decodeKey(std::string_view line) {
    if (line.empty()) {
        // A setting not given is no failure: one line, no error.
        lib::log::Info().Msg("ZV_AUTH_PUBLIC_KEY not configured: no login token is accepted");
        return {};
    }
    auto key = tokens::DecodePublicKey(line);
    if (!key) {
        lib::log::Warn().Err(key.error(), "error decoding public key");
        return {};
    }
    return *key;
}

const tokens::PublicKey& publicKey() {
    auto& slot = keySlot();
    std::call_once(slot.once, [&] { slot.key = decodeKey(lib::zvbase::Current().AuthPublicKey); });
    return slot.key;
}

// Reads a base-10 integer with an optional sign; the error says why not.
Result<std::int64_t> parseID(std::string_view s) {
    std::string_view digits = s;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || digits.starts_with('-') || end != digits.data() + digits.size() ||
        ec == std::errc::invalid_argument) {
        return std::unexpected(errors::Errorf("parsing \"%s\": invalid syntax", std::string(s)));
    }
    if (ec == std::errc::result_out_of_range) {
        return std::unexpected(errors::Errorf("parsing \"%s\": value out of range", std::string(s)));
    }
    return v;
}

Error unreadable(const Error& cause) {
    return errors::Wrap(cause, errors::Msg{"could not read auth token"}, errors::ErrNo{kUnauthorized});
}

}  // namespace

void InitPublicKey(std::string_view line) {
    auto& slot = keySlot();
    std::call_once(slot.once, [] {});
    slot.key = decodeKey(line);
}

Result<User> GetUserFromToken(const tokens::Token* token, std::string_view audience) {
    auto checked = tokens::ValidateToken(token, publicKey(), audience);
    if (!checked) {
        return std::unexpected(
            errors::Wrap(checked.error(), errors::Msg{"error validating auth token"}, errors::ErrNo{kUnauthorized}));
    }
    if (!checked->second) return std::unexpected(errors::New("auth token not valid", errors::ErrNo{kUnauthorized}));
    const std::string subject = tokens::GetSubject(checked->first);
    User user;
    const auto hyphen = subject.find('-');
    if (hyphen != std::string::npos && subject.find('-', hyphen + 1) != std::string::npos) {
        return std::unexpected(errors::New("user ID in JWT invalid", errors::ErrNo{kUnauthorized}));
    }
    auto id = parseID(std::string_view(subject).substr(0, hyphen));
    if (!id) {
        return std::unexpected(
            errors::Wrap(id.error(), errors::Msg{"user ID in JWT not a number"}, errors::ErrNo{kUnauthorized}));
    }
    user.UserID = *id;
    if (hyphen != std::string::npos) {
        auto sub = parseID(std::string_view(subject).substr(hyphen + 1));
        if (!sub) {
            return std::unexpected(
                errors::Wrap(sub.error(), errors::Msg{"subUser ID in JWT not a number"}, errors::ErrNo{kUnauthorized}));
        }
        user.SubUserID = *sub;
    }
    user.Expiry = tokens::GetExpiry(checked->first);
    return user;
}

Result<std::string> GetClientIDFromToken(const tokens::Token& token) {
    auto parsed = tokens::ParseJWT(token.AccessToken, publicKey());
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->Valid) return std::unexpected(errors::New("Token is invalid", errors::ErrNo{kUnauthorized}));
    const auto aud = parsed->claims.find("aud");
    if (aud == parsed->claims.end() || aud->second.kind != tokens::Claim::Kind::String) {
        return std::unexpected(errors::New("Token has no audience", errors::ErrNo{kUnauthorized}));
    }
    return aud->second.text;
}

Result<std::string> Request::Cookie(std::string_view name) const {
    for (std::string_view line : R->header.Values("Cookie")) {
        while (!line.empty()) {
            const auto semi = line.find(';');
            std::string_view pair = line.substr(0, semi);
            line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
            const auto eq = pair.find('=');
            if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
            std::string_view value = pair.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return std::unexpected(ErrNoCookie());
}

const Error& ErrNoCookie() {
    // One value for every miss: most requests carry no cookie, and a fresh error would capture a stack.
    static const Error err = errors::Foreign("http: named cookie not present");
    return err;
}

Result<User> Request::GetUserFromAuth(std::string_view audience) {
    auto token = tokens::TokenFromRequest(*R);
    if (!token) return std::unexpected(unreadable(token.error()));
    return GetUserFromToken(&*token, audience);
}

Result<User> Request::GetUserFromCookie(std::string_view audience) {
    auto value = Cookie("at");
    if (!value) return std::unexpected(unreadable(value.error()));
    auto token = tokens::TokenFromHeader(*value);
    if (!token) return std::unexpected(unreadable(token.error()));
    return GetUserFromToken(&*token, audience);
}

Result<User> Request::GetUserFromQryParam(std::string_view audience) {
    auto token = tokens::TokenFromHeader(QryString("access_token"));
    if (!token) return std::unexpected(unreadable(token.error()));
    return GetUserFromToken(&*token, audience);
}

Result<std::string> Request::GetClientFromAuth() {
    auto token = tokens::TokenFromRequest(*R);
    if (!token) return std::unexpected(unreadable(token.error()));
    return GetClientIDFromToken(*token);
}

// ---- adapters ----

Handle HandleAsRequest(Handler handler) {
    return [handler = std::move(handler)](httpserver::ResponseWriter& w, httpserver::Request& r, Params p) {
        auto req = NewRequest(w, r, std::move(p));
        if (auto err = handler(req)) (void)req.ReturnErr(err);
    };
}

Handle HandleWithAuth(std::string audience, UserHandler handler) {
    return [audience = std::move(audience), handler = std::move(handler)](httpserver::ResponseWriter& w,
                                                                          httpserver::Request& r, Params p) {
        auto req = NewRequest(w, r, std::move(p));
        auto user = req.GetUserFromAuth(audience);
        if (!user) {
            (void)req.ReturnErr(user.error());
            return;
        }
        if (auto err = handler(req, *user)) (void)req.ReturnErr(err);
    };
}

}  // namespace lib::zvweb::request
