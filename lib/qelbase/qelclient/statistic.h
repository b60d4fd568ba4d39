// statistic: the Statistic sub-API of the typed client: cross tables and the entry-fee statistic as
// tables transposed from the server's column lists, the per-result finisher lines and the contest
// statistics. Each request text is built here with its parameters in a fixed order, every value
// escaped as a query component. Nothing is cached; errors of the connection and of decoding come back
// unchanged.
//
//   auto t = client->Statistic().EntryFeeStatistic("Sex", "", 5);   // {"1","f","m",""}, {"Start",...}
//   auto lines = client->Statistic().TimeStatistics("");             // {"1|1:12;4:3", ""}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

class Statistic final : public SubAPI {
public:
    using SubAPI::SubAPI;
    using Table = std::vector<std::vector<eventmodel::variant::Variant>>;

    // Returns the cross table ("data/transformation") transposed: one row per column of the answer;
    // an empty answer gives an empty table.
    lib::log::errors::Result<Table> LoadStatistics(std::string_view colField, std::string_view rowField,
                                                   std::string_view filter, std::string_view field, std::int64_t mode,
                                                   bool sortByValue, bool sortDesc);
    // Returns the entry-fee statistic transposed: the first row the header cell and the column values,
    // each further row a fee name and its values; none for an empty answer.
    lib::log::errors::Result<std::optional<Table>> EntryFeeStatistic(std::string_view colField, std::string_view filter,
                                                                     std::int64_t mode);
    // Returns the answer's lines split at CR LF (so the last is empty); none for an empty answer.
    lib::log::errors::Result<std::optional<std::vector<std::string>>> TimeStatistics(std::string_view filter);
    // Returns the contest statistics of the contest (0: all) and result (-1: all, 0: finishers).
    lib::log::errors::Result<std::vector<eventmodel::ContestStatistics>> ContestStatistics(std::int64_t contest,
                                                                                           std::int64_t result,
                                                                                           std::string_view filter);
};

}  // namespace lib::qelbase::qelclient
