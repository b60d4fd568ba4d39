// data: the Data and History sub-APIs of the typed client. Data asks for participant lists in any list
// format, counts, cross tables and evaluated expressions ("data/…"); History reads the change history
// of one participant ("history/get" in its array form). Nothing is cached; errors of the connection
// and of decoding come back unchanged.
//
//   auto rows = client->Data().Get({"Bib", "Lastname"}, "[Age]>30", {1, 2}, {"Bib"}, 0, 0, "", {});
//   auto n = client->Data().Counter("", RInt(2));           // "data/count?filterContest=2"
//   auto entries = client->History().GetEntries("pid", 17);  // "history/get?format=array&pid=17"
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/history.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

class Data final : public SubAPI {
public:
    using SubAPI::SubAPI;
    using Row = std::vector<eventmodel::variant::Variant>;

    // The further choices of a list.
    struct ListOptions {
        std::vector<std::string> groups{};
        std::string multiplierField{};
        std::string selectorResult{};
        std::string dateFormat{};
    };

    // Returns the number of participants the filter and contest pass ("data/count"); 0 for an answer
    // that is no integer.
    lib::log::errors::Result<std::int64_t> Counter(std::string_view filter,
                                                   const eventmodel::variant::Variant& contest);
    // Returns the unread body of the list in the format ("data/list"); limits of 0 are not sent.
    lib::log::errors::Result<std::shared_ptr<lib::qelbase::job::ByteSource>> GetRaw(
        std::string_view listFormat, const std::vector<std::string>& fields, std::string_view filter,
        const std::vector<std::int64_t>& contests, const std::vector<std::string>& sort, std::int64_t limitFrom,
        std::int64_t limitTo, const ListOptions& options);
    // Returns the rows of the list, dates and date-times read from their number-sign forms.
    lib::log::errors::Result<std::vector<Row>> Get(const std::vector<std::string>& fields, std::string_view filter,
                                                   const std::vector<std::int64_t>& contests,
                                                   const std::vector<std::string>& sort, std::int64_t limitFrom,
                                                   std::int64_t limitTo, std::string_view multiplierField,
                                                   const ListOptions& options);
    // Returns Get as one map per row, field name as given to value; "qel response invalid" for a row
    // shorter than the fields.
    lib::log::errors::Result<std::vector<std::map<std::string, eventmodel::variant::Variant>>> GetMaps(
        const std::vector<std::string>& fields, std::string_view filter, const std::vector<std::int64_t>& contests,
        const std::vector<std::string>& sort, std::int64_t limitFrom, std::int64_t limitTo,
        std::string_view multiplierField, const ListOptions& options);
    // Returns the cross table's rows ("data/transformation").
    lib::log::errors::Result<std::vector<Row>> Transformation(std::string_view colField,
                                                              const std::vector<std::string>& rowFields,
                                                              std::string_view filter, std::string_view field,
                                                              std::int64_t mode, bool sortByValue,
                                                              std::string_view selector);
    // Returns one value per expression, evaluated without a participant ("data/eval").
    lib::log::errors::Result<Row> Eval(const std::vector<std::string>& expressions);
};

class History final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Returns the history of the participant with that stored ID; name must be "pid" (else -400,
    // nothing sent): the server filters by no other key and would answer every participant's history.
    lib::log::errors::Result<std::vector<eventmodel::HistoryEntry>> GetEntries(std::string_view name,
                                                                               std::int64_t value);
};

}  // namespace lib::qelbase::qelclient
