#include "lib/zvweb/router/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lib::zvweb::router {
namespace {

TEST(Router, MatchesRedirectsAndRefuses) {
  Router r;
  r.Add("GET", "/events", 1);
  r.Add("GET", "/events/:eventid", 2);
  r.Add("GET", "/events/:eventid/:entity/:command", 3);
  r.Add("GET", "/debug/pprof/*cmd", 4);
  r.Add("POST", "/debug/pprof/*cmd", 4);
  struct Case {
    std::string method, path;
    Match::Kind kind;
    int route;
    std::string extra;  // location, allow or a parameter
  };
  const std::vector<Case> cases = {
      {"GET", "/events", Match::kFound, 1, ""},
      {"GET", "/events/ABCDE", Match::kFound, 2, "ABCDE"},
      {"GET", "/events/ABCDE/data/count", Match::kFound, 3, "count"},
      {"GET", "/debug/pprof/", Match::kFound, 4, "/"},
      {"POST", "/debug/pprof/heap/x", Match::kFound, 4, "/heap/x"},
      {"GET", "/events/", Match::kRedirect, -1, "/events"},
      {"GET", "/debug/pprof", Match::kRedirect, -1, "/debug/pprof/"},
      {"GET", "//events/./ABCDE", Match::kRedirect, -1, "/events/ABCDE"},
      {"GET", "/x/../events", Match::kRedirect, -1, "/events"},
      {"POST", "/events", Match::kMethodNotAllowed, -1, "GET, OPTIONS"},
      {"OPTIONS", "/debug/pprof/", Match::kOptions, -1, "GET, POST, OPTIONS"},
      {"GET", "/events/ABCDE/data", Match::kNotFound, -1, ""},
      {"GET", "/events//data/count", Match::kNotFound, -1, ""},  // cleaning it names another route
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const Match m = r.Find(c.method, c.path);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.route, c.route);
    std::string got;
    if (c.kind == Match::kRedirect) got = m.location;
    if (c.kind == Match::kMethodNotAllowed || c.kind == Match::kOptions) got = m.allow;
    if (c.route == 2) got = m.Param("eventid");
    if (c.route == 3) got = m.Param("command");
    if (c.route == 4) got = m.Param("cmd");
    EXPECT_EQ(got, c.extra);
  }
  std::string out;
  EXPECT_TRUE(PercentDecode("/a%2e%2E/b", out));
  EXPECT_EQ(out, "/a../b");
  EXPECT_FALSE(PercentDecode("/a%2", out));
  EXPECT_FALSE(PercentDecode("/a%00b", out));
  EXPECT_FALSE(PercentDecode("/a%zzb", out));
}

}  // namespace
}  // namespace lib::zvweb::router
