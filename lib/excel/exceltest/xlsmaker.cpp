#include <cstdint>
#include <cstring>
#include <string>

#include "lib/excel/exceltest/exceltest.h"

namespace lib::excel::exceltest {

namespace {

void put16(std::string& out, std::uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, std::uint16_t(v & 0xFFFF));
    put16(out, std::uint16_t(v >> 16));
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
    std::string b;
    put32(b, v);
    out.replace(at, 4, b);
}
void record(std::string& out, std::uint16_t type, const std::string& data) {
    put16(out, type);
    put16(out, std::uint16_t(data.size()));
    out += data;
}
std::string bof(std::uint16_t kind) {
    std::string d;
    put16(d, 0x0600);  // BIFF8
    put16(d, kind);
    put16(d, 0x0DBB);
    put16(d, 0x07CC);
    put32(d, 0);
    put32(d, 0x0006);
    return d;
}
// A directory entry of the compound document.
std::string entry(std::u16string_view name, char type, std::uint32_t child, std::uint32_t start, std::uint32_t size) {
    std::string e(128, '\0');
    for (std::size_t i = 0; i < name.size(); ++i) {
        e[2 * i] = char(name[i] & 0xFF);
        e[2 * i + 1] = char(name[i] >> 8);
    }
    if (!name.empty()) e[0x40] = char((name.size() + 1) * 2);
    e[0x42] = type;
    e[0x43] = name.empty() ? 0 : 1;  // black
    set32(e, 0x44, 0xFFFFFFFF);
    set32(e, 0x48, 0xFFFFFFFF);
    set32(e, 0x4C, child);
    set32(e, 0x74, start);
    set32(e, 0x78, size);
    return e;
}

}  // namespace

std::string Xls(const std::vector<XlsCell>& cells, std::uint32_t declaredRows, std::uint16_t declaredCols) {
    // The workbook stream: globals with one sheet, then the sheet with its dimensions and number cells.
    std::string globals;
    record(globals, 0x0809, bof(0x0005));
    std::string cp;
    put16(cp, 0x04B0);
    record(globals, 0x0042, cp);
    const std::string sheetName = "One";
    std::string sheet;
    put32(sheet, 0);  // the sheet's offset, set below
    put16(sheet, 0);
    sheet.push_back(char(sheetName.size()));
    sheet.push_back('\0');
    sheet += sheetName;
    const std::size_t offsetAt = globals.size() + 4;
    record(globals, 0x0085, sheet);
    record(globals, 0x000A, "");
    std::string stream = globals;
    set32(stream, offsetAt, std::uint32_t(stream.size()));
    record(stream, 0x0809, bof(0x0010));
    std::string dims;
    put32(dims, 0);
    put32(dims, declaredRows);
    put16(dims, 0);
    put16(dims, declaredCols);
    put16(dims, 0);
    record(stream, 0x0200, dims);
    for (const XlsCell& c : cells) {
        std::string n;
        put16(n, c.row);
        put16(n, c.col);
        put16(n, 0);
        char v[8];
        std::memcpy(v, &c.value, 8);
        n.append(v, 8);
        record(stream, 0x0203, n);
    }
    record(stream, 0x000A, "");
    // Kept out of the mini stream: at least 4096 bytes, in whole sectors.
    stream.resize(std::max<std::size_t>(4096, (stream.size() + 511) / 512 * 512), '\0');
    const std::uint32_t streamSectors = std::uint32_t(stream.size() / 512);

    // Header, one allocation-table sector (0), one directory sector (1), the stream from sector 2.
    std::string file(512, '\0');
    file.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    std::string h;
    put16(h, 0x003E);
    put16(h, 0x0003);
    put16(h, 0xFFFE);
    put16(h, 9);
    put16(h, 6);
    file.replace(0x18, h.size(), h);
    set32(file, 0x2C, 1);
    set32(file, 0x30, 1);
    set32(file, 0x38, 4096);
    set32(file, 0x3C, 0xFFFFFFFE);
    set32(file, 0x44, 0xFFFFFFFE);
    set32(file, 0x4C, 0);
    for (int i = 1; i < 109; ++i) set32(file, std::size_t(0x4C + 4 * i), 0xFFFFFFFF);
    std::string fat;
    put32(fat, 0xFFFFFFFD);
    put32(fat, 0xFFFFFFFE);
    for (std::uint32_t s = 0; s < streamSectors; ++s) put32(fat, s + 1 == streamSectors ? 0xFFFFFFFE : s + 3);
    fat.resize(512, '\xFF');
    std::string dir =
        entry(u"Root Entry", 5, 1, 0xFFFFFFFE, 0) + entry(u"Workbook", 2, 0xFFFFFFFF, 2, std::uint32_t(stream.size()));
    dir += entry(u"", 0, 0xFFFFFFFF, 0, 0) + entry(u"", 0, 0xFFFFFFFF, 0, 0);
    return file + fat + dir + stream;
}

}  // namespace lib::excel::exceltest
