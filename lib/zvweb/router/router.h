// router: routes by method and path with ":name" parameters (one segment) and a final "*name"
// catch-all (the rest, with its leading "/"); paths that differ from a route only by a trailing slash or
// by not being clean are redirected, a known path asked with another method is answered 405, OPTIONS
// with the allowed methods.
//
//   router::Router r;
//   r.Add("GET", "/events/:eventid", kEvent);
//   router::Match m = r.Find("GET", "/events/ABCDE");   // m.kind == kFound, m.Param("eventid") == "ABCDE"
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lib::zvweb::router {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Match {
  enum Kind { kFound, kRedirect, kMethodNotAllowed, kOptions, kNotFound };
  Kind kind = kNotFound;
  int route = -1;
  Params params{};
  std::string location{};  // kRedirect
  std::string allow{};     // kMethodNotAllowed and kOptions: "GET, OPTIONS"

  // Returns the value of the parameter, empty when there is none.
  std::string_view Param(std::string_view name) const;
};

class Router {
 public:
  // Adds the route with the caller's ID.
  void Add(std::string method, std::string_view pattern, int id);
  // Returns what to do with a request for the (decoded) path.
  Match Find(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    int id;
  };
  bool matches(const Route& r, std::string_view path, Params* params) const;
  std::string allowed(std::string_view path) const;

  std::vector<Route> routes_;
};

// Returns the path cleaned as a URL path: one leading "/", no empty, "." or ".." segments (".." takes
// the one before), a trailing slash kept.
std::string CleanPath(std::string_view path);

// Returns the percent-decoded text; false when an escape is malformed or decodes to a NUL byte.
bool PercentDecode(std::string_view in, std::string& out);

}  // namespace lib::zvweb::router
