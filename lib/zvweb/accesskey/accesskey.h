// accesskey: the organiser's access key, with which a browser on another computer of the site's network
// works as the organiser does on this one. The key (26 letters and digits, about 154 bits) is made at
// the first start and kept in a file that only its owner may read. A browser that opens the key link
// ("http://<address>:<port>/?key=<key>") once gets a session cookie (HttpOnly, SameSite=Strict) that
// stands for the key from then on; a new key ends every session of the old one at once. Key attempts
// are limited per client address (10 a minute by default): beyond that the address is refused until
// its minute is over, whatever key it sends.
//
//   auto key = accesskey::Open(dataPath + "/" + std::string(accesskey::kFileName));
//   if (!key) return std::unexpected(key.error());
//   log((*key)->Link("192.168.1.20", 4880));
//   switch ((*key)->Admit(req)) { ... }          // the query "key" of the link
//   if ((*key)->HasSession(req)) ...             // a browser that opened the link before
#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lib/helpers/attemptlimiter/attemptlimiter.h"
#include "lib/log/errors/errors.h"
#include "lib/zvweb/request/request.h"

namespace lib::zvweb::accesskey {

using lib::log::errors::Result;

// The key file's name in the data folder.
inline constexpr std::string_view kFileName = "organiser.key";
// The session cookie's name.
inline constexpr std::string_view kCookie = "zv_organiser";
// The key's length; 62 characters each.
inline constexpr std::size_t kKeyLength = 26;

// What Admit made of the query "key".
enum class Admission {
    kNoKey,     // the request names no key
    kAdmitted,  // the right key: the session cookie is set
    kWrong,     // a wrong key
    kLimited,   // the address has used up its attempts: the key was not looked at ("Retry-After" set)
};

// The attempts an address has per window.
inline constexpr lib::helpers::attemptlimiter::Options kDefaultLimits{.attempts = 10,
                                                                      .window = std::chrono::seconds(60)};

class AccessKey {
public:
    // Use Open.
    AccessKey(std::string path, std::string key, lib::helpers::attemptlimiter::Options limits);

    // Returns the current key.
    std::string Key() const;
    // Makes and stores a new key; every session of the old one ends. The old key stays when the file
    // cannot be written (the error).
    Result<void> Renew();
    // Returns whether the text is the current key (in a time that does not depend on where it differs).
    bool Matches(std::string_view key) const;
    // Returns whether the request carries the session cookie of the current key.
    bool HasSession(const lib::zvweb::request::Request& req) const;
    // Looks at the query "key" of the request, an attempt of the client's address: the right one sets
    // the session cookie (path "/").
    Admission Admit(lib::zvweb::request::Request& req);
    // Returns the key link "http://<host>:<port>/?key=<key>" (":<port>" left out for 80; an IPv6
    // address gets its brackets).
    std::string Link(std::string_view host, int port) const;

private:
    const std::string path_;
    lib::helpers::attemptlimiter::AttemptLimiter attempts_;
    mutable std::shared_mutex mu_;
    std::string key_, session_;
};

// Returns the key of the file, made (0600, the folder must exist) when there is none; a new one
// when renew is set. A file that holds no valid key is an error: it is not replaced unasked.
Result<std::shared_ptr<AccessKey>> Open(std::string path, bool renew = false,
                                        lib::helpers::attemptlimiter::Options limits = kDefaultLimits);

}  // namespace lib::zvweb::accesskey
