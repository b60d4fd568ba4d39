#include "tavro/pkg/event/invoices/invoices.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/timetext.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/event/gen/localfonts/localfonts.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "zvshared/certificates/pdfcreator.h"

namespace tavro::event::invoices {

namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
namespace zc = zvshared::certificates;
using eventmodel::certificate::Element;
using eventmodel::certificate::ElementType;
using eventmodel::certificate::PageFormat;
using eventmodel::certificate::PageSize;
using eventmodel::certificate::Zone;
using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;

namespace {

// The invoice settings in the order they are read; "EventCountry" only gives the issuer's default.
constexpr std::array<const char*, 37> kSettingNames = {"InvoiceNumberScheme",
                                                       "InvoiceLegalNotes",
                                                       "InvoicePerformanceDate",
                                                       "InvoiceEInvoice",
                                                       "InvoiceReceiverFilter",
                                                       "InvoiceReceiverMergeField",
                                                       "InvoiceReceiverFieldCompany",
                                                       "InvoiceReceiverFieldName",
                                                       "InvoiceReceiverFieldAddressLine1",
                                                       "InvoiceReceiverFieldAddressLine2",
                                                       "InvoiceReceiverFieldCity",
                                                       "InvoiceReceiverFieldZIP",
                                                       "InvoiceReceiverFieldState",
                                                       "InvoiceReceiverFieldCountry",
                                                       "InvoiceReceiverFieldReference",
                                                       "InvoiceReceiverFieldTaxID",
                                                       "InvoiceReceiverFieldVATID",
                                                       "InvoiceIssuerCompany",
                                                       "InvoiceIssuerName",
                                                       "InvoiceIssuerAddressLine1",
                                                       "InvoiceIssuerAddressLine2",
                                                       "InvoiceIssuerCity",
                                                       "InvoiceIssuerZIP",
                                                       "InvoiceIssuerState",
                                                       "InvoiceIssuerCountry",
                                                       "InvoiceIssuerTaxID",
                                                       "InvoiceIssuerVATID",
                                                       "InvoicePaymentTermsAccountOwner",
                                                       "InvoicePaymentTermsIBAN",
                                                       "InvoicePaymentTermsBIC",
                                                       "InvoicePaymentTermsAccountNo",
                                                       "InvoicePaymentTermsBranchNo",
                                                       "InvoicePaymentTermsBankName",
                                                       "InvoicePaymentTermsDueDays",
                                                       "InvoicePaymentTerms",
                                                       "InvoiceExcludedEntryFees",
                                                       "EventCountry"};

// A decimal integer with an optional sign and nothing else; any other text gives 0.
std::int64_t intOrZero(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
    return negative ? -v : v;
}

std::string tr(const TranslationPtr& lang, std::string_view key) { return lang ? lang->GetItem(key) : std::string(); }

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

struct Row {
    ElementType type;
    std::string data;
    std::int64_t size;
    bool bold = false, underlined = false;
    std::int64_t align = 0;
    std::int64_t left, top, width, height;
};

Element element(const Row& r) {
    return Element{.Type = r.type,
                   .Data = r.data,
                   .Left = FromInt(r.left),
                   .Top = FromInt(r.top),
                   .Width = FromInt(r.width),
                   .Height = FromInt(r.height),
                   .FontName = "Arial",
                   .FontSize = r.size,
                   .FontBold = r.bold,
                   .FontUnderlined = r.underlined,
                   .Alignment = r.align,
                   .Page = 1};
}

bool isPageBand(std::string_view type) { return type == "PageHeader" || type == "PageFooter"; }

}  // namespace

errors::Result<Certificate> adaptCertificate(const Certificate& layout, std::int64_t items) {
    if (!layout.Zones || layout.Zones->empty()) return layout;
    const std::vector<Zone>& zones = *layout.Zones;
    const std::vector<Element> none;
    const std::vector<Element>& elements = layout.Elements ? *layout.Elements : none;
    Certificate out = layout;
    out.Elements.emplace();
    std::vector<Element>& placed = *out.Elements;
    const Decimal pageHeight = layout.GetHeight();
    const std::int64_t templatePages = layout.PageCount();
    constexpr std::int64_t kPageLimit = 1000;

    std::int64_t i = 0;
    std::string number;
    const auto place = [&](const std::vector<const Element*>& band, Decimal shift, std::int64_t n) {
        number = std::to_string(n);
        for (const Element* e : band) {
            Element& c = placed.emplace_back(*e);
            c.Top = c.Top + shift;
            c.Page = i;
            replaceAll(c.Data, "{n}", number);
            replaceAll(c.DynamicFormat, "{n}", number);
        }
    };

    for (std::int64_t j = 1; j <= templatePages && i < kPageLimit; ++j) {
        ++i;
        // The page's zones in layout order, each with its band height and elements.
        struct Band {
            const Zone* zone;
            Decimal height;
            std::vector<const Element*> elements;
        };
        std::vector<Band> bands;
        for (const Zone& z : zones) {
            if (z.Page == j) bands.push_back({&z, {}, {}});
        }
        for (std::size_t b = 0; b < bands.size(); ++b) {
            const Decimal end = b + 1 < bands.size() ? bands[b + 1].zone->Top : pageHeight;
            bands[b].height = end - bands[b].zone->Top;
        }
        for (const Element& e : elements) {
            if (e.Page != j) continue;
            Band* owner = nullptr;
            for (Band& b : bands) {
                if (b.zone->Top <= e.Top) owner = &b;
            }
            if (owner != nullptr) {
                owner->elements.push_back(&e);
            } else {
                Element& c = placed.emplace_back(e);
                c.Page = i;
            }
        }

        std::int64_t k = 1;
        std::size_t footFrom = 0;
        for (bool firstPage = true; i < kPageLimit; firstPage = false, ++i) {
            bool progress = false;
            Decimal room = pageHeight;
            for (const Band& b : bands) {
                if (!isPageBand(b.zone->Type)) continue;
                place(b.elements, {}, i);
                room -= b.height;
            }
            Decimal shift;
            for (const Band& b : bands) {
                const std::string& type = b.zone->Type;
                if (type != "Head" && type != "ItemHead") continue;
                if (i == j || (type == "ItemHead" && k <= items)) {
                    place(b.elements, shift, i);
                    room -= b.height;
                } else {
                    shift -= b.height;
                }
            }
            for (const Band& b : bands) {
                if (b.zone->Type != "Items") continue;
                if (k > items) {
                    shift -= b.height;
                    continue;
                }
                while (k <= items && b.height <= room) {
                    place(b.elements, shift, k);
                    room -= b.height;
                    if (k < items) shift += b.height;
                    ++k;
                    progress = true;
                }
            }
            bool done = true;
            if (k <= items) {
                done = false;
            } else {
                for (; footFrom < bands.size(); ++footFrom) {
                    const Band& b = bands[footFrom];
                    if (b.zone->Type != "Foot") continue;
                    if (room < b.height) {
                        done = false;
                        break;
                    }
                    place(b.elements, shift, i);
                    progress = true;
                }
            }
            if (done) break;
            // Later pages of a template page all offer the same room: one that takes nothing never will.
            if (!progress && !firstPage) return std::unexpected(gen::Fail("invoice zone does not fit on a page", 422));
        }
    }
    return out;
}

Command::Command(QELClientPtr qel, std::shared_ptr<pictures::Command> pictures, Options options)
    : qel_(std::move(qel)), pictures_(std::move(pictures)), options_(std::move(options)) {
    if (!options_.fonts) options_.fonts = gen::localfonts::GetFontFile;
}

errors::Result<invoice::Settings> Command::GetSettingsWithDefaults(const TranslationPtr& lang) const {
    const std::vector<std::string> names(kSettingNames.begin(), kSettingNames.end());
    auto values = qel_->Settings().Get(names);
    if (!values) return std::unexpected(values.error());
    const auto get = [&](std::string_view name) -> const variant::Variant* {
        if (auto it = values->find(std::string(name)); it != values->end()) return &it->second;
        for (const auto& [key, v] : *values) {
            if (record::EqualFoldASCII(key, name)) return &v;
        }
        return nullptr;
    };
    const auto text = [&](std::string_view name) {
        const variant::Variant* v = get(name);
        return v ? variant::ToString(*v) : std::string();
    };
    const auto integer = [&](std::string_view name) {
        const variant::Variant* v = get(name);
        return v ? v->toInt() : 0;
    };

    invoice::Settings s;
    s.NumberScheme = text("InvoiceNumberScheme");
    s.LegalNotes = text("InvoiceLegalNotes");
    if (const variant::Variant* v = get("InvoicePerformanceDate")) s.PerformanceDate = v->toDate();
    s.EInvoice = text("InvoiceEInvoice");
    s.ReceiverFilter = text("InvoiceReceiverFilter");
    s.ReceiverMergeField = text("InvoiceReceiverMergeField");
    s.ReceiverFieldCompany = text("InvoiceReceiverFieldCompany");
    s.ReceiverFieldName = text("InvoiceReceiverFieldName");
    s.ReceiverFieldAddressLine1 = text("InvoiceReceiverFieldAddressLine1");
    s.ReceiverFieldAddressLine2 = text("InvoiceReceiverFieldAddressLine2");
    s.ReceiverFieldCity = text("InvoiceReceiverFieldCity");
    s.ReceiverFieldZIP = text("InvoiceReceiverFieldZIP");
    s.ReceiverFieldState = text("InvoiceReceiverFieldState");
    s.ReceiverFieldCountry = text("InvoiceReceiverFieldCountry");
    s.ReceiverFieldReference = text("InvoiceReceiverFieldReference");
    s.ReceiverFieldTaxID = text("InvoiceReceiverFieldTaxID");
    s.ReceiverFieldVATID = text("InvoiceReceiverFieldVATID");
    s.Issuer.Company = text("InvoiceIssuerCompany");
    s.Issuer.Name = text("InvoiceIssuerName");
    s.Issuer.AddressLine1 = text("InvoiceIssuerAddressLine1");
    s.Issuer.AddressLine2 = text("InvoiceIssuerAddressLine2");
    s.Issuer.City = text("InvoiceIssuerCity");
    s.Issuer.ZIP = text("InvoiceIssuerZIP");
    s.Issuer.State = text("InvoiceIssuerState");
    s.Issuer.Country = integer("InvoiceIssuerCountry");
    s.Issuer.TaxID = text("InvoiceIssuerTaxID");
    s.Issuer.VATID = text("InvoiceIssuerVATID");
    s.PaymentTerms.AccountOwner = text("InvoicePaymentTermsAccountOwner");
    s.PaymentTerms.IBAN = text("InvoicePaymentTermsIBAN");
    s.PaymentTerms.BIC = text("InvoicePaymentTermsBIC");
    s.PaymentTerms.AccountNo = text("InvoicePaymentTermsAccountNo");
    s.PaymentTerms.BranchNo = text("InvoicePaymentTermsBranchNo");
    s.PaymentTerms.BankName = text("InvoicePaymentTermsBankName");
    s.PaymentTerms.DueDays = integer("InvoicePaymentTermsDueDays");
    s.PaymentTerms.Terms = text("InvoicePaymentTerms");
    if (const std::string fees = text("InvoiceExcludedEntryFees"); !fees.empty()) {
        auto& list = s.ExcludedEntryFees.emplace();
        for (std::size_t from = 0;;) {
            const std::size_t comma = fees.find(',', from);
            list.push_back(intOrZero(std::string_view(fees).substr(from, comma - from)));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }

    if (s.NumberScheme.empty()) {
        const auto fill = [](std::string& field, std::string value) {
            if (field.empty()) field = std::move(value);
        };
        fill(s.NumberScheme, "[yyyy]0001");
        fill(s.ReceiverFieldCompany, "Club");
        fill(s.ReceiverFieldAddressLine1, "Street");
        fill(s.ReceiverFieldCity, "City");
        fill(s.ReceiverFieldZIP, "ZIP");
        fill(s.ReceiverFieldState, "State2");
        fill(s.ReceiverFieldCountry, "Country");
        fill(s.Issuer.Company, tr(lang, "MAIN_INV_LABEL10"));
        fill(s.Issuer.AddressLine1, tr(lang, "MAIN_INV_LABEL11"));
        fill(s.Issuer.City, tr(lang, "MAIN_INV_LABEL12"));
        fill(s.Issuer.ZIP, "12345");
        if (s.Issuer.Country == 0) s.Issuer.Country = integer("EventCountry");
    }
    return s;
}

errors::Result<Certificate> Command::TemplateGet(const TranslationPtr& lang) const {
    auto v = qel_->Settings().GetValue(kTemplateSetting);
    if (!v) return std::unexpected(v.error());
    const std::string text = variant::ToString(*v);
    if (text.empty()) return DefaultTemplate(lang);
    Certificate layout;
    if (auto r = record::ReadJSON(text, layout); !r) {
        return std::unexpected(errors::WithErrNo(r.error(), 422));
    }
    return layout;
}

errors::Error Command::TemplateSave(const Certificate& layout) const {
    return qel_->Settings().Save({{std::string(kTemplateSetting), variant::RString(record::ToJSON(layout))}});
}

errors::Result<Certificate> Command::DefaultTemplate(const TranslationPtr& lang) const {
    auto fees = qel_->EntryFees().GetAll();
    if (!fees) return std::unexpected(fees.error());
    const bool taxLines = std::ranges::any_of(**fees, [](const auto& f) { return f.Tax > Decimal(); });
    const auto T = [&](std::string_view key) { return tr(lang, key); };
    const auto quoted = [](std::string text) { return "\"" + text + "\""; };

    Certificate l;
    l.PageSize = PageSize::kA4;
    l.PageFormat = PageFormat::kPortrait;
    l.PageWidth = 210;
    l.PageHeight = 297;
    l.Version = 2;
    l.Zones =
        std::vector<Zone>{{FromInt(0), 1, "PageHeader"},  {FromInt(31), 1, "Head"},  {FromInt(122), 1, "ItemHead"},
                          {FromInt(133), 1, "Items"},     {FromInt(143), 1, "Foot"}, {FromInt(190), 1, "Empty"},
                          {FromInt(280), 1, "PageFooter"}};

    constexpr auto F = ElementType::kFieldText;
    constexpr auto X = ElementType::kText;
    constexpr auto L = ElementType::kLine;
    const std::string issuer =
        "#[Invoice.Issuer.Company] | [Invoice.Issuer.AddressLine1] | [Invoice.Issuer.ZIP] [Invoice.Issuer.CITY]";
    const std::string number = quoted(T("MAIN_INV_VIEW_LABEL5") + " ") + " & [INVOICE.Number]";
    const std::string reference = "if([INVOICE.ReceiverReference]<>\"\";" + quoted(T("MAIN_INV_VIEW_LABEL8") + " ") +
                                  " & [INVOICE.ReceiverReference])";
    const std::string terms =
        quoted(T("MAIN_INV_PAYMENTTERMS") + " ") + " & [INVOICE.Payment.Terms] & if([Invoice.Payment.Method]=0;" +
        quoted(" (" + T("GEN_LABELS_IBAN") + " ") + " & [Invoice.Payment.IBAN] & " +
        quoted(", " + T("GEN_LABELS_BIC") + " ") + " & [Invoice.Payment.BIC] & " + quoted(")") + ")";

    std::vector<Row> rows = {
        {F, issuer, 8, false, true, 0, 20, 49, 106, 5},
        {F, "Invoice.Receiver", 12, false, false, 0, 20, 55, 106, 39},
        {F, number, 14, true, false, 0, 20, 104, 106, 8},
        {F, reference, 10, false, false, 0, 20, 112, 106, 6},
        {L, "", 12, false, false, 0, 19, 121, 178, 0},
        {ElementType::kPictureField, "EVENT.LOGO", 22, true, false, 0, 130, 12, 43, 19},
        {F, "Invoice.Issuer", 12, false, false, 0, 130, 32, 67, 24},
        {X, T("MAIN_INV_VIEW_LABEL6"), 8, true, false, 0, 130, 57, 67, 4},
        {F, "INVOICE.DATE", 10, false, false, 0, 130, 61, 67, 6},
        {X, T("MAIN_INV_VIEW_LABEL7"), 8, true, false, 0, 130, 67, 67, 4},
        {F, "INVOICE.PerformanceDate", 10, false, false, 0, 130, 71, 67, 6},
        {X, T("MAIN_INV_VIEW_LABEL10"), 8, true, false, 0, 130, 77, 67, 4},
        {F, "INVOICE.Issuer.TaxID", 10, false, false, 0, 130, 81, 67, 6},
        {X, T("MAIN_INV_VIEW_LABEL9"), 8, true, false, 0, 130, 87, 67, 4},
        {F, "INVOICE.Issuer.VATID", 10, false, false, 0, 130, 91, 67, 6},
        {F, "INVOICE.LegalNotes", 10, false, false, 0, 130, 100, 67, 18},
        {X, T("MAIN_INV_VIEW_HEAD2"), 10, false, false, 0, 38, 124, 71, 5},
        {X, T("MAIN_INV_VIEW_HEAD3"), 10, false, false, 2, 124, 124, 22, 5},
        {X, T("MAIN_INV_VIEW_HEAD4"), 10, false, false, 2, 168, 124, 28, 5},
        {X, T("MAIN_INV_VIEW_HEAD1"), 10, false, false, 2, 148, 124, 18, 5},
        {X, T("MAIN_INV_VIEW_HEAD8"), 10, false, false, 0, 20, 124, 15, 5},
        {L, "", 12, false, false, 0, 19, 131, 178, 0},
        {L, "", 12, false, false, 0, 19, 143, 178, 0},
        {F, "INVOICE.ITEM{n}.UNITPRICE", 10, false, false, 2, 124, 134, 22, 7},
        {F, "INVOICE.ITEM{n}.PRICE", 10, false, false, 2, 168, 134, 28, 7},
        {F, "INVOICE.ITEM{n}.QTY", 10, false, false, 2, 148, 134, 18, 7},
        {F, "INVOICE.ITEM{n}.DESCRIPTION", 10, false, false, 0, 38, 134, 71, 7},
        {F, "INVOICE.ITEM{n}.POSITION", 10, false, false, 0, 20, 134, 15, 7},
        {F, "INVOICE.ITEM{n}.TaxRate", 10, false, false, 2, 111, 134, 11, 7},
        {L, "", 12, false, false, 0, 19, 280, 178, 0},
        {X, T("MAIN_INV_VIEW_HEAD5"), 10, false, false, 2, 111, 124, 11, 5},
        {X, T("OUT_FIELD_PAGE") + " {n}", 10, false, false, 2, 147, 283, 50, 8},
    };
    if (taxLines) {
        rows.insert(rows.end(), {
                                    {X, T("MAIN_INV_NETAMOUNT"), 10, true, false, 2, 91, 146, 75, 5},
                                    {F, "INVOICE.Amount", 10, true, false, 2, 168, 146, 28, 5},
                                    {X, T("MAIN_INV_PLUSTAX"), 10, false, false, 2, 91, 154, 75, 5},
                                    {F, "INVOICE.Tax", 10, false, false, 2, 168, 154, 28, 5},
                                    {X, T("MAIN_INV_INVOICESUM"), 10, true, false, 2, 91, 162, 75, 5},
                                    {F, "INVOICE.GrossAmount", 10, true, false, 2, 168, 162, 28, 5},
                                    {F, terms, 10, false, false, 0, 20, 175, 176, 13},
                                });
    } else {
        rows.insert(rows.end(), {
                                    {X, T("MAIN_INV_INVOICESUM"), 10, true, false, 2, 91, 146, 75, 5},
                                    {F, "INVOICE.Amount", 10, true, false, 2, 168, 146, 28, 5},
                                    {X, T("MAIN_INV_INCLTAX"), 10, false, false, 2, 91, 154, 75, 5},
                                    {F, "INVOICE.Tax", 10, false, false, 2, 168, 154, 28, 5},
                                    {F, terms, 10, false, false, 0, 20, 170, 176, 13},
                                });
    }
    auto& elements = l.Elements.emplace();
    elements.reserve(rows.size());
    for (const Row& r : rows) elements.push_back(element(r));
    Element& logo = elements[5];
    logo.VAlignment = 1;
    logo.PictureStretch = eventmodel::certificate::ElementPictureStretchMode::kKeepProportions;
    return l;
}

errors::Result<std::string> Command::getLayoutDateFormat(const TranslationPtr& lang) const {
    auto v = qel_->Settings().GetValue("SpecialDateformat");
    if (!v) return std::unexpected(v.error());
    std::string format = variant::ToString(*v);
    if (format.empty()) format = tr(lang, "GEN_DATEFORMAT");
    return lib::helpers::GetLayoutDateFormat(format);
}

errors::Result<Shown> Command::Show(std::int64_t invoiceID, const TranslationPtr& lang) const {
    auto layout = TemplateGet(lang);
    if (!layout) return std::unexpected(layout.error());
    auto dates = getLayoutDateFormat(lang);
    if (!dates) return std::unexpected(dates.error());
    auto details = qel_->Invoices().Details(invoiceID, std::nullopt);
    if (!details) return std::unexpected(details.error());
    const std::int64_t items = details->Items ? std::int64_t(details->Items->size()) : 0;
    auto adapted = adaptCertificate(*layout, items);
    if (!adapted) return std::unexpected(adapted.error());

    auto loader = [this, invoiceID](const std::vector<std::string>& fields) -> errors::Result<std::vector<zc::Record>> {
        auto answer = qel_->Invoices().Details(invoiceID, fields);
        if (!answer) return std::unexpected(answer.error());
        zc::Record row(fields.size());
        if (answer->Fields) {
            for (std::size_t f = 0; f < fields.size(); ++f) {
                if (auto v = answer->Fields->GetItem(fields[f])) row[f] = std::move(*v);
            }
        }
        return std::vector<zc::Record>{std::move(row)};
    };
    zc::PictureLoader pictures = pictures_ ? pictures_->Loader() : gen::NoPictures();
    auto pdf = zc::NewPDFCreator(std::move(*adapted), loader, std::move(pictures), options_.fonts,
                                 {.ForNewPrint = false,
                                  .Lang = lang ? lang->Name() : std::string(),
                                  .Set = {},
                                  .DateFormat = *dates,
                                  .OrderID = 0,
                                  .CompatibilityMode = false});
    const invoice::Invoice* inv = details->Invoice.get();
    if (inv != nullptr && !inv->EInvoice.empty()) {
        auto xml = eInvoiceXML(*details);
        if (!xml) return std::unexpected(errors::WithMsg(xml.error(), "error creating e-invoice XML"));
        auto file =
            pdf.Creator.Builder.AddAssociatedFile(*xml, "Alternative", "ZUGFeRD " + tr(lang, "MAIN_INV_INVOICE"),
                                                  kEInvoiceFileName, kEInvoiceFileName, "text/xml");
        if (!file) return std::unexpected(file.error());
    }
    auto bytes = pdf.Create();
    if (!bytes) return std::unexpected(bytes.error());
    return Shown{std::move(*bytes), inv != nullptr ? inv->Number : std::string()};
}

errors::Error Command::Create(std::string_view filter, const invoice::Settings& settings) const {
    return qel_->Invoices().Create(filter, settings);
}
errors::Result<std::vector<invoice::WithDetails>> Command::Preview(std::string_view filter,
                                                                   const invoice::Settings& settings) const {
    return qel_->Invoices().Preview(filter, settings);
}
errors::Result<std::vector<invoice::WithSum>> Command::Get(const invoice::Filter* filter) const {
    return qel_->Invoices().Get(filter);
}
errors::Result<invoice::WithDetails> Command::Details(std::int64_t id,
                                                      const std::optional<std::vector<std::string>>& fields) const {
    return qel_->Invoices().Details(id, fields);
}
errors::Error Command::Reverse(const std::vector<std::int64_t>& ids, const invoice::Settings& settings) const {
    return qel_->Invoices().Reverse(ids, settings);
}
errors::Error Command::Delete(const std::vector<std::int64_t>& ids) const { return qel_->Invoices().Delete(ids); }
errors::Error Command::Sent(const std::vector<std::int64_t>& ids) const { return qel_->Invoices().Sent(ids); }

errors::Result<std::string> eInvoiceXML(const invoice::WithDetails& details) {
    const std::string kind = details.Invoice ? details.Invoice->EInvoice : std::string();
    if (record::EqualFoldASCII(kind, "zugferd")) return eInvoiceXML_ZUGFeRD(details);
    return std::unexpected(gen::Fail("Unknown e-invoice type: " + kind, 422));
}

}  // namespace tavro::event::invoices
