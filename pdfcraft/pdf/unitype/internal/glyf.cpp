// Glyph descriptions parsed on demand: the header and the components of composite glyphs.
#include "pdfcraft/pdf/unitype/internal/tables.h"

namespace pdfcraft::pdf::unitype {

namespace {

constexpr std::uint16_t kArgsAreWords = 1 << 0;
constexpr std::uint16_t kHaveScale = 1 << 3;
constexpr std::uint16_t kMoreComponents = 1 << 5;
constexpr std::uint16_t kHaveXYScale = 1 << 6;
constexpr std::uint16_t kHaveTwoByTwo = 1 << 7;
constexpr std::uint16_t kHaveInstructions = 1 << 8;

std::string_view View(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

Result<glyphHeader> glyphDescription::Header() const {
    if (header) return *header;
    byteReader r(View(raw));
    glyphHeader h;
    if (auto ok = r.read(h.numberOfContours, h.xMin, h.yMin, h.xMax, h.yMax); !ok) return std::unexpected(ok.error());
    header = h;
    return h;
}

bool glyphDescription::IsSimple() const {
    auto h = Header();
    return !h || h->numberOfContours >= 0;
}

Result<const compositeGlyph*> glyphDescription::Composite() const {
    auto h = Header();
    if (!h) return std::unexpected(h.error());
    if (h->numberOfContours >= 0) return nullptr;
    if (composite) return &*composite;
    byteReader r(View(raw));
    r.SeekTo(10);
    compositeGlyph g;
    bool instructions = false;
    std::uint16_t flags = 0;
    do {
        compositeComponent c;
        if (auto ok = r.read(c.flags, c.glyphIndex); !ok) return std::unexpected(ok.error());
        flags = c.flags;
        if (flags & kArgsAreWords) {
            if (auto ok = r.read(c.argument1, c.argument2); !ok) return std::unexpected(ok.error());
        } else {
            std::uint8_t a1 = 0, a2 = 0;
            if (auto ok = r.read(a1, a2); !ok) return std::unexpected(ok.error());
            c.argument1 = a1;
            c.argument2 = a2;
        }
        Result<void> ok;
        if (flags & kHaveScale) {
            ok = r.read(c.scale);
        } else if (flags & kHaveXYScale) {
            ok = r.read(c.scaleX, c.scaleY);
        } else if (flags & kHaveTwoByTwo) {
            ok = r.read(c.a, c.b, c.c, c.d);
        }
        if (!ok) return std::unexpected(ok.error());
        if (flags & kHaveInstructions) instructions = true;
        g.components.push_back(c);
    } while (flags & kMoreComponents);
    if (instructions) {
        if (r.Offset() >= raw.size()) return std::unexpected(internal::Fail("no room for instructions"));
        g.instructions.assign(raw.begin() + std::ptrdiff_t(r.Offset()), raw.end());
    }
    composite = std::move(g);
    return &*composite;
}

Result<std::vector<GlyphIndex>> glyfTable::GetComponents(GlyphIndex i) const {
    std::vector<GlyphIndex> out;
    if (i >= descs.size() || descs[i].raw.empty()) return out;
    auto c = descs[i].Composite();
    if (!c) return std::unexpected(c.error());
    if (*c == nullptr) return out;
    for (const compositeComponent& comp : (*c)->components) out.push_back(comp.glyphIndex);
    return out;
}

}  // namespace pdfcraft::pdf::unitype
