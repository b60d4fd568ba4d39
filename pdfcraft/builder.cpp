#include "pdfcraft/builder.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "lib/helpers/pool/pool.h"
#include "lib/log/errors/errors.h"
#include "pdfcraft/pdf/compositefont.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft {

namespace errors = lib::log::errors;

// The factor of older documents, kept so that prints match (25.4 mm is 72.000000018 points).
double Length::Pt() const {
    switch (Unit) {
        case kMillimeter:
            return Value * 2.83464567;
        case kInch:
            return Value * 72;
        default:
            return Value;
    }
}

double Length::Mm() const {
    switch (Unit) {
        case kPoint:
            return Value * 25.4 / 72;
        case kInch:
            return Value * 25.4;
        default:
            return Value;
    }
}

PageSize GetStandardPageSize(int code, bool landscape) {
    static constexpr double kSizes[][2] = {{841, 1189}, {594, 841}, {420, 594}, {297, 420},
                                           {210, 297},  {148, 210}, {105, 148}, {74, 105}};
    PageSize s;
    if (code >= 0 && code <= 7) {
        s = {Length{kSizes[code][0], kMillimeter}, Length{kSizes[code][1], kMillimeter}};
    } else if (code == 8) {
        s = {Length{8.5, kInch}, Length{11, kInch}};
    } else if (code == 9) {
        s = {Length{8.5, kInch}, Length{14, kInch}};
    }
    if (landscape) std::swap(s[0], s[1]);
    return s;
}

// Pages -------------------------------------------------------------------------------------------

void Page::AddElement(std::initializer_list<std::shared_ptr<const Element>> elements) {
    for (const auto& e : elements)
        if (e) elements_.push_back(e);
}

Result<std::vector<std::string>> Page::buildOn(pdf::Page& page) const {
    std::vector<std::string> warnings;
    for (const auto& e : elements_) {
        Result<std::string> w = e->Build(page);
        if (!w) return std::unexpected(w.error());
        if (!w->empty()) warnings.push_back(std::move(*w));
    }
    return warnings;
}

Page NewPage(const PageSize& size) {
    Page p;
    p.Width = size[0];
    p.Height = size[1];
    return p;
}

// Forms -------------------------------------------------------------------------------------------

Result<std::string> Form::Build(pdf::Page& page) const {
    const double h = Height.Pt() == 0 ? BBox.URY : Height.Pt();
    const double w = Width.Pt() == 0 ? BBox.URX : Width.Pt();
    const double y = page.Data.MediaBox.URY - h - Top.Pt();
    if (Left.Value == 0 && Width.Value == 0 && Height.Value == 0 && y == 0) {
        page.XObject_Do(Form);
        return std::string();
    }
    page.GraphicsState_q();
    page.GraphicsState_cm(w / BBox.URX, 0, 0, h / BBox.URY, Left.Pt(), y);
    page.XObject_Do(Form);
    page.GraphicsState_Q();
    return std::string();
}

PageSize Form::PageSize() const { return {Length{BBox.URX, kPoint}, Length{BBox.URY, kPoint}}; }

// Builder -----------------------------------------------------------------------------------------

Builder::Builder() : file_(pdf::NewFile()) {}

Builder New() { return Builder(); }

Page& Builder::NewPage(const PageSize& size) {
    pages_.push_back(std::make_unique<Page>(pdfcraft::NewPage(size)));
    currPage_ = pages_.back().get();
    return *currPage_;
}

void Builder::AddElement(std::initializer_list<std::shared_ptr<const Element>> elements) {
    if (currPage_ == nullptr) NewPage(GetStandardPageSize(4, false));
    currPage_->AddElement(elements);
}

Error Builder::SelectPage(std::int64_t n) {
    if (n < 1 || n > static_cast<std::int64_t>(pages_.size())) return errors::New(fmt::format("page {} not found", n));
    currPage_ = pages_[static_cast<std::size_t>(n - 1)].get();
    return {};
}

Result<pdf::Image> Builder::NewImage(std::string_view data) { return file_->NewImage(data); }

Result<pdf::Image> Builder::NewImageConcurrent(std::string_view data) { return file_->NewImageConcurrent(data); }

Result<pdf::FontHandler*> Builder::NewCompositeFont(std::string_view ttf, pdf::FallbackSource fallback) {
    auto f = pdf::NewCompositeFontFromTTF(*file_, ttf, std::move(fallback));
    if (!f) return std::unexpected(f.error());
    return *f;
}

Result<pdf::FontHandler*> Builder::NewCompositeFontFromOTF(std::string_view otf, pdf::FallbackSource fallback) {
    auto f = pdf::NewCompositeFontFromOTF(*file_, otf, std::move(fallback));
    if (!f) return std::unexpected(f.error());
    return *f;
}

Result<types::Reference> Builder::AddAssociatedFile(std::string_view data, std::string_view relationship,
                                                    std::string_view description, std::string_view fileName,
                                                    std::string_view unicodeFileName, std::string_view mimeSubtype) {
    return file_->AddAssociatedFile(data, relationship, description, unicodeFileName, fileName, mimeSubtype);
}

Result<Form> Builder::NewFormFromPage(const Page& page) {
    const double w = page.Width.Pt(), h = page.Height.Pt();
    pdf::Page scratch = pdf::NewPage(w, h);
    if (auto built = page.buildOn(scratch); !built) return std::unexpected(built.error());
    auto ref = file_->NewFormFromPage(scratch);
    if (!ref) return std::unexpected(ref.error());
    Form form;
    form.BBox = types::Rectangle(0, 0, w, h);
    form.Form = *ref;
    return form;
}

Result<Form> Builder::NewCapturedPage(const pdffile::File& source, const types::Page& page) {
    auto ref = file_->NewCapturedPage(source, page);
    if (!ref) return std::unexpected(ref.error());
    Form form;
    form.BBox = page.MediaBox;
    form.Form = *ref;
    return form;
}

pdffile::WriteResult Builder::WriteTo(pdffile::ByteWriter& w) {
    if (written_) return {0, errors::New("document already written")};
    written_ = true;
    pdf::File& doc = *file_;
    doc.Version = Version;
    doc.Info = Info;
    doc.ID = {types::String(ID[0]), types::String(ID[1])};

    const std::size_t first = doc.Pages.size();
    for (const auto& p : pages_) doc.NewPage(p->Width.Pt(), p->Height.Pt());

    std::size_t n = WorkerRoutines < 1 ? 1 : static_cast<std::size_t>(WorkerRoutines);
    n = std::min(n, pages_.size());
    std::vector<Error> failed(n);
    std::mutex warningsMux;
    std::vector<std::string> warnings;
    const auto task = [&](std::size_t k) {
        for (std::size_t i = k; i < pages_.size(); i += n) {
            pdf::Page& page = *doc.Pages[first + i];
            page.Data.Rotate = pages_[i]->Rotate;
            auto built = pages_[i]->buildOn(page);
            if (!built) {
                failed[k] = built.error();
                return;
            }
            if (built->empty()) continue;
            std::lock_guard lock(warningsMux);
            for (const std::string& line : *built) warnings.push_back(fmt::format("Page {}: {}", i + 1, line));
        }
    };
    if (n == 1) {
        task(0);
    } else if (n > 1) {
        lib::helpers::pool::TaskGroup group;
        for (std::size_t k = 0; k < n; ++k) group.Run([&task, k] { task(k); });
        group.Wait();
    }
    for (const Error& err : failed)
        if (err) return {0, err};

    if (!warnings.empty()) {
        std::string meta;
        for (const std::string& line : warnings) {
            if (!meta.empty()) meta.push_back('\n');
            meta += line;
        }
        if (Error err = doc.AddMetaData(meta, "")) return {0, err};
    }
    doc.CompressStreamsThreshold = CompressStreamsThreshold;
    return doc.WriteTo(w);
}

Result<std::string> Builder::Build() {
    std::string out;
    pdffile::StringWriter w(out);
    if (pdffile::WriteResult r = WriteTo(w); r.err) return std::unexpected(r.err);
    return out;
}

}  // namespace pdfcraft
