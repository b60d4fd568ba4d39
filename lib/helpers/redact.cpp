#include "lib/helpers/redact.h"

#include <algorithm>
#include <array>

namespace lib::helpers {

namespace {

constexpr std::string_view kRedacted = "REDACTED";
constexpr std::string_view kTrackingPrefix = "RACEMAP_";

constexpr std::array<std::string_view, 17> kSecretNames = {
    "access_token", "apikey",   "api_key",      "auth",       "chargetoken",   "hash",
    "key",          "password", "paymenttoken", "pw",         "refresh_token", "sessid",
    "testkey",      "token",    "totp",         "trusttoken", "zvuser_token",
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

}  // namespace

bool IsSecretName(std::string_view name) {
    return std::any_of(kSecretNames.begin(), kSecretNames.end(), [&](std::string_view s) {
        return s.size() == name.size() &&
               std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) { return a == lower(b); });
    });
}

std::string RedactURL(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    const auto fragment = url.find('#');
    const std::string_view beforeFragment = url.substr(0, fragment);
    const auto query = beforeFragment.find('?');
    std::string_view path = beforeFragment.substr(0, query);

    // user:password@ in the authority
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
        const auto authorityStart = scheme + 3;
        const auto authorityEnd = std::min(path.find('/', authorityStart), path.size());
        const std::string_view authority = path.substr(authorityStart, authorityEnd - authorityStart);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view user = authority.substr(0, at);
            out.append(path.substr(0, authorityStart));
            const auto colon = user.find(':');
            out.append(user.substr(0, colon));
            if (colon != std::string_view::npos) out.append(":").append(kRedacted);
            path.remove_prefix(authorityStart + at);
        }
    }
    if (const auto tracking = path.rfind(kTrackingPrefix); tracking != std::string_view::npos &&
                                                           path.find('/', tracking) == std::string_view::npos &&
                                                           tracking + kTrackingPrefix.size() < path.size()) {
        out.append(path.substr(0, tracking + kTrackingPrefix.size())).append(kRedacted);
    } else {
        out.append(path);
    }
    if (query != std::string_view::npos) {
        out.push_back('?');
        std::string_view rest = beforeFragment.substr(query + 1);
        for (;;) {
            const auto amp = rest.find('&');
            const std::string_view pair = rest.substr(0, amp);
            const auto eq = pair.find('=');
            if (eq != std::string_view::npos && eq + 1 < pair.size() && IsSecretName(pair.substr(0, eq))) {
                out.append(pair.substr(0, eq + 1)).append(kRedacted);
            } else {
                out.append(pair);
            }
            if (amp == std::string_view::npos) break;
            out.push_back('&');
            rest.remove_prefix(amp + 1);
        }
    }
    if (fragment != std::string_view::npos) out.append(url.substr(fragment));
    return out;
}

}  // namespace lib::helpers
