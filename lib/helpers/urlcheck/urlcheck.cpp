#include "lib/helpers/urlcheck/urlcheck.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>

#include "lib/helpers/urlcheck/internal/urlcheck_internal.h"

namespace lib::helpers::urlcheck {

namespace errors = lib::log::errors;

namespace {

// Placeholders for the vendor's own internal names; kept here so they are changed in one place.
constexpr std::string_view kVendorInternalTopLevel = ".zv";
constexpr std::string_view kVendorInternalDomain = ".intern.zelvar.net";

constexpr std::array<std::string_view, 9> kBlockedHostSuffixes = {
    ".localhost",
    ".local",
    ".internal",
    ".intranet",
    ".lan",
    ".home.arpa",
    ".localdomain",
    kVendorInternalTopLevel,
    kVendorInternalDomain,
};
// Of those, the ones a site's own network uses; with Reach::kLAN their resolution decides.
constexpr std::array<std::string_view, 6> kLANHostSuffixes = {
    ".local", ".internal", ".intranet", ".lan", ".home.arpa", ".localdomain",
};

// An address as 16 bytes; IPv4 addresses in their IPv4-mapped IPv6 form.
struct Address {
    std::array<std::uint8_t, 16> bytes{};
    bool v4 = false;
};

struct Prefix {
    Address address;
    int bits;
};

Address fromV4(const void* raw) {
    Address a;
    a.v4 = true;
    a.bytes[10] = a.bytes[11] = 0xff;
    std::memcpy(a.bytes.data() + 12, raw, 4);
    return a;
}

Address fromV6(const void* raw) {
    Address a;
    std::memcpy(a.bytes.data(), raw, 16);
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    a.v4 = std::memcmp(a.bytes.data(), kMapped, 12) == 0;  // ::ffff:a.b.c.d counts as IPv4
    return a;
}

std::optional<Address> parseAddress(std::string_view text) {
    const std::string s(text);
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return fromV4(&v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) return fromV6(&v6);
    return std::nullopt;
}

Prefix prefix(std::string_view cidr) {
    const auto slash = cidr.find('/');
    const auto address = parseAddress(cidr.substr(0, slash));
    if (!address) throw std::logic_error("bad built-in prefix");
    int bits = std::stoi(std::string(cidr.substr(slash + 1)));
    return {*address, address->v4 ? bits + 96 : bits};
}

bool within(const Address& a, const Prefix& p) {
    if (a.v4 != p.address.v4) return false;
    const int whole = p.bits / 8;
    if (std::memcmp(a.bytes.data(), p.address.bytes.data(), std::size_t(whole)) != 0) return false;
    const int rest = p.bits % 8;
    if (rest == 0) return true;
    const auto mask = std::uint8_t(0xff << (8 - rest));
    return (a.bytes[std::size_t(whole)] & mask) == (p.address.bytes[std::size_t(whole)] & mask);
}

const std::vector<Prefix>& notPublic() {
    // Loopback, private, link-local, multicast and unspecified, then the blocked ranges.
    static const std::vector<Prefix> prefixes = [] {
        std::vector<Prefix> list;
        for (std::string_view cidr :
             {"127.0.0.0/8", "::1/128", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7", "169.254.0.0/16",
              "fe80::/10", "224.0.0.0/4", "ff00::/8", "0.0.0.0/32", "::/128",
              // blocked ranges
              "0.0.0.0/8", "100.64.0.0/10", "192.0.0.0/24", "192.0.2.0/24", "198.18.0.0/15", "198.51.100.0/24",
              "203.0.113.0/24", "240.0.0.0/4", "2001:db8::/32", "fec0::/10", "100::/64", "64:ff9b::/96",
              "64:ff9b:1::/48", "2002::/16"}) {
            list.push_back(prefix(cidr));
        }
        return list;
    }();
    return prefixes;
}

bool isPublic(const Address& a) {
    return std::none_of(notPublic().begin(), notPublic().end(), [&](const Prefix& p) { return within(a, p); });
}

bool isPrivateNetwork(const Address& a) {
    static const std::vector<Prefix> prefixes = [] {
        std::vector<Prefix> list;
        for (std::string_view cidr : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"})
            list.push_back(prefix(cidr));
        return list;
    }();
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const Prefix& p) { return within(a, p); });
}

bool isThisComputer(const Address& a) {
    static const std::vector<Prefix> prefixes = {prefix("127.0.0.0/8"), prefix("::1/128")};
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const Prefix& p) { return within(a, p); });
}

bool reachable(const Address& a, Reach reach) {
    return isPublic(a) || (reach != Reach::kPublic && isPrivateNetwork(a)) ||
           (reach == Reach::kLocal && isThisComputer(a));
}

// What an address outside the reach is not.
std::string_view notReached(Reach reach) {
    switch (reach) {
        case Reach::kPublic:
            return "not public";
        case Reach::kLAN:
            return "neither public nor private";
        case Reach::kLocal:
            return "neither public, private nor this computer";
    }
    return "not public";
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct UrlHandle {
    CURLU* url = curl_url();
    ~UrlHandle() { curl_url_cleanup(url); }
    std::string get(CURLUPart part) const {
        char* value = nullptr;
        if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
        std::string out(value);
        curl_free(value);
        return out;
    }
};

// The authority's host as written (before any normalisation by the URL parser): without user
// information, port and the brackets of an IPv6 literal.
struct Authority {
    bool hasUser = false;
    std::string host;
};

Authority splitAuthority(std::string_view url) {
    Authority out;
    auto start = url.find("//");
    if (start == std::string_view::npos) return out;
    std::string_view authority = url.substr(start + 2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        out.hasUser = true;
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        out.host = std::string(authority.substr(1, close == std::string_view::npos ? close : close - 1));
    } else {
        out.host = std::string(authority.substr(0, authority.rfind(':')));
    }
    return out;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

std::string stripFinalDot(std::string host) {
    if (host.ends_with('.')) host.pop_back();
    return host;
}

}  // namespace

namespace internal {

bool looksNumeric(std::string_view text) {
    if (text.empty()) return false;
    if (text.starts_with("0x")) {
        return std::all_of(text.begin() + 2, text.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::vector<std::string>> SystemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list); rc != 0) {
        return std::unexpected(errors::New(gai_strerror(rc)));
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
    std::vector<std::string> out;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = ai->ai_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        if (inet_ntop(ai->ai_family, raw, text, sizeof text) != nullptr) out.emplace_back(text);
    }
    return out;
}

Result<void> CheckResolvedHost(const std::string& host, const Resolver& resolve, Reach reach) {
    auto addresses = resolve(host);
    if (!addresses) return std::unexpected(errors::WithMsg(addresses.error(), "could not resolve host"));
    if (addresses->empty()) return std::unexpected(errors::New("could not resolve host"));
    for (const auto& address : *addresses) {
        const auto parsed = parseAddress(address);
        if (!parsed || !reachable(*parsed, reach)) {
            return std::unexpected(
                errors::New("host resolves to an address that is " + std::string(notReached(reach))));
        }
    }
    return {};
}

Result<std::string> checkURLWith(std::string_view url, const Resolver& resolve, Reach reach) {
    using errors::New;
    const std::string trimmed = trim(url);
    const std::string lowered = lower(trimmed);
    if (!lowered.starts_with("http://") && !lowered.starts_with("https://")) {
        return std::unexpected(New("URL must start with http:// or https://"));
    }
    UrlHandle parsed;
    if (parsed.url == nullptr) return std::unexpected(New("invalid URL: out of memory"));
    // An address without a host is answered by the host check below, as "missing host".
    if (const CURLUcode rc = curl_url_set(parsed.url, CURLUPART_URL, trimmed.c_str(), 0);
        rc != CURLUE_OK && rc != CURLUE_NO_HOST) {
        return std::unexpected(errors::WithMsg(New(curl_url_strerror(rc)), "invalid URL"));
    }
    const Authority authority = splitAuthority(trimmed);
    if (authority.hasUser || !parsed.get(CURLUPART_USER).empty() || !parsed.get(CURLUPART_PASSWORD).empty()) {
        return std::unexpected(New("credentials in URL are not allowed"));
    }
    const std::string host = stripFinalDot(lower(authority.host));
    if (host.empty()) return std::unexpected(New("missing host"));
    if (host.find('%') != std::string::npos || !parsed.get(CURLUPART_ZONEID).empty()) {
        return std::unexpected(New("IPv6 zone ID not allowed"));
    }
    // The connection goes to the host as the URL parser reads it; it must be the host checked here.
    std::string connectHost = stripFinalDot(lower(parsed.get(CURLUPART_HOST)));
    if (connectHost.starts_with('[') && connectHost.ends_with(']'))
        connectHost = connectHost.substr(1, connectHost.size() - 2);
    if (const auto address = parseAddress(host)) {
        const auto connectAddress = parseAddress(connectHost);
        if (!connectAddress || connectAddress->bytes != address->bytes)
            return std::unexpected(New("invalid URL: ambiguous host"));
        if (!reachable(*address, reach)) {
            return std::unexpected(New("IP address is " + std::string(notReached(reach))));
        }
        return host;
    }
    const auto lastDot = host.rfind('.');
    if (looksNumeric(lastDot == std::string::npos ? std::string_view(host)
                                                  : std::string_view(host).substr(lastDot + 1))) {
        return std::unexpected(New("invalid IP notation"));
    }
    if (host == "localhost" && reach != Reach::kLocal) return std::unexpected(New("localhost not allowed"));
    const auto lanSuffix = [&](std::string_view suffix) {
        return reach != Reach::kPublic &&
               std::find(kLANHostSuffixes.begin(), kLANHostSuffixes.end(), suffix) != kLANHostSuffixes.end();
    };
    for (std::string_view suffix : kBlockedHostSuffixes) {
        if (endsWith(host, suffix) && !lanSuffix(suffix)) return std::unexpected(New("internal hostname not allowed"));
    }
    if (lastDot == std::string::npos && reach == Reach::kPublic)
        return std::unexpected(New("hostname without domain not allowed"));
    if (connectHost != host) return std::unexpected(New("invalid URL: ambiguous host"));
    if (auto resolved = CheckResolvedHost(host, resolve, reach); !resolved) return std::unexpected(resolved.error());
    return host;
}

namespace {

bool socketReachable(const sockaddr* address, Reach reach) {
    if (address->sa_family == AF_INET)
        return reachable(fromV4(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr), reach);
    if (address->sa_family == AF_INET6)
        return reachable(fromV6(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr), reach);
    return false;
}

}  // namespace

bool IsPublicSocketAddress(const sockaddr* address) { return socketReachable(address, Reach::kPublic); }

bool IsLANSocketAddress(const sockaddr* address) { return socketReachable(address, Reach::kLAN); }

bool IsLocalSocketAddress(const sockaddr* address) { return socketReachable(address, Reach::kLocal); }

namespace {

curl_socket_t openCheckedSocket(void* data, curlsocktype purpose, curl_sockaddr* address) {
    const auto* policy = static_cast<const ConnectPolicy*>(data);
    if (purpose != CURLSOCKTYPE_IPCXN || !(*policy)(&address->addr)) return CURL_SOCKET_BAD;
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void GuardCurlWith(CURL* curl, const ConnectPolicy* policy) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, policy);
}

}  // namespace internal

bool IsExternalURL(std::string_view url) { return checkURL(url).has_value(); }

Result<std::string> checkURL(std::string_view url) { return internal::checkURLWith(url, internal::SystemResolve); }

Result<std::string> checkURL(std::string_view url, Reach reach) {
    return internal::checkURLWith(url, internal::SystemResolve, reach);
}

bool IsPublicIP(std::string_view ip) {
    const auto address = parseAddress(ip);
    return address && isPublic(*address);
}

void GuardCurl(CURL* curl) { GuardCurl(curl, Reach::kPublic); }

void GuardCurl(CURL* curl, Reach reach) {
    static const internal::ConnectPolicy kPublicOnly = internal::IsPublicSocketAddress;
    static const internal::ConnectPolicy kLAN = internal::IsLANSocketAddress;
    static const internal::ConnectPolicy kLocal = internal::IsLocalSocketAddress;
    internal::GuardCurlWith(curl, reach == Reach::kLocal ? &kLocal : reach == Reach::kLAN ? &kLAN : &kPublicOnly);
}

}  // namespace lib::helpers::urlcheck
