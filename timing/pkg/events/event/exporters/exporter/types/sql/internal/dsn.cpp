#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include <libpq-fe.h>

#include "timing/pkg/events/event/exporters/exporter/types/sql/internal/internal.h"
#include "timing/pkg/events/event/exporters/exporter/types/sql/sql.h"

namespace timing::events::event::exporters::exporter::types::sql {

namespace errors = ::lib::log::errors;

namespace internal {

namespace {

constexpr std::string_view kRedacted = "REDACTED";

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

Error invalid(std::string what) {
    return errors::New("invalid connection string: " + std::move(what), errors::ErrNo{400});
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            int v = 0;
            std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
            out += char(v);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool parsePort(std::string_view text, unsigned& port) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && end == text.data() + text.size() && port > 0 && port <= 65535;
}

// host and port of "host:port", "[v6]:port" or "host".
Result<std::pair<std::string, unsigned>> hostPort(std::string_view address, std::string_view part) {
    std::string_view host = address;
    std::string_view port;
    if (address.starts_with('[')) {
        const auto close = address.find(']');
        if (close == std::string_view::npos) return std::unexpected(invalid("bad address in " + std::string(part)));
        host = address.substr(1, close - 1);
        if (close + 1 < address.size()) {
            if (address[close + 1] != ':') return std::unexpected(invalid("bad address in " + std::string(part)));
            port = address.substr(close + 2);
        }
    } else if (const auto colon = address.rfind(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    unsigned p = 0;
    if (!port.empty() && !parsePort(port, p)) return std::unexpected(invalid("bad port in " + std::string(part)));
    return std::pair{std::string(host), p};
}

// The places of the password's value in the string: [begin, end) pairs.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// mysql: between the first ":" and the last "@" before the last "/".
Spans mysqlSpans(std::string_view s) {
    const auto slash = s.rfind('/');
    const auto at = s.substr(0, slash == std::string_view::npos ? s.size() : slash).rfind('@');
    if (at == std::string_view::npos) return {};
    const auto colon = s.substr(0, at).find(':');
    if (colon == std::string_view::npos) return {};
    return {{colon + 1, at}};
}

// A URL's user information password and query values of the names.
Spans urlSpans(std::string_view s, std::initializer_list<std::string_view> names) {
    Spans out;
    const auto scheme = s.find("://");
    const std::size_t start = scheme + 3;
    const auto authorityEnd = std::min(s.find_first_of("/?#", start), s.size());
    const auto at = s.substr(0, authorityEnd).rfind('@');
    if (at != std::string_view::npos && at >= start) {
        const auto colon = s.substr(start, at - start).find(':');
        if (colon != std::string_view::npos) out.emplace_back(start + colon + 1, at);
    }
    const auto q = s.find('?', start);
    if (q == std::string_view::npos) return out;
    std::size_t pos = q + 1;
    while (pos <= s.size()) {
        const auto end = std::min(s.find('&', pos), s.size());
        const std::string_view pair = s.substr(pos, end - pos);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos) {
            const std::string key = lower(percentDecode(pair.substr(0, eq)));
            if (std::find(names.begin(), names.end(), key) != names.end()) out.emplace_back(pos + eq + 1, end);
        }
        if (end == s.size()) break;
        pos = end + 1;
    }
    return out;
}

// key=value pairs: separated by sep (';'), or by blanks with 'quoted' values (postgres) when sep is 0.
// Values in braces (odbc) or quotes run to their closing character.
Spans pairSpans(std::string_view s, char sep, std::initializer_list<std::string_view> names) {
    Spans out;
    std::size_t i = 0;
    const auto isSep = [&](char c) { return sep ? c == sep : std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (i < s.size()) {
        while (i < s.size() && (isSep(s[i]) || std::isspace(static_cast<unsigned char>(s[i])))) ++i;
        const std::size_t keyStart = i;
        while (i < s.size() && s[i] != '=' && !(sep == 0 && std::isspace(static_cast<unsigned char>(s[i]))) &&
               !(sep && s[i] == sep))
            ++i;
        const std::string key = lower(trim(s.substr(keyStart, i - keyStart)));
        while (i < s.size() && s[i] != '=' && sep == 0 && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= s.size() || s[i] != '=') continue;
        ++i;
        while (i < s.size() && s[i] == ' ') ++i;
        const std::size_t valueStart = i;
        if (i < s.size() && (s[i] == '\'' || s[i] == '{' || s[i] == '"')) {
            const char close = s[i] == '{' ? '}' : s[i];
            ++i;
            while (i < s.size()) {
                if (s[i] == '\\' && sep == 0 && i + 1 < s.size()) {
                    i += 2;
                    continue;
                }
                if (s[i] == close) {
                    if (i + 1 < s.size() && s[i + 1] == close && close != '\'') {
                        i += 2;  // a doubled closing brace or quote stands for itself
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        } else {
            while (i < s.size() && !isSep(s[i])) ++i;
        }
        if (std::find(names.begin(), names.end(), key) != names.end()) out.emplace_back(valueStart, i);
    }
    return out;
}

Spans passwordSpans(std::string_view kind, std::string_view s) {
    if (kind == "mysql") return mysqlSpans(s);
    if (kind == "postgres") {
        if (s.starts_with("postgres://") || s.starts_with("postgresql://")) return urlSpans(s, {"password"});
        return pairSpans(s, 0, {"password"});
    }
    if (kind == "mssql") {
        if (s.starts_with("sqlserver://")) return urlSpans(s, {"password", "pwd"});
        return pairSpans(s, ';', {"password", "pwd"});
    }
    if (kind == "odbc") return pairSpans(s, ';', {"password", "pwd"});
    return {};
}

// Text of the string's pairs for the SQL Server key=value forms: lower-cased keys, unbraced values.
Result<Target> msPairs(std::string_view s) {
    Target t;
    std::size_t n = 0;
    std::string server;
    std::size_t i = 0;
    while (i <= s.size()) {
        // A value in braces may hold the separator.
        std::size_t end = i;
        bool inBraces = false;
        while (end < s.size() && (inBraces || s[end] != ';')) {
            if (s[end] == '{')
                inBraces = true;
            else if (s[end] == '}')
                inBraces = false;
            ++end;
        }
        const std::string_view part = trim(s.substr(i, end - i));
        ++n;
        if (!part.empty()) {
            const auto eq = part.find('=');
            if (eq == std::string_view::npos)
                return std::unexpected(invalid("part " + std::to_string(n) + " has no \"=\""));
            const std::string key = lower(trim(part.substr(0, eq)));
            std::string_view raw = trim(part.substr(eq + 1));
            std::string value(raw);
            if (raw.size() >= 2 && raw.front() == '{' && raw.back() == '}') {
                value.clear();
                for (std::size_t k = 1; k + 1 < raw.size(); ++k) {
                    value += raw[k];
                    if (raw[k] == '}' && raw[k + 1] == '}') ++k;
                }
            }
            if (key == "server" || key == "data source" || key == "address" || key == "addr")
                server = value;
            else if (key == "port" && !parsePort(value, t.port))
                return std::unexpected(invalid("bad port"));
            else if (key == "user id" || key == "uid" || key == "user")
                t.user = value;
            else if (key == "password" || key == "pwd")
                t.password = value;
            else if (key == "database" || key == "initial catalog")
                t.database = value;
        }
        if (end >= s.size()) break;
        i = end + 1;
    }
    if (server.empty()) server = "localhost";
    // "host,port" and "host\instance"
    if (const auto comma = server.find(','); comma != std::string::npos) {
        if (!parsePort(trim(std::string_view(server).substr(comma + 1)), t.port))
            return std::unexpected(invalid("bad port in server"));
        server.resize(comma);
    }
    if (const auto slash = server.find('\\'); slash != std::string::npos) server.resize(slash);
    t.host = std::string(trim(server));
    return t;
}

}  // namespace

Result<Target> ParseMySQL(std::string_view dsn) {
    const auto slash = dsn.rfind('/');
    if (slash == std::string_view::npos) return std::unexpected(invalid("missing the slash before the database name"));
    std::string_view before = dsn.substr(0, slash);
    Target t;
    if (const auto at = before.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = before.substr(0, at);
        const auto colon = userinfo.find(':');
        t.user = std::string(userinfo.substr(0, colon));
        if (colon != std::string_view::npos) t.password = std::string(userinfo.substr(colon + 1));
        before.remove_prefix(at + 1);
    }
    std::string_view net = before, addr;
    if (const auto open = before.find('('); open != std::string_view::npos) {
        if (!before.ends_with(')')) return std::unexpected(invalid("the network address has no closing parenthesis"));
        net = before.substr(0, open);
        addr = before.substr(open + 1, before.size() - open - 2);
    }
    if (net.empty()) net = "tcp";
    if (net != "tcp") return std::unexpected(invalid("network \"" + std::string(net) + "\" not supported, only tcp"));
    if (addr.empty()) addr = "127.0.0.1:3306";
    auto hp = hostPort(addr, "the network address");
    if (!hp) return std::unexpected(hp.error());
    t.host = hp->first;
    t.port = hp->second == 0 ? 3306 : hp->second;
    std::string_view rest = dsn.substr(slash + 1);
    t.database = std::string(rest.substr(0, rest.find('?')));
    return t;
}

Result<Target> ParseMsSQL(std::string_view s) {
    if (s.starts_with("odbc:")) return msPairs(s.substr(5));
    if (!s.starts_with("sqlserver://")) return msPairs(s);
    Target t;
    std::string_view rest = s.substr(12);
    const auto authorityEnd = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const auto colon = userinfo.find(':');
        t.user = percentDecode(userinfo.substr(0, colon));
        if (colon != std::string_view::npos) t.password = percentDecode(userinfo.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    auto hp = hostPort(authority, "the host");
    if (!hp) return std::unexpected(hp.error());
    t.host = hp->first.empty() ? "localhost" : hp->first;
    t.port = hp->second;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        std::string_view query = rest.substr(q + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            const auto eq = pair.find('=');
            const std::string key = lower(percentDecode(pair.substr(0, eq)));
            const std::string value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
            if (key == "database") t.database = value;
            if (key == "password" && t.password.empty()) t.password = value;
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    return t;
}

Result<void> CheckPostgres(std::string_view connString) {
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(std::string(connString).c_str(), &message);
    if (options == nullptr) {
        std::string text = message ? std::string(trim(message)) : std::string("out of memory");
        PQfreemem(message);
        // The client quotes the piece it could not read, which may be the password.
        for (const auto& [b, e] : passwordSpans("postgres", connString)) {
            const std::string secret(connString.substr(b, e - b));
            for (auto at = secret.empty() ? std::string::npos : text.find(secret); at != std::string::npos;
                 at = text.find(secret)) {
                text.replace(at, secret.size(), kRedacted);
            }
        }
        return std::unexpected(invalid(text));
    }
    PQconninfoFree(options);
    return {};
}

std::string PasswordOf(std::string_view kind, std::string_view connString) {
    if (kind == "mysql") {
        if (auto t = ParseMySQL(connString)) return t->password;
    } else if (kind == "mssql" || kind == "odbc") {
        if (auto t = ParseMsSQL(connString)) return t.value().password;
    } else if (kind == "postgres") {
        if (PQconninfoOption* options = PQconninfoParse(std::string(connString).c_str(), nullptr)) {
            std::string out;
            for (auto* o = options; o->keyword; ++o) {
                if (std::string_view(o->keyword) == "password" && o->val) out = o->val;
            }
            PQconninfoFree(options);
            return out;
        }
    }
    return {};
}

}  // namespace internal

std::string RedactConnString(std::string_view kind, std::string_view connString) {
    const std::string k = internal::lower(kind);
    auto spans = internal::passwordSpans(k, connString);
    std::sort(spans.begin(), spans.end());
    std::string out;
    std::size_t at = 0;
    for (const auto& [b, e] : spans) {
        if (b < at) continue;
        out.append(connString.substr(at, b - at));
        out.append(internal::kRedacted);
        at = e;
    }
    out.append(connString.substr(at));
    // A password the structure did not show (a string that does not parse) is still never shown.
    if (const std::string secret = internal::PasswordOf(k, connString); !secret.empty()) {
        for (auto p = out.find(secret); p != std::string::npos; p = out.find(secret, p + internal::kRedacted.size())) {
            out.replace(p, secret.size(), internal::kRedacted);
        }
    }
    return out;
}

}  // namespace timing::events::event::exporters::exporter::types::sql
