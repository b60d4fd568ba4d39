// Test helpers: running the PDF readers of the machine (qpdf, pdftoppm) and reading their pixmaps.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pdfcraft/pdffile/internal/testreader.h"

namespace pdfcraft::pdf::internal {

using pdffile::internal::RunReader;

struct Pixmap {
    int width = 0, height = 0;
    std::string rgb;
    // The colour at x, y in points from the lower left corner (72 dpi).
    std::array<int, 3> At(int x, int y) const {
        const std::size_t i = 3 * (static_cast<std::size_t>(height - 1 - y) * width + x);
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

inline std::optional<Pixmap> ReadPPM(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Pixmap m;
    int max = 0;
    if (!(in >> magic >> m.width >> m.height >> max) || magic != "P6") return std::nullopt;
    in.get();
    m.rgb.resize(3 * static_cast<std::size_t>(m.width) * m.height);
    in.read(m.rgb.data(), static_cast<std::streamsize>(m.rgb.size()));
    return m;
}

}  // namespace pdfcraft::pdf::internal
