#include "tavro/pkg/event/certificatesets/certificatesets.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "eventmodel/participant.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/ranges.h"
#include "pdfcraft/parser/parser.h"
#include "pdfcraft/shapes.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "zvshared/certificates/pdfcreator.h"

namespace tavro::event::certificatesets {

namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
namespace zc = zvshared::certificates;
using eventmodel::certificateset::Type;
using pdfcraft::kMillimeter;
using pdfcraft::kPoint;
using pdfcraft::Length;

namespace {

gen::Codec<CertificateSet> codec() {
    return {
        .encode = [](CertificateSet& s) -> errors::Result<std::string> { return record::ToJSON(s); },
        .decode = [](std::string_view text, std::string_view name) { return Unmarshal(text, name); },
        .name = [](CertificateSet& s) -> std::string& { return s.Name; },
        .make =
            [](std::string_view name) {
                CertificateSet s = eventmodel::certificateset::Starting();
                s.Name = std::string(name);
                return s;
            },
    };
}

std::string joinIDs(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (const auto id : ids) {
        if (!out.empty()) out += ',';
        out += std::to_string(id);
    }
    return out;
}

bool isPDFFile(std::string_view layout) { return layout.size() > 4 && layout.ends_with(".pdf/"); }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
}

pdfcraft::Color grey(int k) { return pdfcraft::ColorCMYK{0, 0, 0, k}; }

std::shared_ptr<pdfcraft::RectElement> band(double left, double top, Length width, Length height, int k) {
    auto r = std::make_shared<pdfcraft::RectElement>();
    r->Left = {left, kMillimeter};
    r->Top = {top, kMillimeter};
    r->Width = width;
    r->Height = height;
    r->FillColor = grey(k);
    return r;
}

}  // namespace

errors::Result<CertificateSet> Unmarshal(std::string_view text, std::string_view name) {
    if (text.empty()) return std::unexpected(gen::Fail("empty certificate set", 400));
    if (text.front() == '{') {
        auto set = eventmodel::certificateset::FromJSON(text);
        if (!set) return std::unexpected(gen::Fail("error parsing certificate set from json", 400));
        return set;
    }
    auto set = eventmodel::certificateset::FromXML(text);
    if (!set) return std::unexpected(gen::Fail("error parsing certificate set from xml", 400));
    set->Name = std::string(name);
    return set;
}

std::string GetFilter(CertificateSet& set, const std::vector<std::int64_t>& contests) {
    std::vector<std::string> clauses;
    if (contests.size() == 1) clauses.push_back("[Contest]=" + std::to_string(contests[0]));
    if (contests.size() > 1) clauses.push_back("[Contest] IN \"" + joinIDs(contests) + "\"");
    const bool rank = set.FilterRankID > 0 && !set.FilterRankOperator.empty() && set.FilterRankCompare > 0;
    const std::string compare = set.FilterRankOperator + std::to_string(set.FilterRankCompare);
    switch (set.CertificateSetType) {
        case Type::kParticipant:
            if (rank) clauses.push_back("[RANK" + std::to_string(set.FilterRankID) + "]" + compare);
            if (set.FilterOnlyFinishers) clauses.emplace_back("[FINISHED]");
            break;
        case Type::kTeam:
        case Type::kTeamMembers: {
            if (set.TeamScore < 1) set.TeamScore = 1;
            const std::string ts = "[TS" + std::to_string(set.TeamScore);
            clauses.push_back(set.CertificateSetType == Type::kTeam ? ts + ".RANK]>0 AND " + ts + ".Position]=1"
                                                                    : ts + ".RANK]>0");
            if (rank) clauses.push_back(ts + ".RANK]" + compare);
            break;
        }
        default:
            break;
    }
    if (set.FilterAYN > 0) clauses.push_back("[AYN" + std::to_string(set.FilterAYN) + "]");
    if (set.OnlyUnshownCertificates) clauses.push_back("[" + std::string(kPrintedField) + "]=0");
    if (!set.FilterGeneral.empty()) {
        const bool bracketed = set.FilterGeneral.find_first_of("[]") != std::string::npos;
        clauses.push_back(bracketed ? "(" + set.FilterGeneral + ")" : "[" + set.FilterGeneral + "]");
    }
    std::string out;
    for (const auto& c : clauses) {
        if (!out.empty()) out += " AND ";
        out += c;
    }
    return out;
}

std::vector<std::string> GetSort(const CertificateSet& set) {
    std::vector<std::string> out;
    const std::pair<const std::string*, bool> sorts[] = {{&set.Sort1, set.SortDesc1},
                                                         {&set.Sort2, set.SortDesc2},
                                                         {&set.Sort3, set.SortDesc3},
                                                         {&set.Sort4, set.SortDesc4}};
    for (const auto& [field, desc] : sorts) {
        if (!field->empty()) out.push_back(desc ? *field + " DESC" : *field);
    }
    return out;
}

errors::Result<std::vector<std::size_t>> selectPages(std::size_t pages, std::string_view ranges, std::int64_t copies,
                                                     std::int64_t perRecord) {
    if (std::abs(copies) > kMaxCopies) {
        return std::unexpected(gen::Fail("more than " + std::to_string(kMaxCopies) + " copies", 422));
    }
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < pages; ++i) {
        if (ranges.empty() || lib::helpers::InRangeNumber(std::int64_t(i + 1), ranges)) selected.push_back(i);
    }
    if (selected.empty()) return std::unexpected(gen::Fail("no page selected", 422));
    if (copies > 1) {
        std::vector<std::size_t> out;
        out.reserve(selected.size() * std::size_t(copies));
        for (std::int64_t c = 0; c < copies; ++c) out.insert(out.end(), selected.begin(), selected.end());
        return out;
    }
    if (copies > -2) return selected;
    const auto group = std::size_t(std::max<std::int64_t>(perRecord, 1));
    if (selected.size() % group != 0) {
        return std::unexpected(gen::Fail("the pages selected are no whole number of certificates", 422));
    }
    std::vector<std::size_t> out;
    out.reserve(selected.size() * std::size_t(-copies));
    for (std::size_t g = 0; g < selected.size(); g += group) {
        for (std::int64_t c = 0; c < -copies; ++c)
            out.insert(out.end(), selected.begin() + std::ptrdiff_t(g), selected.begin() + std::ptrdiff_t(g + group));
    }
    return out;
}

Command::Command(QELClientPtr qel, std::shared_ptr<pictures::Command> pictures,
                 std::shared_ptr<certificates::Command> certificates)
    : Named(qel, gen::kCertificateSet, codec()),
      qel_(std::move(qel)),
      pictures_(std::move(pictures)),
      certificates_(std::move(certificates)) {}

errors::Result<std::string> Command::pdfFile(const CertificateSet& set) const {
    std::string name = set.Name;
    if (name.ends_with('/')) name.pop_back();
    if (!pictures_) return std::unexpected(gen::Fail("picture " + name + " not found", 404));
    auto bytes = pictures_->GetPicture(name);
    if (!bytes) return std::unexpected(bytes.error());
    return **bytes;
}

errors::Result<std::string> Command::Create(CertificateSet set, const std::vector<std::int64_t>& contests,
                                            std::string_view extraFilter, bool forNewPrint, bool doNotUpdate,
                                            const TranslationPtr& lang) const {
    if (isPDFFile(set.Certificate)) return createFromPDF(set, forNewPrint);
    auto layout = certificates_->Get(set.Certificate);
    if (!layout) return std::unexpected(layout.error());
    auto names = Names();
    if (!names) return std::unexpected(names.error());
    const auto at = std::ranges::find(*names, set.Name);
    const std::int64_t setNumber = at == names->end() ? 0 : std::int64_t(at - names->begin()) + 1;
    auto dates = certificates_->getLayoutDateFormat(lang);
    if (!dates) return std::unexpected(dates.error());

    std::string filter = GetFilter(set, contests);
    if (!extraFilter.empty())
        filter = filter.empty() ? std::string(extraFilter) : "(" + filter + ") AND (" + std::string(extraFilter) + ")";
    const std::vector<std::string> sort = GetSort(set);
    // The participants printed, by the IDs the loader returned: only they are marked.
    std::vector<std::int64_t> printed;
    auto loader = [&](const std::vector<std::string>& fields) -> errors::Result<std::vector<zc::Record>> {
        auto rows = qel_->Data().Get(fields, filter, {}, sort, 0, 0, "", {});
        if (!rows) return rows;
        const auto id = std::ranges::find(fields, "ID");
        if (id != fields.end()) {
            const auto i = std::size_t(id - fields.begin());
            std::set<std::int64_t> seen;
            for (const auto& r : *rows) {
                if (i < r.size() && seen.insert(r[i].toInt()).second) printed.push_back(r[i].toInt());
            }
        }
        return rows;
    };
    auto order = certificates_->orderID();
    if (!order) return std::unexpected(order.error());
    auto pdf = zc::NewPDFCreator(std::move(*layout), loader, certificates_->pictureLoader(), certificates_->fonts(),
                                 {.ForNewPrint = forNewPrint,
                                  .Lang = lang ? lang->Name() : std::string(),
                                  .Set = zc::SetLetter{setNumber},
                                  .DateFormat = *dates,
                                  .OrderID = *order,
                                  .CompatibilityMode = certificates_->compatibilityMode(),
                                  .ChipPositionService = certificates_->chipPositionService()});
    auto bytes = pdf.Create();
    if (!bytes) return bytes;
    if (!doNotUpdate && !printed.empty()) {
        std::vector<eventmodel::SaveValueArrayItem> items;
        items.reserve(printed.size());
        for (const auto id : printed) {
            items.push_back({.PID = id, .FieldName = std::string(kPrintedField), .Value = variant::RBool(true)});
        }
        if (auto err = qel_->Participants().SaveValueArray(items, false)) return std::unexpected(err);
    }
    return bytes;
}

errors::Result<std::int64_t> Command::Count(CertificateSet set, const std::vector<std::int64_t>& contests) const {
    if (isPDFFile(lower(set.Certificate))) {
        auto file = pdfFile(set);
        if (!file) return std::unexpected(file.error());
        auto parser = pdfcraft::parser::Parser::New(*file);
        if (!parser) return std::unexpected(parser.error());
        auto pages = parser->GetAllPages();
        if (!pages) return std::unexpected(pages.error());
        auto layout = certificates_->Get(set.Certificate);
        if (!layout) return std::unexpected(layout.error());
        const auto n = std::int64_t(pages->size()), perRecord = layout->PageCount();
        return n < perRecord ? n : n / perRecord;
    }
    return qel_->Data().Counter(GetFilter(set, contests), variant::Variant());
}

errors::Result<std::string> Command::createFromPDF(const CertificateSet& set, bool forNewPrint) const {
    auto layout = certificates_->Get(set.Certificate);
    if (!layout) return std::unexpected(layout.error());
    auto file = pdfFile(set);
    if (!file) return std::unexpected(file.error());
    auto parser = pdfcraft::parser::Parser::New(*file);
    if (!parser) return std::unexpected(parser.error());
    auto info = parser->Info();
    if (!info) return std::unexpected(info.error());
    auto pages = parser->GetAllPages();
    if (!pages) return std::unexpected(pages.error());
    if (pages->empty()) return std::unexpected(errors::New("sourcePage length is 0"));

    const std::int64_t o = layout->PageCount();
    auto list = selectPages(pages->size(), set.FilterGeneral, layout->Copies, o);
    if (!list) return std::unexpected(list.error());

    pdfcraft::Builder b;
    b.Info.Keywords = info->Keywords;
    const auto& box = (*pages)[list->front()].MediaBox;
    const double W = box.URX, H = box.URY;
    const double Wmm = 25.4 * W / 72, Hmm = 25.4 * H / 72;

    std::vector<pdfcraft::Form> overlays;
    if (!forNewPrint) {
        const auto holes = layout->GetHoles();
        for (std::int64_t i = 1; i <= o; ++i) {
            const bool mirror = o == 2 && i == 2;
            auto page = pdfcraft::NewPage({Length{W, kPoint}, Length{H, kPoint}});
            const double left = double(mirror ? layout->CutRight : layout->CutLeft);
            const double right = double(mirror ? layout->CutLeft : layout->CutRight);
            if (left != 0) page.AddElement(band(0, 0, {left, kMillimeter}, {H, kPoint}, 30));
            if (right != 0) page.AddElement(band(Wmm - right, 0, {right, kMillimeter}, {H, kPoint}, 30));
            if (layout->CutTop != 0)
                page.AddElement(band(0, 0, {W, kPoint}, {double(layout->CutTop), kMillimeter}, 30));
            if (layout->CutBottom != 0) {
                page.AddElement(band(0, Hmm - double(layout->CutBottom), {W, kPoint},
                                     {double(layout->CutBottom), kMillimeter}, 30));
            }
            for (const auto& h : holes) {
                auto c = std::make_shared<pdfcraft::CircleElement>();
                const double x = h.X.ToFloat64();
                c->X = {mirror ? Wmm - x : x, kMillimeter};
                c->Y = {h.Y.ToFloat64(), kMillimeter};
                c->Radius = {2.5, kMillimeter};
                c->FillColor = grey(0);
                c->LineWidth = {0.3, kMillimeter};
                c->LineColor = grey(100);
                page.AddElement(c);
            }
            auto form = b.NewFormFromPage(page);
            if (!form) return std::unexpected(form.error());
            overlays.push_back(std::move(*form));
        }
    }

    for (std::size_t k = 0; k < list->size(); ++k) {
        const auto& source = (*pages)[(*list)[k]];
        auto captured = b.NewCapturedPage(parser->File(), source);
        if (!captured) {
            return std::unexpected(errors::WithMsg(captured.error(), "error capturing page " + std::to_string(k + 1)));
        }
        b.NewPage({Length{source.MediaBox.URX, kPoint}, Length{source.MediaBox.URY, kPoint}});
        if (!forNewPrint) b.AddElement(band(0, 0, {W, kPoint}, {H, kPoint}, 0));
        b.AddElement(std::make_shared<pdfcraft::Form>(std::move(*captured)));
        if (!overlays.empty()) b.AddElement(std::make_shared<pdfcraft::Form>(overlays[k % overlays.size()]));
    }
    return b.Build();
}

}  // namespace tavro::event::certificatesets
