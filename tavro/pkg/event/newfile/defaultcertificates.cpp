#include "tavro/pkg/event/newfile/defaultcertificates.h"

#include <array>
#include <string>

#include "eventmodel/decimal/decimal.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/newfile/defaultsettings.h"

namespace tavro::event::newfile {

namespace certificatedefaults {
namespace {

using eventmodel::certificate::Certificate;
using eventmodel::certificate::Element;
using eventmodel::certificate::ElementType;
using eventmodel::certificate::PageFormat;
using eventmodel::certificate::PageSize;
using eventmodel::certificateset::CertificateSet;
using eventmodel::decimal::FromInt;
using tavro::translator::Translation;

constexpr std::int64_t kUnitedStates = 840;
constexpr std::int64_t kPage = -1;  // as wide as the page
constexpr std::int64_t kLightGrey = 0xDFDFDF;
constexpr ElementType kField = ElementType::kFieldText;
constexpr ElementType kText = ElementType::kText;

// Underscores that the receipt is filled in on by hand: three lines of 79, and one line of 81.
constexpr auto kLines79 = [] {
    std::array<char, 3 * 79 + 2> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = i % 80 == 79 ? '\n' : '_';
    return a;
}();
constexpr auto kLine81 = [] {
    std::array<char, 81> a{};
    a.fill('_');
    return a;
}();
constexpr std::string_view kU79(kLines79.data(), kLines79.size());
constexpr std::string_view kU81(kLine81.data(), kLine81.size());

struct ElementRow {
    ElementType type;
    std::string_view data;
    const char* key;  // when set, Data is the key's text followed by data
    std::int64_t left, top, width, height, fontSize;
    bool bold;
    std::int64_t alignment;
    std::int64_t color;
};

// Stands for the place and date line, which is written in the country's date layout; a comma follows
// the place only when the event has one.
constexpr std::string_view kPlaceAndDate = "[EVENTLOCATION] and [EVENTDATE]";
std::string placeAndDate(std::int64_t country) {
    return R"(if([EVENTLOCATION]<>"";[EVENTLOCATION] & ", ") & date(")" + std::string(DateFormat(country)) +
           R"(";[EVENTDATE]))";
}

constexpr ElementRow kFinisher[] = {
    {kField, "FLNAME", nullptr, 0, 111, kPage, 11, 22, true, 1, 0},
    {kField, "CLUB", nullptr, 0, 125, kPage, 11, 22, false, 1, 0},
    {kField, "TIMETEXT", nullptr, 0, 160, kPage, 11, 22, false, 1, 0},
    // The rank of the second default ranking, which has this name.
    {kField, ".p", "YVK_NEW_MFRANK", 0, 177, kPage, 11, 18, true, 1, 0},
    {kField, "CONTESTNAME", nullptr, 0, 142, kPage, 11, 22, false, 1, 0},
    {kField, kPlaceAndDate, nullptr, 120, 220, 90, 10, 14, false, 0, 0},
    {kField, "EVENTNAME", nullptr, 0, 93, kPage, 14, 28, true, 1, 0},
};

constexpr ElementRow kTeam[] = {
    {kField, R"([CLUB] & " " & [TS1.TEAMNUMBER])", nullptr, 0, 104, kPage, 10, 22, true, 1, 0},
    {kField, "TS1.TIMETEXT1", nullptr, 0, 170, kPage, 10, 18, false, 1, 0},
    {kField, "TS1.P1.LFName", nullptr, 36, 122, 91, 9, 16, false, 1, 0},
    {kField, "TS1.P3.LFName", nullptr, 36, 140, 91, 9, 16, false, 1, 0},
    {kField, "TS1.P2.LFName", nullptr, 36, 131, 91, 9, 16, false, 1, 0},
    {kField, "TS1.RANK.P", nullptr, 0, 186, kPage, 10, 18, true, 1, 0},
    {kField, "TS1.P1.TIMETEXT", nullptr, 127, 122, 46, 9, 16, false, 0, 0},
    {kField, "TS1.P2.TIMETEXT", nullptr, 127, 131, 46, 9, 16, false, 0, 0},
    {kField, "TS1.P3.TIMETEXT", nullptr, 127, 140, 46, 9, 16, false, 0, 0},
    {kField, "CONTESTNAME", nullptr, 0, 154, kPage, 11, 22, false, 1, 0},
    {kField, "EVENTNAME", nullptr, 0, 83, kPage, 13, 28, true, 1, 0},
    {kField, kPlaceAndDate, nullptr, 120, 210, 90, 10, 14, false, 0, 0},
};

constexpr ElementRow kReceipt[] = {
    {kText, kU79, nullptr, 4, 33, 142, 13, 9, true, 0, kLightGrey},
    {kText, "Quittung", nullptr, 3, 6, 59, 19, 32, true, 0, 0},
    {kText, "Gesamtbetrag in Worten", nullptr, 4, 31, 59, 5, 10, true, 0, 0},
    {kText, "von", nullptr, 4, 54, 59, 5, 10, true, 0, 0},
    {kText, "für", nullptr, 4, 62, 59, 5, 10, true, 0, 0},
    {kText, "dankend erhalten", nullptr, 4, 71, 59, 5, 10, true, 0, 0},
    {kText, "Ort", nullptr, 4, 81, 59, 5, 8, true, 0, 0},
    {kText, "Buchungsvermerke", nullptr, 4, 86, 59, 5, 8, true, 0, 0},
    {kText, "Stempel/Unterschrift des Empfängers", nullptr, 82, 86, 59, 5, 8, true, 0, 0},
    {kText, "Datum", nullptr, 82, 81, 59, 5, 8, true, 0, 0},
    {kText, kU81, nullptr, 3, 81, 142, 6, 12, true, 0, 0},
    {kText, "|", nullptr, 77, 85, 5, 7, 12, true, 1, 0},
    {kText, "|", nullptr, 77, 88, 5, 7, 12, true, 1, 0},
    {kText, "|", nullptr, 77, 92, 5, 7, 12, true, 1, 0},
    {kText, kU81, nullptr, 4, 55, 141, 6, 10, true, 0, 0},
    {kText, kU81, nullptr, 4, 63, 141, 6, 10, true, 0, 0},
    {kText, "netto", nullptr, 74, 7, 21, 5, 10, true, 0, 0},
    {kText, "+ 19% MwSt", nullptr, 74, 13, 21, 5, 10, true, 0, 0},
    {kText, "gesamt", nullptr, 74, 22, 21, 5, 10, true, 0, 0},
    {kText, "EUR", nullptr, 101, 7, 12, 5, 10, true, 0, 0},
    {kText, "EUR", nullptr, 101, 13, 12, 5, 10, true, 0, 0},
    {kText, "EUR", nullptr, 101, 22, 12, 5, 10, true, 0, 0},
    {kField, R"(format([ENTRYFEE]-round([ENTRYFEE]*(1-1/1.19);2);"s,kk"))", nullptr, 113, 7, 29, 5, 10, true, 2, 0},
    {kField, R"(format([ENTRYFEE];"s,kk"))", nullptr, 113, 22, 29, 5, 10, true, 2, 0},
    {kField, R"(format(round([ENTRYFEE]*(1-1/1.19);2);"s,kk"))", nullptr, 113, 13, 29, 5, 10, true, 2, 0},
    {kText, kU81, nullptr, 74, 16, 71, 6, 10, true, 0, 0},
    {kField, "LFNAME", nullptr, 19, 54, 126, 5, 10, false, 0, 0},
    {kText, kU79, nullptr, 4, 35, 142, 13, 9, true, 0, kLightGrey},
    {kField, R"(ZahlInWort([ENTRYFEE];"Euro";"Cent"))", nullptr, 4, 36, 137, 11, 10, false, 0, 0},
    {kText, "|", nullptr, 77, 95, 5, 7, 12, true, 1, 0},
    {kField, R"("Startgeld " & [EVENTNAME])", nullptr, 19, 62, 126, 5, 10, false, 0, 0},
};

std::vector<Element> elements(std::span<const ElementRow> rows, std::int64_t pageWidth, std::int64_t country,
                              const Translation& tr) {
    std::vector<Element> out;
    out.reserve(rows.size());
    for (const ElementRow& r : rows) {
        Element e;
        e.Type = r.type;
        e.Data = r.data == kPlaceAndDate ? placeAndDate(country)
                 : r.key                 ? tr.GetItem(r.key) + std::string(r.data)
                                         : std::string(r.data);
        e.Left = FromInt(r.left);
        e.Top = FromInt(r.top);
        e.Width = FromInt(r.width == kPage ? pageWidth : r.width);
        e.Height = FromInt(r.height);
        e.FontName = "Arial";
        e.FontSize = r.fontSize;
        e.FontBold = r.bold;
        e.FontColor = r.color;
        e.Alignment = r.alignment;
        e.Page = 1;
        out.push_back(std::move(e));
    }
    return out;
}

Certificate layout(std::string name, PageSize size) {
    Certificate c;
    c.Name = std::move(name);
    c.PageSize = size;
    certificates::setPageSize(c);
    return c;
}

bool teamTypes(std::int64_t type) { return type == 1 || type == 3 || type == 7; }

// ---- sets ----

struct SetRow {
    const char* nameKey;
    const char* layoutKey;
    bool (*when)(std::int64_t type);
    void (*build)(CertificateSet&);
};

void finishers(CertificateSet& s) {
    s.FilterOnlyFinishers = true;
    s.Sort1 = "CONTEST";
    s.Sort2 = "SEX";
    s.Sort3 = "RANK2";
}
// The first three of a ranking.
void podium(CertificateSet& s, std::int64_t ranking) {
    s.FilterRankID = ranking;
    s.FilterRankOperator = "<=";
    s.FilterRankCompare = 3;
    s.FilterOnlyFinishers = true;
    s.Sort1 = "CONTEST";
    s.Sort2 = "SEX";
}
void podiumBySex(CertificateSet& s) {
    podium(s, 2);
    s.Sort3 = "RANK2";
}
void podiumByAgeGroup(CertificateSet& s) {
    podium(s, 3);
    s.Sort3 = "AGEGROUP.OrderPos";
    s.Sort4 = "RANK3";
}
void internet(CertificateSet& s) {
    s.FilterOnlyFinishers = true;
    s.Sort1 = "BIB";
}
void receipts(CertificateSet& s) {
    s.Sort1 = "LastName";
    s.Sort2 = "FirstName";
}
void teams(CertificateSet& s) {
    s.CertificateSetType = eventmodel::certificateset::Type::kTeam;
    s.TeamScore = 1;
    s.Sort1 = "Contest";
    s.Sort2 = "TS1.RANK";
}

bool always(std::int64_t) { return true; }

constexpr SetRow kSets[] = {
    {"YVK_NEW_CSALL", "YVK_NEW_CERTIFICATE", always, finishers},
    {"YVK_NEW_CS1TO3MF", "YVK_NEW_CERTIFICATE", always, podiumBySex},
    {"YVK_NEW_CS1TO3AG", "YVK_NEW_CERTIFICATE", always, podiumByAgeGroup},
    {"YVK_NEW_CSINTERNET", "YVK_NEW_CERTIFICATEBACKGROUND", always, internet},
    // Stored for every language, even where no receipt layout was made.
    {"YVK_NEW_CERTIFICATETERECEIPT", "YVK_NEW_CERTIFICATETERECEIPT", always, receipts},
    {"YVK_NEW_CSALLTEAMS", "YVK_NEW_CERTIFICATETEAM", teamTypes, teams},
};

constexpr std::string_view kTranslationKeys[] = {
    "YVK_NEW_CERTIFICATE",     "YVK_NEW_CERTIFICATEBACKGROUND",
    "YVK_NEW_CERTIFICATETEAM", "YVK_NEW_CERTIFICATETERECEIPT",
    "YVK_NEW_CS1TO3AG",        "YVK_NEW_CS1TO3MF",
    "YVK_NEW_CSALL",           "YVK_NEW_CSALLTEAMS",
    "YVK_NEW_CSINTERNET",      "YVK_NEW_MFRANK",
};

}  // namespace
}  // namespace certificatedefaults

namespace cd = certificatedefaults;

std::span<const std::string_view> CertificateTranslationKeys() { return cd::kTranslationKeys; }

std::vector<eventmodel::certificate::Certificate> DefaultCertificates(
    std::int64_t eventType, std::int64_t country, const tavro::translator::Translation& translation) {
    using eventmodel::certificate::PageSize;
    std::vector<eventmodel::certificate::Certificate> out;
    auto finisher = cd::layout(translation.GetItem("YVK_NEW_CERTIFICATE"),
                               country == cd::kUnitedStates ? PageSize::kLetter : PageSize::kA4);
    finisher.Elements = cd::elements(cd::kFinisher, finisher.PageWidth, country, translation);
    out.push_back(finisher);
    // The same page, printed on a preprinted background.
    finisher.Name = translation.GetItem("YVK_NEW_CERTIFICATEBACKGROUND");
    out.push_back(finisher);
    if (cd::teamTypes(eventType)) {
        finisher.Name = translation.GetItem("YVK_NEW_CERTIFICATETEAM");
        finisher.Elements = cd::elements(cd::kTeam, finisher.PageWidth, country, translation);
        out.push_back(std::move(finisher));
    }
    if (lib::helpers::ToLower(translation.Name()) == "de") {
        // The size is applied upright; readers turn the page by its format.
        auto receipt = cd::layout(translation.GetItem("YVK_NEW_CERTIFICATETERECEIPT"), PageSize::kA6);
        receipt.PageFormat = eventmodel::certificate::PageFormat::kLandscape;
        receipt.Elements = cd::elements(cd::kReceipt, receipt.PageWidth, country, translation);
        out.push_back(std::move(receipt));
    }
    return out;
}

std::vector<eventmodel::certificateset::CertificateSet> DefaultCertificateSets(
    std::int64_t eventType, const tavro::translator::Translation& translation) {
    std::vector<eventmodel::certificateset::CertificateSet> out;
    for (const cd::SetRow& row : cd::kSets) {
        if (!row.when(eventType)) continue;
        eventmodel::certificateset::CertificateSet s;
        s.Name = translation.GetItem(row.nameKey);
        s.Certificate = translation.GetItem(row.layoutKey);
        row.build(s);
        out.push_back(std::move(s));
    }
    return out;
}

lib::log::errors::Error defaultCertificates(const certificates::Command& certificates, std::int64_t eventType,
                                            std::int64_t country, const tavro::translator::Translation& translation) {
    for (const auto& layout : DefaultCertificates(eventType, country, translation)) {
        if (auto err = certificates.Save(layout)) {
            return lib::log::errors::WithMsg(std::move(err),
                                             "saving default certificate \"" + layout.Name + "\" failed");
        }
    }
    return {};
}

lib::log::errors::Error defaultCertificateSets(const certificatesets::Command& sets, std::int64_t eventType,
                                               const tavro::translator::Translation& translation) {
    for (auto& set : DefaultCertificateSets(eventType, translation)) {
        const std::string name = set.Name;
        if (auto err = sets.Save(std::move(set))) {
            return lib::log::errors::WithMsg(std::move(err), "saving default certificate set \"" + name + "\" failed");
        }
    }
    return {};
}

}  // namespace tavro::event::newfile
