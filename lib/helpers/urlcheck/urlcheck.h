// urlcheck: may the programs fetch an address that came from event data or a user?
//
// An address passes only when it is an http or https address without credentials whose host is a
// public IP address, or an ordinary domain name all of whose addresses are public. Every connection that
// curl then makes for it (also after a redirect) is checked again by GuardCurl, so a name that changes
// its answer between the check and the connection cannot reach a private network either.
//
// Reach::kLAN also lets the hosts of private networks pass (10/8, 172.16/12, 192.168/16, fc00::/7, and
// names without domain or under the local-network suffixes that resolve there), for devices such as
// scoreboards on the site's network; loopback, link-local and the rest never pass. Reach::kLocal lets
// this computer pass too, for programs beside ours that a setting names explicitly.
//
//   if (!urlcheck::IsExternalURL(url)) return std::unexpected(errors::New("invalid URL", errors::ErrNo{422}));
//   CURL* curl = curl_easy_init();
//   urlcheck::GuardCurl(curl);
//   curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
#pragma once

#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

typedef void CURL;  // as curl/curl.h declares it

namespace lib::helpers::urlcheck {

using lib::log::errors::Result;

// Which hosts an address may name.
enum class Reach {
    kPublic,  // public addresses only
    kLAN,     // public addresses and those of private networks
    kLocal,   // kLAN and this computer (loopback, "localhost"): a scoreboard or video overlay beside
              // the program, only where a setting says so
};

// True when checkURL accepts the address.
bool IsExternalURL(std::string_view url);

// The host of the address, lower-case, without port and final dot, when the address may be fetched;
// otherwise an error whose text says why not.
Result<std::string> checkURL(std::string_view url);
// checkURL for the given reach.
Result<std::string> checkURL(std::string_view url, Reach reach);

// True when the IP address (IPv4 or IPv6 text, IPv6 without brackets) is public: not loopback, private,
// link-local, multicast, unspecified or inside a reserved range. Text that is no IP address is not public.
bool IsPublicIP(std::string_view ip);

// Restricts a curl handle to http and https, also for redirects, and refuses every connection to an
// address that is not public, whichever name or redirect led to it.
void GuardCurl(CURL* curl);
// GuardCurl for the given reach.
void GuardCurl(CURL* curl, Reach reach);

}  // namespace lib::helpers::urlcheck
