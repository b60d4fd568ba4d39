#include "data/base/info/info.h"

#include "eventmodel/record/fields.h"

namespace data::base::info {

namespace record = eventmodel::record;

const record::Table& JSONTable(const BankCheckResult*) {
    static constexpr record::Field kFields[] = {
        record::F<&BankCheckResult::Result>("Result"),
        record::F<&BankCheckResult::Error>("Error"),
    };
    static constexpr record::Table kTable{"BankCheckResult", kFields};
    return kTable;
}

const record::Table& JSONTable(const GeoLocationBounds*) {
    static constexpr record::Field kFields[] = {
        record::F<&GeoLocationBounds::Longitude1>("Longitude1"),
        record::F<&GeoLocationBounds::Latitude1>("Latitude1"),
        record::F<&GeoLocationBounds::Longitude2>("Longitude2"),
        record::F<&GeoLocationBounds::Latitude2>("Latitude2"),
    };
    static constexpr record::Table kTable{"GeoLocationBounds", kFields};
    return kTable;
}

const record::Table& JSONTable(const GeoLocation*) {
    static constexpr record::Field kFields[] = {
        record::F<&GeoLocation::Latitude>("Latitude"),
        record::F<&GeoLocation::Longitude>("Longitude"),
        record::F<&GeoLocation::TimezoneName>("TimezoneName"),
        record::F<&GeoLocation::TimezoneOffset>("TimezoneOffset"),
        record::F<&GeoLocation::Bounds>("Bounds"),
        record::F<&GeoLocation::TimeStamp>("TimeStamp"),
        record::F<&GeoLocation::Source>("Source"),
    };
    static constexpr record::Table kTable{"GeoLocation", kFields};
    return kTable;
}

}  // namespace data::base::info
