// families: the largest families of the participants statistics, counted straight from the event
// server's answer to the list of last name, city and street sorted by these three (a JSON list of
// rows), without decoding its 100,000s of cells into values first, and while the answer arrives.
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

// The same counted while the body arrives: Feed gets its bytes piece by piece, in order, and reads
// the rows complete so far, keeping only an unfinished row; Finish reads the rest.
//
//   FamilyCounter count(5);
//   while (...) if (auto err = count.Feed(piece)) ...
//   auto top = count.Finish();
class FamilyCounter {
public:
    explicit FamilyCounter(std::size_t n);
    // Reads the rows that the bytes given so far complete; an error (bytes no later piece can mend)
    // is kept for Finish.
    void Feed(std::string_view piece);
    // Returns the n largest families of the whole body, or the error of a body that is no list of rows.
    lib::log::errors::Result<std::vector<Family>> Finish();

private:
    enum class Part { kStart, kRows, kEnd };
    // Reads from in as far as whole parts go; returns the bytes read. last: nothing follows, so an
    // unfinished part is an error.
    lib::log::errors::Result<std::size_t> read(std::string_view in, bool last);
    // Counts a whole row of at least three cells: views of body, or, unless plain, texts of their own.
    void count(const std::string_view (&cell)[3], std::string_view body, bool plain);
    // Keeps the family just ended among the n largest when its count reaches entry_.
    void close();
    // Makes the family's texts copies of their own, before the bytes they view go.
    void own();

    std::size_t n_;
    std::vector<Family> top_;
    Part part_ = Part::kStart;
    bool firstRow_ = true;
    std::string pending_;  // bytes of an unfinished part
    // The family being counted: its texts view the bytes being read, or owned_.
    std::string_view key_[3];
    std::string owned_[3];
    std::int64_t count_ = 0;
    std::int64_t entry_;  // the count that enters top_: 1 until it holds n
    std::string scratch_[3];
    lib::log::errors::Error failed_;  // the first error of a piece, for Finish
};

}  // namespace tavro::event::statistics::internal
