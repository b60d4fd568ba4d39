// Files uploaded into a form, the pictures a form may serve, and the file types an upload field allows.
#include <algorithm>
#include <array>
#include <utility>

#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler {

namespace {

namespace reg = eventmodel::registration;

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return std::ranges::equal(s.substr(s.size() - suffix.size()), suffix, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// Photographs are scaled down when kept, so their names may exceed the limit of other files.
bool photographName(std::string_view name) {
    for (std::string_view ext : {".jpg", ".jpeg", ".png", ".bmp", ".gif"}) {
        if (endsWithNoCase(name, ext)) return true;
    }
    return false;
}

bool hasPictureIn(const record::List<reg::Element>& elements, std::string_view name) {
    if (!elements) return false;
    for (const auto& e : *elements) {
        if (e.Type == "Picture" && e.Label == name) return true;
        if (hasPictureIn(e.Children, name)) return true;
    }
    return false;
}

errors::Error noPictures() { return errors::New("uploads not available", errors::ErrNo{500}); }

// Sorted by extension for the binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 79> kExtensionToMime = {{
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"abw", "application/x-abiword"},
    {"apng", "image/apng"},
    {"arc", "application/x-freearc"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"azw", "application/vnd.amazon.ebook"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"bz", "application/x-bzip"},
    {"bz2", "application/x-bzip2"},
    {"cda", "application/x-cdf"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"epub", "application/epub+zip"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ics", "text/calendar"},
    {"jar", "application/java-archive"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpkg", "application/vnd.apple.installer+xml"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"ogx", "application/ogg"},
    {"opus", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"php", "application/x-httpd-php"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"vsd", "application/vnd.visio"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"xul", "application/vnd.mozilla.xul+xml"},
    {"zip", "application/zip"},
}};
static_assert(std::ranges::is_sorted(kExtensionToMime, {}, &std::pair<std::string_view, std::string_view>::first));

}  // namespace

errors::Result<std::string> Handler::Upload(std::string_view fileName, std::string_view bytes,
                                            std::string_view testKey) const {
    if (auto err = isEnabled(testKey, "")) return std::unexpected(err);
    // Every body is held in memory and photographs are decoded for scaling: no name lifts this limit.
    if (bytes.size() > kMaxUploadBytes) {
        return std::unexpected(errors::New("max file size is 25MB", errors::ErrNo{413}));
    }
    if (bytes.size() > kMaxPlainUploadBytes && !photographName(fileName)) {
        return std::unexpected(errors::New("max file size is 4MB", errors::ErrNo{400}));
    }
    if (!pictures) return std::unexpected(noPictures());
    return pictures->AddUpload(fileName, bytes);
}

errors::Result<std::string> Handler::UploadFileName(std::string_view key, std::string_view testKey) const {
    if (auto err = isEnabled(testKey, "")) return std::unexpected(err);
    if (!pictures) return std::unexpected(noPictures());
    const auto slash = key.rfind('/');
    return pictures->UploadOrgFilename(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

errors::Result<bool> Handler::HasPicture(std::string_view name, std::string_view testKey) const {
    if (auto err = isEnabled(testKey, "")) return std::unexpected(err);
    if (!form->Steps) return false;
    return std::ranges::any_of(*form->Steps, [&](const reg::Step& s) { return hasPictureIn(s.Elements, name); });
}

namespace internal {

std::string_view extensionToMime(std::string_view extension) {
    const auto it = std::ranges::lower_bound(kExtensionToMime, extension, {},
                                             &std::pair<std::string_view, std::string_view>::first);
    return it != kExtensionToMime.end() && it->first == extension ? it->second : std::string_view{};
}

bool fileTypeAllowed(std::string_view extension, std::string_view contentType,
                     const std::vector<std::string>& allowed) {
    return std::ranges::any_of(allowed, [&](const std::string& entry) {
        const std::string_view mime = extensionToMime(entry);
        if (!mime.empty()) return mime == contentType;
        return !extension.empty() && extension == entry;
    });
}

}  // namespace internal
}  // namespace tavro::event::registrations::reghandler
