#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <stop_token>
#include <thread>

#include "lib/helpers/text.h"
#include "lib/qelbase/job/job.h"
#include "pdfcraft/builder.h"
#include "pdfcraft/pdffile/file.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/lists/pdfcreator.h"
#include "tavro/pkg/event/statistics/internal/families.h"
#include "tavro/pkg/event/statistics/statistics.h"

namespace tavro::event::statistics {

namespace variant = eventmodel::variant;
using eventmodel::list::List;
using pdfcraft::kMillimeter;

namespace {

constexpr std::string_view kListName = "__ParticipantsStatistic";
constexpr int kColumns = 8;
constexpr int kBlockColumns = 5;
constexpr int kBlockEntries = 5;

std::string tr(const TranslationPtr& lang, std::string_view key) { return lang ? lang->GetItem(key) : std::string(); }

// Returns the number with one decimal, the point replaced by the language's digit separator (kept
// where the language has none, so that 12.5 never reads 125).
std::string oneDecimal(double v, const std::string& sep) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string out = buf;
    if (!sep.empty()) {
        if (const auto dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, sep);
    }
    return out;
}

// The cells of one contest line (or the sum line), columns 1 to 8.
std::vector<Variant> lineCells(const eventmodel::ContestStatistics& c, const std::string& sep) {
    const std::int64_t all = c.Female + c.Male;
    std::string finished = "0 / 0 / 0%";
    if (all > 0 && c.Results && !c.Results->empty()) {
        const auto& r = c.Results->front();
        const std::int64_t both = r.Female + r.Male;
        finished = std::to_string(r.Female) + " / " + std::to_string(r.Male) + " = " + std::to_string(both) + " (" +
                   oneDecimal(100.0 * double(both) / double(all), sep) + "%)";
    }
    return {variant::RString(c.Name),   variant::RInt(all),
            variant::RInt(c.Female),    variant::RInt(c.Male),
            variant::RInt(c.Children),  variant::RInt(c.Adults),
            variant::RString(finished), variant::RString(oneDecimal(c.MeanAge, sep))};
}

// Returns the sum line: counts summed, result entries summed by position, the mean age weighted by
// the contests' participants.
eventmodel::ContestStatistics sumLine(const std::vector<eventmodel::ContestStatistics>& contests, std::string name) {
    eventmodel::ContestStatistics sum;
    sum.Name = std::move(name);
    double weighted = 0;
    for (const auto& c : contests) {
        sum.Female += c.Female;
        sum.Male += c.Male;
        sum.Adults += c.Adults;
        sum.Children += c.Children;
        weighted += c.MeanAge * double(c.Female + c.Male);
        if (!c.Results) continue;
        if (!sum.Results) sum.Results.emplace();
        if (sum.Results->size() < c.Results->size()) sum.Results->resize(c.Results->size());
        for (std::size_t k = 0; k < c.Results->size(); ++k) {
            (*sum.Results)[k].Female += (*c.Results)[k].Female;
            (*sum.Results)[k].Male += (*c.Results)[k].Male;
        }
    }
    const std::int64_t all = sum.Female + sum.Male;
    sum.MeanAge = all > 0 ? weighted / double(all) : 0;
    return sum;
}

// Returns the largest families of the participants the filter selects: every participant's three
// texts, sorted by the server, counted straight from the answer's text while it arrives, without
// holding all of it. A stop ends the reading early, with an error.
errors::Result<std::vector<internal::Family>> largestFamilies(lib::qelbase::qelclient::QELClient& qel,
                                                              const std::string& filter, std::stop_token stop) {
    auto everyone = qel.Data().GetRaw("json#", {"Lastname", "City", "Street"}, filter, {},
                                      {"Lastname", "City", "Street"}, 0, 0, {});
    if (!everyone) return std::unexpected(everyone.error());
    internal::FamilyCounter counting(kBlockEntries);
    if (*everyone) {
        for (lib::qelbase::job::ByteSource& src = **everyone; !src.End();) {
            if (stop.stop_requested()) return std::unexpected(errors::New("families not counted: stopped"));
            // The pieces as they came, not copied again.
            auto piece = src.ReadPiece(std::size_t(1) << 20);
            if (!piece) return std::unexpected(errors::Wrap(piece.error()));
            counting.Feed(*piece);
        }
    }
    return counting.Finish();
}

}  // namespace

errors::Result<std::string> Command::ParticipantsStatistics(const std::string& filter,
                                                            const TranslationPtr& lang) const {
    return participantsStatistic(filter, lang, nullptr);
}

errors::Result<std::string> Command::participantsStatistic(const std::string& filter, const TranslationPtr& lang,
                                                           const Statistics* def) const {
    List l = def ? getListTemplate(kListName, lang, *def) : lists::NewList(kListName);
    if (l.HeadLine2.empty() || l.HeadLine2 == "[Contestname]") l.HeadLine2 = tr(lang, "OUT_31_TYPE1");
    l.PageFormat = eventmodel::page::Format::kLandscape;
    auto& fields = l.Fields ? *l.Fields : l.Fields.emplace();
    for (int n = 1; n <= kColumns; ++n) {
        fields.push_back({.Expression = std::to_string(n),
                          .Label = tr(lang, "MAIN_43_PARTSTAT_HEAD" + std::to_string(n)),
                          .Line = 1});
    }
    lists::check(l);

    // The families' answer is by far the largest: it is asked for first and counted on a thread of its
    // own while the other figures are fetched and the list is laid out. Leaving early stops it.
    std::optional<errors::Result<std::vector<internal::Family>>> families;
    std::exception_ptr familiesThrew;
    std::jthread familiesTask([&families, &familiesThrew, &filter, qel = qel_](std::stop_token stop) {
        try {
            families = largestFamilies(*qel, filter, stop);
        } catch (...) {
            familiesThrew = std::current_exception();
        }
    });

    auto contests = qel_->Statistic().ContestStatistics(0, 0, filter);
    if (!contests) return std::unexpected(contests.error());
    const std::string sep = tr(lang, "GEN_DIGITSEP");
    std::vector<std::vector<Variant>> lines;
    lines.reserve(contests->size() + 1);
    for (const auto& c : *contests) lines.push_back(lineCells(c, sep));
    lines.push_back(lineCells(sumLine(*contests, tr(lang, "MAIN_43_PARTSTAT_SUM")), sep));

    lists::DataLoader loader = [&lines](const std::vector<std::string>& wanted,
                                        const std::vector<std::string>&) -> errors::Result<lists::Rows> {
        lists::Rows rows;
        for (std::size_t r = 0; r < lines.size(); ++r) {
            auto& row = rows.emplace_back(wanted.size());
            for (std::size_t k = 0; k < wanted.size(); ++k) {
                if (wanted[k] == "ID") {
                    row[k] = variant::RInt(std::int64_t(r) + 1);
                    continue;
                }
                for (int n = 1; n <= kColumns; ++n) {
                    if (wanted[k] == std::to_string(n)) row[k] = lines[r][std::size_t(n - 1)];
                }
            }
        }
        return rows;
    };

    auto texts = lists::NewHeaderFooterText(qel_, eventID_, &l, {}, "", "", "", lang);
    if (!texts) return std::unexpected(texts.error());
    zvshared::genpdf::PictureLoader pictures = pictures_;
    if (!pictures) {
        pictures = [](const std::string& name) -> errors::Result<std::string> {
            return std::unexpected(errors::New("picture " + name + " not found", errors::ErrNo{404}));
        };
    }
    auto pdf = lists::NewPDFCreator(l, lang, qel_, std::move(pictures), std::move(*texts), "", std::move(loader));
    if (auto err = pdf->Prepare()) return std::unexpected(err);

    // The block: youngest and oldest women and men, the largest families. Asked for once the list is
    // laid out, so that the list is laid out while the families' answer arrives.
    std::array<std::vector<std::string>, kBlockColumns> block;
    const std::string prefix = filter.empty() ? std::string() : "(" + filter + ") AND ";
    const std::string nameAndAge = "[FLName] & \" (\" & [Age] & \")\"";
    const struct {
        const char* sex;
        const char* sort;
    } people[] = {{"f", "Age"}, {"f", "Age DESC"}, {"m", "Age"}, {"m", "Age DESC"}};
    for (int j = 0; j < 4; ++j) {
        auto rows = qel_->Data().Get({nameAndAge}, prefix + "[Sex]=\"" + people[j].sex + "\"", {}, {people[j].sort}, 0,
                                     kBlockEntries, "", {});
        if (!rows) return std::unexpected(rows.error());
        for (const auto& row : *rows) {
            if (block[std::size_t(j)].size() < kBlockEntries && !row.empty())
                block[std::size_t(j)].push_back(variant::ToString(row[0]));
        }
    }

    familiesTask.join();
    if (familiesThrew) std::rethrow_exception(familiesThrew);
    if (!*families) return std::unexpected(families->error());
    for (const auto& f : **families)
        block[4].push_back(f.Lastname + ", " + f.City + " (" + std::to_string(f.Count) + ")");

    // Below the end of the list on its last page, without a page break.
    const double left = l.PageMarginLeft.ToFloat64();
    const double w = (pdf->metrics.PageWidth - left - l.PageMarginRight.ToFloat64()) / kBlockColumns;
    auto height = pdf->GetFontHeight("", false, false, double(l.FontSize));
    if (!height) return std::unexpected(height.error());
    const double spacing = l.LineSpacing.ToFloat64() > 0 ? l.LineSpacing.ToFloat64() : 1;
    const double h = *height * spacing;
    const double top = pdf->GetY() + 10;
    for (int bold = 0; bold < 2; ++bold) {
        auto font = pdf->GetFont("", bold == 1, false);
        if (!font) return std::unexpected(font.error());
        // Lines are h apart; a bold face may be taller than the plain one its box would cut it to.
        auto own = pdf->GetFontHeight("", bold == 1, false, double(l.FontSize));
        if (!own) return std::unexpected(own.error());
        const double boxHeight = std::max(h, *own * spacing);
        for (int j = 0; j < kBlockColumns; ++j) {
            for (int k = 0; k <= kBlockEntries; ++k) {
                if ((k == 0) != (bold == 1)) continue;
                const std::string text = k == 0 ? tr(lang, "MAIN_43_PARTSTAT_HEADB" + std::to_string(j + 1))
                                         : std::size_t(k) <= block[std::size_t(j)].size()
                                             ? block[std::size_t(j)][std::size_t(k - 1)]
                                             : std::string();
                if (text.empty()) continue;
                auto box = std::make_shared<pdfcraft::TextBoxElement>();
                box->Text = text;
                box->Font = font->Font;
                box->Bold = font->SimulateBold;
                box->Italic = font->SimulateItalic;
                box->FontSize = double(l.FontSize);
                box->Left = {left + j * w, kMillimeter};
                box->Top = {top + k * h, kMillimeter};
                box->Width = {w, kMillimeter};
                box->Height = {boxHeight, kMillimeter};
                // As the list's own records: a bold face a little taller than the plain one still fits.
                box->HeightBufferRel = 0.1 + 1 / spacing - 1;
                pdf->Creator.Builder.AddElement(box);
            }
        }
    }
    std::string out;
    pdfcraft::pdffile::StringWriter writer(out);
    if (auto written = pdf->Creator.Builder.WriteTo(writer); written.err) return std::unexpected(written.err);
    return out;
}

}  // namespace tavro::event::statistics
