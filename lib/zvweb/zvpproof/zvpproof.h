// zvpproof: the profiling pages of a program, under one path of its router. The pages, named by the
// path below "/debug/pprof":
//
//   "/"         the index: the pages offered, and the process's memory and thread figures
//   "/profile"  a CPU profile in the pprof format over "?seconds=N" (default 30), one at a time
//   "/symbol"   function names of the addresses posted (or given as the query), joined by '+'
//   "/heap"     the allocator's figures as text
//   "/threads"  the process's threads with their names and states
//
// any other name is 404 "Unknown profile". Set puts them on a web router as GET and POST
// "/dev/debug/pprof/*cmd" for callers with a bearer token of the audience "crm" only; Profile is the
// same pages apart from any HTTP layer, for a server with its own (the event server's debug port).
//
//   zvpproof::Set(router);                                    // GET /dev/debug/pprof/heap, token "crm"
//   auto page = zvpproof::Profile({.cmd = "/heap"}, stop);     // page.status, page.contentType, page.body
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/router/http.h"

namespace lib::zvweb::zvpproof {

// The longest CPU profile a request may ask for, in seconds.
inline constexpr int kMaxProfileSeconds = 300;

struct ProfileRequest {
    std::string_view cmd;    // the path below "/debug/pprof", starting with "/"
    bool post = false;       // POST rather than GET
    std::string_view query;  // the raw query, without '?'
    std::string_view body;   // the request body
};

struct Page {
    int status = 200;
    std::string_view contentType;
    std::string body;
};

// Returns the page the request asks for. A CPU profile waits for its seconds, or less once stop is
// requested; a second profile asked meanwhile answers 409.
Page Profile(const ProfileRequest& req, std::stop_token stop);

// Registers GET and POST "/dev/debug/pprof/*cmd" with pproof behind the bearer-token check of the
// audience "crm" (401 without such a token).
void Set(router::HTTPRouter& router);

// Answers the profiling page of the request: its path's "/dev/debug/pprof/" becomes "/debug/pprof/"
// (in the request itself), then the page of the rest is written.
void pproof(httpserver::ResponseWriter& w, httpserver::Request& r);

}  // namespace lib::zvweb::zvpproof
