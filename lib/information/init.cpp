#include <atomic>
#include <mutex>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/information/information.h"
#include "lib/information/internal/bound.h"
#include "lib/information/internal/dbtext.h"
#include "lib/log/log.h"

namespace lib::information {

namespace errors = lib::log::errors;
using namespace internal;

namespace {

constexpr auto kSaverPause = std::chrono::seconds(60);

// The binding in force. A replaced one lives on while a look-up still holds it and is then released
// with its database pools. A plain lock: libstdc++ 12's atomic shared_ptr is opaque to the thread sanitizer.
struct Binding {
    std::mutex mu;
    std::shared_ptr<const Bound> current = std::make_shared<const Bound>();
};
Binding& CurrentBinding() {
    static auto* binding = new Binding;  // never destroyed: the saver may run during exit
    return *binding;
}

std::mutex saverMu;
std::shared_ptr<lib::helpers::dofrequently::DoFrequently> saver;

void StopSaver() {
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> old;
    {
        std::lock_guard lock(saverMu);
        old = std::exchange(saver, nullptr);
    }
    if (old) old->ShutDown(true);
}

// Saves what the file forms learned; returns the first error after trying both.
Error SaveLearned(const Bound& b, bool logErrors) {
    Error first;
    if (b.namesFile)
        if (auto saved = b.namesFile->SaveNamesInFile(); !saved) {
            if (logErrors) lib::log::Err(saved.error(), "error saving names in file");
            first = saved.error();
        }
    if (b.citiesFile)
        if (auto saved = b.citiesFile->SaveCitiesInFile(); !saved) {
            if (logErrors) lib::log::Err(saved.error(), "error saving cities in file");
            if (!first) first = saved.error();
        }
    return first;
}

}  // namespace

std::shared_ptr<const Bound> internal::CurrentBound() {
    Binding& b = CurrentBinding();
    std::lock_guard lock(b.mu);
    return b.current;
}
void internal::SetBound(std::shared_ptr<const Bound> bound) {
    Binding& b = CurrentBinding();
    std::unique_lock lock(b.mu);
    std::swap(b.current, bound);
    lock.unlock();  // the old binding may be the last owner of a pool: closed outside the lock
}
void internal::StopSaverTask() { StopSaver(); }

Error internal::NotInitialized(std::string_view kind) {
    return errors::New("reference data not initialized: no source for " + std::string(kind));
}

void Bind(std::shared_ptr<StatesSource> states, std::shared_ptr<CitiesSource> cities,
          std::shared_ptr<NamesSource> names, std::shared_ptr<BanksSource> banks) {
    auto b = std::make_shared<Bound>();
    b->citiesFile = std::dynamic_pointer_cast<CitiesFile>(cities);
    b->namesFile = std::dynamic_pointer_cast<NamesFile>(names);
    b->states = std::move(states);
    b->cities = std::move(cities);
    b->names = std::move(names);
    b->banks = std::move(banks);
    SetBound(std::move(b));
}

Result<DB> OpenDB(const DBSettings& settings) {
    // A separate port joins the host as "host:port"; otherwise the host may carry its own.
    std::string host = settings.host;
    if (settings.port != 0) {
        host = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(settings.port);
    }
    return lib::mariadb::New(host, settings.user, settings.password, settings.database, false);
}

Result<void> InitWithDB(const DBSettings& settings) {
    auto db = OpenDB(settings);
    if (!db) return std::unexpected(db.error());
    auto states = NewStatesDB(*db);
    Bind(states, NewCitiesDB(*db), NewNamesDB(*db), NewBanksDB(*db));
    StopSaver();
    Error err;
    if (auto loaded = LoadCountriesFromDB(*db); !loaded)
        err = errors::WithMsg(loaded.error(), "error loading countries from db");
    if (auto loaded = states->Load(); !loaded) err = errors::WithMsg(loaded.error(), "error loading states from db");
    return errors::ToResult(err);
}

Result<void> InitWithDir(const std::string& dir) {
    auto states = NewStatesFile(dir);
    Bind(states, NewCitiesFile(dir), NewNamesFile(dir), NewBanksFile(dir));
    Error err;
    if (auto loaded = LoadCountriesFromFile(dir); !loaded)
        err = errors::WithMsg(loaded.error(), "error loading countries from file");
    (void)states->Load();  // a missing "States.csv" only means no state names
    StopSaver();
    {
        std::lock_guard lock(saverMu);
        saver = lib::helpers::dofrequently::NewDoFrequently(RunSaver, kSaverPause);
    }
    return errors::ToResult(err);
}

void RunSaver() {
    auto b = CurrentBound();
    SaveLearned(*b, true);
    if (b->citiesFile) b->citiesFile->ClearCityCache();
}

Result<void> Shutdown() {
    StopSaver();
    auto err = SaveLearned(*CurrentBound(), false);
    // Nothing is looked up after shutdown; the pools and their idle connections go now.
    SetBound(std::make_shared<const Bound>());
    return errors::ToResult(err);
}

}  // namespace lib::information
