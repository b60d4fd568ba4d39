// families: the largest families of the participants statistics, counted straight from the event
// server's answer to the list of last name, city and street sorted by these three (a JSON list of
// rows), without decoding its 100,000s of cells into values first.
//
//   auto top = internal::LargestFamilies(R"([["Roth","Bonn","A 1"],["Roth","Bonn","A 1"]])", 5);
//   // one family: Roth, Bonn, A 1, Count 2
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace tavro::event::statistics::internal {

// Participants who share last name, city and street.
struct Family {
    std::string Lastname, City, Street;
    std::int64_t Count = 0;
};

// Returns the n largest families of the sorted rows, largest first, the earlier of equal counts
// first. A row whose three texts equal those of the family made last raises its count (exact
// comparison), any other starts a new family; rows with an empty last name or city, or with fewer
// than three cells, are skipped. Cells read as the list's values would: numbers and typed dates as
// their texts, null empty. A body that is no list of rows is an error.
lib::log::errors::Result<std::vector<Family>> LargestFamilies(std::string_view rows, std::size_t n);

}  // namespace tavro::event::statistics::internal
