#include <algorithm>
#include <mutex>

#include "lib/helpers/files.h"
#include "lib/information/information.h"
#include "lib/information/internal/bound.h"
#include "lib/information/internal/dbtext.h"
#include "lib/information/internal/text.h"

namespace lib::information {

namespace errors = lib::log::errors;
using namespace internal;

namespace {

constexpr auto kCityCacheIdle = std::chrono::seconds(300);

std::string CitiesFileName(const std::string& dir, std::int64_t country) {
    return JoinPath(dir, "Cities" + std::to_string(country) + ".csv");
}

// Returns the entry of the highest positive frequency whose key equals the wanted one, the first
// among equals; nullptr when none qualifies.
template <class Key>
const CityInfo* MostFrequent(const std::vector<CityInfo>& items, const std::string& wanted, Key key) {
    const CityInfo* best = nullptr;
    for (const auto& c : items)
        if (c.Frequency > 0 && key(c) == wanted && (best == nullptr || c.Frequency > best->Frequency)) best = &c;
    return best;
}

class CitiesFileImpl final : public CitiesFile {
public:
    explicit CitiesFileImpl(std::string dir) : dir_(std::move(dir)) {}

    Result<std::vector<CityInfo>> GetCities(std::string_view zip, std::int64_t country) override {
        std::lock_guard lock(mu_);
        auto cc = Load(country);
        if (!cc) return std::unexpected(cc.error());
        const std::string zipUC = Upper(zip);
        std::vector<CityInfo> out;
        for (const auto& c : (*cc)->items)
            if (c.ZIPUC == zipUC) out.push_back(c);
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.Frequency > b.Frequency; });
        return out;
    }

    Result<std::string> GetCity(std::string_view zip, std::int64_t country) override {
        std::lock_guard lock(mu_);
        auto cc = Load(country);
        if (!cc) return std::unexpected(cc.error());
        const CityInfo* best =
            MostFrequent((*cc)->items, Upper(zip), [](const CityInfo& c) -> const std::string& { return c.ZIPUC; });
        return best ? best->Name : std::string();
    }

    Result<std::string> GetZIP(std::string_view name, std::int64_t country) override {
        std::lock_guard lock(mu_);
        auto cc = Load(country);
        if (!cc) return std::unexpected(cc.error());
        const CityInfo* best =
            MostFrequent((*cc)->items, Upper(name), [](const CityInfo& c) -> const std::string& { return c.NameUC; });
        return best ? best->ZIP : std::string();
    }

    Result<void> SetZipAndCity(std::string_view zip, std::string_view name, std::int64_t country) override {
        // A ";" or line break would break the line apart in the file: such a pair is not learned.
        if (!FitsInField(zip) || !FitsInField(name)) return {};
        std::lock_guard lock(mu_);
        auto cc = Load(country);
        if (!cc) return std::unexpected(cc.error());
        CountryCities& entries = **cc;
        ++entries.changes;
        if (std::find(unsaved_.begin(), unsaved_.end(), country) == unsaved_.end()) unsaved_.push_back(country);
        const std::string zipUC = Upper(zip), nameUC = Upper(name);
        std::int64_t state = 0;
        for (auto& c : entries.items) {
            if (c.ZIPUC != zipUC) continue;
            state = c.StateID;
            if (c.NameUC == nameUC) {
                c.Frequency = std::min<std::int64_t>(c.Frequency + 2, 8);
                return {};
            }
        }
        entries.items.push_back({state, std::string(zip), zipUC, std::string(name), nameUC, state > 0 ? 2 : 1, false});
        return {};
    }

    Result<void> SaveCitiesInFile() override {
        std::lock_guard saving(saveMu_);
        struct Pending {
            std::int64_t country;
            std::uint64_t changes;
            std::string text;
        };
        std::vector<Pending> pending;
        {
            std::lock_guard lock(mu_);
            for (std::int64_t country : unsaved_) {
                auto it = cache_.find(country);
                if (it == cache_.end()) continue;
                Pending p{country, it->second.changes, {}};
                for (const auto& c : it->second.items) {
                    if (!p.text.empty()) p.text += "\r\n";
                    p.text +=
                        std::to_string(c.StateID) + ";" + c.ZIP + ";" + c.Name + ";" + std::to_string(c.Frequency);
                }
                pending.push_back(std::move(p));
            }
        }
        for (const auto& p : pending) {
            if (auto written = lib::helpers::WriteFile(CitiesFileName(dir_, p.country), p.text, 0644); !written)
                return written;
            std::lock_guard lock(mu_);
            auto it = cache_.find(p.country);
            if (it != cache_.end()) it->second.saved = std::max(it->second.saved, p.changes);
            // The country stays listed when it changed again while it was written.
            if (it == cache_.end() || it->second.saved == it->second.changes) std::erase(unsaved_, p.country);
        }
        return {};
    }

    void ClearCityCache(std::chrono::steady_clock::time_point now) override {
        std::lock_guard lock(mu_);
        if (now - lastUse_ <= kCityCacheIdle) return;
        // Countries with learned pairs not yet on disk stay until the saver has written them.
        std::erase_if(cache_, [](const auto& kv) { return kv.second.changes == kv.second.saved; });
    }

private:
    struct CountryCities {
        std::vector<CityInfo> items;
        std::uint64_t changes = 0;  // learned pairs so far
        std::uint64_t saved = 0;    // changes already on disk
    };

    // Returns the cached entries of the country, reading its file on first use (mu_ held).
    Result<CountryCities*> Load(std::int64_t country) {
        lastUse_ = std::chrono::steady_clock::now();
        if (auto it = cache_.find(country); it != cache_.end()) return &it->second;
        auto text = ReadWholeFile(CitiesFileName(dir_, country));
        if (!text) return std::unexpected(errors::Wrap(text.error()));
        CountryCities cc;
        std::string scratch;
        for (auto line : SplitLines(*text, scratch)) {
            const auto f = SplitFields(line);
            if (f.size() != 4) continue;
            cc.items.push_back({ParseInt(f[0]), std::string(f[1]), Upper(f[1]), std::string(f[2]), Upper(f[2]),
                                ParseInt(f[3]), false});
        }
        return &cache_.emplace(country, std::move(cc)).first->second;
    }

    const std::string dir_;
    std::mutex mu_;      // the cache and everything in it
    std::mutex saveMu_;  // one save at a time
    std::map<std::int64_t, CountryCities> cache_;
    std::chrono::steady_clock::time_point lastUse_ = std::chrono::steady_clock::now();
    std::vector<std::int64_t> unsaved_;  // countries in the order they first changed
};

class CitiesDBImpl final : public CitiesSource {
public:
    explicit CitiesDBImpl(DB db) : db_(std::move(db)) {}

    Result<std::vector<CityInfo>> GetCities(std::string_view zip, std::int64_t country) override {
        auto rows = QueryText(db_,
                              "SELECT ZIP, Name, State, Frequency, Imported FROM cities WHERE ZIP=? AND Country=? "
                              "ORDER BY Imported DESC, Frequency DESC",
                              {std::string(zip), country});
        if (!rows) return std::unexpected(rows.error());
        std::vector<CityInfo> out;
        for (const auto& r : rows->rows) {
            CityInfo c;
            c.ZIP = r[0].value_or("");
            c.ZIPUC = Upper(c.ZIP);
            c.Name = r[1].value_or("");
            c.NameUC = Upper(c.Name);
            c.StateID = ParseInt(r[2].value_or(""));
            c.Frequency = ParseInt(r[3].value_or(""));
            c.Imported = ParseInt(r[4].value_or("")) != 0;
            out.push_back(std::move(c));
        }
        return out;
    }

    Result<std::string> GetCity(std::string_view zip, std::int64_t country) override {
        return First("SELECT Name FROM cities WHERE ZIP=? AND Country=? ORDER BY Imported DESC, Frequency DESC LIMIT 1",
                     zip, country);
    }

    Result<std::string> GetZIP(std::string_view name, std::int64_t country) override {
        return First("SELECT ZIP FROM cities WHERE Name=? AND Country=? ORDER BY Frequency DESC LIMIT 1", name,
                     country);
    }

    Result<void> SetZipAndCity(std::string_view zip, std::string_view name, std::int64_t country) override {
        auto changed = db_.Exec("UPDATE cities SET Frequency=Frequency+1 WHERE ZIP=? AND Name=? AND Country=?",
                                {std::string(zip), std::string(name), country});
        if (!changed) return std::unexpected(changed.error());
        if (changed->RowsAffected() > 0) return {};
        auto known = GetCities(zip, country);
        if (!known) return std::unexpected(known.error());
        const std::int64_t state = known->empty() ? 0 : known->front().StateID;
        const std::int64_t frequency = known->empty() ? 1 : 2;
        auto inserted = db_.Exec("INSERT INTO cities (Country, ZIP, Name, State, Frequency) VALUES(?, ?, ?, ?, ?)",
                                 {country, std::string(zip), std::string(name), state, frequency});
        if (!inserted) return std::unexpected(inserted.error());
        return {};
    }

private:
    Result<std::string> First(std::string_view sql, std::string_view key, std::int64_t country) {
        auto rows = QueryText(db_, sql, {std::string(key), country});
        if (!rows) return std::unexpected(rows.error());
        if (rows->rows.empty()) return std::string();
        return rows->rows.front()[0].value_or("");
    }

    DB db_;
};

}  // namespace

std::shared_ptr<CitiesFile> NewCitiesFile(std::string dir) { return std::make_shared<CitiesFileImpl>(std::move(dir)); }
std::shared_ptr<CitiesSource> NewCitiesDB(DB db) { return std::make_shared<CitiesDBImpl>(std::move(db)); }

Result<std::string> GetZIP(std::string_view name, std::int64_t country) {
    if (name.empty()) return std::string();
    auto bound = CurrentBound();
    if (!bound->cities) return std::unexpected(NotInitialized("cities"));
    return bound->cities->GetZIP(name, country);
}

Result<std::string> GetCity(std::string_view zip, std::int64_t country) {
    if (zip.empty()) return std::string();
    auto bound = CurrentBound();
    if (!bound->cities) return std::unexpected(NotInitialized("cities"));
    return bound->cities->GetCity(zip, country);
}

Result<std::vector<std::string>> GetCities(std::string_view zip, std::int64_t country) {
    if (zip.empty()) return std::vector<std::string>{};
    auto bound = CurrentBound();
    if (!bound->cities) return std::unexpected(NotInitialized("cities"));
    auto entries = bound->cities->GetCities(zip, country);
    if (!entries) return std::unexpected(entries.error());
    const bool anyImported =
        std::any_of(entries->begin(), entries->end(), [](const CityInfo& c) { return c.Imported; });
    std::vector<std::string> out;
    for (const auto& c : *entries)
        if (!anyImported || c.Imported) out.push_back(c.Name);
    return out;
}

Result<void> SetZipAndCity(std::string_view zip, std::string_view name, std::int64_t country) {
    if (zip.empty() || name.empty() || country < 1) return {};
    auto bound = CurrentBound();
    if (!bound->cities) return std::unexpected(NotInitialized("cities"));
    return bound->cities->SetZipAndCity(zip, name, country);
}

Result<std::optional<std::string>> GetStateByZIP(std::string_view zip, std::int64_t country) {
    if (zip.empty()) return std::optional<std::string>();
    if (country == 840) zip = zip.substr(0, zip.find('-'));
    auto bound = CurrentBound();
    if (!bound->cities) return std::unexpected(NotInitialized("cities"));
    auto entries = bound->cities->GetCities(zip, country);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& c : *entries)
        if (c.StateID != 0) return GetStateNameByID(c.StateID);
    return std::optional<std::string>();
}

}  // namespace lib::information
