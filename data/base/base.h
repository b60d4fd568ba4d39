// base: records the data-service clients share: a postal address with its text form, and the error
// report of an event.
//
//   data::base::Address a{.FirstName = "Anna", .LastName = "Example", .Street = "Main St 1", .ZIP = "12345", .City =
//   "Town"}; a.TrimSpace(); std::string label = a.Format();   // "Anna Example\nMain St 1\n12345 Town"
#pragma once

#include <cstdint>
#include <string>

#include "eventmodel/record/record.h"

namespace data::base {

struct Address {
    std::string Company{};
    std::string FirstName{};
    std::string LastName{};
    std::string Street{};
    std::string Street2{};
    std::string ZIP{};
    std::string State{};
    std::string City{};
    std::int64_t Country = 0;  // country number
    std::string VATID{};
    std::string EORI{};

    // The lines company, name (left out when the company already shows it), street (always) and place
    // ("City, State ZIP" or "ZIP City", untrimmed), joined by line feeds.
    std::string Format() const;
    // Trims white space at both ends of every text field.
    void TrimSpace();
};
const eventmodel::record::Table& JSONTable(const Address*);

struct EventErrorReport {
    eventmodel::record::Timestamp Timestamp{};
    std::string Context{};  // what was being done
    std::string Error{};
};
const eventmodel::record::Table& JSONTable(const EventErrorReport*);

}  // namespace data::base
