// The readers of the ";"-separated reference-data files: countries, states, cities, first names and
// banks from a private temporary folder, and the age-grading tables. The first input byte picks the
// file, the rest is its content. Every content loads or fails with an error, and the look-ups answer.
#include <fstream>
#include <string>

#include "fuzz/fuzz.h"
#include "lib/information/information.h"
#include "qelserver/pkg/events/engine/fields/functions/agegraded/agegraded.h"

namespace {

namespace info = lib::information;
namespace agegraded = qelserver::events::engine::fields::functions::agegraded;

struct Folder {
    fuzz::TempDir dir{"zv-fuzz-refdata"};
    const std::string& path = dir.path();
    void write(const std::string& name, std::string_view content) const {
        std::ofstream out(path + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
    }
};

const Folder& folder() {
    static const Folder f;
    return f;
}

// The first field of the first line: a key the look-ups try.
std::string firstKey(std::string_view text) {
    const std::size_t end = text.find_first_of(";\r\n");
    return std::string(text.substr(0, end));
}

void countries(std::string_view text) {
    folder().write("Countries.csv", text);
    if (!info::LoadCountriesFromFile(folder().path)) return;
    for (const auto& c : info::GetCountries()) {
        fuzz::Check(info::GetCountry(c.IsoNo) != nullptr, "country not found by its number");
        (void)c.ToJSON();
        (void)c.GetCountryName("de-AT");
    }
    (void)info::FindCountry(firstKey(text));
    for (const auto& c : info::GetCountriesSorted("en")) (void)c.ToJSON();
}

void states(std::string_view text) {
    folder().write("States.csv", text);
    auto source = info::NewStatesFile(folder().path);
    if (!source->Load()) return;
    (void)source->GetStateNameByID(std::atoll(firstKey(text).c_str()));
}

void cities(std::string_view text) {
    folder().write("Cities276.csv", text);
    auto source = info::NewCitiesFile(folder().path);
    const std::string key = firstKey(text);
    (void)source->GetCities(key, 276);
    (void)source->GetCity(key, 276);
    (void)source->GetZIP(key, 276);
}

void names(std::string_view text) {
    folder().write("Names2.csv", text);
    auto source = info::NewNamesFile(folder().path);
    const std::string key = firstKey(text);
    (void)source->GetName(key);
    (void)source->FrequentNames(key.substr(0, 2), 4);
}

void banks(std::string_view text) {
    folder().write("Banks276.csv", text);
    auto source = info::NewBanksFile(folder().path);
    (void)source->GetBanks(firstKey(text), 276);
}

void ageTable(std::string_view text) {
    std::string problems;
    const agegraded::Table table = agegraded::ParseTable(text, problems);
    for (const auto& column : table) (void)column.Factors[agegraded::kMaxAge];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto text = fuzz::Text(data + 1, size - 1);
    switch (data[0] % 6) {
        case 0:
            countries(text);
            break;
        case 1:
            states(text);
            break;
        case 2:
            cities(text);
            break;
        case 3:
            names(text);
            break;
        case 4:
            banks(text);
            break;
        default:
            ageTable(text);
            break;
    }
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    return {
        std::string("0") +
            "\"isono\";\"isoalpha2\";\"isoalpha3\";\"ioccode\";\"ucicode\";\"name\";\"decisep\";\"areacode\";"
            "\"currency\";\"currencyname\";\"currencyfracname\";\"eu\";\"used\";\"EN\";\"de\"\r\n"
            "\"40\";\"AT\";\"AUT\";\"AUT\";\"AUT\";\"Österreich\";\",\";\"+43\";\"EUR\";\"Euro\";\"Cent\";\"1\";\"1\";"
            "\"Austria\";\"Österreich\"\r\n",
        "1"
        "1;Bayern\n9;Wien\n",
        "2"
        "1;80331;München;5\n0;10115;Berlin;3\n",
        "3"
        "Anna;3;300\nLukas;250;1\n",
        "4"
        "10010010;Testbank Berlin;TESTDEBBXXX\n",
        "5"
        "5000;10000;42195\r\n900;1800;7200\r\n0;0.5;0.6;0.7\r\n30;1;1;1\r\n100;0.3;0.3;0.3\r\n",
    };
}
