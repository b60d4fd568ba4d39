// A font handler for the tests of the text packages: it has a glyph for every character but those
// listed as missing, and measures nothing.
#pragma once

#include <set>

#include "pdfcraft/pdf/pdf.h"

namespace pdfcraft::pdftext::arabic::internal {

class StubFont final : public pdf::FontHandler {
public:
    explicit StubFont(std::set<char32_t> missing = {}) : missing_(std::move(missing)) {}
    std::string Encode(std::string_view text) override { return std::string(text); }
    pdf::FontHandler* FallbackFont() const override { return nullptr; }
    double GetAscent(double) const override { return 0; }
    double GetBottom(double) const override { return 0; }
    double GetHeight(double) const override { return 0; }
    double GetTop(double) const override { return 0; }
    double GetUnderlinePosition(double) const override { return 0; }
    double GetUnderlineThickness(double) const override { return 0; }
    double GetWidth(std::string_view, double) const override { return 0; }
    std::vector<bool> HasGylph(std::span<const char32_t> chars) const override {
        std::vector<bool> out;
        for (char32_t c : chars) out.push_back(!missing_.contains(c));
        return out;
    }
    types::Reference Reference() const override { return {}; }
    pdf::Error finish() override { return {}; }

private:
    std::set<char32_t> missing_;
};

}  // namespace pdfcraft::pdftext::arabic::internal
