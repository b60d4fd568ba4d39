#include "lib/zvweb/accesskey/accesskey.h"

#include <openssl/evp.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/random.h"

namespace lib::zvweb::accesskey {

namespace errors = lib::log::errors;

namespace {

// The cookie stands for the key without being it: a page that could read it still has no key to pass on.
std::string sessionOf(std::string_view key) {
    static constexpr std::string_view kPurpose = "zelvar organiser session\n";
    std::string input(kPurpose);
    input += key;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &n, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 not available");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

bool validKey(std::string_view key) {
    return key.size() == kKeyLength && key.find_first_not_of(lib::helpers::kAlphaNumeric) == std::string_view::npos;
}

Result<std::string> newKey() { return lib::helpers::RandomStringWithCharset(kKeyLength, lib::helpers::kAlphaNumeric); }

}  // namespace

AccessKey::AccessKey(std::string path, std::string key, lib::helpers::attemptlimiter::Options limits)
    : path_(std::move(path)), attempts_(limits), key_(std::move(key)), session_(sessionOf(key_)) {}

std::string AccessKey::Key() const {
    std::shared_lock l(mu_);
    return key_;
}

Result<void> AccessKey::Renew() {
    auto key = newKey();
    if (!key) return std::unexpected(key.error());
    if (auto w = lib::helpers::WriteFile(path_, *key + "\n", 0600); !w) return w;
    std::string session = sessionOf(*key);
    std::unique_lock l(mu_);
    key_ = std::move(*key);
    session_ = std::move(session);
    return {};
}

bool AccessKey::Matches(std::string_view key) const {
    std::shared_lock l(mu_);
    return lib::helpers::EqualConstantTime(key, key_);
}

bool AccessKey::HasSession(const lib::zvweb::request::Request& req) const {
    const auto cookie = req.Cookie(kCookie);
    if (!cookie) return false;
    std::shared_lock l(mu_);
    return lib::helpers::EqualConstantTime(*cookie, session_);
}

Admission AccessKey::Admit(lib::zvweb::request::Request& req) {
    if (!req.QryHas("key")) return Admission::kNoKey;
    if (const auto wait = attempts_.Attempt(req.RemoteAddr()); wait.count() > 0) {
        req.W->Headers().Set("Retry-After", std::to_string(wait.count()));
        return Admission::kLimited;
    }
    if (!Matches(req.QryString("key"))) return Admission::kWrong;
    std::string session;
    {
        std::shared_lock l(mu_);
        session = session_;
    }
    req.SetCookie({.name = std::string(kCookie),
                   .value = std::move(session),
                   .path = "/",
                   .httpOnly = true,
                   .sameSite = "Strict"});
    return Admission::kAdmitted;
}

std::string AccessKey::Link(std::string_view host, int port) const {
    std::string link = "http://";
    if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
        link += '[';
        link += host;
        link += ']';
    } else {
        link += host;
    }
    if (port != 80) link += ":" + std::to_string(port);
    link += "/?key=";
    link += Key();
    return link;
}

Result<std::shared_ptr<AccessKey>> Open(std::string path, bool renew, lib::helpers::attemptlimiter::Options limits) {
    auto text = lib::helpers::ReadFile(path);
    if (text) {
        std::string key = std::move(*text);
        while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
        if (!validKey(key)) return std::unexpected(errors::New("the access key file " + path + " holds no valid key"));
        auto k = std::make_shared<AccessKey>(path, std::move(key), limits);
        if (renew) {
            if (auto r = k->Renew(); !r) return std::unexpected(r.error());
        }
        return k;
    }
    std::error_code ec;
    if (std::filesystem::exists(path, ec) || ec) return std::unexpected(text.error());
    auto key = newKey();
    if (!key) return std::unexpected(key.error());
    if (auto w = lib::helpers::WriteNewFile(path, *key + "\n", 0600); !w) return std::unexpected(w.error());
    return std::make_shared<AccessKey>(std::move(path), std::move(*key), limits);
}

}  // namespace lib::zvweb::accesskey
