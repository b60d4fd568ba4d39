#include "qelserver/pkg/events/memdb/settings/setting/setting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"
#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/win1252.h"

namespace qelserver::events::memdb::settings::setting {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;

Encoded Encode(const Variant& value) {
    switch (value.getType()) {
        case variant::kTypeEmpty:
            return {kTypeText, ""};
        case variant::kTypeBool:
            return {kTypeBool, value.asBool() ? "1" : "0"};
        case variant::kTypeString: {
            const std::string_view text = value.asText();
            return {text.size() < kLongTextBytes ? kTypeText : kTypeLongText, std::string(text)};
        }
        case variant::kTypeInt:
        case variant::kTypeFloat:
        case variant::kTypeDecimal:
            return {kTypeNumber, value.toDecimal().ToString()};
        case variant::kTypeDate:
        case variant::kTypeDateTime:
            return {kTypeDateTime, value.toDateTime().ToString()};
        default:
            throw std::logic_error("New type not implemented");
    }
}

Variant Decode(std::int64_t type, std::string_view text) {
    switch (type) {
        case kTypeText:
        case kTypeLongText:
            return variant::RString(text);
        case kTypeNumber: {
            auto d = eventmodel::decimal::FromString(text);
            return variant::RDecimal(d ? *d : eventmodel::decimal::Decimal{});
        }
        case kTypeBool:
            return variant::RBool(text == "1");
        case kTypeDateTime: {
            auto dt = eventmodel::datetime::Parse(text);
            return variant::RDateTime(dt ? *dt : eventmodel::datetime::DateTime{});
        }
        default:
            return {};
    }
}

Setting::Setting(database::dbmodel::Setting data, bool isLoaded, std::int32_t lastUse)
    : data_(std::move(data)), isLoaded_(isLoaded), lastUse_(lastUse) {
    // Given back, not only emptied: a row not held must not keep a long value's room.
    if (!isLoaded_) std::string().swap(data_.Value);
    if (isLoaded_ && data_.Type != kTypeExternal) value_ = Decode(data_.Type, data_.Value);
}

bool IsExternalKey(std::string_view key) {
    if (key.size() != 32) return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool FitsWindows1252(std::string_view text) {
    return lib::helpers::Windows1252ToString(lib::helpers::StringToWindows1252(text)) == text;
}

namespace {

// ASCII is the same in Windows-1252 and UTF-8: such a text (a picture's base64) goes unconverted,
// without the copies a conversion makes.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
}

std::string folderOf(std::string_view dir) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out.push_back('/');
    return out;
}

// Creates the folder and its missing parents with mode 0700; an existing one is kept as it is.
Result<void> makeFolders(const std::string& path) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(errors::FromErrno(errno, "mkdir " + part));
        }
    }
    return {};
}

}  // namespace

Result<std::string> SaveExternal(std::string_view dir, std::string_view text) {
    // A text the code page cannot hold would come back changed under the key of the original.
    const bool ascii = isASCII(text);
    if (!ascii && !FitsWindows1252(text)) return std::unexpected(errors::New("text does not fit Windows-1252"));
    std::string key = lib::helpers::GetMD5Hash(text);
    const std::string folder = folderOf(dir) + key.substr(0, 2);
    if (auto made = makeFolders(folder); !made) return std::unexpected(made.error());
    const std::string path = folder + "/" + key + ".dat";
    // The file is shared by every event whose value has this MD5: never rewrite it, and write a new one
    // whole, so that no reader and no failing disk can see or leave a part of it.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return key;
    const std::string converted = ascii ? std::string() : lib::helpers::StringToWindows1252(text);
    if (auto w = lib::helpers::WriteFile(path, ascii ? text : std::string_view(converted), 0600); !w) {
        return std::unexpected(w.error());
    }
    return key;
}

std::string externalPath(std::string_view dir, std::string_view key) {
    return folderOf(dir) + std::string(key.substr(0, 2)) + "/" + std::string(key) + ".dat";
}

Result<std::string> GetExternal(std::string_view dir, std::string_view key) {
    if (!IsExternalKey(key)) return std::unexpected(errors::New("md5 hash value invalid"));
    auto bytes = lib::helpers::ReadFile(externalPath(dir, key));
    if (!bytes) return std::unexpected(bytes.error());
    if (isASCII(*bytes)) return bytes;
    return lib::helpers::Windows1252ToString(*bytes);
}

Result<ExternalFile> OpenExternal(std::string_view dir, std::string_view key) {
    if (!IsExternalKey(key)) return std::unexpected(errors::New("md5 hash value invalid"));
    const std::string path = externalPath(dir, key);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "open " + path));
    ExternalFile out{.fd = lib::qelbase::job::ShareFd(fd)};
    std::string piece(std::size_t(256) << 10, '\0');
    for (;;) {
        const ssize_t n = ::pread(fd, piece.data(), piece.size(), off_t(out.size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errors::FromErrno(errno, "read " + path));
        if (n == 0) break;
        if (out.ascii) out.ascii = isASCII(std::string_view(piece.data(), std::size_t(n)));
        out.size += std::uint64_t(n);
    }
    return out;
}

}  // namespace qelserver::events::memdb::settings::setting
