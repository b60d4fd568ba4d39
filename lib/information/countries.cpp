#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "eventmodel/collate/collate.h"
#include "lib/information/information.h"
#include "lib/information/internal/bound.h"
#include "lib/information/internal/dbtext.h"
#include "lib/information/internal/text.h"

namespace lib::information {

namespace errors = lib::log::errors;
using namespace internal;

namespace {

// One loaded country table with the lower-cased keys FindCountry compares.
struct CountryTable {
    struct Keys {
        std::string alpha2, alpha3, name, ioc, uci, number, english;
    };
    std::vector<std::unique_ptr<const Country>> slots;  // index = IsoNo
    std::vector<Keys> keys;                             // beside slots
};

struct SvHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct CountryState {
    std::mutex loadMu;
    // Every table ever loaded stays, so that returned countries live as long as the process.
    std::vector<std::unique_ptr<const CountryTable>> tables;
    std::atomic<const CountryTable*> current{nullptr};
    std::atomic<std::uint64_t> generation{0};  // counts loads; each task's own cache follows it
    std::shared_mutex cacheMu;
    // Text exactly as asked -> the country found (nullptr: none matched).
    std::unordered_map<std::string, const Country*, SvHash, std::equal_to<>> cache;
};

CountryState& Countries() {
    static CountryState* s = new CountryState;  // never destroyed: lookups may run during exit
    return *s;
}

std::string StripQuotes(std::string_view v) {
    if (!v.empty() && v.front() == '"') v.remove_prefix(1);
    if (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
}

// Sets the field that the lower-cased column name selects; other columns become translations under
// translationKey.
void SetCountryField(Country& c, const std::string& lowerName, const std::string& translationKey, std::string value) {
    if (lowerName == "isono")
        c.IsoNo = ParseInt(value);
    else if (lowerName == "isoalpha2")
        c.Alpha2 = std::move(value);
    else if (lowerName == "isoalpha3")
        c.Alpha3 = std::move(value);
    else if (lowerName == "ioccode")
        c.IOCName = std::move(value);
    else if (lowerName == "ucicode")
        c.UCIName = std::move(value);
    else if (lowerName == "name")
        c.Name = std::move(value);
    else if (lowerName == "decisep")
        c.DeciSep = std::move(value);
    else if (lowerName == "areacode")
        c.AreaCode = std::move(value);
    else if (lowerName == "currency")
        c.Currency = std::move(value);
    else if (lowerName == "currencyname")
        c.CurrencyName = std::move(value);
    else if (lowerName == "currencyfracname")
        c.CurrencyFracName = std::move(value);
    else if (lowerName == "eu")
        c.IsEU = value == "1";
    else if (lowerName == "used" || lowerName == "forwardts")
        return;
    else
        c.Translations[translationKey] = std::move(value);
}

// ISO country numbers have three digits; a larger one is a broken line, and placing it would lengthen
// the table by as many empty slots.
constexpr std::int64_t kMaxCountryNumber = 9999;

void Place(CountryTable& t, Country c) {
    if (c.IsoNo < 1 || c.IsoNo > kMaxCountryNumber) return;
    const auto n = std::size_t(c.IsoNo);
    if (t.slots.size() <= n) {
        t.slots.resize(n + 1);
        t.keys.resize(n + 1);
    }
    auto english = c.Translations.find("en");
    t.keys[n] = {Lower(c.Alpha2),
                 Lower(c.Alpha3),
                 Lower(c.Name),
                 Lower(c.IOCName),
                 Lower(c.UCIName),
                 std::to_string(c.IsoNo),
                 english == c.Translations.end() ? std::string() : Lower(english->second)};
    t.slots[n] = std::make_unique<const Country>(std::move(c));
}

// Makes the table the current one and empties the find cache.
void Publish(std::unique_ptr<CountryTable> t) {
    CountryState& s = Countries();
    std::lock_guard load(s.loadMu);
    s.current.store(t.get(), std::memory_order_release);
    s.tables.push_back(std::move(t));
    std::unique_lock lock(s.cacheMu);
    s.cache.clear();
    s.generation.fetch_add(1, std::memory_order_acq_rel);
}

// Each task keeps its own copy of the answers it used, so the common path takes no lock that eight
// evaluation tasks would fight over; it starts over after a load or when it passes the limit.
struct TaskCache {
    std::uint64_t generation = ~std::uint64_t(0);
    std::unordered_map<std::string, const Country*, SvHash, std::equal_to<>> map;
};
thread_local TaskCache taskCache;

void RememberInTask(std::string_view text, const Country* c, std::uint64_t generation) {
    if (taskCache.generation != generation) return;
    if (taskCache.map.size() >= kFindCacheLimit) taskCache.map.clear();
    taskCache.map.emplace(std::string(text), c);
}

const CountryTable* Current() { return Countries().current.load(std::memory_order_acquire); }

}  // namespace

std::string Country::GetCountryName(std::string_view language) const {
    const std::string lang = Lower(language);
    if (auto it = Translations.find(lang); it != Translations.end()) return it->second;
    const auto parts = SplitFields(lang, '-');
    if (parts.size() == 2) {
        if (auto it = Translations.find(std::string(parts[1])); it != Translations.end()) return it->second;
        if (auto it = Translations.find(std::string(parts[0])); it != Translations.end()) return it->second;
    }
    return Name;
}

std::string Country::ToJSON() const {
    nlohmann::ordered_json j;
    j["IsoNo"] = IsoNo;
    j["Alpha2"] = Alpha2;
    j["Alpha3"] = Alpha3;
    j["IOCName"] = IOCName;
    j["UCIName"] = UCIName;
    j["Name"] = Name;
    j["DeciSep"] = DeciSep;
    j["AreaCode"] = AreaCode;
    j["Currency"] = Currency;
    j["CurrencyName"] = CurrencyName;
    j["CurrencyFracName"] = CurrencyFracName;
    j["IsEU"] = IsEU;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CountrySimple::ToJSON() const {
    nlohmann::ordered_json j;
    j["IsoNo"] = IsoNo;
    j["Name"] = Name;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> LoadCountriesFromFile(const std::string& dir) {
    auto table = std::make_unique<CountryTable>();
    auto text = ReadWholeFile(JoinPath(dir, "Countries.csv"));
    if (!text) {
        Publish(std::move(table));
        return std::unexpected(errors::Wrap(text.error()));
    }
    std::string scratch;
    const auto lines = SplitLines(*text, scratch);
    std::vector<std::string> header;
    for (auto h : SplitFields(lines.front())) {
        std::string name = Lower(h);
        header.push_back(name.size() >= 2 ? StripQuotes(name) : name);
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = SplitFields(lines[i]);
        if (fields.size() < header.size()) continue;
        Country c;
        for (std::size_t k = 0; k < header.size(); ++k) {
            if (fields[k].size() < 2) continue;
            SetCountryField(c, header[k], header[k], StripQuotes(fields[k]));
        }
        Place(*table, std::move(c));
    }
    Publish(std::move(table));
    return {};
}

Result<void> LoadCountriesFromDB(const DB& db) {
    auto table = std::make_unique<CountryTable>();
    auto rows = QueryText(db, "SELECT * FROM countries", {});
    if (!rows) {
        Publish(std::move(table));
        return std::unexpected(rows.error());
    }
    std::vector<std::string> lower;
    for (const auto& c : rows->columns) lower.push_back(Lower(c));
    for (auto& row : rows->rows) {
        Country c;
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (!row[k]) {
                // A NULL cannot be read as text: the load ends with the countries placed so far.
                Publish(std::move(table));
                return std::unexpected(errors::Errorf("countries: column %s is NULL", rows->columns[k]));
            }
            SetCountryField(c, lower[k], rows->columns[k], std::move(*row[k]));
        }
        Place(*table, std::move(c));
    }
    Publish(std::move(table));
    return {};
}

const Country* FindCountry(std::string_view text) {
    if (text.empty()) return nullptr;
    CountryState& s = Countries();
    const std::uint64_t generation = s.generation.load(std::memory_order_acquire);
    if (taskCache.generation != generation) {
        taskCache.map.clear();
        taskCache.generation = generation;
    }
    if (auto it = taskCache.map.find(text); it != taskCache.map.end()) return it->second;
    {
        std::shared_lock lock(s.cacheMu);
        if (auto it = s.cache.find(text); it != s.cache.end()) {
            RememberInTask(text, it->second, generation);
            return it->second;
        }
    }
    const Country* found = nullptr;
    if (const CountryTable* t = Current()) {
        const std::string lower = Lower(text);
        for (std::size_t n = 0; n < t->slots.size() && found == nullptr; ++n) {
            if (!t->slots[n]) continue;
            const auto& k = t->keys[n];
            if (lower == k.alpha2 || lower == k.alpha3 || lower == k.name || lower == k.ioc || lower == k.uci ||
                lower == k.number || (!k.english.empty() && lower == k.english))
                found = t->slots[n].get();
        }
    }
    std::unique_lock lock(s.cacheMu);
    // Participant imports send any text: the cache starts over rather than grow without bound.
    if (s.cache.size() >= kFindCacheLimit) s.cache.clear();
    s.cache.emplace(std::string(text), found);
    lock.unlock();
    RememberInTask(text, found, generation);
    return found;
}

const Country* GetCountry(std::int64_t isoNo) {
    const CountryTable* t = Current();
    if (t == nullptr || isoNo < 0 || std::size_t(isoNo) >= t->slots.size()) return nullptr;
    return t->slots[std::size_t(isoNo)].get();
}

std::vector<Country> GetCountries() {
    std::vector<Country> out;
    if (const CountryTable* t = Current())
        for (const auto& c : t->slots)
            if (c) out.push_back(*c);
    return out;
}

std::vector<CountrySimple> GetCountriesSorted(std::string_view language) {
    std::vector<CountrySimple> out;
    if (const CountryTable* t = Current())
        for (const auto& c : t->slots)
            if (c) out.push_back({c->IsoNo, c->GetCountryName(language)});
    auto collator = eventmodel::collate::Collator::ForLanguage("de");
    if (collator)
        std::stable_sort(out.begin(), out.end(),
                         [&](const auto& a, const auto& b) { return collator->Less(a.Name, b.Name); });
    else
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return out;
}

std::size_t internal::FindCacheSize() {
    std::shared_lock lock(Countries().cacheMu);
    return Countries().cache.size();
}

// ---- States ----

namespace {

// The state map that both forms fill.
class StatesMap : public StatesSource {
public:
    std::optional<std::string> GetStateNameByID(std::int64_t id) const override {
        if (auto it = states_.find(id); it != states_.end()) return it->second;
        return std::nullopt;
    }

protected:
    std::map<std::int64_t, std::string> states_;
};

class StatesFileImpl final : public StatesMap {
public:
    explicit StatesFileImpl(std::string dir) : dir_(std::move(dir)) {}
    Result<void> Load() override {
        states_.clear();
        auto text = ReadWholeFile(JoinPath(dir_, "States.csv"));
        if (!text) return {};  // no file: no state names
        std::string scratch;
        for (auto line : SplitLines(*text, scratch)) {
            const auto p = line.find(';');
            if (p == std::string_view::npos) continue;
            states_[ParseInt(line.substr(0, p))] = std::string(line.substr(p + 1));
        }
        return {};
    }

private:
    std::string dir_;
};

class StatesDBImpl final : public StatesMap {
public:
    explicit StatesDBImpl(DB db) : db_(std::move(db)) {}
    Result<void> Load() override {
        states_.clear();
        auto rows = QueryText(db_, "SELECT ID, Name FROM states", {});
        if (!rows) return std::unexpected(rows.error());
        for (const auto& row : rows->rows) {
            if (!row[0] || !row[1]) return std::unexpected(errors::New("states: NULL ID or Name"));
            states_[ParseInt(*row[0])] = *row[1];
        }
        return {};
    }

private:
    DB db_;
};

}  // namespace

std::shared_ptr<StatesSource> NewStatesFile(std::string dir) {
    return std::make_shared<StatesFileImpl>(std::move(dir));
}
std::shared_ptr<StatesSource> NewStatesDB(DB db) { return std::make_shared<StatesDBImpl>(std::move(db)); }

std::optional<std::string> GetStateNameByID(std::int64_t id) {
    auto bound = CurrentBound();
    if (!bound->states) return std::nullopt;
    return bound->states->GetStateNameByID(id);
}

}  // namespace lib::information
