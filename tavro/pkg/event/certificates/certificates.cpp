#include "tavro/pkg/event/certificates/certificates.h"

#include <algorithm>
#include <random>

#include "eventmodel/record/xml.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/timetext.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/gen/localfonts/localfonts.h"
#include "tavro/pkg/event/gen/renderpdf/renderpdf.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::certificates {

namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
namespace zc = zvshared::certificates;
using eventmodel::certificate::PageFormat;
using eventmodel::certificate::PageSize;

namespace {

constexpr std::string_view kPrefix = "Certificate_";

struct Paper {
    std::int64_t width, height;
};
// Whole millimetres of the paper codes 0 to 7.
constexpr Paper kPapers[] = {{594, 840}, {420, 594}, {297, 420}, {210, 297},
                             {148, 210}, {216, 279}, {216, 356}, {105, 148}};

std::string modIDName(std::string_view name) { return std::string(kModIDPrefix) + std::string(name); }

std::int64_t randomModID() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return std::uniform_int_distribution<std::int64_t>(0, 999999999)(gen);
}

bool lowerEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? char(x - 'A' + 'a') : x) ==
                      (y >= 'A' && y <= 'Z' ? char(y - 'A' + 'a') : y);
           });
}

}  // namespace

errors::Result<Certificate> Unmarshal(std::string_view text, std::string_view name) {
    if (text.empty()) return std::unexpected(gen::Fail("empty certificate", 422));
    Certificate layout;
    if (text.front() == '{') {
        if (auto r = record::ReadJSON(text, layout); !r) {
            return std::unexpected(errors::WithMsg(r.error(), "error unmarshalling json certificate"));
        }
    } else {
        if (auto r = record::ReadXML(text, layout); !r) {
            return std::unexpected(errors::WithMsg(r.error(), "error unmarshalling xml certificate"));
        }
        layout.Name = std::string(name);
    }
    setPageSize(layout);
    return layout;
}

void setPageSize(Certificate& layout) {
    const auto code = static_cast<std::int64_t>(layout.PageSize);
    if (layout.PageSize == PageSize::kUserDefined) return;
    if (code >= 0 && code < std::int64_t(std::size(kPapers))) {
        layout.PageWidth = kPapers[code].width;
        layout.PageHeight = kPapers[code].height;
    }
    if (layout.PageFormat == PageFormat::kLandscape) std::swap(layout.PageWidth, layout.PageHeight);
}

std::int64_t nextModID(std::int64_t old, const std::function<std::int64_t()>& random) {
    const std::int64_t next = old != 0 ? old + 1 : (random ? random() : randomModID());
    return next > kMaxModID ? 1 : next;
}

errors::Result<std::string> idFilter(std::string_view identifier, std::int64_t value) {
    // The name goes into the filter between brackets: only plain field names may.
    const bool plain = !identifier.empty() && std::ranges::all_of(identifier, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
    if (!plain) return std::unexpected(gen::Fail("invalid identifier", 400));
    if (lowerEquals(identifier, "pid")) return "[ID]=" + std::to_string(value);
    return "[" + std::string(identifier) + "]=" + std::to_string(value);
}

std::string previewValue(std::string_view field) {
    if (lowerEquals(field, "bib")) return "1234";
    const auto at = field.find("format(quersumme");
    if (at != std::string_view::npos && at > 0) return std::string(field.substr(0, at));
    return std::string(field);
}

Command::Command(QELClientPtr qel, std::shared_ptr<pictures::Command> pictures, Options options)
    : qel_(std::move(qel)),
      pictures_(std::move(pictures)),
      options_(std::move(options)),
      store_(qel_, gen::kCertificate) {
    if (!options_.fonts) options_.fonts = gen::localfonts::GetFontFile;
}

zc::PictureLoader Command::pictureLoader() const { return pictures_ ? pictures_->Loader() : gen::NoPictures(); }

errors::Result<std::int64_t> Command::getCertificateModID(std::string_view name) const {
    auto v = qel_->Settings().GetValue(modIDName(name));
    if (!v) return std::unexpected(v.error());
    if (variant::IsEmpty(*v)) return 0;
    return v->toInt();
}

errors::Result<Certificate> Command::Get(std::string_view name) const {
    if (name.empty()) return std::unexpected(gen::Fail("no name given", 400));
    auto mod = getCertificateModID(name);
    if (!mod) {
        if (auto hit = qel_->Cache()->Get<Certificate>(kCacheLayouts, name, 0)) return *hit;
    }
    auto v = qel_->Settings().GetValue(std::string(kPrefix) + std::string(name));
    if (!v) return std::unexpected(v.error());
    const std::string text = variant::ToString(*v);
    if (text.empty()) return std::unexpected(gen::Fail("certificate invalid", 404));
    auto layout = Unmarshal(text, name);
    if (!layout) return layout;
    qel_->Cache()->Add(kCacheLayouts, name, std::make_shared<const Certificate>(*layout), mod ? *mod : 0);
    return layout;
}

errors::Result<Certificate> Command::New(std::string_view name) const {
    if (auto err = store_.CheckNew(name)) return std::unexpected(err);
    Certificate layout;
    layout.Name = std::string(name);
    layout.PageSize = PageSize::kA4;
    layout.Elements.emplace();
    if (gen::LetterPaper(*qel_)) layout.PageSize = PageSize::kLetter;
    setPageSize(layout);
    if (auto err = Save(layout)) return std::unexpected(err);
    return layout;
}

errors::Error Command::Save(const Certificate& layout) const {
    if (auto err = store_.SaveText(layout.Name, record::ToJSON(layout))) return err;
    auto old = getCertificateModID(layout.Name);
    if (!old) return old.error();
    return qel_->Settings().Save({{modIDName(layout.Name), variant::RInt(nextModID(*old, options_.random))}});
}

errors::Error Command::Delete(std::string_view name) const {
    if (name.empty()) return gen::Fail("no name given", 400);
    (void)qel_->Settings().Delete(modIDName(name));
    return store_.Delete(name);
}

errors::Error Command::Rename(std::string_view name, std::string_view newName) const {
    if (auto err = store_.CheckRename(name, newName)) return err;
    auto layout = Get(name);
    if (!layout) return layout.error();
    Certificate renamed = *layout;
    renamed.Name = std::string(newName);
    if (!gen::EqualName(name, newName)) {
        if (auto err = Save(renamed)) return err;
        return Delete(name);
    }
    // Only the letter case changes: one setting on the server, so the old one goes first and comes
    // back when the new one cannot be stored.
    if (auto err = Delete(name)) return err;
    if (auto err = Save(renamed)) {
        (void)Save(*layout);
        return err;
    }
    return {};
}

errors::Error Command::Copy(std::string_view name, std::string_view newName) const {
    if (auto err = store_.CheckCopy(name, newName)) return err;
    auto layout = Get(name);
    if (!layout) return layout.error();
    layout->Name = std::string(newName);
    return Save(*layout);
}

errors::Result<std::string> Command::GetEtag(std::string_view name) const {
    auto mod = getCertificateModID(name);
    if (!mod) return std::unexpected(mod.error());
    return std::to_string(*mod);
}

errors::Result<std::string> Command::getLayoutDateFormat(const TranslationPtr& lang) const {
    auto v = qel_->Settings().GetValue("SpecialDateformat");
    if (!v) return std::unexpected(v.error());
    std::string format = variant::ToString(*v);
    if (format.empty() && lang) format = lang->GetItem("GEN_DATEFORMAT");
    return lib::helpers::GetLayoutDateFormat(format);
}

errors::Result<std::int64_t> Command::orderID() const {
    auto v = qel_->Settings().GetValue("ZV_OrderID");
    if (!v) return std::unexpected(v.error());
    return variant::IsEmpty(*v) ? 0 : v->toInt();
}

errors::Result<std::vector<zc::Record>> Command::load(const std::vector<std::string>& fields,
                                                      std::string_view identifier, std::int64_t value) const {
    auto filter = idFilter(identifier, value);
    if (!filter) return std::unexpected(filter.error());
    return qel_->Data().Get(fields, *filter, {}, {}, 0, 0, "", {});
}

errors::Result<std::string> Command::certificatePDF(std::string_view name, std::string_view identifier,
                                                    std::int64_t value, const TranslationPtr& lang,
                                                    bool recordRequired) const {
    if (name.empty()) return std::unexpected(gen::Fail("no name given", 400));
    // A bad identifier is refused before anything is read.
    if (auto filter = idFilter(identifier, value); !filter) return std::unexpected(filter.error());
    auto layout = Get(name);
    if (!layout) return std::unexpected(layout.error());
    auto dates = getLayoutDateFormat(lang);
    if (!dates) return std::unexpected(dates.error());
    auto order = orderID();
    if (!order) return std::unexpected(order.error());
    auto loader = [this, identifier = std::string(identifier), value,
                   recordRequired](const std::vector<std::string>& fields) -> errors::Result<std::vector<zc::Record>> {
        auto rows = load(fields, identifier, value);
        if (recordRequired && rows && rows->empty()) return std::unexpected(gen::Fail("record not found", 404));
        return rows;
    };
    auto pdf = zc::NewPDFCreator(std::move(*layout), loader, pictureLoader(), options_.fonts,
                                 {.ForNewPrint = false,
                                  .Lang = lang ? lang->Name() : std::string(),
                                  .DateFormat = *dates,
                                  .OrderID = *order,
                                  .CompatibilityMode = options_.compatibilityMode,
                                  .ChipPositionService = chipPositionService()});
    return pdf.Create();
}

errors::Result<std::string> Command::CreatePDF(std::string_view name, std::string_view identifier, std::int64_t value,
                                               const TranslationPtr& lang) const {
    return certificatePDF(name, identifier, value, lang, false);
}

errors::Result<std::string> Command::CreateJPG(std::string_view name, std::string_view identifier, std::int64_t value,
                                               std::int64_t page, std::int64_t resolution,
                                               const TranslationPtr& lang) const {
    auto pdf = certificatePDF(name, identifier, value, lang, true);
    if (!pdf) return pdf;
    return gen::renderpdf::RenderBytes(*pdf, page, resolution <= 0 ? 150 : resolution, 0, 0);
}

errors::Result<std::string> Command::CreateHTML(std::string_view name, std::string_view identifier, std::int64_t value,
                                                std::int64_t page, const TranslationPtr& lang,
                                                zc::PictureURLFunc pictureURL) const {
    if (name.empty()) return std::unexpected(gen::Fail("no name given", 400));
    if (auto filter = idFilter(identifier, value); !filter) return std::unexpected(filter.error());
    auto layout = Get(name);
    if (!layout) return std::unexpected(layout.error());
    auto dates = getLayoutDateFormat(lang);
    if (!dates) return std::unexpected(dates.error());
    zc::HTMLCreator html{
        .Cert = std::move(*layout),
        .Page = page == 0 ? 1 : page,
        .DataLoader = [this, identifier = std::string(identifier),
                       value](const std::vector<std::string>& fields) -> errors::Result<zc::Record> {
            auto rows = load(fields, identifier, value);
            if (!rows) return std::unexpected(rows.error());
            if (rows->empty()) return std::unexpected(gen::Fail("record not found", 404));
            return std::move(rows->front());
        },
        .Lang = lang ? lang->Name() : std::string(),
        .DateFormat = *dates,
        .PictureURL = std::move(pictureURL),
    };
    return html.Create();
}

std::string Command::chipPositionService() { return lib::zvbase::Current().ChipPositions.Address; }

errors::Result<std::unique_ptr<zc::PDFCreator>> Command::preview(std::string_view name,
                                                                 const TranslationPtr& lang) const {
    auto layout = Get(name);
    if (!layout) return std::unexpected(layout.error());
    auto dates = getLayoutDateFormat(lang);
    if (!dates) return std::unexpected(dates.error());
    auto order = orderID();
    if (!order) return std::unexpected(order.error());
    auto placeholders = [](const std::vector<std::string>& fields) -> errors::Result<std::vector<zc::Record>> {
        zc::Record r;
        r.reserve(fields.size());
        for (const auto& f : fields) r.push_back(variant::RString(previewValue(f)));
        return std::vector<zc::Record>{std::move(r)};
    };
    return std::make_unique<zc::PDFCreator>(std::move(*layout), placeholders, pictureLoader(), options_.fonts,
                                            zc::PDFCreatorOptions{.ForNewPrint = false,
                                                                  .Lang = lang ? lang->Name() : std::string(),
                                                                  .DateFormat = *dates,
                                                                  .OrderID = *order,
                                                                  .CompatibilityMode = true,
                                                                  .ChipPositionService = chipPositionService()});
}

errors::Result<std::string> Command::previewPDF(std::string_view name, const TranslationPtr& lang) const {
    auto creator = preview(name, lang);
    if (!creator) return std::unexpected(creator.error());
    return (*creator)->Create();
}

errors::Result<std::string> Command::PreviewJPG(std::string_view name, std::int64_t page, std::int64_t resolution,
                                                const TranslationPtr& lang) const {
    if (name.empty()) return std::unexpected(gen::Fail("no name given", 400));
    auto pdf = previewPDF(name, lang);
    if (!pdf) return pdf;
    return gen::renderpdf::RenderBytes(*pdf, page, std::clamp<std::int64_t>(resolution, 36, 600), 0, 0);
}

errors::Result<std::string> Command::Thumbnail(std::string_view name, std::int64_t width, std::int64_t height,
                                               const TranslationPtr& lang) const {
    if (name.empty()) return std::unexpected(gen::Fail("no name given", 400));
    if (name.size() > 4 && name.ends_with(".pdf/")) {
        if (!pictures_) return std::unexpected(gen::Fail("picture " + std::string(name) + " not found", 404));
        return pictures_->GetThumbnail(name.substr(0, name.size() - 1), width, height);
    }
    auto mod = getCertificateModID(name);
    if (!mod) return std::unexpected(mod.error());
    const std::string key = std::string(name) + "_" + std::to_string(width) + "x" + std::to_string(height);
    if (auto hit = qel_->Cache()->Get<std::string>(kCacheThumbs, key, *mod)) return *hit;
    auto pdf = previewPDF(name, lang);
    if (!pdf) return pdf;
    auto image = gen::renderpdf::RenderBytes(*pdf, 1, 0, width, height);
    if (!image) return image;
    qel_->Cache()->Add(kCacheThumbs, key, std::make_shared<const std::string>(*image), *mod);
    return image;
}

}  // namespace tavro::event::certificates
