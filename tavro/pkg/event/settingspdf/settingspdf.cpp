#include "tavro/pkg/event/settingspdf/settingspdf.h"

#include <cstdio>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/timetext.h"
#include "lib/qelbase/qelclient/agegroups.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/lists/pdfcreator.h"

namespace tavro::event::settingspdf {

namespace variant = eventmodel::variant;
using eventmodel::date::Date;
using eventmodel::decimal::Decimal;
using eventmodel::list::List;
using Row = std::vector<variant::Variant>;

namespace {

std::string tr(const TranslationPtr& lang, std::string_view key) { return lang ? lang->GetItem(key) : std::string(); }

// Replaces the decimal point by the language's digit separator (kept where the language has none).
std::string withDigitSep(std::string text, const TranslationPtr& lang) {
    const std::string sep = tr(lang, "GEN_DIGITSEP");
    if (sep.empty()) return text;
    for (std::size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + sep.size()))
        text.replace(at, 1, sep);
    return text;
}

std::string contestName(const std::vector<eventmodel::Contest>& contests, std::int64_t id) {
    for (const auto& c : contests) {
        if (c.ID == id) return c.Name;
    }
    return {};
}

bool isFirstOfYear(const Date& d) { return d.Month() == 1 && d.Day() == 1; }
bool isLastOfYear(const Date& d) { return d.Month() == 12 && d.Day() == 31; }

}  // namespace

std::string clockText(const Decimal& seconds) {
    std::int64_t s = seconds.Raw() / Decimal::kUnit;
    s %= 86400;
    if (s < 0) s += 86400;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return buf;
}

std::string dateWindowText(const Date& from, const Date& to, std::string_view layout, const TranslationPtr& lang) {
    const bool openStart = from.Year() == 1900 && isFirstOfYear(from);
    const bool openEnd = to.Year() == 2100 && isLastOfYear(to);
    if (openStart && openEnd) return tr(lang, "MAIN_7_ALL");
    if (openStart)
        return tr(lang, "MAIN_7_UPTP") + " " + (isLastOfYear(to) ? std::to_string(to.Year()) : to.Format(layout));
    if (openEnd)
        return tr(lang, "MAIN_7_FROM") + " " +
               (isFirstOfYear(from) ? std::to_string(from.Year()) : from.Format(layout));
    if (isFirstOfYear(from) && isLastOfYear(to)) return std::to_string(from.Year()) + " - " + std::to_string(to.Year());
    return from.Format(layout) + " - " + to.Format(layout);
}

// One printout: its reserved list, title, groupings, columns and the rows of its records, each row
// holding the values of the named expressions.
struct Command::Printout {
    std::string_view listName{};
    std::string_view titleKey{};
    std::string_view labelKey{};
    std::vector<int> columns{};                                  // numbers i of the columns "F" + i
    std::vector<std::pair<std::string, std::int64_t>> orders{};  // grouping expression and its grouping
    std::function<std::int64_t(int column)> alignment{};         // none: the list's default
    bool landscapeSmall = false;                                 // the default list: landscape, size 9
    std::vector<std::string> names{};                            // the expressions of the rows' values
    std::vector<Row> rows{};
};

Command::Command(std::shared_ptr<lib::qelbase::qelclient::QELClient> qel, std::string eventID,
                 std::shared_ptr<const lists::Command> lists, PictureLoader pictures)
    : qel_(std::move(qel)), eventID_(std::move(eventID)), lists_(std::move(lists)), pictures_(std::move(pictures)) {}

errors::Result<std::string> Command::dateLayout(const TranslationPtr& lang) const {
    auto v = qel_->Settings().GetValue("SpecialDateformat");
    if (!v) return std::unexpected(v.error());
    std::string format = variant::ToString(*v);
    if (format.empty()) format = tr(lang, "GEN_DATEFORMAT");
    return lib::helpers::GetLayoutDateFormat(format);
}

errors::Result<std::string> Command::create(const Printout& p, const TranslationPtr& lang) const {
    std::optional<List> stored;
    if (lists_) {
        if (auto got = lists_->Get(p.listName, lang)) stored = std::move(*got);
    }
    List l;
    if (stored) {
        l = std::move(*stored);
    } else {
        l = lists::NewList(p.listName);
        l.HeadLine1 = "[Event.Name]";
        l.HeadLine2 = tr(lang, p.titleKey);
        l.LineSpacing = Decimal::FromRaw(11000);
        if (p.landscapeSmall) {
            l.PageFormat = eventmodel::page::Format::kLandscape;
            l.FontSize = 9;
            l.ColumnHeadsFontSize = 9;
        }
    }
    auto& orders = l.Orders ? *l.Orders : l.Orders.emplace();
    for (const auto& [expression, grouping] : p.orders) {
        orders.push_back(
            {.Expression = expression, .Grouping2 = grouping, .FontSize = 12, .FontBold = true, .Spacing = 2});
    }
    auto& fields = l.Fields ? *l.Fields : l.Fields.emplace();
    for (const int i : p.columns) {
        eventmodel::list::Field f{.Expression = "F" + std::to_string(i),
                                  .Label = tr(lang, std::string(p.labelKey) + std::to_string(i)),
                                  .Line = 1};
        if (p.alignment) f.Alignment = p.alignment(i);
        fields.push_back(std::move(f));
    }
    lists::check(l);
    auto texts = lists::NewHeaderFooterText(qel_, eventID_, &l, {}, "", "", "", lang);
    if (!texts) return std::unexpected(texts.error());
    lists::DataLoader loader = [&p](const std::vector<std::string>& wanted,
                                    const std::vector<std::string>&) -> errors::Result<lists::Rows> {
        std::vector<std::ptrdiff_t> at(wanted.size(), -1);
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            for (std::size_t n = 0; n < p.names.size(); ++n) {
                if (p.names[n] == wanted[k]) at[k] = std::ptrdiff_t(n);
            }
        }
        lists::Rows rows;
        rows.reserve(p.rows.size());
        for (const Row& r : p.rows) {
            auto& row = rows.emplace_back(wanted.size());
            for (std::size_t k = 0; k < wanted.size(); ++k) {
                if (at[k] >= 0 && std::size_t(at[k]) < r.size()) row[k] = r[std::size_t(at[k])];
            }
        }
        return rows;
    };
    auto pdf = lists::NewPDFCreator(l, lang, qel_, pictures_ ? pictures_ : gen::NoPictures(), std::move(*texts), "",
                                    std::move(loader));
    return pdf->Create();
}

errors::Result<std::string> Command::AgeGroups(const TranslationPtr& lang) const {
    auto layout = dateLayout(lang);
    if (!layout) return std::unexpected(layout.error());
    auto byContest = qel_->Settings().GetValue("ContestAgeGroups");
    if (!byContest) return std::unexpected(byContest.error());
    auto basedOn = qel_->Settings().GetValue("InputAgeGroupsBasedOn");
    if (!basedOn) return std::unexpected(basedOn.error());
    auto groups = qel_->AgeGroups().GetAll();
    if (!groups) return std::unexpected(groups.error());
    auto contests = qel_->Contests().Get(0);
    if (!contests) return std::unexpected(contests.error());
    const bool grouped = variant::ToBool(*byContest);
    Printout p{.listName = "__AgeGroups",
               .titleKey = "MAIN_8_PDFTITLE",
               .labelKey = "MAIN_8_PDFHEAD",
               .columns = {0, 1, 2, 3, 4},
               .orders = {{"Contest", grouped ? 1 : 0}, {"AGSet", 1}},
               .names = {"F0", "F1", "F2", "F3", "F4", "AGSet", "Contest"}};
    for (const auto& g : *groups) {
        std::string sex = g.Sex;
        if (sex == "a")
            sex = tr(lang, "GEN_SEX_AGENDER");
        else if (sex == "f")
            sex = tr(lang, "GEN_SEX_FEMALE");
        else if (sex == "m")
            sex = tr(lang, "GEN_SEX_MALE");
        const std::string ages = variant::ToInt(*basedOn) > 0
                                     ? std::to_string(g.AgeFrom) + " - " + std::to_string(g.AgeTo)
                                     : g.DateStart.Format(*layout) + " - " + g.DateEnd.Format(*layout);
        const std::string name = contestName(**contests, g.Contest);
        bool known = false;
        for (const auto& c : **contests) known |= c.ID == g.Contest;
        p.rows.push_back({variant::RInt(g.ID), variant::RString(g.Name), variant::RString(g.NameShort),
                          variant::RString(sex), variant::RString(ages),
                          variant::RString(tr(lang, "MAIN_8_LABEL10") + " " + std::to_string(g.AGSet)),
                          variant::RString(known ? std::to_string(g.Contest) + "///" + name : std::string())});
    }
    return create(p, lang);
}

errors::Result<std::string> Command::BibRanges(const TranslationPtr& lang) const {
    auto ranges = qel_->BibRanges().Get(0, 0);
    if (!ranges) return std::unexpected(ranges.error());
    auto contests = qel_->Contests().Get(0);
    if (!contests) return std::unexpected(contests.error());
    Printout p{.listName = "__BibRanges",
               .titleKey = "MAIN_13_PDFTITLE",
               .labelKey = "MAIN_13_PDFHEAD2_",
               .columns = {0, 1, 2, 3},
               .names = {"F0", "F1", "F2", "F3"}};
    for (const auto& r : *ranges) {
        p.rows.push_back({variant::RString(std::to_string(r.BibStart) + " - " + std::to_string(r.BibEnd)),
                          variant::RString(contestName(**contests, r.Contest)), variant::RString(r.Filter),
                          variant::RString(r.Comment)});
    }
    return create(p, lang);
}

errors::Result<std::string> Command::Contests(const TranslationPtr& lang) const {
    auto layout = dateLayout(lang);
    if (!layout) return std::unexpected(layout.error());
    auto contests = qel_->Contests().Get(0);
    if (!contests) return std::unexpected(contests.error());
    Printout p{.listName = "__Contests",
               .titleKey = "MAIN_6_PDFTITLE",
               .labelKey = "MAIN_6_PDFHEAD",
               .names = {"F0", "F1", "F2", "F3", "F4", "F5", "F6"}};
    bool days = false;
    for (const auto& c : **contests) days |= c.Day > 0;
    p.columns = days ? std::vector<int>{0, 1, 2, 3, 4, 5, 6} : std::vector<int>{0, 2, 3, 4, 5, 6};
    for (const auto& c : **contests) {
        std::string sexKey = "GEN_SEX_" + c.Sex;
        p.rows.push_back({variant::RInt(c.ID), variant::RString(tr(lang, "GEN_DAY") + " " + std::to_string(c.Day)),
                          variant::RString(clockText(c.StartTime)), variant::RString(c.Name),
                          variant::RString(withDigitSep(c.Length.ToString() + " " + c.LengthUnit, lang)),
                          variant::RString(tr(lang, sexKey)),
                          variant::RString(c.AgeStart.Format(*layout) + " - " + c.AgeEnd.Format(*layout))});
    }
    return create(p, lang);
}

errors::Result<std::string> Command::EntryFees(const TranslationPtr& lang) const {
    auto layout = dateLayout(lang);
    if (!layout) return std::unexpected(layout.error());
    auto currency = qel_->Settings().GetValue("EventCurrency");
    if (!currency) return std::unexpected(currency.error());
    auto fees = qel_->EntryFees().GetAll();
    if (!fees) return std::unexpected(fees.error());
    auto contests = qel_->Contests().Get(0);
    if (!contests) return std::unexpected(contests.error());
    Printout p{.listName = "__EntryFees",
               .titleKey = "MAIN_7_PDFTITLE",
               .labelKey = "MAIN_7_PDFHEADC",
               .columns = {0, 1, 2, 3, 4, 5, 6, 7},
               .orders = {{"Contest", 1}},
               .alignment = [](int i) -> std::int64_t { return i == 1 ? 3 : (i >= 2 && i <= 4 ? 2 : 1); },
               .landscapeSmall = true,
               .names = {"Contest", "F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7"}};
    const auto display = [&](const std::string& s) { return lang ? lang->TranslateField(s) : s; };
    const auto row = [&](const eventmodel::EntryFee& f, std::string group) {
        const std::string fee = f.IsMultiplicator ? f.Fee.MultInt(100).ToString()
                                                  : f.Fee.Format(2, ".", "") + " " + variant::ToString(*currency);
        std::string tax = "-";
        if (f.Tax.Raw() != 0) {
            const bool positive = f.Tax.Raw() > 0;
            const Decimal pct = (positive ? f.Tax : -f.Tax).MultInt(100);
            tax = tr(lang, positive ? "MAIN_7_TAX2b" : "MAIN_7_TAX1b");
            const std::string x = withDigitSep(pct.ToString(), lang) + "%";
            if (const auto at = tax.find("[x]"); at != std::string::npos) tax.replace(at, 3, x);
        }
        const std::string condition = f.Field.empty() ? std::string()
                                                      : tr(lang, "MAIN_7_LABEL9") + " " + display(f.Field) +
                                                            display(f.Operator) + display(f.Value);
        p.rows.push_back(
            {variant::RString(group), variant::RString(f.Name), variant::RString(withDigitSep(fee, lang)),
             variant::RString(tax), variant::RString(dateWindowText(f.DateStart, f.DateEnd, *layout, lang)),
             variant::RString(dateWindowText(f.RegStart, f.RegEnd, *layout, lang)), variant::RString(condition),
             variant::RString(display(f.Multiplication)), variant::RString(f.Category)});
    };
    for (const auto& c : **contests) {
        for (const auto& f : **fees) {
            if (f.Contest == c.ID) row(f, std::to_string(c.ID) + "///" + c.Name);
        }
    }
    for (const auto& f : **fees) {
        if (f.Contest == 0) row(f, "///" + tr(lang, "MAIN_GEN_ALLCONTESTS"));
    }
    return create(p, lang);
}

}  // namespace tavro::event::settingspdf
