#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/helpers/files.h"
#include "lib/log/log.h"
#include "lib/helpers/random.h"
#include "lib/helpers/text.h"
#include "lib/helpers/thumbnail.h"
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

std::string Command::uploadPath(std::string_view key) const {
    return o_.dataPath + "/RegUpload/" + o_.eventID + "/" + std::string(key) + ".dat";
}

Result<Bytes> Command::uploaded(std::string_view name) {
    if (name.find("..") != std::string_view::npos) return std::unexpected(coded("name not allowed", 400));
    if (!name.starts_with("/upload/")) return std::unexpected(errors::New("name is not upload filename"));
    // Only this event's uploads, and the path made of checked parts alone.
    const std::string_view rest = name.substr(8);
    const std::string_view key = rest.substr(std::min(rest.size(), o_.eventID.size() + 1));
    if (o_.eventID.empty() || !rest.starts_with(o_.eventID) || rest.size() <= o_.eventID.size() || rest[o_.eventID.size()] != '/' ||
        !validFileKey(key)) {
        return std::unexpected(coded("picture not found", 404));
    }
    auto text = lib::helpers::ReadFile(uploadPath(key));
    if (!text) {
        if (errors::Is(text.error(), errors::ErrNotExist())) return std::unexpected(coded("picture not found", 404));
        return std::unexpected(coded("file not found", 404));
    }
    const auto crlf = text->find("\r\n");
    if (crlf == std::string::npos) return std::unexpected(coded("file not found", 404));
    text->erase(0, crlf + 2);
    return std::make_shared<const std::string>(std::move(*text));
}

Result<std::string> Command::AddUpload(std::string_view fileName, std::string_view bytes) {
    std::string scaled;
    if (bytes.size() > kUploadScaleAbove) {
        for (std::string_view ext : {".jpg", ".jpeg", ".png", ".bmp", ".gif"}) {
            if (!internal::endsNoCase(fileName, ext)) continue;
            auto small = lib::helpers::ScaleDownImage(bytes, kUploadBox, kUploadBox);
            if (!small) return std::unexpected(errors::Wrap(small.error(), errors::Msg{"error downsizing image"}, errors::ErrNo{400}));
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
    if (const auto dot = base.rfind('.'); dot != std::string_view::npos) m.extension = lib::helpers::ToLower(base.substr(dot + 1));
    auto bytes = GetPicture("/upload/" + o_.eventID + "/" + std::string(key));
    if (!bytes) return std::unexpected(bytes.error());
    if ((*bytes)->empty()) return std::unexpected(coded("file is empty", 400));
    const std::string type = lib::zvweb::mime::DetectContentType(**bytes);
    m.contentType = std::string(lib::helpers::TrimSpace(std::string_view(type).substr(0, type.find(';'))));
    return m;
}

}  // namespace tavro::event::pictures
