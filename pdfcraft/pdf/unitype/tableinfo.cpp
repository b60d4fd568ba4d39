// TableInfo: a diagnostic text per table, records printed with their type, field names and values.
#include <type_traits>

#include "pdfcraft/pdf/unitype/internal/tables.h"

namespace pdfcraft::pdf::unitype {

namespace {

// Prints a record as type{field:value, ...}: unsigned numbers in hexadecimal, signed ones in decimal.
class GoRecord {
public:
    explicit GoRecord(std::string_view type) : out_(fmt::format("&unitype.{}{{", type)) {}

    template <class T>
    GoRecord& f(std::string_view name, const T& v) {
        if (!first_) out_ += ", ";
        first_ = false;
        out_ += name;
        out_ += ':';
        out_ += Value(v);
        return *this;
    }
    std::string str() const { return out_ + "}"; }

    template <class T>
    static std::string Value(const T& v) {
        if constexpr (std::is_same_v<T, fixed>) {
            return fmt::format("unitype.fixed{{v:{}}}", v.v);
        } else if constexpr (std::is_same_v<T, tag>) {
            return fmt::format("unitype.tag{{0x{:x}, 0x{:x}, 0x{:x}, 0x{:x}}}", std::uint8_t(v.b[0]),
                               std::uint8_t(v.b[1]), std::uint8_t(v.b[2]), std::uint8_t(v.b[3]));
        } else if constexpr (std::is_same_v<T, Bytes>) {
            std::string s = "[]uint8{";
            for (std::size_t i = 0; i < v.size(); ++i) s += fmt::format("{}0x{:x}", i ? ", " : "", v[i]);
            return s + "}";
        } else if constexpr (std::is_unsigned_v<T>) {
            return fmt::format("0x{:x}", v);
        } else if constexpr (std::is_integral_v<T>) {
            return fmt::format("{}", v);
        } else {
            std::string s = "[10]uint8{";
            for (std::size_t i = 0; i < v.size(); ++i) s += fmt::format("{}0x{:x}", i ? ", " : "", v[i]);
            return s + "}";
        }
    }

private:
    std::string out_;
    bool first_ = true;
};

std::string Head(const headTable& h) {
    return GoRecord("headTable")
        .f("majorVersion", h.majorVersion)
        .f("minorVersion", h.minorVersion)
        .f("fontRevision", h.fontRevision)
        .f("checksumAdjustment", h.checksumAdjustment)
        .f("magicNumber", h.magicNumber)
        .f("flags", h.flags)
        .f("unitsPerEm", h.unitsPerEm)
        .f("created", h.created)
        .f("modified", h.modified)
        .f("xMin", h.xMin)
        .f("yMin", h.yMin)
        .f("xMax", h.xMax)
        .f("yMax", h.yMax)
        .f("macStyle", h.macStyle)
        .f("lowestRecPPEM", h.lowestRecPPEM)
        .f("fontDirectionHint", h.fontDirectionHint)
        .f("indexToLocFormat", h.indexToLocFormat)
        .f("glyphDataFormat", h.glyphDataFormat)
        .str();
}

std::string OS2(const os2Table& t) {
    return GoRecord("os2Table")
        .f("version", t.version)
        .f("xAvgCharWidth", t.xAvgCharWidth)
        .f("usWeightClass", t.usWeightClass)
        .f("usWidthClass", t.usWidthClass)
        .f("fsType", t.fsType)
        .f("ySubscriptXSize", t.ySubscriptXSize)
        .f("ySubscriptYSize", t.ySubscriptYSize)
        .f("ySubscriptXOffset", t.ySubscriptXOffset)
        .f("ySubscriptYOffset", t.ySubscriptYOffset)
        .f("ySuperscriptXSize", t.ySuperscriptXSize)
        .f("ySuperscriptYSize", t.ySuperscriptYSize)
        .f("ySuperscriptXOffset", t.ySuperscriptXOffset)
        .f("ySuperscriptYOffset", t.ySuperscriptYOffset)
        .f("yStrikeoutSize", t.yStrikeoutSize)
        .f("yStrikeoutPosition", t.yStrikeoutPosition)
        .f("sFamilyClass", t.sFamilyClass)
        .f("panose10", t.panose10)
        .f("ulUnicodeRange1", t.ulUnicodeRange1)
        .f("ulUnicodeRange2", t.ulUnicodeRange2)
        .f("ulUnicodeRange3", t.ulUnicodeRange3)
        .f("ulUnicodeRange4", t.ulUnicodeRange4)
        .f("achVendID", t.achVendID)
        .f("fsSelection", t.fsSelection)
        .f("usFirstCharIndex", t.usFirstCharIndex)
        .f("usLastCharIndex", t.usLastCharIndex)
        .f("sTypoAscender", t.sTypoAscender)
        .f("sTypoDescender", t.sTypoDescender)
        .f("sTypoLineGap", t.sTypoLineGap)
        .f("usWinAscent", t.usWinAscent)
        .f("usWinDescent", t.usWinDescent)
        .f("ulCodePageRange1", t.ulCodePageRange1)
        .f("ulCodePageRange2", t.ulCodePageRange2)
        .f("sxHeight", t.sxHeight)
        .f("sCapHeight", t.sCapHeight)
        .f("usDefaultChar", t.usDefaultChar)
        .f("usBreakChar", t.usBreakChar)
        .f("usMaxContext", t.usMaxContext)
        .f("usLowerOpticalPointSize", t.usLowerOpticalPointSize)
        .f("usUpperOpticalPointSize", t.usUpperOpticalPointSize)
        .str();
}

std::string Name(const nameTable& t) {
    std::string records = "[]unitype.nameRecord{";
    for (std::size_t i = 0; i < t.nameRecords.size(); ++i) {
        const nameRecord& r = t.nameRecords[i];
        if (i) records += ", ";
        std::string one = GoRecord("nameRecord")
                              .f("platformID", r.platformID)
                              .f("encodingID", r.encodingID)
                              .f("languageID", r.languageID)
                              .f("nameID", r.nameID)
                              .f("length", r.length)
                              .f("offset", r.offset)
                              .f("data", r.data)
                              .str();
        records += one.substr(1);  // elements of a list print without their &
    }
    records += "}";
    std::string s =
        GoRecord("nameTable").f("format", t.format).f("count", t.count).f("stringOffset", t.stringOffset).str();
    s.pop_back();
    return s + ", nameRecords:" + records + ", langTagCount:" + GoRecord::Value(t.langTagCount) + "}";
}

std::string Size(std::uint32_t length) {
    if (length > 1048576) return fmt::format("{:.2f} MB", length / 1048576.0);
    if (length <= 1024) return fmt::format("{} B", length);
    return fmt::format("{:.2f} kB", length / 1024.0);
}

}  // namespace

std::string Font::TableInfo(std::string_view name) const {
    const font& f = *f_;
    std::string s;
    if (name == "os2") return f.os2 ? fmt::format("os/2 table: {}\n", OS2(*f.os2)) : "os2: missing\n";
    if (name == "head") return f.head ? fmt::format("head table: {}\n", Head(*f.head)) : "head: missing\n";
    if (name == "name") return f.name ? fmt::format("name table\n{}\n", Name(*f.name)) : "name: missing\n";
    if (name == "hhea")
        return f.hhea ? fmt::format("hhea table: numHMetrics: {}\n", f.hhea->numberOfHMetrics) : "hhea: missing\n";
    if (name == "hmtx") {
        if (!f.hmtx) return "hmtx: missing\n";
        return fmt::format("hmtx: hmetrics: {}, leftSideBearings: {}\n", f.hmtx->hMetrics.size(),
                           f.hmtx->leftSideBearings.size());
    }
    if (name == "loca") {
        if (!f.loca) return "loca: missing\n";
        return fmt::format("Loca table\n- Short offsets: {}\n- Long offsets: {}\n", f.loca->offsetsShort.size(),
                           f.loca->offsetsLong.size());
    }
    if (name == "glyf") {
        if (!f.glyf) return "glyf: missing\n";
        std::size_t total = 0;
        for (const auto& d : f.glyf->descs) total += d.raw.size();
        return fmt::format("glyf table present: {} descriptions ({:.2f} kB)\n", f.glyf->descs.size(), total / 1024.0);
    }
    if (name == "post") {
        if (!f.post) return "post: missing\n";
        const postTable& p = *f.post;
        s = fmt::format("post table present: {} numGlyphs\n- post glyphNameIndex: {}\n- post glyphNames: {}\n",
                        p.numGlyphs, p.glyphNameIndex.size(), p.glyphNames.size());
        for (std::size_t i = 0; i < p.glyphNames.size() && i < 11; ++i)
            s += fmt::format("- post: {}: {}\n", i + 1, p.glyphNames[i]);
        s += GoRecord("postTable")
                 .f("version", p.version)
                 .f("italicAngle", p.italicAngle)
                 .f("underlinePosition", p.underlinePosition)
                 .f("underlineThickness", p.underlineThickness)
                 .f("isFixedPitch", p.isFixedPitch)
                 .f("minMemType42", p.minMemType42)
                 .f("maxMemType42", p.maxMemType42)
                 .f("minMemType1", p.minMemType1)
                 .f("maxMemType1", p.maxMemType1)
                 .f("numGlyphs", p.numGlyphs)
                 .str();
        return s + "\n";
    }
    if (name == "trec") {
        if (!f.trec) return "trec: missing\n";
        s = fmt::format("trec: present with {} table records\n", f.trec->list.size());
        for (const tableRecord& r : f.trec->list)
            s += fmt::format("{}: {}\n", std::string_view(r.tableTag.b.data(), 4), Size(r.length));
        return s + "--\n";
    }
    if (name == "cmap") {
        if (!f.cmap) return "cmap: missing\n";
        s = fmt::format("cmap version: {}\ncmap: encoding records: {} subtables: {}\n", f.cmap->version,
                        f.cmap->encodingRecords.size(), f.cmap->subtables.size());
        s += "cmap: subtables: [";
        for (std::size_t i = 0; i < f.cmap->subtableKeys.size(); ++i) s += (i ? " " : "") + f.cmap->subtableKeys[i];
        s += "]\n";
        for (const std::string& key : f.cmap->subtableKeys) {
            const auto it = f.cmap->subtables.find(key);
            if (it == f.cmap->subtables.end()) continue;
            const cmapSubtable& sub = it->second;
            s += fmt::format("cmap subtable: {}: runes: {}\n", key, sub.runes.size());
            for (std::size_t i = 0; i < sub.charcodes.size(); ++i) {
                const std::uint32_t rune = i < sub.runes.size() ? std::uint32_t(sub.runes[i]) : 0;
                s += fmt::format("\t{} - Charcode {} (0x{:X}) - rune  {:X}\n", i, sub.charcodes[i], sub.charcodes[i],
                                 rune);
            }
        }
        return s;
    }
    return fmt::format("{}: unsupported table for info\n", name);
}

std::string Font::String() const { return TableInfo("trec"); }

}  // namespace pdfcraft::pdf::unitype
