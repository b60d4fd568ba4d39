#include <cstdio>

#include "eventmodel/date/date.h"
#include "lib/helpers/files.h"
#include "lib/helpers/latin9.h"
#include "lib/helpers/text.h"
#include "lib/helpers/timetext.h"
#include "lib/utf8/utf8.h"
#include "lib/zvbase/settings.h"
#include "pdfcraft/parser/parser.h"
#include "pdfcraft/pdffile/file.h"
#include "tavro/pkg/event/statistics/internal/dlvform.h"
#include "tavro/pkg/event/statistics/statistics.h"
#include "tavro/pkg/event/websites/websites.h"

namespace tavro::event::statistics {

namespace variant = eventmodel::variant;
namespace types = pdfcraft::types;

namespace {

// Field objects of the form.
constexpr std::int64_t kForm = 502, kDate = 505, kPlace = 507, kStreet = 519, kMail = 525, kWeb = 527, kName = 576;
constexpr std::int64_t kMen = 542, kMenSum = 547, kWomen = 548, kWomenSum = 553, kTotal = 556;

// Returns the age class of an age at the end of the year: 0 main class (20 to 29), 1 U20/U18 (16 to
// 19), 2 U16/U14 (12 to 15), 3 U12 and younger, 4 seniors (30 and older).
int ageClass(std::int64_t age) {
    if (age >= 30) return 4;
    if (age >= 20) return 0;
    if (age >= 16) return 1;
    if (age >= 12) return 2;
    return 3;
}

// Returns the text as a PDF string: ISO-8859-15 where the set holds every character, else UTF-16BE
// with its byte-order mark, so that no character is lost or shown as another.
std::string pdfText(std::string_view text) {
    if (auto latin9 = lib::helpers::StringToISO885915(text)) return std::move(*latin9);
    std::string out = "\xFE\xFF";
    for (std::size_t i = 0; i < text.size();) {
        const auto r = lib::utf8::Decode(text, i);
        lib::utf8::AppendUTF16BE(out, r.cp);
        i += r.size;
    }
    return out;
}

std::string dayText(const eventmodel::date::Date& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04lld", d.Day(), d.Month(), static_cast<long long>(d.Year()));
    return buf;
}

}  // namespace

errors::Result<std::string> Command::createDLVReport(const std::string& filter, const TranslationPtr& lang) const {
    // The federation's own form where the web server names its file (a PDF whose form dictionary is
    // object 502 and whose text fields keep the form's object numbers), else the stand-in.
    const std::string& path = lib::zvbase::Current().FederationForm;
    errors::Result<std::string> named;
    if (!path.empty()) {
        named = lib::helpers::ReadFile(path);
        if (!named) return std::unexpected(named.error());
    }
    auto parsed = pdfcraft::parser::Parser::New(path.empty() ? internal::DLVForm() : *named);
    if (!parsed) return std::unexpected(parsed.error());
    auto& file = parsed->File();
    // Sets entries of a dictionary object; "object is no dictionary" for any other object.
    const auto update = [&file](std::int64_t number, std::string_view key, types::Object value) -> errors::Error {
        auto o = file.GetObject({number, 0});
        if (!o) return o.error();
        const auto* dict = o->Get<types::Dictionary>();
        if (!dict) return errors::New("object is no dictionary");
        types::Dictionary changed = *dict;
        changed.Set(key, std::move(value));
        return file.ReplaceObject({number, 0}, std::move(changed));
    };
    const auto text = [&](std::int64_t number, std::string_view value) {
        return update(number, "V", types::String(pdfText(value)));
    };
    if (auto err = update(kForm, "NeedAppearances", types::Boolean{true})) return std::unexpected(err);

    auto settings =
        qel_->Settings().Get({"EventName", "EventDate", "EventDate2", "EventLocation", "EventZIP", "EventStreet"});
    if (!settings) return std::unexpected(settings.error());
    const auto setting = [&](const char* name) {
        const auto it = settings->find(name);
        return it == settings->end() ? variant::Variant() : it->second;
    };
    eventmodel::website::Company organizer;
    if (websites_) {
        auto site = websites_->Get("default");
        if (!site) return std::unexpected(site.error());
        organizer = site->Organizer;
    }
    const eventmodel::date::Date first = variant::ToDate(setting("EventDate")),
                                 second = variant::ToDate(setting("EventDate2"));
    std::string date = dayText(first);
    if (second.After(first))
        date = lib::helpers::FormatDateRange(first, second, lib::helpers::GetLayoutDateFormat("dd.mm.yyyy"));
    const std::string langCode = lang ? lang->Name() : std::string();
    for (const auto& [number, value] : std::initializer_list<std::pair<std::int64_t, std::string>>{
             {kName, lib::helpers::Text(variant::ToString(setting("EventName")), langCode)},
             {kDate, date},
             {kPlace, variant::ToString(setting("EventZIP")) + " " + variant::ToString(setting("EventLocation"))},
             {kStreet, variant::ToString(setting("EventStreet"))},
             {kMail, organizer.Mail},
             {kWeb, organizer.Web}}) {
        if (auto err = text(number, value)) return std::unexpected(err);
    }

    // Finishers by sex and age at the end of the year; the answer comes column by column.
    auto columns = qel_->Data().Transformation(
        "Sex", {"AgeOnDec31"}, filter.empty() ? "Finished" : filter + " AND [Finished]", "Bib", 1, false, "");
    if (!columns) return std::unexpected(columns.error());
    std::int64_t men[5] = {}, women[5] = {}, menSum = 0, womenSum = 0;
    if (columns->size() >= 2) {
        const auto& ages = columns->front();
        for (std::size_t k = 1; k + 1 < columns->size(); ++k) {
            const auto& col = (*columns)[k];
            if (col.empty()) continue;
            const bool female = variant::ToString(col.front()) == "f";
            for (std::size_t i = 1; i < col.size() && i < ages.size(); ++i) {
                const std::int64_t count = variant::ToInt(col[i]);
                const auto age = variant::ParseNumber(variant::ToString(ages[i]));
                const int c = ageClass(age ? variant::ToInt(*age) : 0);
                (female ? women : men)[c] += count;
                (female ? womenSum : menSum) += count;
            }
        }
    }
    for (int c = 0; c < 5; ++c) {
        if (auto err = text(kMen + c, std::to_string(men[c]))) return std::unexpected(err);
        if (auto err = text(kWomen + c, std::to_string(women[c]))) return std::unexpected(err);
    }
    for (const auto& [number, count] :
         {std::pair{kMenSum, menSum}, {kWomenSum, womenSum}, {kTotal, menSum + womenSum}}) {
        if (auto err = text(number, std::to_string(count))) return std::unexpected(err);
    }
    std::string out;
    pdfcraft::pdffile::StringWriter w(out);
    if (auto r = file.WriteTo(w); r.err) return std::unexpected(r.err);
    return out;
}

namespace internal {

const std::string& DLVForm() {
    static const std::string bytes = [] {
        pdfcraft::pdffile::File f;
        f.Version = 1.6;
        struct FieldAt {
            std::int64_t number;
            const char* name;
        };
        const FieldAt fields[] = {
            {505, "Datum"},      {507, "PLZ Ort"},   {519, "Strasse"},   {525, "E-Mail"},        {527, "Homepage"},
            {542, "M Haupt"},    {543, "M U20 U18"}, {544, "M U16 U14"}, {545, "M U12"},         {546, "M Senioren"},
            {547, "M Summe"},    {548, "W Haupt"},   {549, "W U20 U18"}, {550, "W U16 U14"},     {551, "W U12"},
            {552, "W Senioren"}, {553, "W Summe"},   {556, "Gesamt"},    {576, "Veranstaltung"},
        };
        types::Array refs;
        for (const auto& fa : fields) refs.push_back(types::Reference{fa.number, 0});
        f.Root = f.AddObject(types::Dictionary{{"Type", types::Name("Catalog")},
                                               {"Pages", types::Reference{2, 0}},
                                               {"AcroForm", types::Reference{kForm, 0}}});
        f.AddIndirectObject(2, 0,
                            types::Dictionary{{"Type", types::Name("Pages")},
                                              {"Kids", types::Array{types::Reference{3, 0}}},
                                              {"Count", types::Int{1}}});
        f.AddIndirectObject(3, 0,
                            types::Dictionary{{"Type", types::Name("Page")},
                                              {"Parent", types::Reference{2, 0}},
                                              {"MediaBox", types::Array{types::Int{0}, types::Int{0}, types::Int{595},
                                                                        types::Int{842}}},
                                              {"Annots", refs}});
        const types::Dictionary helvetica{{"Type", types::Name("Font")},
                                          {"Subtype", types::Name("Type1")},
                                          {"BaseFont", types::Name("Helvetica")},
                                          {"Encoding", types::Name("WinAnsiEncoding")}};
        f.AddIndirectObject(
            kForm, 0,
            types::Dictionary{{"Fields", refs},
                              {"DA", types::String("/Helv 10 Tf 0 g")},
                              {"DR", types::Dictionary{{"Font", types::Dictionary{{"Helv", helvetica}}}}}});
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            const std::int64_t top = 800 - std::int64_t(i) * 38;
            f.AddIndirectObject(fields[i].number, 0,
                                types::Dictionary{{"Type", types::Name("Annot")},
                                                  {"Subtype", types::Name("Widget")},
                                                  {"FT", types::Name("Tx")},
                                                  {"T", types::String(fields[i].name)},
                                                  {"F", types::Int{4}},
                                                  {"P", types::Reference{3, 0}},
                                                  {"DA", types::String("/Helv 10 Tf 0 g")},
                                                  {"Rect", types::Array{types::Int{60}, types::Int{top - 24},
                                                                        types::Int{540}, types::Int{top}}}});
        }
        std::string out;
        pdfcraft::pdffile::StringWriter w(out);
        if (auto r = f.WriteTo(w); r.err) throw std::logic_error("federation form not written: " + r.err.Text());
        return out;
    }();
    return bytes;
}

}  // namespace internal
}  // namespace tavro::event::statistics
