// router: routes by method and path, one tree of path segments per method. A segment of a pattern is
// fixed text, a parameter ":name" (after an optional fixed prefix inside the segment, as in "/_:id":
// the rest of one segment, never empty) or, as the last one, a catch-all "*name" (the rest of the
// path with its leading "/"). A request that no route of its method takes is, in this order:
// redirected to the same path with a trailing slash added or removed, or to the route that its
// cleaned path names when letter case is ignored (parameter values keep theirs); answered by the
// router for OPTIONS ("Allow": the path's methods and OPTIONS, sorted); 405 with "Allow" when the
// path has routes under other methods; else not found. Patterns that would make a path ambiguous
// are refused when added.
//
//   router::Router r;
//   r.Add("GET", "/events/:eventid", kEvent);
//   router::Match m = r.Find("GET", "/events/ABCDE");   // m.kind == kFound, m.Param("eventid") == "ABCDE"
//
// A router is built before serving and only read afterwards: Find takes no lock and allocates only
// for a redirect or an "Allow" value.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lib::zvweb::router {

// A route names at most this many parameters.
inline constexpr std::size_t kMaxParams = 4;

struct PathParam {
    std::string_view name;   // in the router's pattern
    std::string_view value;  // in the path given to Find
};

struct Match {
    enum Kind { kFound, kRedirect, kMethodNotAllowed, kOptions, kNotFound };
    Kind kind = kNotFound;
    int route = -1;
    Match() {}  // the parameters are left unset: only the first paramCount are ever read
    union {
        PathParam params[kMaxParams];
    };
    std::size_t paramCount = 0;
    std::string location{};  // kRedirect: the decoded path to go to, without query
    std::string allow{};     // kMethodNotAllowed and kOptions: "GET, OPTIONS, POST"

    // Returns the value of the parameter, empty when there is none.
    std::string_view Param(std::string_view name) const;
};

class Router {
public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Adds the route with the caller's ID. Throws std::invalid_argument for a malformed pattern or one
    // that conflicts with a route of the method added before: the same pattern, two parameters at one
    // position, a parameter beside fixed text that begins with its prefix, a catch-all beside anything.
    void Add(std::string_view method, std::string_view pattern, int id);
    // Returns what to do with a request for the (decoded) path; parameter values point into path.
    Match Find(std::string_view method, std::string_view path) const;
    // Returns the routes' methods in the order they were first added.
    std::vector<std::string> Methods() const;

    struct Node;

private:
    struct Tree;
    const Tree* tree(std::string_view method) const;
    std::string allowed(std::string_view path) const;

    std::vector<std::unique_ptr<Tree>> trees_;
};

// Returns the path cleaned as a URL path: one leading "/", no empty, "." or ".." segments (".." takes
// the one before), a trailing slash kept.
std::string CleanPath(std::string_view path);

// Returns the percent-decoded text; false when an escape is malformed or decodes to a NUL byte.
bool PercentDecode(std::string_view in, std::string& out);

// Returns the decoded path escaped for a "Location" header: bytes other than letters, digits and
// "/-._~!$&'()*+,;=:@" as %XX.
std::string EscapePath(std::string_view path);

}  // namespace lib::zvweb::router
