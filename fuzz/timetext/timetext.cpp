// The text and XML readers of Decimal, Date and DateTime: any text is read or refused, and what was read is
// written as text that reads back to the same value. An input holding a line break gives its first line
// as a date layout for the rest.
#include <string>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"
#include "fuzz/fuzz.h"

namespace {

namespace decimal = eventmodel::decimal;
namespace date = eventmodel::date;
namespace datetime = eventmodel::datetime;

void decimalText(std::string_view text) {
    auto d = decimal::FromString(text);
    if (!d) return;
    const std::string shown = d->ToString();
    auto back = decimal::FromString(shown);
    fuzz::Check(back && back->Raw() == d->Raw(), "decimal text reads back changed", shown);
    (void)d->Format(2, ",", ".");
}

void dateText(std::string_view text) {
    for (auto reader : {&date::ParseISO, &date::AutoParse}) {
        auto d = reader(text);
        if (!d) continue;
        const std::string shown = d->String();
        auto back = date::ParseISO(shown);
        fuzz::Check(back && back->Equal(*d), "date text reads back changed", shown);
    }
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return;
    const std::string_view layout = text.substr(0, nl);
    if (auto d = date::Parse(layout, text.substr(nl + 1))) (void)d->Format(layout);
}

void dateTimeText(std::string_view text) {
    auto t = datetime::Parse(text);
    if (!t) return;
    const std::string shown = t->ToString();
    auto back = datetime::Parse(shown);
    fuzz::Check(back && back->ToString() == shown, "date-time text reads back changed", shown);
    (void)t->ToStringWithDateFormat("dd.mm.yyyy");
    (void)t->MarshalText();
}

// The XML readers take an element's character data: what one reads, its writer writes back the same.
void xmlText(std::string_view text) {
    decimal::Decimal d = decimal::FromInt(7);
    if (d.UnmarshalXML(text)) {
        std::string xml;
        d.MarshalXML(xml, "v");
        fuzz::Check(xml == "<v>" + d.ToString() + "</v>", "decimal XML element", xml);
    } else {
        fuzz::Check(d.Raw() == decimal::FromInt(7).Raw(), "a refused XML decimal changed the value", text);
    }
    datetime::DateTime t;
    t.UnmarshalXML(text);
    (void)t.ToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::Text(data, size);
    decimalText(text);
    dateText(text);
    dateTimeText(text);
    xmlText(text);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    std::vector<std::string> seeds = {decimal::FromInt(-12).ToString(),
                                      decimal::FromString("922337203685477.5807").value().ToString(),
                                      decimal::FromString("0.0001").value().ToString(),
                                      date::ParseISO("2024-02-29").value().String(),
                                      "17.05.2024",
                                      "2024/05/17",
                                      "dd.mm.yyyy\n31.12.1999"};
    if (auto t = datetime::Parse("2024-05-17T10:30:00+02:00")) seeds.push_back(t->ToString());
    if (auto t = datetime::Parse("17.05.2024 10:30:00")) seeds.push_back(t->ToString());
    return seeds;
}
