#include "lib/zvweb/mime/mime.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace lib::zvweb::mime {

namespace {

struct Table {
    std::shared_mutex mu;
    std::map<std::string, std::string, std::less<>> types{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".tif", "image/tiff"},
        {".tiff", "image/tiff"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".pdf", "application/pdf"},
    };
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

std::string TypeByExtension(std::string_view ext) {
    Table& t = table();
    std::shared_lock lock(t.mu);
    if (auto it = t.types.find(ext); it != t.types.end()) return it->second;
    std::string lower(ext);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    if (auto it = t.types.find(lower); it != t.types.end()) return it->second;
    return {};
}

void AddExtensionType(std::string_view ext, std::string_view type) {
    Table& t = table();
    std::unique_lock lock(t.mu);
    t.types.insert_or_assign(std::string(ext), std::string(type));
}

std::string ContentType(const std::filesystem::path& file) {
    std::string type = TypeByExtension(file.extension().string());
    return type.empty() ? "application/octet-stream" : type;
}

}  // namespace lib::zvweb::mime
