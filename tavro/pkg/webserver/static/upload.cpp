#include "tavro/pkg/webserver/static/upload.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/text.h"
#include "lib/helpers/thumbnail.h"
#include "lib/log/log.h"
#include "lib/zvweb/mime/mime.h"

namespace tavro::webserver::staticfiles {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUploadFolder = "RegUpload";
constexpr int kCacheSeconds = 86400;
constexpr int kReduceBox = 1024;
constexpr std::chrono::milliseconds kReducePause{50};

bool alphanumeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

Error uploadNotFound() { return errors::New("file not found", errors::ErrNo{404}); }

// The extension of the client's name: from its last "." when no "/" follows it.
std::string_view extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
    return name.substr(dot);
}

bool pictureToReduce(std::string_view clientName) {
    const std::string n = lib::helpers::ToLower(clientName);
    for (std::string_view s : {".jpg", ".jpeg", ".png", ".bmp", ".gif"}) {
        if (n.ends_with(s)) return true;
    }
    return false;
}

std::int64_t seconds(fs::file_time_type t) {
    const auto sys = fs::file_time_type::clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Whether the entry lies in the folder of the event: the first folder below RegUpload is its ID.
bool inEventFolder(const fs::path& root, const fs::path& entry, std::int64_t eventID) {
    const fs::path rel = entry.lexically_relative(root);
    return !rel.empty() && rel.begin() != rel.end() && rel.begin()->string() == std::to_string(eventID);
}

// The entries of the folder and below it, each folder's sorted by name, a folder before what it holds.
errors::Result<void> walk(const fs::path& dir, std::vector<fs::path>& out) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
    if (ec) return std::unexpected(errors::New("open " + dir.string() + ": " + ec.message()));
    std::sort(names.begin(), names.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const fs::path& p : names) {
        out.push_back(p);
        if (fs::is_directory(fs::symlink_status(p, ec))) {
            if (auto r = walk(p, out); !r) return r;
        }
    }
    return {};
}

// Rewrites one chosen file when its picture gets smaller or larger by scaling; false: left alone.
errors::Result<bool> reduceFile(const fs::path& file) {
    auto content = lib::helpers::ReadFile(file.string());
    if (!content) return std::unexpected(content.error());
    const std::size_t sep = content->find("\r\n");
    if (sep == std::string::npos) return false;
    const std::string_view clientName = std::string_view(*content).substr(0, sep);
    if (!pictureToReduce(clientName)) return false;
    const std::string_view data = std::string_view(*content).substr(sep + 2);
    // Bitmaps are left as they came: the reduction rewrites GIF, JPEG and PNG pictures only.
    if (lib::helpers::ToLower(clientName).ends_with(".bmp")) return false;
    auto scaled = lib::helpers::ScaleDownImage(data, kReduceBox, kReduceBox);
    if (!scaled) {
        lib::log::Warn()
            .String("error", scaled.error().Text())
            .Msg("Reg upload not reduced, picture unreadable: " + file.string());
        return false;
    }
    if (scaled->size() == data.size()) return false;
    lib::log::Info().Msg("Reducing reg upload: " + file.string() + " ... " +
                         std::to_string(data.empty() ? 0 : scaled->size() * 100 / data.size()) + "%");
    struct stat st {};
    const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    std::string out;
    out.reserve(sep + 2 + scaled->size());
    out.append(clientName).append("\r\n").append(*scaled);
    if (auto w = lib::helpers::WriteFile(file.string(), out, mode); !w) return std::unexpected(w.error());
    return true;
}

}  // namespace

std::string ContentDisposition(std::string_view contentType, std::string_view clientName) {
    const std::string_view base = contentType.substr(0, contentType.find(';'));
    const bool inlinePicture =
        base == "image/png" || base == "image/jpeg" || base == "image/gif" || base == "image/webp";
    std::string quoted, encoded;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : clientName) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) continue;
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += u >= 0x80 ? '_' : c;
        const bool attrChar = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                              std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
        if (attrChar) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[u >> 4];
            encoded += kHex[u & 15];
        }
    }
    return std::string(inlinePicture ? "inline" : "attachment") + "; filename=\"" + quoted + "\"; filename*=UTF-8''" +
           encoded;
}

std::unique_ptr<UploadAPI> NewUploadAPI(std::string dataPath, std::string maintenanceCode) {
    return std::make_unique<UploadAPI>(std::move(dataPath), std::move(maintenanceCode));
}

Error UploadAPI::Handle(request::Request& req) {
    const std::string_view eventID = req.P.ByName("eventid"), name = req.P.ByName("name");
    if (!alphanumeric(eventID) || !alphanumeric(name)) return uploadNotFound();
    const fs::path file = fs::path(dataPath) / kUploadFolder / eventID / (std::string(name) + ".dat");
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return uploadNotFound();
    const auto size = fs::file_size(file, ec);
    if (ec) return uploadNotFound();
    const auto mtime = fs::last_write_time(file, ec);
    if (ec) return uploadNotFound();
    const std::string tag = std::to_string(seconds(mtime)) + "-" + std::to_string(size);

    auto& h = req.W->Headers();
    if (const std::string_view match = req.R->header.Get("If-None-Match"); !match.empty() && match == tag) {
        req.CacheControl(kCacheSeconds);
        h.Set("ETag", tag);
        req.WriteHeader(304);
        return {};
    }
    // The name given at upload, CR LF, the bytes: they go out as the client takes them, never held whole.
    std::ifstream content(file, std::ios::binary);
    std::string clientName, line;
    for (;;) {
        // A line cut by the end of the file is no name.
        if (!std::getline(content, line) || content.eof()) return uploadNotFound();
        clientName += line;
        if (clientName.ends_with('\r')) break;
        clientName += '\n';
    }
    clientName.pop_back();
    if (size < clientName.size() + 2) return uploadNotFound();
    const std::string_view ext = extension(clientName);
    const std::string type = ext.empty() ? std::string() : lib::zvweb::mime::TypeByExtension(ext);

    req.CacheControl(kCacheSeconds);
    h.Set("ETag", tag);
    h.Set("Content-Type", type);
    h.Set("Content-Disposition", ContentDisposition(type, clientName));
    // The uploader chose the name and the bytes: never let the browser guess a type or run a script.
    h.Set("X-Content-Type-Options", "nosniff");
    h.Set("Content-Security-Policy", "sandbox");
    h.Set("Content-Length", std::to_string(size - clientName.size() - 2));
    return errors::ErrorOf(req.WriteReader(content));
}

Error UploadAPI::UploadReduce(request::Request& req) {
    if (code_.empty() || !lib::helpers::EqualConstantTime(req.QryString("key"), code_)) {
        return errors::New("key invalid", errors::ErrNo{401});
    }
    if (dataPath.empty()) return errors::New("no dataPath set");
    const std::int64_t forceEventID = req.QryInt("forceEventID");
    {
        std::lock_guard lock(mu_);
        if (!running_) {
            if (task_.joinable()) task_.join();  // the last run, done
            running_ = true;
            task_ = std::jthread([this, forceEventID](std::stop_token stop) {
                auto done = ReduceUploads(dataPath, {.forceEventID = forceEventID, .wait = wait}, stop);
                if (!done) {
                    lib::log::Err(done.error());
                } else {
                    lib::log::Info().Msg("done reducing reg upload.");
                }
                std::lock_guard l(mu_);
                running_ = false;
            });
        }
    }
    return errors::ErrorOf(req.WriteBytes("running, check logs"));
}

void UploadAPI::Close() {
    std::jthread task;
    {
        std::lock_guard lock(mu_);
        task = std::move(task_);
    }
    if (task.joinable()) {
        task.request_stop();
        task.join();
    }
}

errors::Result<void> ReduceUploads(const std::string& dataPath, const ReduceOptions& options, std::stop_token stop) {
    const fs::path root = fs::path(dataPath) / kUploadFolder;
    std::vector<fs::path> entries;
    if (auto r = walk(root, entries); !r) return r;
    for (const fs::path& entry : entries) {
        if (stop.stop_requested()) return {};
        std::error_code ec;
        const auto status = fs::symlink_status(entry, ec);
        if (ec) return std::unexpected(errors::New("stat " + entry.string() + ": " + ec.message()));
        if (fs::is_directory(status) || !fs::is_regular_file(status)) continue;
        if (options.forceEventID != 0) {
            if (!inEventFolder(root, entry, options.forceEventID)) continue;
        } else {
            const auto mtime = fs::last_write_time(entry, ec);
            if (ec) return std::unexpected(errors::New("stat " + entry.string() + ": " + ec.message()));
            const auto age = options.now - fs::file_time_type::clock::to_sys(mtime);
            if (age < kReduceMinAge || age > kReduceMaxAge) continue;
        }
        const auto size = fs::file_size(entry, ec);
        if (ec) return std::unexpected(errors::New("stat " + entry.string() + ": " + ec.message()));
        if (size < std::uintmax_t(kReduceMinBytes)) continue;
        if (!entry.filename().string().ends_with(".dat")) continue;
        auto rewritten = reduceFile(entry);
        if (!rewritten) return std::unexpected(rewritten.error());
        if (*rewritten && !options.wait(kReducePause, stop)) return {};
    }
    return {};
}

}  // namespace tavro::webserver::staticfiles
