// info: the answers of the reference-data service: a bank data check and the validated position of
// a postal address.
//
//   auto check = record::FromJSON<info::BankCheckResult>(body);   // {"Result":false,"Error":"bad IBAN"}
#pragma once

#include <cstdint>
#include <string>

#include "eventmodel/record/record.h"

namespace data::base::info {

struct BankCheckResult {
    bool Result = false;  // the check passed
    std::string Error{};  // why it did not
};
const eventmodel::record::Table& JSONTable(const BankCheckResult*);

struct GeoLocationBounds {
    double Longitude1 = 0;
    double Latitude1 = 0;
    double Longitude2 = 0;
    double Latitude2 = 0;
};
const eventmodel::record::Table& JSONTable(const GeoLocationBounds*);

struct GeoLocation {
    double Latitude = 0;
    double Longitude = 0;
    std::string TimezoneName{};
    std::int64_t TimezoneOffset = 0;  // as the service gives it
    GeoLocationBounds Bounds{};
    eventmodel::record::Timestamp TimeStamp{};  // when the position was determined
    std::string Source{};
};
const eventmodel::record::Table& JSONTable(const GeoLocation*);

}  // namespace data::base::info
