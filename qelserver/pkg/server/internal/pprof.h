// The debug interface's profiling pages below "/debug/pprof/", apart from the HTTP layer:
//
//   "/"         the index: the pages this program offers and its memory and thread figures
//   "/profile"  a CPU profile in the pprof format over "?seconds=N" (default 30), one at a time
//   "/symbol"   function names of the addresses posted (or given as the query), joined by '+'
//   "/heap"     the allocator's figures as text
//   "/threads"  the process's threads with their names and states
//
//   auto page = internal::Pprof({.cmd = m.Param("cmd"), .post = isPost, .query = q, .body = req.body()},
//                               stopped_);
//   return answer(req, http::int_to_status(page.status), std::move(page.body), page.contentType);
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace qelserver::server::internal {

// The longest CPU profile a request may ask for, in seconds.
inline constexpr int kMaxProfileSeconds = 300;

struct PprofRequest {
  std::string_view cmd;    // the path below "/debug/pprof", starting with "/"
  bool post = false;       // POST rather than GET
  std::string_view query;  // the raw query, without '?'
  std::string_view body;   // the request body
};

struct PprofPage {
  int status = 200;
  std::string_view contentType;
  std::string body;
};

// Returns the page the request asks for. A CPU profile waits for its seconds, or less once stopped
// turns true; a second profile asked meanwhile answers 409.
PprofPage Pprof(const PprofRequest& req, const std::atomic<bool>& stopped);

}  // namespace qelserver::server::internal
