#include "timing/pkg/events/event/exporters/exporter/types/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "lib/helpers/resources/resources.h"

namespace timing::events::event::exporters::exporter::types::file {

namespace errors = ::lib::log::errors;
namespace fs = std::filesystem;
namespace resources = ::lib::helpers::resources;

namespace {

Error refused(std::string_view path, std::string_view why) {
    return errors::New("file destination " + std::string(path) + " refused: " + std::string(why), errors::ErrNo{400});
}

bool inside(const fs::path& path, const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) base = fs::path(folder).lexically_normal();
    const fs::path rel = path.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

Error CheckPath(std::string_view text) {
    const fs::path path(text);
    if (text.empty() || !path.is_absolute()) return refused(text, "not an absolute path");
    for (const auto& part : path.relative_path()) {
        if (part.native().starts_with('.')) return refused(text, "a name begins with a dot");
    }
    const fs::path clean = path.lexically_normal();
    if (!clean.has_filename()) return refused(text, "no file name");
    const fs::path folder = clean.parent_path();
    char real[PATH_MAX];
    if (::realpath(folder.c_str(), real) == nullptr) {
        return errors::WithErrNo(errors::FromErrno(errno, "file destination folder " + folder.string()), 400);
    }
    if (fs::path(real) != folder) return refused(text, "its folder is reached through a link");
    std::vector<std::string> own = {resources::SourceDir(), resources::DynamicDir()};
    if (auto d = resources::ExecutableDir()) own.push_back(*d);
    if (auto d = resources::DefaultResourcesDir()) own.push_back(*d);
    for (const auto& f : own) {
        if (inside(clean, f)) return refused(text, "inside a folder of the program");
    }
    struct stat st {};
    if (::lstat(clean.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refused(text, "not a regular file");
    return {};
}

Error API::CheckConn() {
    if (connected_) return {};
    std::lock_guard lock(connMutex_);
    if (connected_) return {};
    if (auto err = CheckPath(filename_)) return err;
    // No link followed at the last step and no wait on a pipe; the type is checked on what was opened.
    const int fd = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return errors::Wrap(errors::FromErrno(errno, "open " + filename_));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused(filename_, "not a regular file");
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    fd_ = fd;
    connected_ = true;
    return {};
}

Result<std::string> API::Send(const ExporterMessage& message) {
    if (auto err = CheckConn()) return std::unexpected(err);
    std::lock_guard lock(connMutex_);
    if (fd_ < 0) return std::unexpected(errors::New("file closed"));
    std::string_view rest = message.Data.Data;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Error err = errors::Wrap(errors::FromErrno(n < 0 ? errno : EIO, "write " + filename_));
            ::close(fd_);
            fd_ = -1;
            connected_ = false;
            return std::unexpected(err);
        }
        rest.remove_prefix(std::size_t(n));
    }
    ::fsync(fd_);
    return message.Data.Data;
}

Error API::Close() {
    std::lock_guard lock(connMutex_);
    connected_ = false;
    if (fd_ < 0) return errors::FromErrno(EINVAL, "close " + filename_);
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? Error() : errors::FromErrno(errno, "close " + filename_);
}

Result<std::shared_ptr<API>> New(std::string filename) {
    auto api = std::make_shared<API>(std::move(filename));
    if (auto err = api->CheckConn()) return std::unexpected(err);
    return api;
}

}  // namespace timing::events::event::exporters::exporter::types::file
