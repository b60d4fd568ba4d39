#include <chrono>
#include <string>

#include "lib/log/log.h"
#include "lib/log/throttle.h"
#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvweb::httpserver {

namespace {

// The client's host: the address without its port ("192.0.2.1:5123" and "[2001:db8::1]:443").
std::string_view hostOf(std::string_view addr) {
    if (addr.starts_with('[')) {
        const std::size_t end = addr.find(']');
        return end == std::string_view::npos ? addr : addr.substr(0, end + 1);
    }
    const std::size_t colon = addr.rfind(':');
    return colon == std::string_view::npos || addr.find(':') != colon ? addr : addr.substr(0, colon);
}

}  // namespace

void LogRefusal(std::string_view remoteAddr, int status, std::string_view why) {
    // One line a minute per client; never destroyed: servers log while the process ends.
    static auto* const refusals = new lib::log::Throttle();
    const std::string_view host = hostOf(remoteAddr);
    if (!refusals->Due(host)) return;
    lib::log::Warn()
        .Category("http.refused")
        .String("client", std::string(host))
        .Int("statusCode", status)
        .Msgf("refused %s: %d %s (further refusals of this client are not logged for a minute)", std::string(host),
              status, std::string(why));
}

}  // namespace lib::zvweb::httpserver
