// The sources bound at start-up, read by the package functions.
#pragma once

#include <memory>

#include "lib/information/information.h"

namespace lib::information::internal {

struct Bound {
    std::shared_ptr<StatesSource> states;
    std::shared_ptr<CitiesSource> cities;
    std::shared_ptr<NamesSource> names;
    std::shared_ptr<BanksSource> banks;
    // Set in the file form only: what the saver task writes.
    std::shared_ptr<CitiesFile> citiesFile;
    std::shared_ptr<NamesFile> namesFile;
};

// Returns the sources bound now (never null; empty members before start-up and after Shutdown). A
// binding that is replaced stays alive while a look-up holds it, then goes with its pools.
std::shared_ptr<const Bound> CurrentBound();
// Makes the binding the current one.
void SetBound(std::shared_ptr<const Bound> bound);
// Stops the saver task without saving.
void StopSaverTask();

// The error of a lookup whose source is not bound yet.
Error NotInitialized(std::string_view kind);

// The number of texts in the country find cache.
std::size_t FindCacheSize();

}  // namespace lib::information::internal
