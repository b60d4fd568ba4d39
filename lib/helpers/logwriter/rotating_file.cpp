#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "lib/gofmt/gofmt.h"
#include "lib/helpers/logwriter/logwriter.h"

namespace lib::helpers::logwriter {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;
using errors::Result;

namespace {

constexpr std::uint64_t kMegabyte = 1024 * 1024;

errors::Error SysErr(std::string_view op, const fs::path& p) {
    return errors::Wrap(errors::FromErrno(errno, std::string(op) + " " + p.string()));
}

// 2006-01-02T15-04-05.000 in UTC.
std::string BackupStamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(t);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss hms{ms - day};
    return lib::gofmt::Sprintf("%04d-%02d-%02dT%02d-%02d-%02d.%03d", int(ymd.year()), unsigned(ymd.month()),
                               unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                               hms.subseconds().count());
}

bool ParseBackupStamp(std::string_view s, std::chrono::system_clock::time_point& t) {
    // 2006-01-02T15-04-05.000
    if (s.size() != 23) return false;
    auto num = [&](std::size_t at, std::size_t n, int& v) {
        v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, sec, ms;
    if (!num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) || s[10] != 'T' ||
        !num(11, 2, h) || s[13] != '-' || !num(14, 2, mi) || s[16] != '-' || !num(17, 2, sec) || s[19] != '.' ||
        !num(20, 3, ms))
        return false;
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return false;
    t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + milliseconds{ms};
    return true;
}

struct OldFile {
    std::chrono::system_clock::time_point time;
    fs::path path;
};

// gzip of src into dst; dst is removed again when anything fails.
Result<void> CompressFile(const fs::path& src, const fs::path& dst) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(SysErr("open", src));
    struct stat st {};
    mode_t mode = 0600;
    if (::fstat(in, &st) == 0) mode = st.st_mode & 0777;
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        auto e = SysErr("open", dst);
        ::close(in);
        return std::unexpected(e);
    }
    gzFile gz = gzdopen(out, "wb");
    if (!gz) {
        ::close(out);
        ::close(in);
        ::unlink(dst.c_str());
        return std::unexpected(errors::New("failed to compress log file: gzdopen " + dst.string()));
    }
    std::vector<char> buf(64 * 1024);
    errors::Error failure;
    while (true) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = SysErr("read", src);
            break;
        }
        if (n == 0) break;
        if (gzwrite(gz, buf.data(), unsigned(n)) != int(n)) {
            failure = errors::New("failed to compress log file: write " + dst.string());
            break;
        }
    }
    ::close(in);
    if (gzclose(gz) != Z_OK && !failure) failure = errors::New("failed to compress log file: close " + dst.string());
    if (failure) {
        ::unlink(dst.c_str());
        return std::unexpected(failure);
    }
    if (::unlink(src.c_str()) != 0) return std::unexpected(SysErr("remove", src));
    return {};
}

}  // namespace

RotatingFile::RotatingFile(RotatingFileOptions options) : opts_(std::move(options)) {
    if (!opts_.now) opts_.now = [] { return std::chrono::system_clock::now(); };
    miller_ = std::jthread([this](std::stop_token stop) { MillLoop(stop); });
}

Result<std::shared_ptr<RotatingFile>> RotatingFile::Open(RotatingFileOptions options) {
    if (options.filename.empty()) return std::unexpected(errors::New("log file name is empty"));
    std::shared_ptr<RotatingFile> f(new RotatingFile(std::move(options)));
    std::lock_guard lock(f->mu_);
    if (auto r = f->OpenExistingOrNewLocked(0); !r) return std::unexpected(r.error());
    return f;
}

RotatingFile::~RotatingFile() {
    std::lock_guard lock(mu_);
    CloseLocked();
}

std::uint64_t RotatingFile::MaxBytes() const {
    const int mb = opts_.maxSizeMB > 0 ? opts_.maxSizeMB : 100;
    return std::uint64_t(mb) * kMegabyte;
}

fs::path RotatingFile::BackupName(std::chrono::system_clock::time_point t) const {
    const fs::path& name = opts_.filename;
    const std::string ext = name.extension().string();
    const std::string prefix = name.stem().string();
    return name.parent_path() / (prefix + "-" + BackupStamp(t) + ext);
}

Result<void> RotatingFile::Write(std::string_view data) {
    std::lock_guard lock(mu_);
    const std::uint64_t max = MaxBytes();
    if (data.size() > max) {
        return std::unexpected(errors::Errorf("write length %d exceeds maximum file size %d", data.size(), max));
    }
    if (fd_ < 0) {
        if (auto r = OpenExistingOrNewLocked(data.size()); !r) return r;
    }
    if (size_ + data.size() > max) {
        if (auto r = RotateLocked(); !r) return r;
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SysErr("write", opts_.filename));
        }
        size_ += std::uint64_t(n);
        data.remove_prefix(std::size_t(n));
    }
    return {};
}

Result<void> RotatingFile::Rotate() {
    std::lock_guard lock(mu_);
    return RotateLocked();
}

Result<void> RotatingFile::Close() {
    {
        std::lock_guard lock(mu_);
        CloseLocked();
    }
    std::unique_lock lock(millMu_);
    millCv_.wait(lock, [&] { return !millPending_ && !millRunning_; });
    return {};
}

void RotatingFile::CloseLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<void> RotatingFile::RotateLocked() {
    CloseLocked();
    if (auto r = OpenNewLocked(); !r) return r;
    {
        std::lock_guard lock(millMu_);
        millPending_ = true;
    }
    millCv_.notify_all();
    return {};
}

Result<void> RotatingFile::OpenExistingOrNewLocked(std::size_t writeLen) {
    {
        std::lock_guard lock(millMu_);
        millPending_ = true;
    }
    millCv_.notify_all();
    struct stat st {};
    if (::stat(opts_.filename.c_str(), &st) != 0) {
        if (errno == ENOENT) return OpenNewLocked();
        return std::unexpected(SysErr("getting log file info", opts_.filename));
    }
    if (std::uint64_t(st.st_size) + writeLen >= MaxBytes()) return RotateLocked();
    const int fd = ::open(opts_.filename.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        // A file that cannot be appended to is moved aside and a new one started.
        return OpenNewLocked();
    }
    fd_ = fd;
    size_ = std::uint64_t(st.st_size);
    return {};
}

Result<void> RotatingFile::OpenNewLocked() {
    const fs::path& name = opts_.filename;
    std::error_code ec;
    if (!name.parent_path().empty()) {
        fs::create_directories(name.parent_path(), ec);
        if (ec)
            return std::unexpected(errors::Wrap(errors::FromErrorCode(ec, "can't make directories for new logfile")));
    }
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0) {
        mode = st.st_mode & 0777;
        auto t = opts_.now();
        fs::path backup = BackupName(t);
        // Two rotations within one millisecond must not overwrite the older file.
        while (::access(backup.c_str(), F_OK) == 0) backup = BackupName(t += std::chrono::milliseconds(1));
        if (::rename(name.c_str(), backup.c_str()) != 0) return std::unexpected(SysErr("can't rename log file", name));
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(SysErr("can't open new logfile", name));
    ::fchmod(fd, mode);
    fd_ = fd;
    size_ = 0;
    return {};
}

void RotatingFile::MillLoop(std::stop_token stop) {
    std::unique_lock lock(millMu_);
    while (true) {
        millCv_.wait(lock, stop, [&] { return millPending_; });
        if (stop.stop_requested()) return;
        millPending_ = false;
        millRunning_ = true;
        lock.unlock();
        Mill();
        lock.lock();
        millRunning_ = false;
        millCv_.notify_all();
    }
}

void RotatingFile::MillNow() {
    std::unique_lock lock(millMu_);
    millPending_ = true;
    millCv_.notify_all();
    millCv_.wait(lock, [&] { return !millPending_ && !millRunning_; });
}

void RotatingFile::Mill() {
    if (opts_.maxBackups <= 0 && opts_.maxAgeDays <= 0 && !opts_.compress) return;
    const fs::path& name = opts_.filename;
    const fs::path dir = name.parent_path().empty() ? fs::path(".") : name.parent_path();
    const std::string prefix = name.stem().string() + "-";
    const std::string ext = name.extension().string();

    std::vector<OldFile> files;
    std::error_code ec;
    for (const auto& de : fs::directory_iterator(dir, ec)) {
        if (!de.is_regular_file(ec)) continue;
        const std::string fn = de.path().filename().string();
        if (!fn.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(fn).substr(prefix.size());
        if (rest.ends_with(".gz")) rest.remove_suffix(3);
        if (!rest.ends_with(ext)) continue;
        rest.remove_suffix(ext.size());
        OldFile f;
        if (!ParseBackupStamp(rest, f.time)) continue;
        f.path = de.path();
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const OldFile& a, const OldFile& b) { return a.time > b.time; });

    std::vector<OldFile> keep;
    if (opts_.maxBackups > 0 && std::size_t(opts_.maxBackups) < files.size()) {
        std::vector<std::string> preserved;
        for (auto& f : files) {
            std::string base = f.path.string();
            if (base.ends_with(".gz")) base.resize(base.size() - 3);
            if (std::find(preserved.begin(), preserved.end(), base) == preserved.end()) preserved.push_back(base);
            if (preserved.size() > std::size_t(opts_.maxBackups)) {
                fs::remove(f.path, ec);
            } else {
                keep.push_back(f);
            }
        }
    } else {
        keep = files;
    }
    if (opts_.maxAgeDays > 0) {
        const auto cutoff = opts_.now() - std::chrono::hours(24) * opts_.maxAgeDays;
        std::vector<OldFile> young;
        for (auto& f : keep) {
            if (f.time < cutoff)
                fs::remove(f.path, ec);
            else
                young.push_back(f);
        }
        keep = std::move(young);
    }
    if (opts_.compress) {
        for (const auto& f : keep) {
            if (f.path.string().ends_with(".gz")) continue;
            (void)CompressFile(f.path, fs::path(f.path.string() + ".gz"));
        }
    }
}

}  // namespace lib::helpers::logwriter
