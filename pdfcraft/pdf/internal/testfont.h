// testfont: a FontHandler for the tests of this package: two bytes per character (the code point of
// each byte, high byte first), metrics of a 600-unit monospaced font, and a finish that can fail.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "lib/log/errors/errors.h"
#include "pdfcraft/pdf/pdf.h"

namespace pdfcraft::pdf::internal {

class TestFont final : public FontHandler {
public:
    explicit TestFont(types::Reference ref, std::string finishError = {})
        : ref_(ref), finishError_(std::move(finishError)) {}

    std::string Encode(std::string_view text) override {
        std::string out;
        out.reserve(2 * text.size());
        std::lock_guard lock(mu_);
        for (char c : text) {
            out.push_back('\0');
            out.push_back(c);
            used_.insert(static_cast<unsigned char>(c));
        }
        return out;
    }
    FontHandler* FallbackFont() const override { return nullptr; }
    double GetAscent(double size) const override { return 800 * size / 1000; }
    double GetBottom(double size) const override { return -200 * size / 1000; }
    double GetHeight(double size) const override { return 1000 * size / 1000; }
    double GetTop(double size) const override { return 800 * size / 1000; }
    double GetUnderlinePosition(double size) const override { return -100 * size / 1000; }
    double GetUnderlineThickness(double size) const override { return 50 * size / 1000; }
    double GetWidth(std::string_view text, double size) const override { return 600 * size * text.size() / 1000; }
    std::vector<bool> HasGylph(std::span<const char32_t> chars) const override {
        std::vector<bool> has;
        for (char32_t c : chars) has.push_back(c < 128);
        return has;
    }
    types::Reference Reference() const override { return ref_; }
    Error finish() override {
        ++finished;
        return finishError_.empty() ? Error{} : lib::log::errors::New(finishError_);
    }

    std::set<unsigned char> Used() const {
        std::lock_guard lock(mu_);
        return used_;
    }
    int finished = 0;

private:
    types::Reference ref_;
    std::string finishError_;
    mutable std::mutex mu_;
    std::set<unsigned char> used_;
};

}  // namespace pdfcraft::pdf::internal
