#include "zvshared/certificates/pdfcreator.h"

#include <algorithm>
#include <thread>

#include "lib/helpers/channel/channel.h"
#include "zvshared/certificates/internal/element.h"
#include "zvshared/certificates/page.h"

namespace zvshared::certificates {

namespace errors = lib::log::errors;
using eventmodel::certificate::Certificate;
using eventmodel::certificate::ElementType;

namespace {

constexpr std::int64_t kMaxCopies = 1000;
constexpr std::size_t kPreloadAbove = 100;  // records
constexpr std::size_t kPreloadTasks = 32;
constexpr std::size_t kBigDocumentAbove = 1000;         // records
constexpr std::int64_t kBigDocumentThreshold = 100000;  // bytes: fewer streams compressed

bool HasChipBarcode(const Certificate& c) {
    if (!c.Elements) return false;
    return std::any_of(c.Elements->begin(), c.Elements->end(),
                       [](const auto& e) { return e.Type == ElementType::kChipBarcode; });
}

bool NamesField(ElementType t) {
    return t == ElementType::kFieldText || t == ElementType::kBarcode || t == ElementType::kPictureField ||
           t == ElementType::kRichText || t == ElementType::kChipBarcode;
}

}  // namespace

FieldList CreateFieldList(const Certificate& layout) {
    FieldList out;
    const auto add = [&out](const std::string& name) {
        if (out.Index.try_emplace(name, out.Names.size()).second) out.Names.push_back(name);
    };
    add("Bib");
    add("ID");
    if (layout.Elements) {
        for (const auto& e : *layout.Elements) {
            if (NamesField(e.Type)) add(e.Data);
            if (!e.DynamicFormat.empty()) add(e.DynamicFormat);  // any kind: chip rectangles read theirs
        }
    }
    return out;
}

PDFCreator::PDFCreator(Certificate layout, RecordLoader dataLoader, PictureLoader pictureLoader, FontLoader fontLoader,
                       PDFCreatorOptions options)
    : Creator(std::move(pictureLoader), std::move(fontLoader)),
      cert(std::move(layout)),
      dataLoader(std::move(dataLoader)),
      options(std::move(options)),
      chips(this->options.OrderID, this->options.Set, &cert, HasChipBarcode(cert), this->options.ChipPositionService) {}

PDFCreator NewPDFCreator(Certificate layout, RecordLoader dataLoader, PictureLoader pictureLoader,
                         FontLoader fontLoader, PDFCreatorOptions options) {
    return PDFCreator(std::move(layout), std::move(dataLoader), std::move(pictureLoader), std::move(fontLoader),
                      std::move(options));
}

Result<void> PDFCreator::load() {
    // Checked before loading: a mistyped count would otherwise repeat the records without end.
    if (cert.Copies > kMaxCopies || cert.Copies < -kMaxCopies)
        return std::unexpected(errors::WithErrNo(
            errors::Errorf("number of copies %d out of range (-%d to %d)", cert.Copies, kMaxCopies, kMaxCopies), 422));
    fields = CreateFieldList(cert);
    auto records = dataLoader(fields.Names);
    if (!records) return std::unexpected(records.error());
    loaded = std::move(*records);
    for (const Record& r : loaded) {
        // Values are read by position; a short record would be read past its end.
        if (r.size() < fields.Names.size())
            return std::unexpected(errors::New("record has fewer values than fields", errors::ErrNo{422}));
    }

    const std::size_t n = loaded.size();
    data.clear();
    if (cert.Copies > 1) {
        data.reserve(n * static_cast<std::size_t>(cert.Copies));
        for (std::int64_t k = 0; k < cert.Copies; ++k)
            for (std::size_t i = 0; i < n; ++i) data.push_back(i);
    } else if (cert.Copies <= -2) {
        data.reserve(n * static_cast<std::size_t>(-cert.Copies));
        for (std::size_t i = 0; i < n; ++i)
            for (std::int64_t k = 0; k < -cert.Copies; ++k) data.push_back(i);
    } else {
        data.resize(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = i;
    }
    if (data.size() > kBigDocumentAbove) Creator.Builder.CompressStreamsThreshold = kBigDocumentThreshold;
    return {};
}

void PDFCreator::preloadPictures() {
    std::vector<std::string> names;
    if (cert.Elements) {
        for (const auto& e : *cert.Elements) {
            if (e.Type != ElementType::kPictureField) continue;
            const auto it = fields.Index.find(e.Data);
            if (it == fields.Index.end()) continue;
            for (const Record& r : loaded) {
                std::string name = r[it->second].toString();
                if (!name.empty() && !internal::IsPDFName(name)) names.push_back(std::move(name));
            }
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.size() <= 1) return;

    const std::size_t tasks = std::min(names.size(), kPreloadTasks);
    lib::helpers::channel::Channel<std::string> queue(tasks);
    {
        std::vector<std::jthread> workers;
        workers.reserve(tasks);
        for (std::size_t i = 0; i < tasks; ++i) {
            workers.emplace_back([this, &queue] {
                // A failure is tried again when its element is drawn.
                while (auto name = queue.Receive()) (void)Creator.GetOrAddPicture(std::move(*name), true);
            });
        }
        for (std::string& name : names) queue.Send(std::move(name));
        queue.Close();
    }  // the workers are joined here
}

Result<void> PDFCreator::createOne(const Record& record, std::int64_t recordNumber) {
    const PageOptions o{.ForNewPrint = options.ForNewPrint,
                        .Set = options.Set,
                        .RecordNumber = recordNumber,
                        .DateFormat = options.DateFormat,
                        .Lang = options.Lang,
                        .PerfoColor = perfoColor,
                        .OffsetLeft = offsetLeft,
                        .OffsetTop = offsetTop,
                        .Chips = &chips,
                        .CompatibilityMode = options.CompatibilityMode};
    for (std::int64_t p = 1; p <= certPages; ++p) {
        Creator.Builder.NewPage(pageSize);
        if (auto r = CreatePDFPage(Creator, cert, p, record, fields.Index, o); !r) return r;
    }
    // One entry per record, also for records that printed no chip barcode.
    if (chips.ordinalChipPosSlice.size() < static_cast<std::size_t>(recordNumber))
        chips.ordinalChipPosSlice.push_back({eventmodel::variant::ToInt(record[0]), 0, ""});
    return {};
}

pdfcraft::pdffile::WriteResult PDFCreator::WriteTo(pdfcraft::pdffile::ByteWriter& w) {
    if (auto r = load(); !r) return {0, r.error()};

    pdfcraft::Builder& b = Creator.Builder;
    const unsigned cpus = std::thread::hardware_concurrency();
    b.WorkerRoutines = cpus > 3 ? static_cast<int>(cpus - 2) : 1;
    b.Info.Title = "Certificates";
    certPages = cert.PageCount();
    perfoColor = cert.PrintMode == "1C" ? pdfcraft::Color(pdfcraft::ColorCMYK{0, 0, 0, 50})
                                        : pdfcraft::Color(pdfcraft::ColorCMYK{0, 100, 100, 0});
    double width = cert.GetWidth().ToFloat64(), height = cert.GetHeight().ToFloat64();
    if (options.ForNewPrint) {
        offsetLeft = offsetTop = 0;
    } else {
        offsetLeft = -static_cast<double>(cert.CutLeft);
        offsetTop = -static_cast<double>(cert.CutTop);
        width -= static_cast<double>(cert.CutLeft + cert.CutRight);
        height -= static_cast<double>(cert.CutTop + cert.CutBottom);
    }
    pageSize = {pdfcraft::Length{width, pdfcraft::kMillimeter}, pdfcraft::Length{height, pdfcraft::kMillimeter}};

    if (data.size() > kPreloadAbove) preloadPictures();

    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto number = static_cast<std::int64_t>(i + 1);
        if (auto r = createOne(loaded[data[i]], number); !r)
            return {0, errors::Wrap(r.error(), errors::Msgf("error building page(s) for record %d", number))};
    }
    if (b.PageCount() == 0) b.NewPage(pageSize);  // a document always has a page
    if (std::string keywords = chips.getOrdinalChipPosMapAsCSV(); !keywords.empty())
        b.Info.Keywords = std::move(keywords);
    return b.WriteTo(w);
}

Result<std::string> PDFCreator::Create() {
    std::string out;
    pdfcraft::pdffile::StringWriter w(out);
    if (auto r = WriteTo(w); r.err) return std::unexpected(r.err);
    return out;
}

}  // namespace zvshared::certificates
