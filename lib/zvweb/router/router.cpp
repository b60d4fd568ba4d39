#include "lib/zvweb/router/router.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace lib::zvweb::router {

namespace {

std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (;;) {
        const std::size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool sameText(std::string_view a, std::string_view b) {
    // Segments and methods are short: a loop beats a call of memcmp.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalFold(s.substr(0, prefix.size()), prefix);
}

}  // namespace

struct Router::Node {
    // The fixed-text children, found through a small open-addressing table of slots keyed by each
    // text's length, first and last byte; the text is compared only where the key matches.
    static constexpr std::size_t kInline = 16;
    struct Slot {
        std::uint64_t key = 0;
        const Node* child = nullptr;  // null: empty slot
        char head[kInline] = {};      // the text when it is no longer, so that it is compared in place
        const std::string* text = nullptr;
    };
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> literals;
    std::vector<Slot> slots;             // size a power of two, at most half full
    std::string paramPrefix, paramName;  // of the parameter child
    std::unique_ptr<Node> param;
    std::string catchAllName;
    int catchAllRoute = -1;
    int route = -1;

    static std::uint64_t keyOf(std::string_view s) {
        if (s.empty()) return 0;
        return std::uint64_t(s.size()) | std::uint64_t(static_cast<unsigned char>(s.front())) << 32 |
               std::uint64_t(static_cast<unsigned char>(s.back())) << 40;
    }
    std::size_t slotOf(std::uint64_t key) const {
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 40) & (slots.size() - 1);
    }
    const Node* literal(std::string_view seg) const {
        if (slots.empty()) return nullptr;
        const std::uint64_t key = keyOf(seg);
        for (std::size_t i = slotOf(key);; i = (i + 1) & (slots.size() - 1)) {
            const Slot& slot = slots[i];
            if (slot.child == nullptr) return nullptr;
            if (slot.key != key) continue;
            if (seg.size() <= kInline ? sameText(std::string_view(slot.head, seg.size()), seg)
                                      : sameText(*slot.text, seg)) {
                return slot.child;
            }
        }
    }
    Node* addLiteral(std::string_view seg) {
        literals.emplace_back(std::string(seg), std::make_unique<Node>());
        std::size_t size = 2;
        while (size < 2 * literals.size()) size *= 2;
        slots.assign(size, Slot{});
        for (const auto& [text, child] : literals) {
            const std::uint64_t key = keyOf(text);
            std::size_t i = slotOf(key);
            while (slots[i].child != nullptr) i = (i + 1) & (size - 1);
            slots[i] = {key, child.get(), {}, &text};
            text.copy(slots[i].head, std::min(text.size(), kInline));
        }
        return literals.back().second.get();
    }
};

struct Router::Tree {
    std::string method;
    Node root;
};

namespace {

using Node = Router::Node;

struct Params {
    std::array<PathParam, kMaxParams>* out;
    std::size_t* count;
    void push(std::string_view name, std::string_view value) { (*out)[(*count)++] = {name, value}; }
};

// Returns the route of the exact path, or -1; params are filled along the way.
int lookup(const Node& root, std::string_view path, Match* m) {
    const char* p = path.data();
    const char* const end = p + path.size();
    if (p == end || *p != '/') return -1;
    const Node* n = &root;
    std::size_t count = 0;
    for (;;) {  // p is at a "/" of path
        if (n->catchAllRoute >= 0) {
            if (m) {
                m->params[count++] = {n->catchAllName, std::string_view(p, std::size_t(end - p))};
                m->paramCount = count;
            }
            return n->catchAllRoute;
        }
        const char* const start = p + 1;
        const char* stop = start;
        while (stop != end && *stop != '/') ++stop;
        const std::string_view seg(start, std::size_t(stop - start));
        if (const Node* next = n->literal(seg)) {
            n = next;
        } else if (n->param && seg.size() > n->paramPrefix.size() && seg.starts_with(n->paramPrefix)) {
            if (m) m->params[count++] = {n->paramName, seg.substr(n->paramPrefix.size())};
            n = n->param.get();
        } else {
            return -1;
        }
        if (stop == end) {
            if (m && n->route >= 0) m->paramCount = count;
            return n->route;
        }
        p = stop;
    }
}

// Finds the route of the path with letter case ignored, building the registered spelling into out
// (parameter values as given); with fixSlash, a trailing slash is added or removed as a route needs.
bool lookupFold(const Node& n, std::string_view rest, bool fixSlash, std::string& out) {
    // rest begins at a "/" of the path, or is empty at its end.
    if (rest.empty()) {
        if (n.route >= 0) return true;
        if (fixSlash) {
            if (const Node* slash = n.literal(""); slash && slash->route >= 0) {
                out += '/';
                return true;
            }
            if (n.catchAllRoute >= 0) {
                out += '/';
                return true;
            }
        }
        return false;
    }
    if (n.catchAllRoute >= 0) {
        out += rest;
        return true;
    }
    const std::size_t end = std::min(rest.find('/', 1), rest.size());
    const std::string_view seg = rest.substr(1, end - 1);
    const std::string_view after = rest.substr(end);
    const std::size_t mark = out.size();
    for (const auto& [text, child] : n.literals) {
        if (!equalFold(text, seg)) continue;
        out += '/';
        out += text;
        if (lookupFold(*child, after, fixSlash, out)) return true;
        out.resize(mark);
    }
    if (n.param && seg.size() > n.paramPrefix.size() && startsWithFold(seg, n.paramPrefix)) {
        out += '/';
        out += n.paramPrefix;
        out += seg.substr(n.paramPrefix.size());
        if (lookupFold(*n.param, after, fixSlash, out)) return true;
        out.resize(mark);
    }
    return fixSlash && seg.empty() && after.empty() && n.route >= 0;  // the trailing slash dropped
}

[[noreturn]] void refuse(std::string_view method, std::string_view pattern, std::string_view why) {
    throw std::invalid_argument("route " + std::string(method) + " " + std::string(pattern) + ": " + std::string(why));
}

}  // namespace

std::string_view Match::Param(std::string_view name) const {
    for (std::size_t i = 0; i < paramCount; ++i) {
        if (params[i].name == name) return params[i].value;
    }
    return {};
}

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

const Router::Tree* Router::tree(std::string_view method) const {
    for (const auto& t : trees_) {
        if (t->method.size() == method.size() && sameText(t->method, method)) return t.get();
    }
    return nullptr;
}

std::vector<std::string> Router::Methods() const {
    std::vector<std::string> out;
    for (const auto& t : trees_) out.push_back(t->method);
    return out;
}

void Router::Add(std::string_view method, std::string_view pattern, int id) {
    if (method.empty()) refuse(method, pattern, "no method");
    if (!pattern.starts_with('/')) refuse(method, pattern, "the pattern must begin with \"/\"");
    Tree* t = const_cast<Tree*>(tree(method));
    if (!t) {
        trees_.push_back(std::make_unique<Tree>());
        t = trees_.back().get();
        t->method = std::string(method);
    }
    const std::vector<std::string_view> segs = splitPath(pattern);
    Node* n = &t->root;
    std::size_t params = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const std::string_view seg = segs[i];
        const std::size_t colon = seg.find(':'), star = seg.find('*');
        if (n->catchAllRoute >= 0) refuse(method, pattern, "a catch-all takes this position already");
        if (star != std::string_view::npos) {
            if (star != 0 || seg.size() == 1 || colon != std::string_view::npos || i + 1 != segs.size()) {
                refuse(method, pattern, "a catch-all is \"*name\" as the last segment");
            }
            if (!n->literals.empty() || n->param) refuse(method, pattern, "a catch-all beside other routes");
            if (++params > kMaxParams) refuse(method, pattern, "too many parameters");
            n->catchAllName = std::string(seg.substr(1));
            n->catchAllRoute = id;
            return;
        }
        if (colon != std::string_view::npos) {
            const std::string_view prefix = seg.substr(0, colon), name = seg.substr(colon + 1);
            if (name.empty() || name.find(':') != std::string_view::npos)
                refuse(method, pattern, "a parameter is \":name\"");
            if (++params > kMaxParams) refuse(method, pattern, "too many parameters");
            if (n->param) {
                if (n->paramPrefix != prefix || n->paramName != name) {
                    refuse(method, pattern,
                           "another parameter (" + n->paramPrefix + ":" + n->paramName + ") takes this position");
                }
            } else {
                for (const auto& [text, child] : n->literals) {
                    if (text.starts_with(prefix))
                        refuse(method, pattern, "the parameter would also take \"" + text + "\"");
                }
                n->paramPrefix = std::string(prefix);
                n->paramName = std::string(name);
                n->param = std::make_unique<Node>();
            }
            n = n->param.get();
            continue;
        }
        if (n->param && seg.starts_with(n->paramPrefix)) {
            refuse(method, pattern, "the parameter " + n->paramPrefix + ":" + n->paramName + " takes this segment");
        }
        Node* next = const_cast<Node*>(n->literal(seg));
        if (!next) next = n->addLiteral(seg);
        n = next;
    }
    if (n->route >= 0) refuse(method, pattern, "added twice");
    n->route = id;
}

std::string Router::allowed(std::string_view path) const {
    std::vector<std::string_view> methods;
    for (const auto& t : trees_) {
        if (lookup(t->root, path, nullptr) >= 0) methods.push_back(t->method);
    }
    if (methods.empty()) return {};
    methods.push_back("OPTIONS");
    std::sort(methods.begin(), methods.end());
    methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
    std::string allow;
    for (std::string_view m : methods) {
        if (!allow.empty()) allow += ", ";
        allow += m;
    }
    return allow;
}

Match Router::Find(std::string_view method, std::string_view path) const {
    Match m;
    const Tree* t = tree(method);
    if (t) {
        if (const int id = lookup(t->root, path, &m); id >= 0) {
            m.kind = Match::kFound;
            m.route = id;
            return m;
        }
        m.paramCount = 0;
        if (path != "/" && method != "CONNECT" && path.starts_with('/')) {
            std::string other(path);
            if (other.size() > 1 && other.back() == '/') {
                other.pop_back();
            } else {
                other.push_back('/');
            }
            if (lookup(t->root, other, nullptr) >= 0) {
                m.kind = Match::kRedirect;
                m.location = std::move(other);
                return m;
            }
            const std::string clean = CleanPath(path);
            std::string fixed;
            if (lookupFold(t->root, clean == "/" ? std::string_view() : std::string_view(clean), true, fixed) &&
                !fixed.empty() && fixed != path) {
                m.kind = Match::kRedirect;
                m.location = std::move(fixed);
                return m;
            }
        }
    }
    if (std::string allow = allowed(path); !allow.empty()) {
        m.kind = method == "OPTIONS" ? Match::kOptions : Match::kMethodNotAllowed;
        m.allow = std::move(allow);
    }
    return m;
}

std::string CleanPath(std::string_view path) {
    std::vector<std::string_view> kept;
    for (std::string_view s : splitPath(path)) {
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(s);
    }
    std::string out = "/";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    const bool trailing = path.size() > 1 && (path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."));
    if (trailing && out.size() > 1) out += '/';
    return out;
}

bool PercentDecode(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size()) return false;
            const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = char(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return false;
        out += c;
    }
    return true;
}

std::string EscapePath(std::string_view path) {
    static constexpr std::string_view kKept = "/-._~!$&'()*+,;=:@";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            kKept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

}  // namespace lib::zvweb::router
