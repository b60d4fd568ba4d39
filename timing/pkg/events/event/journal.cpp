#include "timing/pkg/events/event/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "eventmodel/record/record.h"
#include "lib/log/log.h"

namespace timing::events::event {

namespace errors = ::lib::log::errors;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEnding = ".journal";
// Lines: "P <passing JSON>" for a passing, "C <n>" for the confirmation of the oldest n.
constexpr char kPassing = 'P';
constexpr char kConfirmed = 'C';

std::int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The key as a file name: the hexadecimal bytes of its parts joined by NUL bytes, so that any host or
// event ID gives a plain name and the name gives the key back.
std::string fileName(const JournalKey& k) {
    std::string plain = k.Host;
    for (const std::string& part : {std::to_string(k.Port), k.EventID, std::to_string(k.UserID)}) {
        plain.push_back('\0');
        plain += part;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(plain.size() * 2 + kEnding.size());
    for (const unsigned char c : plain) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    out += kEnding;
    return out;
}

std::optional<JournalKey> keyOf(std::string_view name) {
    if (!name.ends_with(kEnding)) return std::nullopt;
    name.remove_suffix(kEnding.size());
    if (name.size() % 2 != 0) return std::nullopt;
    std::string plain;
    for (std::size_t i = 0; i < name.size(); i += 2) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(name.data() + i, name.data() + i + 2, v, 16);
        if (ec != std::errc() || end != name.data() + i + 2) return std::nullopt;
        plain.push_back(static_cast<char>(v));
    }
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const auto lf = plain.find('\0', at);
        parts.push_back(plain.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    if (parts.size() != 4) return std::nullopt;
    JournalKey k{.Host = parts[0], .EventID = parts[2]};
    if (std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), k.Port).ec != std::errc() ||
        std::from_chars(parts[3].data(), parts[3].data() + parts[3].size(), k.UserID).ec != std::errc()) {
        return std::nullopt;
    }
    return k;
}

// Returns the pending passings of the journal's text: every whole line, the confirmations applied.
std::vector<eventmodel::PassingToProcess> readPending(std::string_view text, const std::string& path) {
    std::vector<eventmodel::PassingToProcess> out;
    std::size_t confirmed = 0;  // of out's front
    std::size_t bad = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lf = text.find('\n', at);
        if (lf == std::string_view::npos) break;  // the last line of a killed process
        const std::string_view line = text.substr(at, lf - at);
        at = lf + 1;
        if (line.size() < 2 || line[1] != ' ') {
            ++bad;
            continue;
        }
        const std::string_view body = line.substr(2);
        if (line[0] == kPassing) {
            eventmodel::PassingToProcess p;
            if (eventmodel::record::ReadJSON(body, p)) {
                out.push_back(std::move(p));
            } else {
                ++bad;
            }
        } else if (line[0] == kConfirmed) {
            std::size_t n = 0;
            if (std::from_chars(body.data(), body.data() + body.size(), n).ec == std::errc()) {
                confirmed = std::min(out.size(), confirmed + n);
            } else {
                ++bad;
            }
        } else {
            ++bad;
        }
    }
    if (bad != 0) ::lib::log::Warn().Int("lines", static_cast<std::int64_t>(bad)).Msg("unreadable lines in passing journal " + path);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(confirmed));
    return out;
}

}  // namespace

Journal::Journal(int fd, std::string path, std::size_t limit, std::vector<eventmodel::PassingToProcess> loaded)
    : fd_(fd), path_(std::move(path)), limit_(limit), pending_(loaded.size()), loaded_(std::move(loaded)) {
    lastSync_.store(steadyNow());
}

Journal::~Journal() {
    Sync();
    ::close(fd_);
}

std::vector<eventmodel::PassingToProcess> Journal::TakeLoaded() { return std::exchange(loaded_, {}); }

void Journal::writeLine() {
    std::string_view rest = line_;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "writing passing journal " + path_);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    dirty_.store(true, std::memory_order_release);
}

errors::Error Journal::Append(const eventmodel::PassingToProcess& p) {
    if (pending_ >= limit_) {
        return errors::New("passing journal full", errors::Fields{{"limit", std::to_string(limit_)}, {"file", path_}});
    }
    line_.assign("P ");
    eventmodel::record::AppendJSON(line_, p);
    line_.push_back('\n');
    try {
        writeLine();
    } catch (const std::system_error& e) {
        return errors::FromErrno(e.code().value(), "writing passing journal " + path_);
    }
    ++pending_;
    if (steadyNow() - lastSync_.load(std::memory_order_relaxed) >=
        std::chrono::nanoseconds(kSyncEvery).count()) {
        Sync();
    }
    return {};
}

void Journal::Confirm(std::size_t n) {
    n = std::min(n, pending_);
    if (n == 0) return;
    pending_ -= n;
    if (pending_ == 0) {
        // Everything is stored: the file starts again empty (appends go to its new end).
        if (::ftruncate(fd_, 0) != 0) {
            ::lib::log::Warn().Err(errors::FromErrno(errno, "emptying passing journal " + path_), "passing journal kept");
        } else {
            dirty_.store(true, std::memory_order_release);
            return;
        }
    }
    line_.assign("C ");
    line_ += std::to_string(n);
    line_.push_back('\n');
    try {
        writeLine();
    } catch (const std::system_error& e) {
        // Not fatal: the confirmed passings would be sent once more, and the event server drops them.
        ::lib::log::Warn().Err(errors::FromErrno(e.code().value(), "confirming in passing journal " + path_),
                               "passing journal confirmation lost");
    }
}

void Journal::Sync() {
    lastSync_.store(steadyNow(), std::memory_order_relaxed);
    if (!dirty_.exchange(false, std::memory_order_acq_rel)) return;
    if (::fdatasync(fd_) != 0) {
        ::lib::log::Warn().Err(errors::FromErrno(errno, "flushing passing journal " + path_), "passing journal not flushed");
    }
}

errors::Result<std::unique_ptr<Journal>> OpenJournal(const std::string& dir, const JournalKey& key, std::size_t limit) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(errors::FromErrorCode(ec, "making journal folder " + dir));
    ::chmod(dir.c_str(), 0700);
    const std::string path = (fs::path(dir) / fileName(key)).string();
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto pending = readPending(text, path);
    if (!text.empty()) {
        // Written anew with only what is pending (beside it, then renamed over it), so that a half line
        // or a long confirmed history goes and a kill meanwhile loses nothing.
        std::string out;
        for (const auto& p : pending) {
            out += "P ";
            eventmodel::record::AppendJSON(out, p);
            out.push_back('\n');
        }
        const std::string tmp = path + ".tmp";
        const int t = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (t < 0) return std::unexpected(errors::FromErrno(errno, "rewriting passing journal " + path));
        std::string_view rest = out;
        while (!rest.empty()) {
            const ssize_t n = ::write(t, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::close(t);
                return std::unexpected(errors::FromErrno(err, "rewriting passing journal " + path));
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        const bool synced = ::fdatasync(t) == 0;
        ::close(t);
        if (!synced || ::rename(tmp.c_str(), path.c_str()) != 0) {
            return std::unexpected(errors::FromErrno(errno, "rewriting passing journal " + path));
        }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "opening passing journal " + path));
    return std::make_unique<Journal>(fd, path, limit, std::move(pending));
}

std::vector<JournalKey> PendingJournals(const std::string& dir) {
    std::vector<JournalKey> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec) || entry.file_size(ec) == 0) continue;
        if (auto k = keyOf(entry.path().filename().string())) out.push_back(std::move(*k));
    }
    return out;
}

}  // namespace timing::events::event
