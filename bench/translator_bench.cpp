// The translator's two hot paths. Expressions of a list definition (columns, filter, sort, formats)
// translated for the user and back, beside a hand tokenizer that looks every word up in one map; and the
// language markers of a 500 KB script filled in, beside one find-and-replace pass with the same lookups.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/allocs.h"
#include "tavro/pkg/translator/translator.h"

namespace {

namespace tr = tavro::translator;
namespace fs = std::filesystem;

// Internal name, display name.
const std::vector<std::pair<std::string, std::string>>& names() {
    static const std::vector<std::pair<std::string, std::string>> n = [] {
        std::vector<std::pair<std::string, std::string>> v = {
            {"FIRSTNAME", "Vorname"}, {"LASTNAME", "Nachname"},    {"CONTEST", "Wettbewerb"},
            {"NAME", "Name"},         {"BIB", "Startnummer"},      {"STATUS", "Status"},
            {"CLUB", "Verein"},       {"NATION", "Nation"},        {"RANK", "Platz"},
            {"TIME", "Zeit"},         {"TIMETEXT", "Zeittext"},    {"FINISHED", "Beendet"},
            {"SEX", "Geschlecht"},    {"YEAROFBIRTH", "Jahrgang"}, {"AGEGROUP1", "Altersklasse1"},
            {"CITY", "Ort"},
        };
        // The rest of a real table: fields the expressions below do not use.
        for (int i = 0; i < 400; ++i)
            v.emplace_back("FIELD" + std::to_string(i) + "X", "Feld" + std::to_string(i) + "x");
        return v;
    }();
    return n;
}

// Columns, filters, sorts and formats as a results list holds them.
const std::vector<std::string>& listDefinition() {
    static const std::vector<std::string> e = {
        "[Bib]",
        "[Firstname] & \" \" & [Lastname]",
        "ucase([Lastname]) & \", \" & [Firstname]",
        "Lastname",
        "Firstname DESC",
        "[Club]",
        "[Contest.Name]",
        "Rank1p",
        "[Time3]",
        "TimeText1",
        "[Status]=0 AND [Finished]=1",
        "if([Rank1]<4;\"Top \" & [Rank1];\"\")",
        "DCOUNT(\"[Contest]=\" & [Contest] & \" AND [Finished]=1\")",
        "#Results of [Contest.Name]",
        "[Sex]=\"f\" AND [YearOfBirth]>1980",
        "Nation",
        "[AgeGroup1.Name]",
        "left([City];20)",
    };
    return e;
}

std::vector<std::string> expressions(const std::vector<std::string>& from, std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    while (out.size() < n) out.push_back(from[out.size() % from.size()]);
    return out;
}

// One table, read from a translation file in a folder removed again at once.
struct Table {
    std::shared_ptr<const tr::Translation> t;
    Table() {
        char tmpl[] = "/tmp/zv-translatorbench-XXXXXX";
        const std::string dir = ::mkdtemp(tmpl);
        {
            std::ofstream f(dir + "/de.translation");
            for (const auto& [k, v] : names()) f << "2024-05-01 10:00:00\tu\tGEN_FIELDS_" << k << "\t" << v << "\r\n";
            for (int i = 0; i < 600; ++i) f << "2024-05-01 10:00:00\tu\tKEY" << i << "\tText number " << i << "\r\n";
        }
        tr::Options o;
        o.translationsDir = dir;
        t = tr::Translator(o).GetOrLoadTranslation("de", false);
        fs::remove_all(dir);
    }
};

// The baseline: split at every character that is not a letter, digit or dot; look each word up.
struct BareWords {
    std::unordered_map<std::string, std::string> to, back;
    BareWords() {
        auto up = [](std::string s) {
            for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
            return s;
        };
        for (const auto& [k, v] : names()) {
            to[k] = v;
            back[up(v)] = k;
        }
        for (const char* n : {"1", "3"}) {
            to[std::string("RANK") + n] = std::string("Platz") + n;
            back[std::string("PLATZ") + n] = std::string("RANK") + n;
            to[std::string("TIME") + n] = std::string("Zeit") + n;
            back[std::string("ZEIT") + n] = std::string("TIME") + n;
            to[std::string("TIMETEXT") + n] = std::string("Zeittext") + n;  // TIMETEXT has no back key
        }
        to["RANK1P"] = "Platz1p";
        back["PLATZ1P"] = "RANK1p";
        to["CONTEST.NAME"] = "Wettbewerb.Name";
        back["WETTBEWERB.NAME"] = "CONTEST.NAME";
        to["AGEGROUP1.NAME"] = "Altersklasse1.Name";
        back["ALTERSKLASSE1.NAME"] = "AGEGROUP1.NAME";
    }
    // Words outside quotes are names, and inside quotes those in brackets (a domain function's filter).
    std::string Translate(const std::string& text, const std::unordered_map<std::string, std::string>& map) const {
        std::string out;
        std::string& word = scratch();
        out.reserve(2 * text.size());
        bool quoted = false, bracket = false;
        for (std::size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') {
                if (c == '"') quoted = !quoted;
                if (c == '[') bracket = true;
                if (c == ']') bracket = false;
                out.push_back(c);
                ++i;
                continue;
            }
            std::size_t j = i;
            word.clear();
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '.')) {
                word.push_back(char(std::toupper(static_cast<unsigned char>(text[j]))));
                ++j;
            }
            auto it = quoted && !bracket ? map.end() : map.find(word);
            if (it != map.end()) {
                out += it->second;
            } else {
                out.append(text, i, j - i);
            }
            i = j;
        }
        return out;
    }
    static std::string& scratch() {
        thread_local std::string s;
        return s;
    }
};

struct ExpressionData {
    Table table;
    BareWords bare;
    std::vector<std::string> toUser = expressions(listDefinition(), 100'000);
    std::vector<std::string> back;
    ExpressionData() {
        back.reserve(toUser.size());
        for (const auto& e : toUser) back.push_back(table.t->TranslateField(e));
    }
};

ExpressionData& data() { return bench::support::BuiltOnce<ExpressionData>(); }

// Both sides must give the same texts for the list; checked once before timing.
bool sameResults(benchmark::State& state) {
    auto& d = data();
    for (std::size_t i = 0; i < listDefinition().size(); ++i) {
        const std::string a = d.table.t->TranslateField(d.toUser[i]);
        const std::string b = d.bare.Translate(d.toUser[i], d.bare.to);
        const std::string c = d.table.t->TranslateFieldBack(d.back[i]);
        const std::string e = d.bare.Translate(d.back[i], d.bare.back);
        if (a != b || c != e) {
            state.SkipWithError(
                ("sides differ on " + d.toUser[i] + ": " + a + " / " + b + ", " + c + " / " + e).c_str());
            return false;
        }
    }
    return true;
}

void BM_TranslateExpressions(benchmark::State& state) {
    auto& d = data();
    if (!sameResults(state)) return;
    const std::int64_t allocs = bench::support::Allocations();
    for (auto _ : state) {
        for (const auto& e : d.toUser) benchmark::DoNotOptimize(d.table.t->TranslateField(e));
        for (const auto& e : d.back) benchmark::DoNotOptimize(d.table.t->TranslateFieldBack(e));
    }
    state.counters["allocs/expr"] =
        double(bench::support::Allocations() - allocs) / double(state.iterations()) / 200'000.0;
    state.SetItemsProcessed(state.iterations() * 200'000);
}
BENCHMARK(BM_TranslateExpressions)->Unit(benchmark::kMillisecond);

void BM_BareWordLookup(benchmark::State& state) {
    auto& d = data();
    if (!sameResults(state)) return;
    for (auto _ : state) {
        for (const auto& e : d.toUser) benchmark::DoNotOptimize(d.bare.Translate(e, d.bare.to));
        for (const auto& e : d.back) benchmark::DoNotOptimize(d.bare.Translate(e, d.bare.back));
    }
    state.SetItemsProcessed(state.iterations() * 200'000);
}
BENCHMARK(BM_BareWordLookup)->Unit(benchmark::kMillisecond);

// A 500 KB script with a marker every 200 bytes or so, most of them script strings.
struct ScriptData {
    Table table;
    std::string script;
    std::unordered_map<std::string, std::string> texts;
    ScriptData() {
        for (int i = 0; i < 600; ++i) texts["KEY" + std::to_string(i)] = "Text number " + std::to_string(i);
        const char* forms[] = {"3_", "3_", "3_", "q_", "_"};
        for (int i = 0; script.size() < 500'000; ++i) {
            script += "  el" + std::to_string(i) + ".textContent = cond ? '[lang" + forms[i % 5] + "key" +
                      std::to_string(i % 600) +
                      "]' : other;  // a comment that fills the line with ordinary code text\n";
        }
    }
    // The baseline: find each marker, look its key up, put the text in.
    std::string Bare() const {
        std::string out;
        out.reserve(script.size());
        std::string key;
        std::size_t at = 0;
        for (std::size_t hit; (hit = script.find("[lang", at)) != std::string::npos;) {
            out.append(script, at, hit - at);
            const std::size_t close = script.find(']', hit);
            std::size_t k = hit + 5;
            if (script[k] == '3' || script[k] == 'q') ++k;
            ++k;
            key.clear();
            for (std::size_t i = k; i < close; ++i)
                key.push_back(char(std::toupper(static_cast<unsigned char>(script[i]))));
            if (auto it = texts.find(key); it != texts.end()) out += it->second;
            at = close + 1;
        }
        out.append(script, at);
        return out;
    }
};

ScriptData& script() { return bench::support::BuiltOnce<ScriptData>(); }

bool sameScript(benchmark::State& state) {
    auto& s = script();
    if (s.table.t->ReplaceLangItems(s.script) != s.Bare()) {
        state.SkipWithError("sides differ");
        return false;
    }
    return true;
}

void BM_ReplaceLangItems(benchmark::State& state) {
    auto& s = script();
    if (!sameScript(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(s.table.t->ReplaceLangItems(s.script));
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.script.size()));
}
BENCHMARK(BM_ReplaceLangItems)->Unit(benchmark::kMicrosecond);

void BM_BareFindReplace(benchmark::State& state) {
    auto& s = script();
    if (!sameScript(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(s.Bare());
    state.SetBytesProcessed(state.iterations() * std::int64_t(s.script.size()));
}
BENCHMARK(BM_BareFindReplace)->Unit(benchmark::kMicrosecond);

}  // namespace
