#include <algorithm>
#include <ctime>

#include "lib/helpers/text.h"
#include "qelserver/pkg/events/events.h"

namespace qelserver::events {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::shared_ptr<Event> findLocked(const std::vector<std::shared_ptr<Event>>& events, std::string_view fileName,
                                  std::string_view eventID) {
    if (!eventID.empty()) {
        for (const auto& ev : events) {
            if (ev->EventID() == eventID) return ev;
        }
    }
    if (!fileName.empty()) {
        for (const auto& ev : events) {
            if (sameName(ev->FileName(), fileName)) return ev;
        }
    }
    return nullptr;
}

std::string formatOpenSince(Clock::time_point t) {
    const std::time_t tt = Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

}  // namespace

Registry::Registry(RegistryOptions options) : options_(std::move(options)) {}

Registry::~Registry() = default;

std::vector<std::shared_ptr<Event>> Registry::snapshot() const {
    std::shared_lock lock(muxEvents_);
    return events_;
}

std::shared_ptr<Event> Registry::GetEvent(std::string_view fileName, std::string_view eventID) const {
    std::shared_lock lock(muxEvents_);
    return findLocked(events_, fileName, eventID);
}

std::shared_ptr<Event> Registry::GetOrCreateEvent(std::string_view fileName, std::string_view eventID,
                                                  const FatalErrorHandler& onFatal) {
    std::unique_lock lock(muxEvents_);
    if (auto found = findLocked(events_, fileName, eventID)) {
        found->connectionCount_.fetch_add(1);
        return found;
    }
    if (fileName.empty()) return nullptr;
    auto ev = std::make_shared<Event>(*this, ++maxID_, std::string(fileName), onFatal);
    std::erase_if(closing_, [](const std::weak_ptr<Event>& w) { return w.expired(); });
    for (const auto& w : closing_) {
        auto old = w.lock();
        if (old && sameName(old->FileName(), fileName)) ev->predecessorClosed_ = old->closedFuture_;
    }
    ev->connectionCount_.fetch_add(1);
    events_.push_back(ev);
    return ev;
}

void Registry::Release(const std::shared_ptr<Event>& event, std::int64_t connectionID, bool connectionLeaves) {
    if (!event) return;
    if (connectionLeaves) {
        if (auto f = event->File()) f->Triggers->ConnectionClosed(connectionID);
    }
    bool compact = false;
    {
        std::unique_lock lock(muxEvents_);
        if (event->connectionCount_.fetch_sub(1) != 1) return;
        const Clock::time_point now = Clock::now();
        compact = now - lastClose_ > options_.compactAfter;
        lastClose_ = now;
        std::erase(events_, event);
        closing_.push_back(event);
    }
    event->ShutDown(compact);
}

std::size_t Registry::GetEventCount() const {
    std::shared_lock lock(muxEvents_);
    return events_.size();
}

Result<std::string> Registry::GetFileList(std::string_view eventID, const std::vector<std::string>& keys) const {
    std::vector<std::shared_ptr<engine::Engine>> files;
    if (!eventID.empty()) {
        auto ev = GetEvent("", eventID);
        if (auto f = ev ? ev->File() : nullptr) files.push_back(std::move(f));
    } else {
        for (const auto& ev : snapshot()) {
            auto f = ev->File();
            if (f && !f->IsBackupFile) files.push_back(std::move(f));
        }
    }
    if (files.empty()) return std::string("null");
    std::string out = "[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto item = files[i]->FileListItem(keys);
        if (!item) return std::unexpected(item.error());
        if (i) out += ',';
        item->AppendJSON(out);
    }
    out += ']';
    return out;
}

std::vector<FileItem> Registry::GetFiles() const {
    std::vector<FileItem> rows;
    const auto events = snapshot();
    rows.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& ev = *events[i];
        FileItem row{.Index = std::int64_t(i), .EventID = ev.EventID(), .OpenSince = formatOpenSince(ev.OpenSince())};
        const std::string& name = ev.FileName();
        const std::size_t slash = name.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            row.FileName = name;
        } else {
            row.FilePath = name.substr(0, slash + 1);
            row.FileName = name.substr(slash + 1);
        }
        row.EventName = lib::helpers::Text(ev.EventName(), "");
        rows.push_back(std::move(row));
    }
    return rows;
}

bool Registry::FileIsOpen(std::string_view path) const {
    for (const auto& ev : snapshot()) {
        if (auto f = ev->File(); f && sameName(f->FileName(), path)) return true;
    }
    return false;
}

}  // namespace qelserver::events
