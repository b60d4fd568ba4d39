// Subsetting: fonts that keep only some glyphs, their numbers unchanged, and the 'hmtx' compaction.
#include <algorithm>
#include <bit>
#include <set>

#include "pdfcraft/pdf/unitype/internal/tables.h"

namespace pdfcraft::pdf::unitype {

namespace {

// Moves the equal advances at the end of the long metrics into the left side bearings.
void optimizeHmtx(hmtxTable& hmtx, hheaTable* hhea) {
    auto& m = hmtx.hMetrics;
    if (m.size() < 2) return;
    std::size_t first = m.size() - 1;
    while (first > 0 && m[first - 1].advanceWidth == m.back().advanceWidth) --first;
    if (first == m.size() - 1) return;
    std::vector<std::int16_t> lsbs;
    lsbs.reserve(m.size() - first - 1 + hmtx.leftSideBearings.size());
    for (std::size_t i = first + 1; i < m.size(); ++i) lsbs.push_back(m[i].lsb);
    lsbs.insert(lsbs.end(), hmtx.leftSideBearings.begin(), hmtx.leftSideBearings.end());
    m.resize(first + 1);
    hmtx.leftSideBearings = std::move(lsbs);
    if (hhea != nullptr) hhea->numberOfHMetrics = std::uint16_t(first + 1);
}

// A 'loca' of the glyphs' byte lengths in the head's format.
std::shared_ptr<locaTable> BuildLoca(const std::vector<glyphDescription>& descs, const headTable& head) {
    auto loca = std::make_shared<locaTable>();
    std::uint32_t at = 0;
    if (head.indexToLocFormat == 0) {
        loca->offsetsShort.reserve(descs.size() + 1);
        loca->offsetsShort.push_back(0);
        for (const auto& d : descs)
            loca->offsetsShort.push_back(offset16(loca->offsetsShort.back() + d.raw.size() / 2));
    } else {
        loca->offsetsLong.reserve(descs.size() + 1);
        loca->offsetsLong.push_back(0);
        for (const auto& d : descs) loca->offsetsLong.push_back(at += std::uint32_t(d.raw.size()));
    }
    return loca;
}

// Runs of codes whose glyphs rise with them: (first code, length, first glyph).
struct Run {
    std::uint32_t code, length;
    GlyphIndex glyph;
};
std::vector<Run> Runs(const GlyphMap& map, std::size_t n) {
    std::vector<Run> runs;
    for (const auto& [code, glyph] : map.Sorted()) {
        if (glyph >= n) continue;
        if (!runs.empty()) {
            Run& r = runs.back();
            if (code - r.code == r.length && std::uint16_t(glyph - r.glyph) == r.length) {
                ++r.length;
                continue;
            }
        }
        runs.push_back({code, 1, glyph});
    }
    return runs;
}

cmapSubtable CutSubtable(const cmapSubtable& src, std::size_t n) {
    cmapSubtable s;
    s.format = src.format;
    s.platformID = src.platformID;
    s.encodingID = src.encodingID;
    s.cmap = src.cmap;
    s.runes = src.runes;
    s.charcodes = src.charcodes;
    for (const auto& [code, glyph] : src.charcodeToGID.Sorted()) {
        if (glyph < n) s.charcodeToGID.Assign(code, glyph);
    }
    const auto clear = [n](auto& glyphs) {
        for (auto& g : glyphs) {
            if (g >= n) g = 0;
        }
    };
    switch (src.format) {
        case 0: {
            auto f = std::get<cmapSubtableFormat0>(src.ctx);
            clear(f.glyphIDArray);
            s.ctx = f;
            break;
        }
        case 6: {
            auto f = std::get<cmapSubtableFormat6>(src.ctx);
            clear(f.glyphIDArray);
            s.ctx = f;
            break;
        }
        case 4: {
            cmapSubtableFormat4 f;
            f.language = std::get<cmapSubtableFormat4>(src.ctx).language;
            for (const Run& r : Runs(src.charcodeToGID, n)) {
                f.startCode.push_back(std::uint16_t(r.code));
                f.endCode.push_back(std::uint16_t(r.code + r.length - 1));
                f.idDelta.push_back(std::uint16_t(r.glyph - r.code));
                f.idRangeOffset.push_back(0);
            }
            if (f.endCode.empty() || f.endCode.back() != 0xFFFF) {
                f.startCode.push_back(0xFFFF);
                f.endCode.push_back(0xFFFF);
                f.idDelta.push_back(1);
                f.idRangeOffset.push_back(0);
            }
            const std::size_t segCount = f.endCode.size();
            const unsigned log2 = unsigned(std::bit_width(segCount) - 1);
            f.length = std::uint16_t(16 + 8 * segCount);
            f.segCountX2 = std::uint16_t(2 * segCount);
            f.entrySelector = std::uint16_t(log2);
            f.searchRange = std::uint16_t(2u << log2);
            f.rangeShift = std::uint16_t(f.segCountX2 - f.searchRange);
            s.ctx = std::move(f);
            break;
        }
        case 12: {
            cmapSubtableFormat12 f;
            f.language = std::get<cmapSubtableFormat12>(src.ctx).language;
            for (const Run& r : Runs(src.charcodeToGID, n))
                f.groups.push_back({r.code, r.code + r.length - 1, r.glyph});
            f.numGroups = std::uint32_t(f.groups.size());
            f.length = std::uint32_t(16 + 12 * f.groups.size());
            s.ctx = std::move(f);
            break;
        }
        default:
            s.ctx = src.ctx;
    }
    return s;
}

}  // namespace

Result<Font> Font::SubsetFirst(std::size_t n) const {
    const font& src = *f_;
    if (!src.maxp || n >= src.maxp->numGlyphs) return Font(std::make_unique<font>(src));
    auto out = std::make_unique<font>(src);
    font& f = *out;
    f.maxp = std::make_shared<maxpTable>(*src.maxp);
    f.maxp->numGlyphs = std::uint16_t(n);
    if (src.hhea) {
        f.hhea = std::make_shared<hheaTable>(*src.hhea);
        f.hhea->numberOfHMetrics = std::min<std::uint16_t>(f.hhea->numberOfHMetrics, std::uint16_t(n));
    }
    if (src.hmtx) {
        f.hmtx = std::make_shared<hmtxTable>(*src.hmtx);
        auto& h = *f.hmtx;
        if (n < h.hMetrics.size()) {
            h.hMetrics.resize(n);
            h.leftSideBearings.clear();
        } else {
            h.leftSideBearings.resize(std::min(h.leftSideBearings.size(), n - h.hMetrics.size()));
        }
        optimizeHmtx(h, f.hhea.get());
    }
    if (src.glyf && src.loca && src.head) {
        auto glyf = std::make_shared<glyfTable>();
        glyf->descs.reserve(n);
        for (std::size_t i = 0; i < n && i < src.glyf->descs.size(); ++i)
            glyf->descs.push_back({src.glyf->descs[i].raw, {}, {}});
        f.loca = BuildLoca(glyf->descs, *src.head);
        f.glyf = std::move(glyf);
    }
    if (src.post) {
        f.post = std::make_shared<postTable>(*src.post);
        auto& p = *f.post;
        if (p.numGlyphs != 0) p.numGlyphs = std::uint16_t(n);
        if (p.glyphNameIndex.size() > n) p.glyphNameIndex.resize(n);
        if (p.offsets.size() > n) p.offsets.resize(n);
        if (p.glyphNames.size() > n) p.glyphNames.resize(n);
    }
    if (src.cmap) {
        auto cmap = std::make_shared<cmapTable>();
        cmap->version = src.cmap->version;
        cmap->encodingRecords = src.cmap->encodingRecords;
        cmap->subtableKeys = src.cmap->subtableKeys;
        for (const auto& [key, sub] : src.cmap->subtables) cmap->subtables.emplace(key, CutSubtable(sub, n));
        cmap->numTables = std::uint16_t(cmap->subtables.size());
        f.cmap = std::move(cmap);
    }
    return Font(std::move(out));
}

Result<Font> Font::SubsetKeepIndices(std::span<const GlyphIndex> keep) const {
    const font& src = *f_;
    std::set<GlyphIndex> kept(keep.begin(), keep.end());
    if (src.glyf) {
        std::vector<GlyphIndex> pass(kept.begin(), kept.end());
        while (!pass.empty()) {
            std::vector<GlyphIndex> next;
            for (GlyphIndex g : pass) {
                auto parts = src.glyf->GetComponents(g);
                if (!parts) return std::unexpected(parts.error());
                for (GlyphIndex c : *parts) {
                    if (kept.insert(c).second) next.push_back(c);
                }
            }
            pass = std::move(next);
        }
    }

    auto mid = std::make_unique<font>(src);
    font& f = *mid;
    if (src.hmtx) {
        f.hmtx = std::make_shared<hmtxTable>(*src.hmtx);
        if (src.hhea) f.hhea = std::make_shared<hheaTable>(*src.hhea);
        optimizeHmtx(*f.hmtx, f.hhea.get());
    }
    if (src.glyf && src.loca && src.head) {
        auto glyf = std::make_shared<glyfTable>();
        glyf->descs.resize(src.glyf->descs.size());
        for (GlyphIndex g : kept) {
            if (g < glyf->descs.size()) glyf->descs[g].raw = src.glyf->descs[g].raw;
        }
        f.loca = BuildLoca(glyf->descs, *src.head);
        f.glyf = std::move(glyf);
    }
    const std::size_t n = kept.empty() ? 1 : std::size_t(*kept.rbegin()) + 1;
    return Font(std::move(mid)).SubsetFirst(n);
}

Result<Font> Font::SubsetKeepRunes(std::u32string_view runes) const { return SubsetKeepIndices(LookupRunes(runes)); }

Result<Font> Font::Subset(std::span<const GlyphIndex>) const { return internal::Failed("not implemented yet"); }

Result<void> Font::PruneTables(std::span<const std::string_view> tags) {
    for (std::string_view t : tags) {
        if (t == "cmap") f_->cmap.reset();
        if (t == "name") f_->name.reset();
        if (t == "post") f_->post.reset();
    }
    return {};
}

Result<void> Font::Optimize() {
    if (!f_->hmtx) return {};
    // Copies first: the tables may be shared with the fonts made from this one.
    f_->hmtx = std::make_shared<hmtxTable>(*f_->hmtx);
    if (f_->hhea) f_->hhea = std::make_shared<hheaTable>(*f_->hhea);
    optimizeHmtx(*f_->hmtx, f_->hhea.get());
    return {};
}

}  // namespace pdfcraft::pdf::unitype
