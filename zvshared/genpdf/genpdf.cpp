#include "zvshared/genpdf/genpdf.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>

#include "lib/helpers/hash.h"
#include "lib/helpers/text.h"
#include "lib/log/errors/errors.h"
#include "lib/log/log.h"
#include "lib/utf8/utf8.h"
#include "pdfcraft/parser/parser.h"

namespace zvshared::genpdf {

namespace errors = lib::log::errors;
using pdfcraft::pdf::FontHandler;
using pdfcraft::pdf::Image;

Creator::Creator(PictureLoader pictureLoader, FontLoader fontLoader)
    : Builder(pdfcraft::New()), pictureLoader_(std::move(pictureLoader)), fontLoader_(std::move(fontLoader)) {
    Builder.File().OnMissingGlyph = [](char32_t c) {
        std::string shown;
        lib::utf8::Append(shown, c);
        lib::log::Warn().Msg(
            fmt::format("no font has the character \"{}\" (U+{:04X}), neither the document's nor the fallbacks {}: "
                        "it prints as an empty box",
                        shown, std::uint32_t(c), fmt::join(kFallbackFonts, ", ")));
    };
}

Creator::~Creator() = default;

Creator NewCreator(PictureLoader pictureLoader, FontLoader fontLoader) {
    return Creator(std::move(pictureLoader), std::move(fontLoader));
}

Result<Image> Creator::GetOrAddPicture(std::string name, bool concurrent) {
    // A country flag is always read as its GIF file, whose name holds the code in lower case.
    static constexpr std::string_view kFlags = "/graphics/flags/";
    if (name.starts_with(kFlags) && name.ends_with(".svg") && name.size() >= kFlags.size() + 2) {
        name = std::string(kFlags)
                   .append(lib::helpers::ToLower(std::string_view(name).substr(kFlags.size(), 2)))
                   .append(".gif");
    }
    if (concurrent) {
        std::shared_lock lock(imagesMux_);
        if (auto it = images_.find(name); it != images_.end()) return it->second;
    } else if (auto it = images_.find(name); it != images_.end()) {
        return it->second;
    }

    // Loaded outside the lock: two tasks missing one name both embed it, and the later one is kept.
    auto data = pictureLoader_(name);
    if (!data) return std::unexpected(data.error());
    auto image = concurrent ? Builder.NewImageConcurrent(*data) : Builder.NewImage(*data);
    if (!image) {
        return std::unexpected(
            errors::Wrap(image.error(), errors::Msg{"could not read image " + name}, errors::ErrNo{422}));
    }
    if (concurrent) {
        std::unique_lock lock(imagesMux_);
        images_.insert_or_assign(std::move(name), *image);
    } else {
        images_.insert_or_assign(std::move(name), *image);
    }
    return *image;
}

Result<Image> Creator::GetOrAddBase64Picture(std::string_view base64) {
    std::string key = lib::helpers::GetMD5Hash(base64);
    if (auto it = images_.find(key); it != images_.end()) return it->second;
    const auto data = lib::helpers::DecodeBase64(base64);
    if (!data) return std::unexpected(errors::New("illegal base64 data"));
    auto image = Builder.NewImage(*data);
    if (!image)
        return std::unexpected(errors::Wrap(image.error(), errors::Msg{"could not read image"}, errors::ErrNo{422}));
    images_.emplace(std::move(key), *image);
    return *image;
}

Result<FontHandler*> Creator::getOrAddCompositeFont(const std::string& fullName) {
    if (auto it = fonts_.find(fullName); it != fonts_.end()) return it->second;
    auto file = fontLoader_(fullName);
    if (!file) return std::unexpected(file.error());
    // A fallback font used as a document font falls back on the ones after it, never on itself.
    const auto own = std::find(kFallbackFonts.begin(), kFallbackFonts.end(), fullName);
    const std::size_t from = own == kFallbackFonts.end() ? 0 : std::size_t(own - kFallbackFonts.begin()) + 1;
    auto font = newCompositeFont(fullName, *file, from);
    if (!font) return font;
    fonts_.emplace(fullName, *font);
    return *font;
}

Result<FontHandler*> Creator::newCompositeFont(const std::string& fullName, const FontFile& file, std::size_t from) {
    std::string lower = file.FileName;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    pdfcraft::pdf::FallbackSource fallback;
    if (from < kFallbackFonts.size()) fallback = [this, from] { return fallbackFont(from); };
    const bool otf = lower.ends_with(".otf");
    Result<FontHandler*> font = otf ? Builder.NewCompositeFontFromOTF(file.Data, std::move(fallback))
                                    : Builder.NewCompositeFont(file.Data, std::move(fallback));
    if (!font) {
        const std::string what =
            otf ? "error adding composite open type font " : "error adding composite true type font ";
        return std::unexpected(errors::Wrap(font.error(), errors::Msg{what + fullName}, errors::ErrNo{422}));
    }
    return *font;
}

FontHandler* Creator::fallbackFont(std::size_t from) {
    std::lock_guard lock(fallbacksMux_);
    for (std::size_t i = from; i < kFallbackFonts.size(); ++i) {
        std::optional<FontHandler*>& slot = fallbacks_[i];
        if (!slot) {
            const std::string name(kFallbackFonts[i]);
            Result<FontHandler*> font = std::unexpected(Error{});
            if (auto file = fontLoader_(name)) {
                // Pages may be drawn by several tasks; the document's objects are added one at a time.
                std::lock_guard objects(Builder.File().newImageMux);
                font = newCompositeFont(name, *file, i + 1);
            } else {
                font = std::unexpected(file.error());
            }
            if (!font) lib::log::Warn().Err(font.error(), "fallback font " + name + " not available");
            slot = font ? *font : nullptr;
        }
        if (*slot != nullptr) return *slot;
    }
    return nullptr;
}

Result<FontChoice> Creator::GetFont(std::string_view family, bool bold, bool italic) {
    const int style = (bold ? 1 : 0) | (italic ? 2 : 0);
    LastChoice& last = last_[style];
    if (last.choice && family == last.family) return *last.choice;
    auto known = choices_.find(family);
    if (known != choices_.end() && known->second[style]) {
        last.family.assign(family);
        return *(last.choice = known->second[style]);
    }

    const std::string name(family);
    std::optional<FontChoice> found;
    if (bold && italic) {
        if (auto f = getOrAddCompositeFont(name + " Bold Italic")) found = FontChoice{*f, false, false};
    }
    if (!found && bold) {
        if (auto f = getOrAddCompositeFont(name + " Bold")) found = FontChoice{*f, false, italic};
    }
    if (!found && italic) {
        if (auto f = getOrAddCompositeFont(name + " Italic")) found = FontChoice{*f, bold, false};
    }
    if (!found) {
        auto f = getOrAddCompositeFont(name);
        if (!f) return std::unexpected(f.error());  // nothing remembered: a later call tries again
        found = FontChoice{*f, bold, italic};
    }
    if (known == choices_.end()) known = choices_.emplace(name, std::array<std::optional<FontChoice>, 4>{}).first;
    known->second[style] = found;
    last.family = name;
    return *(last.choice = found);
}

Result<double> Creator::GetTextWidth(std::string_view text, std::string_view family, bool bold, bool italic,
                                     double size) {
    auto font = GetFont(family, bold, italic);
    if (!font) return std::unexpected(font.error());
    return pdfcraft::TextWidth(*font->Font, text, size);
}

Result<std::shared_ptr<pdfcraft::Form>> Creator::GetOrAddPDFPage(const std::string& name, std::int64_t page) {
    const auto newForm = [](const pdfcraft::Form& captured) {
        auto form = std::make_shared<pdfcraft::Form>();
        form->BBox = captured.BBox;
        form->Form = captured.Form;
        return form;
    };
    // Keyed by file and page: another page of the same file is another form.
    const auto key = std::make_pair(name, page);
    if (auto it = pdfPages_.find(key); it != pdfPages_.end()) return newForm(it->second);

    auto file = pdfFiles_.find(name);
    if (file == pdfFiles_.end()) {
        auto data = pictureLoader_(name);
        if (!data) return std::unexpected(data.error());
        auto parsed = pdfcraft::parser::Parser::New(*data);
        if (!parsed) return std::unexpected(errors::Wrap(parsed.error(), errors::ErrNo{422}));
        file = pdfFiles_.emplace(name, std::make_unique<pdfcraft::parser::Parser>(std::move(*parsed))).first;
    }
    auto pageRecord = file->second->GetPage(page);
    if (!pageRecord) return std::unexpected(errors::Wrap(pageRecord.error(), errors::ErrNo{422}));
    auto captured = Builder.NewCapturedPage(file->second->File(), *pageRecord);
    if (!captured) return std::unexpected(errors::Wrap(captured.error(), errors::ErrNo{422}));
    pdfPages_.emplace(key, *captured);
    return newForm(*captured);
}

pdfcraft::Color Creator::ParseColor(std::string_view text) {
    // An unset colour is the common case of outlines: no error made (its stack) just to drop it.
    if (text.empty()) return {};
    if (lastColorParsed_ && text == lastColor_) return lastColorParsed_;
    auto parsed = pdfcraft::ParseColor(text);
    if (!parsed) return {};  // the memo stays as it was
    lastColor_.assign(text);
    lastColorParsed_ = *parsed;
    return *parsed;
}

}  // namespace zvshared::genpdf
