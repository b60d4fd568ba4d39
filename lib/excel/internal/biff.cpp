#include "lib/excel/internal/biff.h"

#include <cstring>
#include <vector>

#include "lib/excel/excel.h"
#include "lib/excel/internal/xlsx.h"

namespace lib::excel::internal {

namespace errors = lib::log::errors;

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;  // above: the chain markers

std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
    return std::uint32_t(u16(b, at)) | std::uint32_t(u16(b, at + 2)) << 16;
}

// The compound document's sectors and allocation tables, each chain followed at most once per sector.
class Compound {
public:
    explicit Compound(std::string_view file) : file_(file) {}

    errors::Error Open() {
        static constexpr char kMagic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
        if (file_.size() < 512 || file_.substr(0, 8) != std::string_view(kMagic, 8))
            return OpenFailed("not a compound document");
        const unsigned shift = u16(file_, 0x1E), miniShift = u16(file_, 0x20);
        if ((shift != 9 && shift != 12) || miniShift != 6) return OpenFailed("not a compound document");
        sectorSize_ = std::size_t(1) << shift;
        miniSize_ = std::size_t(1) << miniShift;
        miniCutoff_ = u32(file_, 0x38);
        // The allocation table's own sectors: 109 in the header, the rest in a chain of DIFAT sectors.
        std::vector<std::uint32_t> fatSectors;
        const std::uint32_t fatCount = u32(file_, 0x2C);
        if (fatCount > sectors()) return OpenFailed("corrupt workbook");
        for (std::uint32_t i = 0; i < fatCount && i < 109; ++i) fatSectors.push_back(u32(file_, 0x4C + 4 * i));
        std::uint32_t difat = u32(file_, 0x44);
        for (std::size_t hops = 0; fatSectors.size() < fatCount && difat <= kMaxRegular; ++hops) {
            const auto s = sector(difat);
            if (s.empty() || hops > sectors()) return OpenFailed("corrupt workbook");
            for (std::size_t i = 0; i + 4 < sectorSize_ && fatSectors.size() < fatCount; i += 4)
                fatSectors.push_back(u32(s, i));
            difat = u32(s, sectorSize_ - 4);
        }
        for (const std::uint32_t f : fatSectors) {
            const auto s = sector(f);
            if (s.empty()) return OpenFailed("corrupt workbook");
            for (std::size_t i = 0; i < sectorSize_; i += 4) fat_.push_back(u32(s, i));
        }
        auto miniFat = chain(u32(file_, 0x3C), fat_, false);
        if (!miniFat) return miniFat.error();
        for (std::size_t i = 0; i + 4 <= miniFat->size(); i += 4) miniFat_.push_back(u32(*miniFat, i));
        auto dir = chain(u32(file_, 0x30), fat_, false);
        if (!dir) return dir.error();
        directory_ = std::move(*dir);
        if (directory_.size() < 128) return OpenFailed("corrupt workbook");
        auto mini = chain(u32(directory_, 0x74), fat_, false);  // the root entry holds the small streams
        if (!mini) return mini.error();
        miniStream_ = std::move(*mini);
        return {};
    }

    // Returns the stream of that name in the directory; "" with found false when there is none.
    errors::Result<std::string> Stream(std::u16string_view name, bool& found) {
        found = false;
        for (std::size_t at = 0; at + 128 <= directory_.size(); at += 128) {
            const std::string_view e = std::string_view(directory_).substr(at, 128);
            const std::size_t nameBytes = u16(e, 0x40);
            if (e[0x42] != 2 || nameBytes != (name.size() + 1) * 2) continue;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) same = u16(e, 2 * i) == name[i];
            if (!same) continue;
            found = true;
            const std::uint32_t start = u32(e, 0x74);
            const std::uint64_t size = u32(e, 0x78);  // the high half is not used below 4 GB
            const bool small = size < miniCutoff_;
            auto bytes = chain(start, small ? miniFat_ : fat_, small);
            if (!bytes) return bytes;
            if (bytes->size() < size) return std::unexpected(OpenFailed("compound document cut short"));
            bytes->resize(static_cast<std::size_t>(size));
            return bytes;
        }
        return std::string();
    }

private:
    std::size_t sectors() const { return file_.size() / sectorSize_; }
    std::string_view sector(std::uint32_t n) const {
        const std::size_t at = (std::size_t(n) + 1) * sectorSize_;
        if (n > kMaxRegular || at + sectorSize_ > file_.size()) return {};
        return file_.substr(at, sectorSize_);
    }
    std::string_view miniSector(std::uint32_t n) const {
        const std::size_t at = std::size_t(n) * miniSize_;
        if (n > kMaxRegular || at + miniSize_ > miniStream_.size()) return {};
        return std::string_view(miniStream_).substr(at, miniSize_);
    }

    // Returns the sectors of the chain from start, in order; a loop or a sector outside the file is
    // a corrupt document. A chain is never longer than the file has sectors.
    errors::Result<std::string> chain(std::uint32_t start, const std::vector<std::uint32_t>& table, bool small) const {
        std::string out;
        std::size_t hops = 0;
        for (std::uint32_t n = start; n != kEndOfChain;) {
            if (n > kMaxRegular) break;  // a free or special mark ends an empty chain
            const std::string_view s = small ? miniSector(n) : sector(n);
            if (s.empty() || n >= table.size() || ++hops > table.size())
                return std::unexpected(OpenFailed("corrupt workbook"));
            out.append(s);
            n = table[n];
        }
        return out;
    }

    std::string_view file_;
    std::size_t sectorSize_ = 512, miniSize_ = 64;
    std::uint32_t miniCutoff_ = 4096;
    std::vector<std::uint32_t> fat_, miniFat_;
    std::string directory_, miniStream_;
};

}  // namespace

errors::Result<std::string> WorkbookStream(std::string_view file) {
    Compound doc(file);
    if (auto err = doc.Open()) return std::unexpected(err);
    for (const std::u16string_view name : {std::u16string_view(u"Workbook"), std::u16string_view(u"Book")}) {
        bool found = false;
        auto stream = doc.Stream(name, found);
        if (!stream || found) return stream;
    }
    return std::unexpected(OpenFailed("no workbook in the compound document"));
}

std::uint64_t DeclaredBytes(std::string_view stream) {
    std::uint64_t bytes = 0;
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        const std::uint16_t type = u16(stream, at), length = u16(stream, at + 2);
        const std::string_view data = stream.substr(at + 4, length);
        at += 4 + std::size_t(length);
        if (type == 0x0200 && data.size() >= 14) {  // BIFF8 DIMENSIONS: rows to as 32 bits, columns to as 16
            bytes += std::uint64_t(u32(data, 4)) * u16(data, 10) * kFreexlCellBytes;
        } else if (type == 0x0200 && data.size() >= 10) {  // BIFF5
            bytes += std::uint64_t(u16(data, 2)) * u16(data, 6) * kFreexlCellBytes;
        } else if (type == 0x00FC && data.size() >= 8) {  // SST: the count of unique strings
            bytes += std::uint64_t(u32(data, 4)) * kFreexlStringBytes;
        }
    }
    return bytes;
}

errors::Error CheckDeclared(std::string_view file, std::uint64_t limit) {
    auto stream = WorkbookStream(file);
    if (!stream) return stream.error();
    if (DeclaredBytes(*stream) > limit) return TableTooLarge(limit);
    return {};
}

}  // namespace lib::excel::internal
