#include "lib/zvweb/httpserver/internal/answers.h"

#include <boost/beast/http/status.hpp>

namespace lib::zvweb::httpserver::internal {

std::string plainAnswer(int status, std::string_view text, std::string_view extra) {
    const auto reason = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(unsigned(status)));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n" + std::string(extra) +
           "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
}

std::string tooSlow() { return plainAnswer(408, "408 Request Timeout: body too slow"); }

}  // namespace lib::zvweb::httpserver::internal
