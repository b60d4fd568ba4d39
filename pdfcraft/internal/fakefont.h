// FakeFont: a font of fixed advances for the layout tests. Every character is `advance` thousandths
// of an em wide, a blank `blank`; the characters of `missing` are lacking (drawn by the fallback).
// Text is encoded as its own bytes, so content streams read as written.
#pragma once

#include <string>
#include <vector>

#include "pdfcraft/pdf/pdf.h"

namespace pdfcraft::internal {

struct FakeMetrics {
    double advance = 1000, blank = 500;  // at size 10: 10 and 5 points
    double height = 1200, top = 800;
    double underlinePosition = -100, underlineThickness = 50;
};

class FakeFont final : public pdf::FontHandler {
public:
    explicit FakeFont(types::Reference ref, FakeMetrics m = {}, FontHandler* fallback = nullptr,
                      std::u32string missing = {})
        : ref_(ref), m_(m), fallback_(fallback), missing_(std::move(missing)) {}

    std::string Encode(std::string_view text) override { return std::string(text); }
    FontHandler* FallbackFont() const override { return fallback_; }
    double GetAscent(double size) const override { return m_.top * size / 1000; }
    double GetBottom(double size) const override { return (m_.top - m_.height) * size / 1000; }
    double GetHeight(double size) const override { return m_.height * size / 1000; }
    double GetTop(double size) const override { return m_.top * size / 1000; }
    double GetUnderlinePosition(double size) const override { return m_.underlinePosition * size / 1000; }
    double GetUnderlineThickness(double size) const override { return m_.underlineThickness * size / 1000; }
    double GetWidth(std::string_view text, double size) const override {
        double w = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // one advance per character
            w += text[i] == ' ' ? m_.blank : m_.advance;
        }
        return w * size / 1000;
    }
    std::vector<bool> HasGylph(std::span<const char32_t> chars) const override {
        std::vector<bool> has;
        for (char32_t c : chars) has.push_back(missing_.find(c) == std::u32string::npos);
        return has;
    }
    types::Reference Reference() const override { return ref_; }
    types::Error finish() override { return {}; }

private:
    types::Reference ref_;
    FakeMetrics m_;
    FontHandler* fallback_;
    std::u32string missing_;
};

}  // namespace pdfcraft::internal
