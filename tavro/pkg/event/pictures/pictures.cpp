#include "tavro/pkg/event/pictures/pictures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/picture.h"
#include "lib/helpers/text.h"
#include "lib/helpers/urlcheck/urlcheck.h"
#include "lib/helpers/win1252.h"
#include "lib/qelbase/job/job.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zvweb/mime/mime.h"
#include "tavro/pkg/event/pictures/internal/common.h"

namespace tavro::event::pictures {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;
using eventmodel::variant::Variant;
using internal::coded;
using internal::kPictures;

namespace pictures_detail {

constexpr std::string_view kListPictures = "ListPictures_";
constexpr std::string_view kPictureModID = "PictureModID_";
constexpr std::string_view kPictureInfo = "PictureInfo_";
constexpr std::string_view kPictureThumb = "PictureThumb_";

// A setting name built on the stack when it is short: the cached reads allocate nothing.
class SettingName {
public:
    SettingName(std::string_view prefix, std::string_view name) {
        const std::size_t n = prefix.size() + name.size();
        char* out = n <= small_.size() ? small_.data() : (large_.resize(n), large_.data());
        std::memcpy(out, prefix.data(), prefix.size());
        std::memcpy(out + prefix.size(), name.data(), name.size());
        view_ = std::string_view(out, n);
    }
    std::string_view View() const { return view_; }
    std::string String() const { return std::string(view_); }

private:
    std::array<char, 120> small_;
    std::string large_;
    std::string_view view_;
};

bool hasBackslash(std::string_view name) { return name.find('\\') != std::string_view::npos; }

// True for a relative path that never climbs above its start and holds no NUL.
bool isLocalPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    int depth = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return true;
}

// Returns "width;height;size" of the bytes: width and height from the header of a raster image.
Result<std::string> infoText(std::string_view name, std::string_view bytes, std::int64_t size) {
    std::int64_t width = 0, height = 0;
    if (isImage(name)) {
        auto probe = lib::helpers::ProbePicture(bytes);
        if (probe && probe->format == lib::helpers::PictureFormat::kUnknown) {
            probe = std::unexpected(errors::New("image: unknown format"));
        }
        if (!probe)
            return std::unexpected(
                errors::Wrap(probe.error(), errors::Msg{"error decoding picture"}, errors::ErrNo{422}));
        width = probe->width;
        height = probe->height;
    }
    return std::to_string(width) + ";" + std::to_string(height) + ";" + std::to_string(size);
}

// Creates the folder and its missing parents with mode 0755.
Result<void> makeFolders(const fs::path& dir) {
    std::string path;
    for (const auto& part : dir) {
        if (part == "/") {
            path = "/";
            continue;
        }
        if (!path.empty() && path.back() != '/') path += '/';
        path += part.string();
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(errors::FromErrno(errno, "mkdir " + path));
    }
    return {};
}

std::string localTime(std::time_t t, const char* format) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, format, &tm);
    return out;
}

}  // namespace pictures_detail

using namespace pictures_detail;

Command::Command(QELClientPtr client, Options options) : client_(std::move(client)), o_(std::move(options)) {
    if (!o_.checkURL) o_.checkURL = [](std::string_view url) { return lib::helpers::urlcheck::checkURL(url); };
    if (!o_.guardCurl) o_.guardCurl = [](void* curl) { lib::helpers::urlcheck::GuardCurl(curl); };
}

Command::Command() : Command(nullptr, {}) {}

Command::~Command() = default;

std::function<Result<std::string>(const std::string&)> Command::Loader() {
    return [this](const std::string& name) -> Result<std::string> {
        auto picture = OpenPicture(name);
        if (!picture) return std::unexpected(picture.error());
        if (picture->bytes) return *picture->bytes;
        // A large one is read from its file once, straight into the copy.
        return lib::qelbase::job::ReadAll(*picture->Source());
    };
}

bool isImage(std::string_view name) {
    for (std::string_view ext : {".jpg", ".jpeg", ".bmp", ".png", ".tiff", ".tif", ".gif"}) {
        if (internal::endsNoCase(name, ext)) return true;
    }
    return false;
}

std::string pictureDecode(std::string_view stored) {
    if (auto bytes = lib::helpers::DecodeBase64(stored)) return std::move(*bytes);
    const std::string raw = lib::helpers::StringToWindows1252(stored);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\x01') {
            out += '\0';
        } else if (c == '\\' && i + 1 < raw.size() && raw[i + 1] == '1') {
            out += '\x01';
            ++i;
        } else if (c == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            out += c;  // also a "\" before any other byte, or at the end
        }
    }
    return out;
}

Result<std::int64_t> Command::getPicModID(std::string_view name) {
    if (!client_) return std::unexpected(errors::New("no event connection"));
    const SettingName setting(kPictureModID, name);
    auto v = client_->Settings().GetValue(setting.View());
    if (!v) return std::unexpected(v.error());
    if (eventmodel::variant::IsEmpty(*v)) return 0;
    return v->toInt();
}

Result<Picture> Command::graphicsFile(std::string_view rest) {
    if (!isLocalPath(rest)) return std::unexpected(coded("name not allowed", 400));
    std::string path = o_.workDir.empty() ? std::string("www/") : o_.workDir + "/www/";
    path += rest;
    return internal::openFile(path, coded("open " + path + ": no such file or directory", 404));
}

Result<std::string> Command::realFileName(std::string_view name) {
    if (name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return std::unexpected(coded("name not allowed", 400));
    }
    std::string rel(name);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // The owner's folder and the shared one, each followed by a separator or nothing: "my7/x" is not
    // the folder of user 17.
    auto folderOf = [&](std::string_view root) {
        return rel.starts_with(root) && (rel.size() == root.size() || rel[root.size()] == '/');
    };
    fs::path base = fs::path(o_.dataPath) / "UserData";
    std::string_view rest;
    if (folderOf("my")) {
        if (!client_) return std::unexpected(errors::New("no event connection"));
        auto owner = client_->File().UserID();
        if (!owner) return std::unexpected(owner.error());
        base /= std::to_string(*owner);
        rest = std::string_view(rel).substr(2);
    } else if (folderOf("common")) {
        base /= "common";
        rest = std::string_view(rel).substr(6);
    } else {
        return std::unexpected(coded("folder invalid", 400));
    }
    const std::string root = base.lexically_normal().string();
    std::string out = fs::path(root + std::string(rest)).lexically_normal().string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out != root && !out.starts_with(root + "/")) return std::unexpected(coded("name not allowed", 400));
    return out;
}

Result<Picture> Command::folderPicture(std::string_view name) {
    auto path = realFileName(name);
    if (!path) return std::unexpected(path.error());
    return internal::openFile(*path, coded("picture " + std::string(name) + " not found", 404));
}

Error Command::AddPicture(std::string_view name, std::string_view folder, std::string bytes) {
    if (!folder.empty()) {
        if (name.empty() || hasBackslash(name)) return errors::New("filename invalid");
        std::string joined(folder);
        if (joined.back() != '/' && joined.back() != '\\') joined += '/';
        joined += name;
        auto path = realFileName(joined);
        if (!path) return path.error();
        if (auto made = makeFolders(fs::path(*path).parent_path()); !made) return made.error();
        return errors::ErrorOf(lib::helpers::WriteFile(*path, bytes, 0644));
    }
    if (!client_) return errors::New("no event connection");
    const std::int64_t old = getPicModID(name).value_or(0);
    auto& settings = client_->Settings();
    for (auto prefix : {kPictureThumb, kPictureInfo, kPictureModID})
        (void)settings.Delete(SettingName(prefix, name).View());
    // The bytes, then their text, each held once while the job is made of them.
    const auto kept = std::make_shared<const std::string>(std::move(bytes));
    const auto encoded = eventmodel::variant::RString(lib::helpers::EncodeBase64(*kept));
    if (auto err = settings.SaveValue(SettingName(kListPictures, name).String(), encoded)) return err;
    std::int64_t next = old + 1;
    if (old == 0) {
        std::random_device rd;
        next = std::uniform_int_distribution<std::int64_t>(0, 999'999'999)(rd);
    }
    if (auto err = settings.SaveValue(SettingName(kPictureModID, name).String(), eventmodel::variant::RInt(next)))
        return err;
    client_->Cache()->Add(kPictures, name, kept, next);
    // Until the client sees the new counter, the old one must not serve the old bytes.
    client_->Cache()->Delete(internal::kPicturesAtCounter, name);
    return {};
}

Result<std::vector<std::string>> Command::Names(std::string_view folder) {
    if (folder.empty()) {
        if (!client_) return std::unexpected(errors::New("no event connection"));
        return client_->Settings().NamesByPrefix(kListPictures);
    }
    auto path = realFileName(folder);
    if (!path) return std::unexpected(path.error());
    std::vector<std::string> dirs, files;
    std::error_code ec;
    for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeErr;
        (it->is_directory(typeErr) ? dirs : files).push_back(it->path().filename().string());
    }
    if (ec) return std::vector<std::string>{};
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    dirs.insert(dirs.end(), files.begin(), files.end());
    return dirs;
}

Error Command::Delete(std::string_view name) {
    if (name.empty()) return coded("no name given", 400);
    if (hasBackslash(name)) {
        auto path = realFileName(name);
        if (!path) return path.error();
        if (::unlink(path->c_str()) != 0) return errors::FromErrno(errno, "remove " + *path);
        return {};
    }
    if (!client_) return errors::New("no event connection");
    auto& settings = client_->Settings();
    if (auto err = settings.Delete(SettingName(kListPictures, name).View())) return err;
    for (auto prefix : {kPictureThumb, kPictureInfo, kPictureModID})
        (void)settings.Delete(SettingName(prefix, name).View());
    client_->Cache()->Delete(kPictures, name);
    client_->Cache()->Delete(internal::kPicturesAtCounter, name);
    return {};
}

Result<std::string> Command::Info(std::string_view name) {
    if (name.empty()) return std::unexpected(coded("no name given", 400));
    if (hasBackslash(name)) {
        auto path = realFileName(name);
        if (!path) return std::unexpected(path.error());
        struct stat st {};
        if (::stat(path->c_str(), &st) != 0) return std::unexpected(errors::FromErrno(errno, "stat " + *path));
        std::string bytes;
        if (isImage(name)) {
            auto read = lib::helpers::ReadFile(*path);
            if (!read)
                return std::unexpected(
                    errors::Wrap(read.error(), errors::Msg{"error decoding picture"}, errors::ErrNo{422}));
            bytes = std::move(*read);
        }
        return infoText(name, bytes, st.st_size);
    }
    if (!client_) return std::unexpected(errors::New("no event connection"));
    const SettingName setting(kPictureInfo, name);
    if (auto stored = client_->Settings().GetValue(setting.View()); stored && !stored->toString().empty()) {
        return stored->toString();
    }
    auto picture = eventPicture(name);
    if (!picture) return std::unexpected(picture.error());
    auto bytes = picture->Load();
    if (!bytes) return std::unexpected(bytes.error());
    auto text = infoText(name, **bytes, std::int64_t((*bytes)->size()));
    if (!text) return text;
    (void)client_->Settings().SaveValue(setting.String(), eventmodel::variant::RString(*text));
    return text;
}

Result<std::string> Command::GetDataURL(std::string_view name) {
    auto bytes = GetPicture(name);
    if (!bytes) return std::unexpected(bytes.error());
    return DataURL(name, **bytes);
}

std::string DataURL(std::string_view name, std::string_view bytes) {
    std::string type;
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
        type = lib::zvweb::mime::TypeByExtension(lib::helpers::ToLower(name.substr(dot)));
    }
    return "data:" + type + ";base64," + lib::helpers::EncodeBase64(bytes);
}

Result<std::string> Command::GetPictureEtag(std::string_view name) {
    if (name.empty()) return std::unexpected(coded("no name given", 400));
    if (hasBackslash(name)) {
        auto path = realFileName(name);
        if (!path) return std::unexpected(path.error());
        struct stat st {};
        if (::stat(path->c_str(), &st) != 0) {
            if (errno == ENOENT) return std::unexpected(coded("picture " + std::string(name) + " not found", 404));
            return std::unexpected(errors::FromErrno(errno, "stat " + *path));
        }
        if (S_ISDIR(st.st_mode)) return std::unexpected(coded("picture " + std::string(name) + " not found", 404));
        return localTime(st.st_mtime, "%Y%m%d%H%M%S");
    }
    if (internal::isOutside(name) || internal::startsNoCase(name, "/upload/"))
        return localTime(std::time(nullptr), "%Y%m%d");
    auto mid = getPicModID(name);
    if (!mid) return std::unexpected(mid.error());
    return std::to_string(*mid);
}

}  // namespace tavro::event::pictures
