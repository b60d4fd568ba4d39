#include "timing/pkg/events/event/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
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

std::string fileName(const JournalKey& k) {
    return KeyFileName({k.Host, std::to_string(k.Port), k.EventID, std::to_string(k.UserID)}, kEnding);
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

// The pending passing lines of a journal file: where each starts and its length without the LF.
struct PendingLines {
    std::vector<std::pair<off_t, std::size_t>> lines;
    std::size_t bad = 0;
};

// Reads the file line by line: every whole passing line that reads, less the oldest ones confirmed.
PendingLines scanPending(std::ifstream& in) {
    PendingLines out;
    std::size_t confirmed = 0;  // of out.lines' front
    std::string line;
    eventmodel::PassingToProcess p;
    off_t at = 0;
    while (std::getline(in, line)) {
        const off_t start = at;
        at += static_cast<off_t>(line.size()) + 1;
        if (in.eof()) break;  // no LF: the last line of a killed process
        if (line.size() < 2 || line[1] != ' ') {
            ++out.bad;
            continue;
        }
        const std::string_view body = std::string_view(line).substr(2);
        if (line[0] == kPassing) {
            if (eventmodel::record::ReadJSON(body, p)) {
                out.lines.emplace_back(start, line.size());
            } else {
                ++out.bad;
            }
        } else if (line[0] == kConfirmed) {
            std::size_t n = 0;
            if (std::from_chars(body.data(), body.data() + body.size(), n).ec == std::errc()) {
                confirmed = std::min(out.lines.size(), confirmed + n);
            } else {
                ++out.bad;
            }
        } else {
            ++out.bad;
        }
    }
    out.lines.erase(out.lines.begin(), out.lines.begin() + static_cast<std::ptrdiff_t>(confirmed));
    return out;
}

// Writes all of text; the errno of a failure (ENOSPC for a write of nothing), else 0.
int writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::string KeyFileName(std::initializer_list<std::string_view> parts, std::string_view ending) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool first = true;
    for (const std::string_view part : parts) {
        if (!first) out += "00";
        first = false;
        for (const unsigned char c : part) {
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    out += ending;
    return out;
}

Journal::Journal(int fd, int lockFd, std::string path, std::size_t limit, off_t size,
                 std::vector<eventmodel::PassingToProcess> loaded, std::size_t tail, off_t tailAt)
    : fd_(fd),
      lockFd_(lockFd),
      path_(std::move(path)),
      limit_(limit),
      pending_(loaded.size() + tail),
      size_(size),
      loaded_(std::move(loaded)),
      tail_(tail),
      readAt_(tailAt),
      syncer_([this](std::stop_token stop) { runSync(std::move(stop)); }) {}

Journal::~Journal() {
    syncer_.request_stop();
    if (syncer_.joinable()) syncer_.join();
    Sync();
    ::close(fd_);
    ::close(lockFd_);  // releases the lock
}

std::vector<eventmodel::PassingToProcess> Journal::TakeLoaded() { return std::exchange(loaded_, {}); }

errors::Error Journal::writeLine() {
    std::string_view rest = line_;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int err = n < 0 ? errno : ENOSPC;  // a write of nothing: no room
        // Whatever part of the line got in goes again, so that the next line starts whole.
        if (rest.size() != line_.size() && ::ftruncate(fd_, size_) != 0) {
            ::lib::log::Error().Err(errors::FromErrno(errno, "cutting back passing journal " + path_),
                                    "passing journal keeps a part line");
        }
        if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
            return errors::New("disk full", errors::Fields{{"file", path_}, {"cause", std::strerror(err)}});
        }
        return errors::FromErrno(err, "writing passing journal " + path_);
    }
    size_ += static_cast<off_t>(line_.size());
    return {};
}

void Journal::wrote() {
    if (!dirty_.exchange(true, std::memory_order_acq_rel)) {
        std::lock_guard lock(syncMu_);
        syncWake_.notify_one();
    }
}

errors::Error Journal::Append(const eventmodel::PassingToProcess& p, bool diskOnly) {
    if (pending_ >= limit_) {
        return errors::New("passing journal full", errors::Fields{{"limit", std::to_string(limit_)}, {"file", path_}});
    }
    line_.assign("P ");
    eventmodel::record::AppendJSON(line_, p);
    line_.push_back('\n');
    const off_t at = size_;
    if (auto err = writeLine()) return err;
    ++pending_;
    if (diskOnly || tail_ != 0) {
        if (tail_++ == 0) {
            // A new tail starts at this line.
            read_.clear();
            readAt_ = at;
            readPos_ = 0;
        }
    }
    wrote();
    return {};
}

errors::Error Journal::ReadTail(std::size_t max, const std::function<void(eventmodel::PassingToProcess*)>& each) {
    constexpr std::size_t kReadBytes = std::size_t{256} << 10;
    std::size_t handed = 0;
    while (handed < max && tail_ != 0) {
        const auto lf = read_.find('\n', readPos_);
        if (lf == std::string::npos) {
            // The rest of the bytes read is part of a line: keep it, read on behind it.
            read_.erase(0, readPos_);
            readAt_ += static_cast<off_t>(readPos_);
            readPos_ = 0;
            const off_t from = readAt_ + static_cast<off_t>(read_.size());
            if (from >= size_) {
                tail_ = 0;  // cannot be: the file ends before the passings it counts
                return errors::New("passing journal ends before its last passings", errors::Fields{{"file", path_}});
            }
            const std::size_t want = std::min<std::size_t>(kReadBytes, static_cast<std::size_t>(size_ - from));
            const std::size_t had = read_.size();
            read_.resize(had + want);
            const ssize_t n = ::pread(fd_, read_.data() + had, want, from);
            if (n <= 0) {
                read_.resize(had);
                if (n < 0 && errno == EINTR) continue;
                return n < 0 ? errors::FromErrno(errno, "reading passing journal " + path_)
                             : errors::New("passing journal ends before its last passings",
                                           errors::Fields{{"file", path_}});
            }
            read_.resize(had + static_cast<std::size_t>(n));
            continue;
        }
        const std::string_view line = std::string_view(read_).substr(readPos_, lf - readPos_);
        readPos_ = lf + 1;
        if (line.empty() || line[0] != kPassing) continue;  // a confirmation
        --tail_;
        ++handed;
        eventmodel::PassingToProcess p;
        if (line.size() >= 2 && line[1] == ' ' && eventmodel::record::ReadJSON(line.substr(2), p)) {
            each(&p);
            continue;
        }
        // Written whole by this process and changed since: that passing is lost, the rest goes on.
        ::lib::log::Error().Msg("unreadable line in passing journal " + path_ + ", passing dropped");
        --pending_;
        each(nullptr);
    }
    if (tail_ == 0) {
        read_.clear();
        read_.shrink_to_fit();
        readPos_ = 0;
    }
    return {};
}

void Journal::Confirm(std::size_t n) {
    n = std::min(n, pending_ - tail_);  // the tail was never handed out
    if (n == 0) return;
    pending_ -= n;
    if (pending_ == 0) {
        // Everything is stored: the file starts again empty (appends go to its new end).
        if (::ftruncate(fd_, 0) == 0) {
            size_ = 0;
            wrote();
            return;
        }
        ::lib::log::Warn().Err(errors::FromErrno(errno, "emptying passing journal " + path_), "passing journal kept");
    }
    line_.assign("C ");
    line_ += std::to_string(n);
    line_.push_back('\n');
    if (auto err = writeLine()) {
        // Not fatal: the confirmed passings would be sent once more, and the event server drops them.
        ::lib::log::Warn().Err(err, "passing journal confirmation lost");
        return;
    }
    wrote();
}

void Journal::Sync() {
    if (!dirty_.exchange(false, std::memory_order_acq_rel)) return;
    if (::fdatasync(fd_) != 0) {
        ::lib::log::Warn().Err(errors::FromErrno(errno, "flushing passing journal " + path_),
                               "passing journal not flushed");
    }
}

void Journal::runSync(std::stop_token stop) {
    // At most one flush per period, the first write after a flush waiting at most one period.
    std::unique_lock lock(syncMu_);
    while (!stop.stop_requested()) {
        if (!syncWake_.wait(lock, stop, [&] { return dirty_.load(std::memory_order_acquire); })) return;
        const auto due = std::chrono::steady_clock::now() + kSyncEvery;
        lock.unlock();
        Sync();
        lock.lock();
        (void)syncWake_.wait_until(lock, stop, due, [] { return false; });
    }
}

namespace {

// Flushes the folder, so that a file made or renamed in it is there after a crash.
void syncDir(const std::string& dir) {
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    (void)::fsync(d);
    ::close(d);
}

}  // namespace

errors::Result<std::unique_ptr<Journal>> OpenJournal(const std::string& dir, const JournalKey& key, std::size_t limit,
                                                     std::size_t inMemory) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(errors::FromErrorCode(ec, "making journal folder " + dir));
    ::chmod(dir.c_str(), 0700);
    const std::string path = (fs::path(dir) / fileName(key)).string();
    // The lock lives in a file of its own: the journal itself is replaced by a rename below.
    const std::string lockPath = path + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return std::unexpected(errors::FromErrno(errno, "locking passing journal " + path));
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(lockFd);
        if (err == EWOULDBLOCK)
            return std::unexpected(errors::New("passing journal in use", errors::Fields{{"file", path}}));
        return std::unexpected(errors::FromErrno(err, "locking passing journal " + path));
    }
    auto fail = [&](int err, const std::string& what) -> errors::Result<std::unique_ptr<Journal>> {
        ::close(lockFd);
        return std::unexpected(errors::FromErrno(err, what + path));
    };
    PendingLines pending;
    std::vector<eventmodel::PassingToProcess> loaded;
    off_t size = 0, tailAt = 0;
    std::error_code sizeErr;
    if (fs::exists(path, sizeErr) && fs::file_size(path, sizeErr) != 0 && !sizeErr) {
        std::ifstream in(path, std::ios::binary);
        pending = scanPending(in);
        if (pending.bad != 0)
            ::lib::log::Warn()
                .Int("lines", static_cast<std::int64_t>(pending.bad))
                .Msg("unreadable lines in passing journal " + path);
        // Written anew with only what is pending (beside it, then renamed over it), so that a half line
        // or a long confirmed history goes and a kill meanwhile loses nothing. Lines are copied as
        // they are; only those kept in memory are read.
        in.clear();
        const std::string tmp = path + ".tmp";
        const int t = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (t < 0) return fail(errno, "rewriting passing journal ");
        std::string out, line;
        int err = 0;
        for (const auto& [at, len] : pending.lines) {
            line.resize(len + 1);
            in.seekg(at);
            if (!in.read(line.data(), static_cast<std::streamsize>(line.size()))) {
                err = EIO;
                break;
            }
            if (loaded.size() < inMemory) {
                eventmodel::PassingToProcess p;
                (void)eventmodel::record::ReadJSON(std::string_view(line).substr(2, len - 2),
                                                   p);  // it read in the scan
                loaded.push_back(std::move(p));
                tailAt = size + static_cast<off_t>(out.size() + line.size());
            }
            out += line;
            if (out.size() >= (std::size_t{1} << 20)) {
                if ((err = writeAll(t, out)) != 0) break;
                size += static_cast<off_t>(out.size());
                out.clear();
            }
        }
        if (err == 0 && (err = writeAll(t, out)) == 0) size += static_cast<off_t>(out.size());
        if (err == 0 && ::fdatasync(t) != 0) err = errno;
        ::close(t);
        if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
        if (err != 0) {
            ::unlink(tmp.c_str());
            return fail(err, "rewriting passing journal ");
        }
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno, "opening passing journal ");
    syncDir(dir);  // the new or renamed file
    const std::size_t tail = pending.lines.size() - loaded.size();
    return std::make_unique<Journal>(fd, lockFd, path, limit, size, std::move(loaded), tail, tailAt);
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
