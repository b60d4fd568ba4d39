#include <algorithm>
#include <bit>

#include "pdfcraft/pdf/unitype/unitype.h"

namespace pdfcraft::pdf::unitype {

void GlyphMap::Reserve(std::size_t n) {
    // At most half full, so that a probe meets an empty slot soon.
    const std::size_t want = std::bit_ceil(std::max<std::size_t>(2 * n, 16));
    if (want <= slots_.size()) return;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(want, Slot{});
    shift_ = 32 - unsigned(std::countr_zero(want));
    size_ = 0;
    for (const Slot& s : old) {
        if (s.used) Put(s.key, s.glyph, true);
    }
}

bool GlyphMap::Put(std::uint32_t key, GlyphIndex g, bool replace) {
    if (2 * (size_ + 1) > slots_.size()) Reserve(size_ + 1);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(key);; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (!s.used) {
            s = {key, g, true};
            ++size_;
            return true;
        }
        if (s.key == key) {
            if (replace) s.glyph = g;
            return false;
        }
    }
}

std::vector<std::pair<std::uint32_t, GlyphIndex>> GlyphMap::Sorted() const {
    std::vector<std::pair<std::uint32_t, GlyphIndex>> out;
    out.reserve(size_);
    for (const Slot& s : slots_) {
        if (s.used) out.emplace_back(s.key, s.glyph);
    }
    std::ranges::sort(out);
    return out;
}

bool operator==(const GlyphMap& a, const GlyphMap& b) {
    if (a.size_ != b.size_) return false;
    for (const GlyphMap::Slot& s : a.slots_) {
        if (s.used && b.Find(s.key) != s.glyph) return false;
    }
    return true;
}

}  // namespace pdfcraft::pdf::unitype
