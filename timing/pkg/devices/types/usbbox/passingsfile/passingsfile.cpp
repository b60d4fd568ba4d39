#include "timing/pkg/devices/types/usbbox/passingsfile/passingsfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/gofmt/gofmt.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"

namespace timing::devices::types::usbbox::passingsfile {

namespace errors = ::lib::log::errors;
namespace fs = std::filesystem;

// ---- lines ----

namespace {

void appendInt(std::string& out, std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, end);
}

}  // namespace

void Entry::AppendTo(std::string& out) const {
    const auto sep = [&] { out.push_back(';'); };
    appendInt(out, PassingNo), sep();
    out += BibTransponderCode, sep();
    out += Date, sep();
    out += Time, sep();
    out += EventID, sep();
    appendInt(out, Hits), sep();
    appendInt(out, MaxRSSI), sep();
    out += InternalData, sep();
    out.push_back(IsActive ? '1' : '0'), sep();
    appendInt(out, Channel), sep();
    appendInt(out, LoopID), sep();
    out.push_back(LoopOnly ? '1' : '0'), sep();
    appendInt(out, WakeupCounter), sep();
    Battery.AppendTo(out), sep();
    appendInt(out, Temperature), sep();
    appendInt(out, InternalActiveData), sep();
    out += BoxName, sep();
    appendInt(out, FileNumber), sep();
    appendInt(out, MaxRSSIAntenna), sep();
    out += BoxID;
    out += "\r\n";
}

std::string Entry::String() const {
    std::string s;
    AppendTo(s);
    return s;
}

// ---- folder ----

namespace {

std::mutex dirMu;
std::string dir;  // under dirMu
bool dirChosen = false;

std::string tempDir() {
    const char* t = std::getenv("TMPDIR");
    return t != nullptr && t[0] != '\0' ? std::string(t) : std::string("/tmp");
}

std::string chooseDirectory() {
    std::string d = ::lib::helpers::resources::DynamicDir();
    if (d.empty()) {
        // The web server's own start-up may not have run yet: its folder is made here the same way,
        // without changing the program's resource folders.
        auto user = ::lib::helpers::resources::UserDataDir("TAVRO");
        std::error_code ec;
        if (user) {
            fs::create_directories(*user, ec);
            if (!ec) fs::permissions(*user, fs::perms::owner_all, ec);
        }
        if (!user || ec) {
            lib::log::Warn().Err(user ? errors::FromErrorCode(ec, *user) : user.error(),
                                 "failed to create / get directory for writing passing files");
        } else {
            d = *user;
        }
    }
    if (d.empty()) {
        d = tempDir();
        lib::log::Warn().Msgf(
            "No writable directory found for passing files, fallback to temp directory '%s' as location", d);
    }
    const std::string p = (fs::path(d) / "timing").string();
    std::error_code ec;
    fs::create_directories(p, ec);
    if (!ec) fs::permissions(p, fs::perms::owner_all, ec);
    if (ec) {
        const std::string tmp = tempDir();
        lib::log::Warn().Msgf(
            "failed to create timing directory for passing files within directory '%s', fallback to temp directory "
            "'%s' as location",
            p, tmp);
        return tmp;
    }
    return p;
}

int openPassingFile(const std::string& path) {
    // Owner only: the file holds the event's raw timing data and is never run.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::string SetUpPassingFileDirectory() {
    std::string d = chooseDirectory();
    std::lock_guard l(dirMu);
    dir = d;
    dirChosen = true;
    return d;
}

std::string Directory() {
    std::lock_guard l(dirMu);
    return dir;
}

// ---- writer ----

Result<std::shared_ptr<Writer>> NewWriter(std::string_view baseName, const eventmodel::zone::Time& now) {
    bool chosen;
    {
        std::lock_guard l(dirMu);
        chosen = dirChosen;
    }
    if (!chosen) (void)SetUpPassingFileDirectory();
    std::string d = Directory();
    if (d.empty()) {
        lib::log::Warn().Msg("No writable directory found for passing files, using temp directory as location");
        d = tempDir();
        std::lock_guard l(dirMu);
        dir = d;
    }
    const eventmodel::zone::Time local = now.Local();
    // A port name is a file name here: a "/" in it (a port outside "/dev/") must not lead elsewhere.
    std::string base(baseName);
    std::replace(base.begin(), base.end(), '/', '_');
    const std::string path =
        (fs::path(d) / fmt::format("{}_{:04d}-{:02d}-{:02d}.txt", base, local.Year(), local.Month(), local.Day()))
            .string();
    const int fd = openPassingFile(path);
    if (fd < 0) {
        return std::unexpected(
            errors::WithMsgf(errors::FromErrno(errno, path), "failed to open the passing file '%s'", path));
    }
    ::close(fd);
    lib::log::Info().Msgf("Using backup passing file '%s'", path);
    return std::make_shared<Writer>(path);
}

Writer::~Writer() {
    if (fd_ >= 0) ::close(fd_);
}

Error Writer::writeLine(std::string_view line) {
    while (!line.empty()) {
        const ssize_t n = ::write(fd_, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errors::FromErrno(errno, fileName_);
        }
        if (n == 0) return errors::New("short write to " + fileName_);
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Error Writer::Write(const std::vector<Entry>& entries) {
    std::lock_guard l(mu_);
    if (fd_ < 0) {
        fd_ = openPassingFile(fileName_);
        if (fd_ < 0)
            return errors::WithMsg(errors::FromErrno(errno, fileName_), "failed to open passing file for writing");
    }
    std::string line;
    for (const Entry& e : entries) {
        line.clear();
        e.AppendTo(line);
        Error first = writeLine(line);
        if (!first) continue;
        // Once more on a file opened anew (it may have been replaced or have come back).
        ::close(fd_);
        fd_ = openPassingFile(fileName_);
        if (fd_ < 0) {
            lib::log::Warn().Err(errors::WithMsg(errors::FromErrno(errno, fileName_), "failed to open passing file"),
                                 "");
            return first;
        }
        if (Error again = writeLine(line)) return again;
    }
    return {};
}

void Writer::Close() {
    std::lock_guard l(mu_);
    if (fd_ < 0) return;
    if (::close(fd_) != 0) {
        lib::log::Warn().Err(errors::FromErrno(errno, fileName_),
                             lib::gofmt::Sprintf("failed to close backup passing file '%s'", fileName_));
    }
    fd_ = -1;
}

}  // namespace timing::devices::types::usbbox::passingsfile
