// Pieces of the outbound check that the tests reach directly: the resolver and the connection policy
// can be replaced, so no test needs a public name server or a public peer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "lib/helpers/urlcheck/urlcheck.h"

namespace lib::helpers::urlcheck::internal {

// The addresses (as text) a host name resolves to, or an error.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;

// True when the text is not empty and is "0x" followed only by lower-case hexadecimal digits, or only
// ASCII digits.
bool looksNumeric(std::string_view text);

// The system's resolver (getaddrinfo).
Result<std::vector<std::string>> SystemResolve(const std::string& host);

// checkURL with the given resolver.
Result<std::string> checkURLWith(std::string_view url, const Resolver& resolve, Reach reach = Reach::kPublic);

// Refuses a host name that does not resolve or resolves to any address outside the reach.
Result<void> CheckResolvedHost(const std::string& host, const Resolver& resolve, Reach reach = Reach::kPublic);

// Decides whether curl may open a connection to an address; the policy must outlive the handle's use.
using ConnectPolicy = std::function<bool(const sockaddr* address)>;

// GuardCurl with the given policy in place of "the address is public".
void GuardCurlWith(CURL* curl, const ConnectPolicy* policy);

// True when the socket address is a public IPv4 or IPv6 address.
bool IsPublicSocketAddress(const sockaddr* address);
// True when the socket address is a public or private-network IPv4 or IPv6 address.
bool IsLANSocketAddress(const sockaddr* address);
// Whether the socket address is public, of a private network or this computer (Reach::kLocal).
bool IsLocalSocketAddress(const sockaddr* address);

}  // namespace lib::helpers::urlcheck::internal
