// times: the Times and RawData sub-APIs of the typed client. Each method sends one request of the
// path-addressed API ("times/…", "rawdata/…") through the connection's request builder and decodes
// the answer; errors of the connection come back unchanged. A participant is named by a query key,
// "bib" or "pid", and a value sent under it in decimal (0 names none). The record filter is always
// sent, as the JSON of the RawDataFilter ("{}" for no restriction).
//
//   auto items = client->Times().Add(passings, {"Bib", "Name"}, 0);   // one item per passing
//   auto n = client->RawData().Count("bib", 12, "", {});               //
//   "rawdata/count?bib=12&filter=&rdFilter=%7B%7D"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/timing.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;

class Times final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Files the passings ("times/add"; "returnfields" only when fields are asked for); returns one
    // answer item per passing.
    errors::Result<std::vector<eventmodel::TimesAddResponseItem>> Add(
        const std::vector<eventmodel::PassingToProcess>& passings, const std::vector<std::string>& returnFields,
        std::int64_t contestFilter);
    // Returns the times of the participant name = value in the result ("times/get").
    errors::Result<std::vector<eventmodel::Time>> Get(std::string_view name, std::int64_t value, std::int64_t result);
};

class RawData final : public SubAPI {
public:
    using SubAPI::SubAPI;
    using Filter = eventmodel::RawDataFilter;

    // Mark one record invalid or valid again ("rawdata/setinvalid"), or every record of the
    // participants and records selected ("rawdata/setinvalidbatch").
    errors::Error SetInvalid(std::int64_t id, bool invalid);
    errors::Error SetInvalidBatch(std::string_view filter, bool invalid, const Filter& rdFilter);
    // Delete one record ("rawdata/deleteid"), or the records selected ("rawdata/delete").
    errors::Error DeleteID(std::int64_t id);
    errors::Error Delete(std::string_view name, std::int64_t value, std::string_view filter, const Filter& rdFilter);
    // Returns the records selected with the extra field values, rows from firstRow on, at most maxRows
    // ("rawdata/get").
    errors::Result<std::vector<eventmodel::RawDataWithAdditionalFields>> Get(
        std::string_view name, std::int64_t value, std::string_view filter, const std::vector<std::string>& addFields,
        std::int64_t firstRow, std::int64_t maxRows, std::string_view sortBy, const Filter& rdFilter);
    // Returns one row of the fields' values per record selected ("rawdata/export").
    errors::Result<std::vector<std::vector<eventmodel::variant::Variant>>> Export(
        std::string_view name, std::int64_t value, std::string_view filter, const std::vector<std::string>& fields,
        std::string_view sortBy, const Filter& rdFilter);
    // Returns the number of records selected ("rawdata/count").
    errors::Result<std::int64_t> Count(std::string_view name, std::int64_t value, std::string_view filter,
                                       const Filter& rdFilter);
    // Returns the distinct device values of the raw data ("rawdata/distinctvalues").
    errors::Result<eventmodel::RawDataDistinctValues> DistinctValues();
    // Adds a manual passing for the bib (-1: a manual marker), moved by T0 when addT0 ("rawdata/addmanual").
    errors::Error AddManual(std::string_view timingPoint, std::int64_t bib, const eventmodel::Decimal& time,
                            bool addT0);
    // Copy the raw data of one participant to another ("rawdata/copy": nameFrom "From", nameTo "To"), or
    // exchange those of two ("rawdata/swap": name1 "1", name2 "2").
    errors::Error Copy(std::string_view nameFrom, std::int64_t valueFrom, std::string_view nameTo,
                       std::int64_t valueTo);
    errors::Error Swap(std::string_view name1, std::int64_t value1, std::string_view name2, std::int64_t value2);
};

}  // namespace lib::qelbase::qelclient
