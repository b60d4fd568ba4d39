// plainfont: a PDF font for benchmarks of page drawing: two bytes per character, as the composite
// fonts encode, no record of the characters used and no metrics, so only the drawing is timed.
#pragma once

#include <string>

#include "pdfcraft/pdf/pdf.h"

namespace bench::support {

class PlainFont final : public pdfcraft::pdf::FontHandler {
public:
    explicit PlainFont(pdfcraft::types::Reference ref = {3, 0}) : ref_(ref) {}

    std::string Encode(std::string_view text) override {
        std::string out(2 * text.size(), '\0');
        for (std::size_t i = 0; i < text.size(); ++i) out[2 * i + 1] = text[i];
        return out;
    }
    FontHandler* FallbackFont() const override { return nullptr; }
    double GetAscent(double) const override { return 0; }
    double GetBottom(double) const override { return 0; }
    double GetHeight(double) const override { return 0; }
    double GetTop(double) const override { return 0; }
    double GetUnderlinePosition(double) const override { return 0; }
    double GetUnderlineThickness(double) const override { return 0; }
    double GetWidth(std::string_view, double) const override { return 0; }
    double GetOwnWidth(std::string_view text, double, std::size_t* own) const override {
        *own = text.size();
        return 0;
    }
    std::vector<bool> HasGylph(std::span<const char32_t>) const override { return {}; }
    pdfcraft::types::Reference Reference() const override { return ref_; }
    pdfcraft::types::Error finish() override { return {}; }

private:
    pdfcraft::types::Reference ref_;
};

}  // namespace bench::support
