#include "lib/zvweb/router/router.h"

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

}  // namespace

std::string_view Match::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

void Router::Add(std::string method, std::string_view pattern, int id) {
  Route r{std::move(method), {}, id};
  for (std::string_view s : splitPath(pattern)) r.segments.emplace_back(s);
  routes_.push_back(std::move(r));
}

bool Router::matches(const Route& r, std::string_view path, Params* params) const {
  if (path.empty() || path.front() != '/') return false;
  std::string_view rest = path.substr(1);
  Params found;
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    const std::string& seg = r.segments[i];
    if (!seg.empty() && seg.front() == '*') {
      // The catch-all keeps the slash before it: "/debug/pprof/" gives "/".
      found.emplace_back(seg.substr(1), "/" + std::string(rest));
      if (params) *params = std::move(found);
      return true;
    }
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    const bool last = i + 1 == r.segments.size();
    if (last != (slash == std::string_view::npos)) return false;
    if (!seg.empty() && seg.front() == ':') {
      if (part.empty()) return false;
      found.emplace_back(seg.substr(1), std::string(part));
    } else if (part != seg) {
      return false;
    }
    if (!last) rest.remove_prefix(slash + 1);
  }
  if (params) *params = std::move(found);
  return true;
}

std::string Router::allowed(std::string_view path) const {
  std::string allow;
  for (const Route& r : routes_) {
    if (!matches(r, path, nullptr) || allow.find(r.method) != std::string::npos) continue;
    allow += r.method + ", ";
  }
  if (!allow.empty()) allow += "OPTIONS";
  return allow;
}

Match Router::Find(std::string_view method, std::string_view path) const {
  Match m;
  for (const Route& r : routes_) {
    if (r.method == method && matches(r, path, &m.params)) {
      m.kind = Match::kFound;
      m.route = r.id;
      return m;
    }
  }
  if (std::string allow = allowed(path); !allow.empty()) {
    m.kind = method == "OPTIONS" ? Match::kOptions : Match::kMethodNotAllowed;
    m.allow = std::move(allow);
    return m;
  }
  if (method == "CONNECT") return m;
  std::string clean = CleanPath(path);
  auto known = [&](const std::string& p) {
    for (const Route& r : routes_) {
      if (r.method == method && matches(r, p, nullptr)) return true;
    }
    return false;
  };
  if (clean == path) {
    if (clean.size() > 1 && clean.back() == '/') {
      clean.pop_back();
    } else {
      clean.push_back('/');
    }
  }
  if (known(clean)) {
    m.kind = Match::kRedirect;
    m.location = std::move(clean);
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

}  // namespace lib::zvweb::router
