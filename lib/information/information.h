// information: the reference data both programs consult — countries and states, cities by postcode,
// first names with their sex counters, and banks by branch number.
//
// Each kind has one source interface with two forms: ";"-separated files in the reference-data folder
// ("Countries.csv", "States.csv", "Cities<n>.csv", "Names2.csv", "Banks<n>.csv") or the MariaDB tables
// countries, states, cities, names and banks. Start-up binds every kind once with InitWithDir or
// InitWithDB; the package functions below then use what is bound. In the file form, learned cities
// and names are written back by a saver task every 60 s and once more by Shutdown.
//
//   if (auto ok = information::InitWithDir(resources::DynamicDir()); !ok) log::Err(ok.error(), "...");
//   if (const Country* de = information::FindCountry("DE")) use(de->Currency);
//   information::SetSex("Anna", "f");
//   auto sex = information::GetSex("Anna", true);            // Result<std::string>: "f"
//   ...
//   information::Shutdown();                                  // stops the saver, saves what was learned
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "lib/mariadb/mariadb.h"

namespace lib::information {

using lib::log::errors::Error;
using lib::log::errors::Result;

// The MariaDB connection pool shared by the database forms.
using DB = lib::mariadb::DB;

// ---- Countries and states ----

struct Country {
    std::int64_t IsoNo = 0;
    std::string Alpha2, Alpha3, IOCName, UCIName, Name, DeciSep, AreaCode, Currency, CurrencyName, CurrencyFracName;
    bool IsEU = false;
    std::map<std::string, std::string> Translations;  // language key -> name; never in JSON

    // Returns the name in the language ("de", "de-AT"): the translation under the lower-cased key, else
    // under its region or its language part, else Name.
    std::string GetCountryName(std::string_view language) const;
    // Returns the JSON object with the keys "IsoNo" … "IsEU" in field order.
    std::string ToJSON() const;
};

struct CountrySimple {
    std::int64_t IsoNo = 0;
    std::string Name;
    // Returns {"IsoNo":…,"Name":…}.
    std::string ToJSON() const;
};

// Returns the country whose codes, name, English name or number equal the text (case ignored; the
// lowest number wins), or nullptr. The pointer stays valid for the life of the process.
const Country* FindCountry(std::string_view text);
// Returns the country numbered isoNo, or nullptr.
const Country* GetCountry(std::int64_t isoNo);
// Returns copies of all countries in ascending number order.
std::vector<Country> GetCountries();
// Returns one entry per country with its name in the language, sorted by that name (German order,
// case ignored).
std::vector<CountrySimple> GetCountriesSorted(std::string_view language);
// Returns the state's name, or nullopt when the number has none.
std::optional<std::string> GetStateNameByID(std::int64_t id);

// Replaces the country table with "Countries.csv" of the folder / the table countries. Returns the
// read or query error; the table keeps what was placed before it.
Result<void> LoadCountriesFromFile(const std::string& dir);
Result<void> LoadCountriesFromDB(const DB& db);

// The find cache is cleared when it passes this many texts.
inline constexpr std::size_t kFindCacheLimit = 10000;

class StatesSource {
public:
    virtual ~StatesSource() = default;
    // Returns the error of reading the states (the file form: never; a missing file knows no states).
    virtual Result<void> Load() = 0;
    // Returns the state's name, or nullopt.
    virtual std::optional<std::string> GetStateNameByID(std::int64_t id) const = 0;
};
std::shared_ptr<StatesSource> NewStatesFile(std::string dir);
std::shared_ptr<StatesSource> NewStatesDB(DB db);

// ---- Cities ----

struct CityInfo {
    std::int64_t StateID = 0;
    std::string ZIP, ZIPUC, Name, NameUC;
    std::int64_t Frequency = 0;
    bool Imported = false;
};

class CitiesSource {
public:
    virtual ~CitiesSource() = default;
    // Returns the entries of the postcode, most frequent first (imported first in the database form).
    virtual Result<std::vector<CityInfo>> GetCities(std::string_view zip, std::int64_t country) = 0;
    // Returns the most likely city of the postcode, "" when none.
    virtual Result<std::string> GetCity(std::string_view zip, std::int64_t country) = 0;
    // Returns the most likely postcode of the city, "" when none.
    virtual Result<std::string> GetZIP(std::string_view name, std::int64_t country) = 0;
    // Learns one more sighting of the pair.
    virtual Result<void> SetZipAndCity(std::string_view zip, std::string_view name, std::int64_t country) = 0;
};

// The file form, with what the saver task needs.
class CitiesFile : public CitiesSource {
public:
    // Writes every country learned since its last successful write; returns the first write error (that
    // country and the rest stay unsaved).
    virtual Result<void> SaveCitiesInFile() = 0;
    // Drops the saved countries from the cache when it has been idle for more than 300 s; unsaved ones
    // stay.
    void ClearCityCache() { ClearCityCache(std::chrono::steady_clock::now()); }
    // ClearCityCache as if it were the time `now`.
    virtual void ClearCityCache(std::chrono::steady_clock::time_point now) = 0;
};
std::shared_ptr<CitiesFile> NewCitiesFile(std::string dir);
std::shared_ptr<CitiesSource> NewCitiesDB(DB db);

// Returns the postcode most often seen with the city; "" for an empty name.
Result<std::string> GetZIP(std::string_view name, std::int64_t country);
// Returns the city most often seen with the postcode; "" for an empty postcode.
Result<std::string> GetCity(std::string_view zip, std::int64_t country);
// Returns the city names of the postcode: only the imported ones when there are any.
Result<std::vector<std::string>> GetCities(std::string_view zip, std::int64_t country);
// Learns the pair; does nothing for an empty postcode or name or a country below 1.
Result<void> SetZipAndCity(std::string_view zip, std::string_view name, std::int64_t country);
// Returns the name of the state of the postcode's first entry with a state, or nullopt (country 840
// looks up the part before "-").
Result<std::optional<std::string>> GetStateByZIP(std::string_view zip, std::int64_t country);

// ---- First names ----

struct NameInfo {
    std::string Name;
    std::int64_t CountM = 0;
    std::int64_t CountF = 0;
    // Returns {"Name":…,"CountM":…,"CountF":…}.
    std::string ToJSON() const;
};

class NamesSource {
public:
    virtual ~NamesSource() = default;
    // Returns a copy of the name's record, or nullopt.
    virtual Result<std::optional<NameInfo>> GetName(std::string_view name) = 0;
    // Stores the record (its counters replace the stored ones).
    virtual Result<void> UpdateName(const NameInfo& info) = 0;
    // Returns up to count names that start with the prefix, most frequent first, capitalised.
    virtual Result<std::vector<std::string>> FrequentNames(std::string_view prefix, std::int64_t count) = 0;
};

class NamesFile : public NamesSource {
public:
    // Writes "Names2.csv" when something changed since the last successful write. Refuses (error) when
    // the file exists but could not be read, so its content is never replaced by a partial table.
    virtual Result<void> SaveNamesInFile() = 0;
};
std::shared_ptr<NamesFile> NewNamesFile(std::string dir);
std::shared_ptr<NamesSource> NewNamesDB(DB db);

// Returns the record of the name, else of the first known part of a compound name (Anna-Lena).
Result<std::optional<NameInfo>> GetName(std::string_view name);
// Returns "m", "f", "m/f", "f/m" or "" from the counters; single asks for "m" or "f" only.
Result<std::string> GetSex(std::string_view name, bool single);
// Counts the name once for the sex "m" or "f"; names with digits are ignored.
Result<void> SetSex(std::string_view name, std::string_view sex);
// Returns the most frequent names with the prefix, at most max (4 when max <= 0); none for "".
Result<std::vector<std::string>> FrequentNames(std::string_view prefix, std::int64_t max);
// Returns CountM + CountF of the name, 0 when unknown.
Result<std::int64_t> GetNameFrequency(std::string_view name);

// ---- Banks ----

class BanksSource {
public:
    virtual ~BanksSource() = default;
    // Returns the names of the banks with the branch number in the country.
    virtual Result<std::vector<std::string>> GetBanks(std::string_view branchNo, std::int64_t country) = 0;
    // Returns the BIC of a German IBAN, "" when unknown.
    virtual Result<std::string> BICFromIBAN(std::string_view iban) = 0;
};
std::shared_ptr<BanksSource> NewBanksFile(std::string dir);
std::shared_ptr<BanksSource> NewBanksDB(DB db);

// Returns the bank names of the branch number (file form: sorted, German order).
Result<std::vector<std::string>> GetBanks(std::string_view branchNo, std::int64_t country);
// Returns the BIC of the IBAN (database form only; the file form answers "not supported yet").
Result<std::string> BICFromIBAN(std::string_view iban);

// ---- Start-up ----

struct DBSettings {
    std::string host;   // host name or address, or "host:port"
    unsigned port = 0;  // 0: the port of host, else the client's default (3306)
    std::string user, password, database;
};

// Opens a pool on the server (separate arguments, no connection text; multi-statements off) and pings
// it. Returns the connect error.
Result<DB> OpenDB(const DBSettings& settings);

// Binds every kind to the database and loads countries and states; returns the open/ping error
// (nothing bound then), else "error loading states from db: …" or "error loading countries from db: …".
Result<void> InitWithDB(const DBSettings& settings);
// Binds every kind to the folder ("" = current folder), loads countries and states and starts the
// saver task; returns "error loading countries from file: …" (everything is bound even then).
Result<void> InitWithDir(const std::string& dir);

// One run of the saver task: saves names and cities (errors logged) and drops an idle city cache.
void RunSaver();
// Stops the saver task, saves what was learned once more and lets the sources go (a database form's
// pool closes its connections); returns the first save error. Look-ups afterwards are not initialized.
Result<void> Shutdown();

// Binds the four sources directly, without loading countries or starting the saver (tests, tools).
void Bind(std::shared_ptr<StatesSource> states, std::shared_ptr<CitiesSource> cities,
          std::shared_ptr<NamesSource> names, std::shared_ptr<BanksSource> banks);

}  // namespace lib::information
