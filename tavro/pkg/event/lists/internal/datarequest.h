// datarequest: the one data request of a list output and the check that its rows can be read by
// position.
//
//   auto rows = internal::requestRows(client, list, fields, groups, condition, contests, selector, preSort);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/list/list.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace tavro::event::lists::internal {

using Rows = std::vector<lib::qelbase::qelclient::Data::Row>;

// Returns 422 "record has fewer values than fields" when a row holds fewer than fields values.
lib::log::errors::Error checkRows(const Rows& rows, std::size_t fields);

// Returns the rows of the list's request: the fields, the list's filters joined with condition, the
// contests, the list's sort with preSort, its MaxRecords and MultiplierField, the groups and the
// selector parameter; the rows are checked by checkRows.
lib::log::errors::Result<Rows> requestRows(lib::qelbase::qelclient::QELClient& qel, const eventmodel::list::List& l,
                                           const std::vector<std::string>& fields,
                                           const std::vector<std::string>& groups, std::string_view condition,
                                           const std::vector<std::int64_t>& contests, std::string_view selector,
                                           std::string_view preSort);

}  // namespace tavro::event::lists::internal
