// Invoices: Show of a 20-item invoice with its e-invoice XML (the layout read, the invoice asked for
// twice from a fake event server on 127.0.0.1, the pages placed, the XML attached), beside the same
// adapted layout and record drawn by the certificate PDF creator alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/files.h"
#include "lib/information/information.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/invoices/fixture_test.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "zvshared/certificates/pdfcreator.h"

namespace tavro::event::invoices {
namespace {

namespace variant = eventmodel::variant;
namespace record = eventmodel::record;
namespace zc = zvshared::certificates;
using eventmodel::decimal::Val;

constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

zvshared::genpdf::FontLoader sans() {
    return [](const std::string&) -> errors::Result<zvshared::genpdf::FontFile> {
        static const std::string data = lib::helpers::ReadFile(kSans).value();
        return zvshared::genpdf::FontFile{data, kSans};
    };
}
zc::PictureLoader noPictures() {
    return [](const std::string& name) -> errors::Result<std::string> {
        return std::unexpected(errors::New("picture " + name + " not found"));
    };
}

// The fixture's invoice with 20 lines, and the values of the built-in layout's fields.
invoice::WithDetails twentyItems() {
    {
        lib::testsupport::TempDir dir;
        std::ofstream((dir.Path() / "Countries.csv").string())
            << "\"isono\";\"isoalpha2\";\"isoalpha3\";\"ioccode\";\"ucicode\";\"name\"\n"
               "\"40\";\"AT\";\"AUT\";\"AUT\";\"AUT\";\"Austria\"\n\"276\";\"DE\";\"DEU\";\"GER\";\"GER\";"
               "\"Germany\"\n";
        if (!lib::information::LoadCountriesFromFile(dir.Path().string())) std::abort();
    }
    invoice::WithDetails d = fixture::Transfer();
    auto& items = *d.Items;
    items.clear();
    auto& fields = d.Fields.emplace();
    for (int n = 1; n <= 20; ++n) {
        invoice::Item& it = items.emplace_back();
        it.Count = Val(std::to_string(1 + n % 3));
        it.EntryFeeID = n;
        it.EntryFeeName = "Entry fee " + std::to_string(n);
        it.UnitPrice = Val(std::to_string(5 + n) + ".5");
        it.TaxRate = Val(n % 2 ? "0.19" : "-0.07");
        it.Tax = invoice::Tax(it.Amount(), it.TaxRate);
        const std::string item = "INVOICE.ITEM" + std::to_string(n);
        fields[item + ".POSITION"] = variant::RInt(n);
        fields[item + ".DESCRIPTION"] = variant::RString(it.EntryFeeName);
        fields[item + ".QTY"] = variant::RString(it.Count.ToString());
        fields[item + ".UNITPRICE"] = variant::RString(it.UnitPrice.Format(2, ",", "."));
        fields[item + ".PRICE"] = variant::RString(it.Amount().Format(2, ",", "."));
        fields[item + ".TaxRate"] = variant::RString(n % 2 ? "19 %" : "7 %");
    }
    d.ComputeSums();
    fields["Invoice.Receiver"] = variant::RString("Anna Muster\r\nRingweg 5\r\n1010 Wien");
    fields["Invoice.Issuer"] = variant::RString("Lauftreff Nord e.V.\r\nHafenstraße 3\r\n20457 Hamburg");
    fields["INVOICE.Amount"] = variant::RString(d.GrossSum.Format(2, ",", "."));
    fields["INVOICE.DATE"] = variant::RString("28.03.2024");
    return d;
}

struct Setup {
    eventtest::Event ev;
    invoice::WithDetails details = twentyItems();
    TranslationPtr lang =
        eventtest::NewTranslation("en", {{"OUT_FIELD_PAGE", "Page"}, {"GEN_DATEFORMAT", "dd.mm.yyyy"}});
    Certificate adapted;
    Setup() {
        ev.AnswerData("entryfees/get", "", {.Code = 1, .Body = record::ToJSON(std::vector<eventmodel::EntryFee>{})});
        ev.AnswerData("invoices/details", "", {.Code = 1, .Body = record::ToJSON(details)});
        auto layout = command().DefaultTemplate(lang);
        if (!layout) std::abort();
        auto a = adaptCertificate(*layout, 20);
        if (!a) std::abort();
        adapted = *a;
    }
    Command command() const { return Command(ev.Client(), nullptr, {.fonts = sans()}); }
    // The baseline: the adapted layout and the one record straight into the certificate PDF creator.
    std::string bare() const {
        auto loader = [this](const std::vector<std::string>& names) -> errors::Result<std::vector<zc::Record>> {
            zc::Record row(names.size());
            for (std::size_t f = 0; f < names.size(); ++f) {
                if (auto v = details.Fields->GetItem(names[f])) row[f] = *v;
            }
            return std::vector<zc::Record>{std::move(row)};
        };
        auto pdf = zc::NewPDFCreator(adapted, loader, noPictures(), sans(), {.DateFormat = "02.01.2006"});
        auto bytes = pdf.Create();
        if (!bytes) std::abort();
        return *bytes;
    }
};

Setup& shared() {
    static Setup s;
    return s;
}

// Both sides make two pages; only the invoice carries the XML.
void Check() {
    static const bool checked = [] {
        const auto shown = shared().command().Show(17, shared().lang);
        if (!shown) std::abort();
        const std::string bare = shared().bare();
        const bool twoPages =
            shown->PDF.find("/Count 2") != std::string::npos && bare.find("/Count 2") != std::string::npos;
        const bool attached = shown->PDF.find("zugferd-invoice.xml") != std::string::npos &&
                              bare.find("zugferd-invoice.xml") == std::string::npos;
        return twoPages && attached;
    }();
    if (!checked) std::abort();
}

void BM_InvoiceShow(benchmark::State& state) {
    Check();
    const Command inv = shared().command();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto shown = inv.Show(17, shared().lang);
        if (!shown) std::abort();
        bytes = shown->PDF.size();
        benchmark::DoNotOptimize(shown->PDF.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_InvoiceShow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCertificatePDF(benchmark::State& state) {
    Check();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string pdf = shared().bare();
        bytes = pdf.size();
        benchmark::DoNotOptimize(pdf.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_BareCertificatePDF)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavro::event::invoices
