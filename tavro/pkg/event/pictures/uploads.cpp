#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <span>
#include <vector>

#include "lib/helpers/files.h"
#include "lib/helpers/random.h"
#include "lib/helpers/text.h"
#include "lib/helpers/thumbnail.h"
#include "lib/log/log.h"
#include "lib/qelbase/job/job.h"
#include "lib/zvweb/mime/mime.h"
#include "tavro/pkg/event/pictures/internal/common.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::pictures {

namespace errors = lib::log::errors;
using internal::coded;

namespace uploads_detail {

constexpr std::string_view kKeyCharset = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kKeyLength = 10;
constexpr int kKeyTries = 100;

// validFileKey: ^[a-zA-Z0-9]+$
bool validFileKey(std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// The file name as it is kept in front of the bytes: one line, no control characters.
std::string storedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    }
    return out;
}

}  // namespace uploads_detail

using namespace uploads_detail;

namespace {

// Beside the uploads ("<key>.dat"), the IDs of the events an event was copied from, one a line.
constexpr const char* kCopiedFromFile = "COPIEDFROM";

std::vector<std::string> copiedFromIDs(const std::string& dataPath, std::string_view eventID) {
    std::vector<std::string> ids;
    auto text = lib::helpers::ReadFile(dataPath + "/RegUpload/" + std::string(eventID) + "/" + kCopiedFromFile);
    if (!text) return ids;
    std::size_t at = 0;
    while (at < text->size()) {
        std::size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        const std::string_view id = std::string_view(*text).substr(at, end - at);
        if (validFileKey(id)) ids.emplace_back(id);
        at = end + 1;
    }
    return ids;
}

bool copiedFrom(const std::string& dataPath, std::string_view eventID, std::string_view from) {
    const auto ids = copiedFromIDs(dataPath, eventID);
    return std::find(ids.begin(), ids.end(), from) != ids.end();
}

}  // namespace

std::string Command::uploadPath(std::string_view key) const {
    return o_.dataPath + "/RegUpload/" + o_.eventID + "/" + std::string(key) + ".dat";
}

Result<Picture> Command::uploaded(std::string_view name) {
    if (name.find("..") != std::string_view::npos) return std::unexpected(coded("name not allowed", 400));
    if (!name.starts_with("/upload/")) return std::unexpected(errors::New("name is not upload filename"));
    // Only this event's uploads, and the path made of checked parts alone. The event part may also
    // name an event this one was copied from (its uploads came along); the key is looked up among
    // this event's own files either way.
    const std::string_view rest = name.substr(8);
    const std::size_t slash = rest.find('/');
    const std::string_view event = rest.substr(0, slash);
    const std::string_view key = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (o_.eventID.empty() || !validFileKey(event) || !validFileKey(key) ||
        (event != o_.eventID && !copiedFrom(o_.dataPath, o_.eventID, event))) {
        return std::unexpected(coded("picture not found", 404));
    }
    // The file: the name given at upload, CR LF, the bytes; only the bytes are read back.
    auto name_ = UploadOrgFilename(key);
    if (!name_) {
        if (errors::No(name_.error()) == 404 && !std::filesystem::exists(uploadPath(key)))
            return std::unexpected(coded("picture not found", 404));
        return std::unexpected(name_.error());
    }
    return internal::openFile(uploadPath(key), coded("picture not found", 404), name_->size() + 2);
}

Error CopyUploads(const std::string& dataPath, std::string_view fromEventID, std::string_view toEventID) {
    if (!validFileKey(fromEventID) || !validFileKey(toEventID)) return coded("event ID not allowed", 400);
    namespace fs = std::filesystem;
    const fs::path from = fs::path(dataPath) / "RegUpload" / std::string(fromEventID);
    const fs::path to = fs::path(dataPath) / "RegUpload" / std::string(toEventID);
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return {};
    fs::create_directories(to, ec);
    if (ec) return errors::FromErrno(ec.value(), to.string());
    // The IDs the copy's upload values may carry: the source's, and those the source was copied from.
    std::vector<std::string> ids = copiedFromIDs(dataPath, toEventID);
    for (std::string id : copiedFromIDs(dataPath, fromEventID)) ids.push_back(std::move(id));
    ids.emplace_back(fromEventID);
    std::string list;
    std::vector<std::string_view> seen;
    for (const std::string& id : ids) {
        if (id == toEventID || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        list += id + "\n";
    }
    if (auto written = lib::helpers::WriteFile((to / kCopiedFromFile).string(), list, 0600); !written)
        return written.error();
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        const std::string file = entry.path().filename().string();
        if (!entry.is_regular_file() || !file.ends_with(".dat") ||
            !validFileKey(std::string_view(file).substr(0, file.size() - 4)))
            continue;
        fs::copy_file(entry.path(), to / file, fs::copy_options::skip_existing, ec);
        if (ec) return errors::FromErrno(ec.value(), (to / file).string());
    }
    if (ec) return errors::FromErrno(ec.value(), from.string());
    return {};
}

Result<std::string> Command::AddUpload(std::string_view fileName, std::string_view bytes) {
    std::string scaled;
    if (bytes.size() > kUploadScaleAbove) {
        for (std::string_view ext : {".jpg", ".jpeg", ".png", ".bmp", ".gif"}) {
            if (!internal::endsNoCase(fileName, ext)) continue;
            auto small = lib::helpers::ScaleDownImage(bytes, kUploadBox, kUploadBox);
            if (!small)
                return std::unexpected(
                    errors::Wrap(small.error(), errors::Msg{"error downsizing image"}, errors::ErrNo{400}));
            scaled = std::move(*small);
            bytes = scaled;
            break;
        }
    }
    // Personal data: the folders and files are the web server's alone.
    const std::string folder = o_.dataPath + "/RegUpload";
    ::mkdir(folder.c_str(), 0700);
    ::mkdir((folder + "/" + o_.eventID).c_str(), 0700);
    std::string content = storedName(fileName);
    content += "\r\n";
    content.append(bytes);
    for (int attempt = 0; attempt < kKeyTries; ++attempt) {
        auto key = lib::helpers::RandomStringWithCharset(kKeyLength, kKeyCharset);
        if (!key) return std::unexpected(coded("error saving file", 500));
        auto written = lib::helpers::WriteNewFile(uploadPath(*key), content, 0600);
        if (written) return "/upload/" + o_.eventID + "/" + *key;
        if (!errors::Is(written.error(), errors::ErrExist())) {
            lib::log::Warn().Err(written.error(), "upload not saved");
            return std::unexpected(coded("error saving file", 500));
        }
    }
    return std::unexpected(coded("error saving file", 500));
}

Result<std::string> Command::UploadOrgFilename(std::string_view key) {
    if (key.empty()) return std::unexpected(coded("no fkey given", 400));
    if (!validFileKey(key)) return std::unexpected(coded("fkey invalid", 400));
    const std::string path = uploadPath(key);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(coded("file not found", 404));
    std::string name;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::string_view got(buffer, std::size_t(n));
        if (const auto cr = got.find('\r'); cr != std::string_view::npos) {
            name.append(got.substr(0, cr));
            ::close(fd);
            return name;
        }
        name.append(got);
    }
    ::close(fd);
    return std::unexpected(coded("file not found", 404));
}

Result<UploadMetadata> Command::UploadFileMetadata(std::string_view key) {
    auto name = UploadOrgFilename(key);
    if (!name) return std::unexpected(name.error());
    UploadMetadata m;
    m.fileName = std::move(*name);
    const std::string_view base = std::string_view(m.fileName).substr(m.fileName.rfind('/') + 1);
    if (const auto dot = base.rfind('.'); dot != std::string_view::npos)
        m.extension = lib::helpers::ToLower(base.substr(dot + 1));
    auto picture = OpenPicture("/upload/" + o_.eventID + "/" + std::string(key));
    if (!picture) return std::unexpected(picture.error());
    if (picture->size == 0) return std::unexpected(coded("file is empty", 400));
    // The type is sniffed from the first bytes alone.
    std::string head(std::size_t(std::min<std::uint64_t>(picture->size, 512)), '\0');
    auto source = picture->Source();
    for (std::size_t at = 0; at < head.size();) {
        auto n = source->Read(std::span<char>(head).subspan(at));
        if (!n) return std::unexpected(n.error());
        at += *n;
    }
    const std::string type = lib::zvweb::mime::DetectContentType(head);
    m.contentType = std::string(lib::helpers::TrimSpace(std::string_view(type).substr(0, type.find(';'))));
    return m;
}

Result<std::uint64_t> Command::UploadBytes() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::uint64_t bytes = 0;
    const fs::path folder = fs::path(o_.dataPath) / "RegUpload" / o_.eventID;
    if (o_.eventID.empty() || !fs::is_directory(folder, ec)) return bytes;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code sizeEc;
        const auto size = entry.is_regular_file(sizeEc) ? entry.file_size(sizeEc) : 0;
        if (!sizeEc) bytes += size;
    }
    if (ec) return std::unexpected(errors::FromErrno(ec.value(), folder.string()));
    return bytes;
}

}  // namespace tavro::event::pictures
