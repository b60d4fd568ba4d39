#include "tavro/pkg/event/emailtemplates/internal/urlref.h"

namespace tavro::event::emailtemplates::internal {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool escapesValid(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
        i += 2;
    }
    return true;
}

bool hostChar(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case '%':
            return true;
        default:
            return static_cast<unsigned char>(c) >= 0x80;
    }
}

bool authorityValid(std::string_view a) {
    if (const auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
    std::string_view host = a, port;
    if (!a.empty() && a.front() == '[') {
        const auto close = a.find(']');
        if (close == std::string_view::npos) return false;
        host = a.substr(1, close - 1);
        port = a.substr(close + 1);
        if (!port.empty() && port.front() != ':') return false;
        for (const char c : host) {
            if (!isHex(c) && c != ':' && c != '.' && c != '%') return false;
        }
    } else if (const auto colon = a.rfind(':'); colon != std::string_view::npos) {
        host = a.substr(0, colon);
        port = a.substr(colon);
    }
    if (!port.empty()) {
        for (std::size_t i = 1; i < port.size(); ++i) {
            if (!isDigit(port[i])) return false;
        }
    }
    if (a.empty() || a.front() != '[') {
        for (const char c : host) {
            if (!hostChar(c)) return false;
        }
    }
    return escapesValid(host);
}

}  // namespace

bool IsURLReference(std::string_view url) {
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return false;
    }
    std::string_view rest = url;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        if (!escapesValid(rest.substr(hash + 1))) return false;
        rest = rest.substr(0, hash);
    }
    bool scheme = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == ':') {
            if (i == 0) return false;  // no scheme before the colon
            scheme = true;
            rest.remove_prefix(i + 1);
            break;
        }
        if (isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.'))) continue;
        break;
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
    if (!scheme) {
        const auto slash = rest.find('/');
        if (rest.substr(0, slash).find(':') != std::string_view::npos) return false;
    }
    if (scheme && !rest.empty() && rest.front() != '/') return true;  // opaque
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (!authorityValid(rest.substr(0, slash))) return false;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    return escapesValid(rest);
}

}  // namespace tavro::event::emailtemplates::internal
