#include "lib/helpers/resources/resources.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/helpers/files.h"

namespace lib::helpers::resources {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;

namespace {

std::string gSourceDir;
std::string gDynamicDir;

constexpr mode_t kFolderMode = 0700;

// Files are never executable nor writable by others, whatever a caller passes.
mode_t fileMode(mode_t perm) { return perm & 0644; }

errors::Error systemError(const char* op, const std::string& path) {
    return errors::FromErrno(errno, std::string(op) + " " + path);
}

// The name below the folder, cleaned lexically as if it were rooted there, so ".." stops at the folder.
std::string within(const std::string& folder, std::string_view name) {
    const fs::path rooted = (fs::path("/") / fs::path(name).relative_path()).lexically_normal();
    std::string rel = rooted.relative_path().string();
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    if (folder.empty()) return rel.empty() ? "." : rel;
    return rel.empty() ? folder : (fs::path(folder) / rel).string();
}

// Creates every missing folder of the path with mode 0700.
Result<void> makeFolders(const std::string& path) {
    std::string at;
    for (const auto& part : fs::path(path)) {
        at = at.empty() ? part.string() : (fs::path(at) / part).string();
        if (part == "/" || part.empty()) continue;
        if (::mkdir(at.c_str(), kFolderMode) == 0 || errno == EEXIST) {
            struct stat st {};
            if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            errno = ENOTDIR;
        }
        return std::unexpected(systemError("mkdir", at));
    }
    return {};
}

Result<File> openAt(const std::string& path, int flags, mode_t perm) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, fileMode(perm));
    if (fd < 0) return std::unexpected(systemError("open", path));
    return File(fd);
}

Result<std::string> readAt(const std::string& path) {
    auto file = openAt(path, O_RDONLY, 0);
    if (!file) return std::unexpected(file.error());
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file->Fd(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError("read", path));
        }
        if (n == 0) return out;
        out.append(buffer, std::size_t(n));
    }
}

Result<FileInfo> statAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(systemError("stat", path));
    FileInfo info;
    info.name = fs::path(path).filename().string();
    info.size = st.st_size;
    info.mode = st.st_mode;
    info.isDir = S_ISDIR(st.st_mode);
    info.modTime =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return info;
}

bool notExist(const errors::Error& err) { return errors::Is(err, errors::ErrNotExist()); }

// The data folder's answer, else the source folder's when the file does not exist in the data folder.
template <class F>
auto withFallBack(std::string_view name, F&& attempt) -> decltype(attempt(std::string())) {
    auto result = attempt(within(gDynamicDir, name));
    if (result || !notExist(result.error())) return result;
    return attempt(within(gSourceDir, name));
}

Result<std::string> homeDir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) return std::string(home);
    return std::unexpected(errors::New("$HOME is not defined"));
}

// Copies through a temporary file, so a failed copy never leaves a partial file that later starts
// would take for a finished one.
Result<void> copyAtomically(const std::string& source, const std::string& target, mode_t perm) {
    std::string temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(systemError("open", temp));
    ::close(fd);
    auto copied = CopyFile(source, temp, perm);
    if (copied && ::chmod(temp.c_str(), perm) != 0) copied = std::unexpected(systemError("chmod", temp));
    if (copied && ::rename(temp.c_str(), target.c_str()) != 0) copied = std::unexpected(systemError("rename", target));
    if (!copied) ::unlink(temp.c_str());
    return copied;
}

bool validPattern(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            if (++i == pattern.size()) return false;
        } else if (pattern[i] == '[') {
            const auto close = pattern.find(']', i + 2);
            if (close == std::string_view::npos) return false;
            i = close;
        }
    }
    return true;
}

}  // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

int File::Release() { return std::exchange(fd_, -1); }

Result<std::string> ExecutableDir() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 0) return std::unexpected(systemError("readlink", "/proc/self/exe"));
    return fs::path(std::string(buffer, std::size_t(n))).parent_path().string();
}

Result<std::string> DefaultResourcesDir() {
    auto exe = ExecutableDir();
    if (!exe) return exe;
    return (fs::path(*exe).parent_path() / "Resources").string();
}

Result<std::string> UserDataDir(const std::string& name) {
#ifdef __APPLE__
    auto home = homeDir();
    if (!home) return home;
    return (fs::path(*home) / "Library" / "Application Support" / "zelvar" / name).string();
#else
    // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return (fs::path(xdg) / "zelvar" / name).string();
    }
    auto home = homeDir();
    if (!home) return home;
    return (fs::path(*home) / ".local" / "share" / "zelvar" / name).string();
#endif
}

Result<void> Init(const std::string& sourceDir, const std::string& name) {
    if (sourceDir.empty()) {
        auto exe = ExecutableDir();
        if (!exe) return std::unexpected(exe.error());
        gSourceDir = *exe;
    } else {
        gSourceDir = sourceDir;
    }
    gDynamicDir.clear();
    auto dir = UserDataDir(name);
    if (!dir) return std::unexpected(dir.error());
    if (auto made = makeFolders(*dir); !made) return made;
    gDynamicDir = *dir;
    return {};
}

const std::string& SourceDir() { return gSourceDir; }
const std::string& DynamicDir() { return gDynamicDir; }

Result<File> OpenFile(std::string_view name, int flags, mode_t perm) {
    return openAt(within(gDynamicDir, name), flags, perm);
}

Result<void> Write(std::string_view name, std::string_view bytes, mode_t perm) {
    const std::string path = within(gDynamicDir, name);
    if (auto made = makeFolders(fs::path(path).parent_path().string()); !made) return made;
    return WriteFile(path, bytes, fileMode(perm));
}

Result<std::string> Read(std::string_view name) { return withFallBack(name, readAt); }

Result<FileInfo> Stat(std::string_view name) { return withFallBack(name, statAt); }

Result<File> HttpDirOpen(std::string_view dir, std::string_view path) {
    if (path.find('\0') != std::string_view::npos || dir.find('\0') != std::string_view::npos) {
        return std::unexpected(errors::New("http: invalid character in file path"));
    }
    const std::string clean = within("", path);
    auto open = [&](const std::string& folder) { return openAt(within(within(folder, dir), clean), O_RDONLY, 0); };
    auto file = open(gDynamicDir);
    if (file || !notExist(file.error())) return file;
    return open(gSourceDir);
}

Result<void> Remove(std::string_view name) {
    const std::string path = within(gDynamicDir, name);
    if (::remove(path.c_str()) != 0) return std::unexpected(systemError("remove", path));
    return {};
}

Result<void> RemoveAll(std::string_view name) {
    const std::string path = within(gDynamicDir, name);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(errors::FromErrorCode(ec, "remove " + path));
    return {};
}

Result<void> CopyNewFiles(std::string_view pattern, mode_t perm) {
    if (!validPattern(pattern)) return std::unexpected(errors::Foreign("syntax error in pattern"));
    const std::string full = within(gSourceDir, pattern);
    glob_t matches{};
    const int rc = ::glob(full.c_str(), GLOB_NOSORT | GLOB_ERR, nullptr, &matches);
    struct Free {
        glob_t* g;
        ~Free() { globfree(g); }
    } freeMatches{&matches};
    if (rc == GLOB_NOMATCH) return {};
    if (rc != 0) return std::unexpected(errors::Foreign("reading " + gSourceDir + " failed"));
    std::vector<std::string> names(matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
    std::sort(names.begin(), names.end());
    for (const std::string& source : names) {
        const std::string rel = fs::path(source).lexically_relative(gSourceDir.empty() ? "." : gSourceDir).string();
        const std::string target = within(gDynamicDir, rel);
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) continue;
        if (errno != ENOENT) return std::unexpected(systemError("stat", target));
        if (auto copied = copyAtomically(source, target, fileMode(perm)); !copied) return copied;
    }
    return {};
}

Result<void> RefreshFile(std::string_view name, mode_t perm) {
    const std::string source = within(gSourceDir, name);
    const std::string target = within(gDynamicDir, name);
    struct stat shipped {
    }, copy{};
    if (::stat(source.c_str(), &shipped) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(systemError("stat", source));
    }
    if (::stat(target.c_str(), &copy) != 0) {
        if (errno != ENOENT) return std::unexpected(systemError("stat", target));
    } else if (std::tie(copy.st_mtim.tv_sec, copy.st_mtim.tv_nsec) >=
               std::tie(shipped.st_mtim.tv_sec, shipped.st_mtim.tv_nsec)) {
        return {};
    }
    return copyAtomically(source, target, fileMode(perm));
}

}  // namespace lib::helpers::resources
