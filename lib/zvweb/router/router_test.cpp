#include "lib/zvweb/router/router.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lib::zvweb::router {
namespace {

Router sample() {
    Router r;
    r.Add("GET", "/events", 1);
    r.Add("GET", "/events/:eventid", 2);
    r.Add("GET", "/events/:eventid/:entity/:command", 3);
    r.Add("GET", "/debug/pprof/*cmd", 4);
    r.Add("POST", "/debug/pprof/*cmd", 4);
    r.Add("GET", "/_:id/api/lists/names", 5);
    r.Add("POST", "/_:id/api/lists/save", 6);
    r.Add("GET", "/_:id/check", 7);
    r.Add("GET", "/api/fonts/:name", 8);
    r.Add("POST", "/api/fonts/addfile", 9);
    r.Add("GET", "/api/translate", 10);
    r.Add("POST", "/api/translate", 10);
    r.Add("GET", "/", 11);
    r.Add("GET", "/upload/:eventid/:name", 12);
    return r;
}

TEST(Router, MatchesRedirectsAndRefuses) {
    const Router r = sample();
    struct Case {
        std::string method, path;
        Match::Kind kind;
        int route;
        std::string extra;  // location, allow or the last parameter
    };
    const std::vector<Case> cases = {
        {"GET", "/events", Match::kFound, 1, ""},
        {"GET", "/events/ABCDE", Match::kFound, 2, "ABCDE"},
        {"GET", "/events/ABCDE/data/count", Match::kFound, 3, "count"},
        {"GET", "/debug/pprof/", Match::kFound, 4, "/"},
        {"POST", "/debug/pprof/heap/x", Match::kFound, 4, "/heap/x"},
        {"GET", "/_7/api/lists/names", Match::kFound, 5, "7"},
        {"GET", "/_/api/lists/names", Match::kNotFound, -1, ""},  // the id is never empty
        {"GET", "/api/fonts/addfile", Match::kFound, 8, "addfile"},
        {"POST", "/api/fonts/addfile", Match::kFound, 9, ""},
        {"GET", "/upload/17/ABC", Match::kFound, 12, "ABC"},
        {"GET", "/", Match::kFound, 11, ""},
        // Trailing slash, for each method; the other method's code is the front's (301/307).
        {"GET", "/events/", Match::kRedirect, -1, "/events"},
        {"GET", "/debug/pprof", Match::kRedirect, -1, "/debug/pprof/"},
        {"GET", "/_7/api/lists/names/", Match::kRedirect, -1, "/_7/api/lists/names"},
        {"POST", "/_7/api/lists/save/", Match::kRedirect, -1, "/_7/api/lists/save"},
        // Cleaned and case-folded: the registered spelling, parameter values as asked.
        {"GET", "/_Ab7/API/Lists/Names", Match::kRedirect, -1, "/_Ab7/api/lists/names"},
        {"GET", "/EVENTS/AbC", Match::kRedirect, -1, "/events/AbC"},
        {"GET", "//events/./ABCDE", Match::kRedirect, -1, "/events/ABCDE"},
        {"GET", "/x/../events", Match::kRedirect, -1, "/events"},
        {"GET", "/Events/", Match::kRedirect, -1, "/events"},
        {"GET", "/DEBUG/pprof", Match::kRedirect, -1, "/debug/pprof/"},
        // The router's own answers: OPTIONS, then 405 (HEAD has no routes), sorted "Allow".
        {"OPTIONS", "/api/translate", Match::kOptions, -1, "GET, OPTIONS, POST"},
        {"OPTIONS", "/debug/pprof/", Match::kOptions, -1, "GET, OPTIONS, POST"},
        {"OPTIONS", "/nothing", Match::kNotFound, -1, ""},
        {"GET", "/_7/api/lists/save", Match::kMethodNotAllowed, -1, "OPTIONS, POST"},
        {"HEAD", "/events", Match::kMethodNotAllowed, -1, "GET, OPTIONS"},
        {"POST", "/events", Match::kMethodNotAllowed, -1, "GET, OPTIONS"},
        {"GET", "/events/ABCDE/data", Match::kNotFound, -1, ""},
        {"GET", "/events//data/count", Match::kNotFound, -1, ""},  // cleaning it names no route
        {"GET", "/_7/api/data/count", Match::kNotFound, -1, ""},
        {"CONNECT", "/events/", Match::kNotFound, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const Match m = r.Find(c.method, c.path);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.route, c.route);
        std::string got;
        if (c.kind == Match::kRedirect) got = m.location;
        if (c.kind == Match::kMethodNotAllowed || c.kind == Match::kOptions) got = m.allow;
        if (c.kind == Match::kFound && m.paramCount > 0) got = m.params[m.paramCount - 1].value;
        EXPECT_EQ(got, c.extra);
    }
    const Match up = r.Find("GET", "/upload/17/ABC");
    EXPECT_EQ(up.Param("eventid"), "17");
    EXPECT_EQ(up.Param("name"), "ABC");
    EXPECT_EQ(up.Param("id"), "");
}

TEST(Router, RefusesConflictingPatterns) {
    struct Case {
        std::string first, second;  // added in this order, both GET
    };
    const std::vector<Case> conflicts = {
        {"/_:id/check", "/_:eventid/api"},  // two names at one position
        {"/_:id/check", "/:id/api"},        // two prefixes at one position
        {"/_:id/check", "/_x/api"},         // fixed text the parameter would take
        {"/_x/api", "/_:id/check"},
        {"/a/:name", "/a/b"},
        {"/a/*rest", "/a/b"},  // a catch-all beside anything
        {"/a/b", "/a/*rest"},
        {"/a/:x", "/a/*rest"},
        {"/a/b", "/a/b"},  // twice
    };
    for (const Case& c : conflicts) {
        SCOPED_TRACE(c.first + " then " + c.second);
        Router r;
        r.Add("GET", c.first, 1);
        EXPECT_THROW(r.Add("GET", c.second, 2), std::invalid_argument);
        r.Add("POST", c.second, 3);  // another method's tree is its own
    }
    for (std::string bad : {"x", "/a/*", "/a/*r/b", "/a/:", "/a/b*c", "/:a/:b/:c/:d/:e"}) {
        SCOPED_TRACE(bad);
        Router r;
        EXPECT_THROW(r.Add("GET", bad, 1), std::invalid_argument);
    }
    Router r;  // what may share a position
    r.Add("GET", "/_:id/check", 1);
    r.Add("GET", "/_:id/api/check", 2);
    r.Add("GET", "/api/fonts", 3);
    r.Add("GET", "/api/fonts/:name", 4);
    r.Add("GET", "/upload/:eventid/:name", 5);
    r.Add("GET", "/uploadReduce", 6);
    EXPECT_EQ(r.Find("GET", "/api/fonts").route, 3);
    EXPECT_EQ(r.Find("GET", "/uploadReduce").route, 6);
}

TEST(Router, PathTexts) {
    std::string out;
    EXPECT_TRUE(PercentDecode("/a%2e%2E/b", out));
    EXPECT_EQ(out, "/a../b");
    EXPECT_FALSE(PercentDecode("/a%2", out));
    EXPECT_FALSE(PercentDecode("/a%00b", out));
    EXPECT_FALSE(PercentDecode("/a%zzb", out));
    EXPECT_EQ(EscapePath("/_7/a b?c#d%/ü"), "/_7/a%20b%3Fc%23d%25/%C3%BC");
    EXPECT_EQ(CleanPath("//a/./b/../c/"), "/a/c/");
}

}  // namespace
}  // namespace lib::zvweb::router
