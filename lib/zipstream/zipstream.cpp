#include "lib/zipstream/zipstream.h"

#include <zlib.h>

#include <limits>

namespace lib::zipstream {

namespace errors = lib::log::errors;

namespace {

constexpr std::uint16_t kVersion = 20;        // 2.0: deflate
constexpr std::uint16_t kUTF8Names = 0x0800;  // general purpose flag 11
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxEntries = 0xFFFF;

void put16(std::string& s, std::uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

Error tooLarge() { return errors::New("archive too large", errors::ErrNo{413}); }

}  // namespace

std::string SafeEntryName(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.remove_prefix(2);
    }
    while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
    std::string flat;
    flat.reserve(name.size());
    for (const char c : name) flat.push_back(c == '/' || c == '\\' ? '_' : c);
    // Removing one ".." may join two dots into a new one: repeat until none is left.
    for (std::size_t at; (at = flat.find("..")) != std::string::npos;) flat.erase(at, 2);
    if (flat.empty()) flat.push_back('_');
    return flat;
}

std::uint32_t DOSTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1980-01-01, the first day a ZIP knows
    const std::uint32_t date =
        std::uint32_t(tm.tm_year - 80) << 9 | std::uint32_t(tm.tm_mon + 1) << 5 | std::uint32_t(tm.tm_mday);
    const std::uint32_t time =
        std::uint32_t(tm.tm_hour) << 11 | std::uint32_t(tm.tm_min) << 5 | std::uint32_t(tm.tm_sec / 2);
    return date << 16 | time;
}

// One raw-deflate stream, reset for every entry so that its buffers are allocated once.
struct Writer::Deflater {
    z_stream z{};
    bool ok = false;
    Deflater() { ok = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ok) deflateEnd(&z);
    }
};

Writer::Writer(Sink sink)
    : sink_(std::move(sink)), deflater_(std::make_unique<Deflater>()), now_(DOSTime(std::time(nullptr))) {}

Writer::~Writer() = default;

Error Writer::write(std::string_view bytes) {
    if (Error err = sink_(bytes)) return err;
    written_ += bytes.size();
    return {};
}

Error Writer::Add(std::string_view name, std::string_view bytes, std::time_t modified) {
    if (closed_) return errors::New("archive closed");
    if (!deflater_->ok) return errors::New("zlib: cannot start deflate");
    if (entries_.size() >= kMaxEntries || bytes.size() > kMaxOffset || written_ > kMaxOffset) return tooLarge();

    z_stream& z = deflater_->z;
    if (deflateReset(&z) != Z_OK) return errors::New("zlib: cannot reset deflate");
    out_.resize(deflateBound(&z, uLong(bytes.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out_.data());
    z.avail_out = uInt(out_.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return errors::New("zlib: deflate failed");
    const std::size_t compressed = out_.size() - z.avail_out;

    Entry e{.name = SafeEntryName(name),
            .crc = std::uint32_t(
                crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))),
            .compressed = std::uint32_t(compressed),
            .size = std::uint32_t(bytes.size()),
            .dosTime = modified ? DOSTime(modified) : now_,
            .offset = std::uint32_t(written_)};
    if (e.name.size() > 0xFFFF) e.name.resize(0xFFFF);
    if (written_ + 30 + e.name.size() + compressed > kMaxOffset) return tooLarge();

    std::string head;
    head.reserve(30 + e.name.size());
    put32(head, 0x04034b50);
    put16(head, kVersion);
    put16(head, kUTF8Names);
    put16(head, kDeflate);
    put32(head, e.dosTime);
    put32(head, e.crc);
    put32(head, e.compressed);
    put32(head, e.size);
    put16(head, std::uint32_t(e.name.size()));
    put16(head, 0);
    head += e.name;
    if (Error err = write(head)) return err;
    if (Error err = write(std::string_view(out_.data(), compressed))) return err;
    entries_.push_back(std::move(e));
    return {};
}

Error Writer::Close() {
    if (closed_) return {};
    closed_ = true;
    std::string dir;
    const std::uint64_t start = written_;
    for (const Entry& e : entries_) {
        put32(dir, 0x02014b50);
        put16(dir, 3 << 8 | kVersion);  // made by: Unix
        put16(dir, kVersion);
        put16(dir, kUTF8Names);
        put16(dir, kDeflate);
        put32(dir, e.dosTime);
        put32(dir, e.crc);
        put32(dir, e.compressed);
        put32(dir, e.size);
        put16(dir, std::uint32_t(e.name.size()));
        put16(dir, 0);               // extra
        put16(dir, 0);               // comment
        put16(dir, 0);               // disk
        put16(dir, 0);               // internal attributes
        put32(dir, 0100644u << 16);  // external: a plain file, rw-r--r--
        put32(dir, e.offset);
        dir += e.name;
    }
    if (start + dir.size() > kMaxOffset) return tooLarge();
    put32(dir, 0x06054b50);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, std::uint32_t(entries_.size()));
    put16(dir, std::uint32_t(entries_.size()));
    put32(dir, 0);  // the directory's size, set below
    put32(dir, std::uint32_t(start));
    put16(dir, 0);
    // The size of the central directory without its end record.
    const std::uint32_t dirSize = std::uint32_t(dir.size() - 22);
    for (int i = 0; i < 4; ++i) dir[dir.size() - 10 + i] = char((dirSize >> (8 * i)) & 0xFF);
    return write(dir);
}

}  // namespace lib::zipstream
