#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/log/log.h"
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

// When each client was last logged; entries older than the quiet time are dropped as it grows, so
// many clients cost bounded memory.
class Refusals {
public:
    static constexpr auto kQuiet = std::chrono::minutes(1);
    static constexpr std::size_t kMaxClients = 4096;

    // Returns whether this refusal of the client is logged.
    bool Due(std::string_view host) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mu_);
        auto it = last_.find(std::string(host));
        if (it != last_.end()) {
            if (now - it->second < kQuiet) return false;
            it->second = now;
            return true;
        }
        if (last_.size() >= kMaxClients) {
            std::erase_if(last_, [&](const auto& e) { return now - e.second >= kQuiet; });
            // Still full: a crowd of clients; each is logged at most once more per minute anyway.
            if (last_.size() >= kMaxClients) last_.clear();
        }
        last_.emplace(host, now);
        return true;
    }

private:
    std::mutex mu_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_;
};

}  // namespace

void LogRefusal(std::string_view remoteAddr, int status, std::string_view why) {
    static Refusals* const refusals = new Refusals();  // never destroyed: servers log while the process ends
    const std::string_view host = hostOf(remoteAddr);
    if (!refusals->Due(host)) return;
    lib::log::Warn()
        .Category("http.refused")
        .String("client", std::string(host))
        .Int("statusCode", status)
        .Msgf("refused %s: %d %s (further refusals of this client are not logged for a minute)", std::string(host), status,
              std::string(why));
}

}  // namespace lib::zvweb::httpserver
