#include "timing/pkg/devices/types/linkstate.h"

#include <algorithm>
#include <utility>

#include "lib/log/log.h"

namespace timing::devices::types {

namespace {

// A device that sends junk of ever new kinds must not grow the table.
constexpr std::size_t kMaxCauses = 16;
constexpr std::string_view kOtherCause = "other lines not taken";
constexpr std::size_t kLoggedLine = 200;  // bytes of a left-out line the log shows

}  // namespace

void AppendJSON(std::string& out, const LinkState& s) {
    if (s.State.empty()) {
        out.append("null");
        return;
    }
    out.append("{\"State\":\"").append(s.State);
    out.append("\",\"Reconnects\":").append(std::to_string(s.Reconnects));
    out.append(",\"Drops\":").append(std::to_string(s.Drops));
    out.append(",\"LinesLeftOut\":").append(std::to_string(s.LinesLeftOut));
    out.push_back('}');
}

LinkMonitor::LinkMonitor(std::string device, Clock now)
    : device_(std::move(device)), now_(now), throttle_(std::chrono::minutes(1), std::move(now)) {}

int LinkMonitor::recentDrops(std::chrono::steady_clock::time_point now) const {
    return static_cast<int>(
        std::count_if(lastDrops_.begin(), lastDrops_.end(), [&](auto at) { return now - at < kUnstableWindow; }));
}

void LinkMonitor::Up() {
    std::lock_guard lock(mu_);
    if (up_) return;
    up_ = true;
    if (dropped_) ++reconnects_;
    dropped_ = false;
}

void LinkMonitor::Closed() {
    std::lock_guard lock(mu_);
    up_ = false;
    dropped_ = false;
}

void LinkMonitor::Dropped(std::string_view why) {
    const auto now = now_();
    bool unstableNow = false;
    std::int64_t drops = 0, reconnects = 0, since = 0;
    int recent = 0;
    {
        std::lock_guard lock(mu_);
        // A drop of a link that is down already (its reader and its command both saw it) is one drop.
        if (!up_) return;
        up_ = false;
        dropped_ = true;
        ++drops_;
        const bool wasUnstable = recentDrops(now) >= kUnstableDrops;
        if (lastDrops_.size() == kUnstableDrops) lastDrops_.erase(lastDrops_.begin());
        lastDrops_.push_back(now);
        recent = recentDrops(now);
        unstableNow = !wasUnstable && recent >= kUnstableDrops;
        drops = drops_;
        reconnects = reconnects_;
        since = drops_ - dropsLogged_;
    }
    // Becoming unstable is said at once; the drops themselves once a minute.
    if (unstableNow) {
        lib::log::Warn()
            .DeviceID(device_)
            .Int("drops", drops)
            .Int("reconnects", reconnects)
            .Msgf("link to %s unstable: %d drops within %d s (%d drops, %d reconnects so far): %s", device_, recent,
                  std::int64_t(kUnstableWindow.count()), drops, reconnects, std::string(why));
    }
    if (!throttle_.Due("drop")) return;
    {
        std::lock_guard lock(mu_);
        dropsLogged_ = drops;
    }
    lib::log::Warn()
        .DeviceID(device_)
        .Int("drops", drops)
        .Int("reconnects", reconnects)
        .Msgf(
            "link to %s dropped: %s (%d drops, %d since the last line, %d reconnects; drops are logged once a minute)",
            device_, std::string(why), drops, since, reconnects);
}

void LinkMonitor::LeftOut(std::string_view cause, std::string_view line, std::int64_t n) {
    std::int64_t count = 0, since = 0;
    std::string name;
    {
        std::lock_guard lock(mu_);
        leftOut_ += n;
        auto it = std::find_if(causes_.begin(), causes_.end(), [&](const Cause& c) { return c.name == cause; });
        if (it == causes_.end()) {
            const std::string_view kept = causes_.size() < kMaxCauses - 1 ? cause : kOtherCause;
            it = std::find_if(causes_.begin(), causes_.end(), [&](const Cause& c) { return c.name == kept; });
            if (it == causes_.end()) it = causes_.insert(causes_.end(), Cause{std::string(kept)});
        }
        it->count += n;
        count = it->count;
        since = it->count - it->logged;
        name = it->name;
    }
    if (!throttle_.Due(name)) return;
    {
        std::lock_guard lock(mu_);
        for (Cause& c : causes_) {
            if (c.name == name) c.logged = count;
        }
    }
    lib::log::Warn()
        .DeviceID(device_)
        .Int("leftOut", count)
        .Msgf("%s: %s (%d lines of this cause from %s left out, %d since the last line; logged once a minute)", name,
              std::string(line.substr(0, kLoggedLine)), count, device_, since);
}

LinkState LinkMonitor::State() const {
    const auto now = now_();
    std::lock_guard lock(mu_);
    LinkState s;
    s.State = recentDrops(now) >= kUnstableDrops ? "unstable" : up_ ? "connected" : "disconnected";
    s.Reconnects = reconnects_;
    s.Drops = drops_;
    s.LinesLeftOut = leftOut_;
    return s;
}

}  // namespace timing::devices::types
