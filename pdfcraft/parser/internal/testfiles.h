// Test files: PDF files built by hand in the shape of files with object streams, for the parser's
// tests, its fuzz target's seeds and its benchmarks.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace pdfcraft::parser::internal {

// Returns data compressed in the zlib format.
inline std::string Deflate(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), Z_BEST_SPEED);
    out.resize(size);
    return out;
}

// Returns a file of `pages` pages under nodes of 100, each page with a Flate content stream of about
// contentBytes bytes of drawing operators. The catalog, the tree, a font and the pages sit in object
// streams of up to 100 objects; the cross-reference data is a stream (W [1 4 2]). The nodes give
// their pages MediaBox and Resources.
inline std::string ObjectStreamFile(int pages, std::size_t contentBytes) {
    const int nodes = (pages + 99) / 100;
    const int firstNode = 4, firstPage = firstNode + nodes, firstContent = firstPage + pages;
    std::vector<std::pair<int, std::string>> packed;  // objects that go into object streams
    packed.emplace_back(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int k = 0; k < nodes; ++k) kids += fmt::format("{} 0 R ", firstNode + k);
    packed.emplace_back(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    packed.emplace_back(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int k = 0; k < nodes; ++k) {
        std::string nodeKids;
        int count = 0;
        for (int p = k * 100; p < pages && p < (k + 1) * 100; ++p, ++count)
            nodeKids += fmt::format("{} 0 R ", firstPage + p);
        packed.emplace_back(firstNode + k,
                            fmt::format("<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count {} /MediaBox [0 0 595 842] "
                                        "/Resources << /Font << /F1 3 0 R >> /ProcSet [/PDF /Text] >> >>",
                                        nodeKids, count));
    }
    for (int p = 0; p < pages; ++p)
        packed.emplace_back(firstPage + p, fmt::format("<< /Type /Page /Parent {} 0 R /Contents {} 0 R >>",
                                                       firstNode + p / 100, firstContent + p));

    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::pair<std::int64_t, std::int64_t>> where;  // per number: type 1 offset, or -(stream) and index
    const auto at = [&](int number, std::int64_t a, std::int64_t b) {
        if (where.size() <= static_cast<std::size_t>(number))
            where.resize(static_cast<std::size_t>(number) + 1, {0, 0});
        where[static_cast<std::size_t>(number)] = {a, b};
    };
    std::uint32_t seed = 12345;
    const auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int p = 0; p < pages; ++p) {
        std::string content = "BT /F1 12 Tf 50 800 Td (Ergebnisliste) Tj ET\n";
        while (content.size() < contentBytes)
            content += fmt::format("{} {} {} {} re f\n", next() % 595, next() % 842, next() % 100, next() % 100);
        const std::string data = Deflate(content);
        at(firstContent + p, static_cast<std::int64_t>(out.size()), 0);
        out += fmt::format("{} 0 obj\n<< /Length {} /Filter /FlateDecode >>\nstream\n", firstContent + p, data.size());
        out += data;
        out += "\nendstream\nendobj\n";
    }
    int number = firstContent + pages;
    for (std::size_t first = 0; first < packed.size(); first += 100, ++number) {
        std::string header, body;
        for (std::size_t k = first; k < packed.size() && k < first + 100; ++k) {
            header += fmt::format("{} {} ", packed[k].first, body.size());
            body += packed[k].second + "\n";
            at(packed[k].first, -number, static_cast<std::int64_t>(k - first));
        }
        const std::string data = Deflate(header + body);
        at(number, static_cast<std::int64_t>(out.size()), 0);
        out += fmt::format("{} 0 obj\n<< /Type /ObjStm /N {} /First {} /Length {} /Filter /FlateDecode >>\nstream\n",
                           number, std::min<std::size_t>(100, packed.size() - first), header.size(), data.size());
        out += data;
        out += "\nendstream\nendobj\n";
    }
    const std::size_t xref = out.size();
    at(number, static_cast<std::int64_t>(xref), 0);
    std::string entries;
    for (std::size_t n = 0; n < where.size(); ++n) {
        const auto [a, b] = where[n];
        const bool packedHere = a < 0;
        const std::uint32_t field = static_cast<std::uint32_t>(packedHere ? -a : a);
        entries += static_cast<char>(n == 0 ? 0 : packedHere ? 2 : 1);
        for (int s = 24; s >= 0; s -= 8) entries += static_cast<char>((field >> s) & 0xFF);
        const std::uint16_t last = n == 0 ? 0xFFFF : static_cast<std::uint16_t>(b);
        entries += static_cast<char>(last >> 8);
        entries += static_cast<char>(last & 0xFF);
    }
    const std::string data = Deflate(entries);
    out += fmt::format(
        "{} 0 obj\n<< /Type /XRef /Size {} /W [1 4 2] /Root 1 0 R /Length {} /Filter /FlateDecode >>\nstream\n", number,
        where.size(), data.size());
    out += data;
    out += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", xref);
    return out;
}

}  // namespace pdfcraft::parser::internal
