// The debug interface's request and answer types and its crash layer.
#pragma once

#include <boost/beast/http.hpp>
#include <cstddef>
#include <functional>

namespace qelserver::server::internal {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// How much of the crashing task's stack a crash answer carries.
inline constexpr std::size_t kCrashStackLimit = 8192;

// Returns fn's answer; after a crash 500 "PANIC: <what>\n<stack>" (text/plain; charset=utf-8), also
// written to standard output.
Response Recover(const Request& req, const std::function<Response()>& fn);

}  // namespace qelserver::server::internal
