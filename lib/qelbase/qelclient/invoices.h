// invoices: the Invoices sub-API of the typed client: invoices read with their sums or details,
// previewed and created from a filter and settings, reversed by credit notes, deleted and marked as
// sent ("invoices/…"). Nothing is cached; errors of the connection and of decoding come back
// unchanged.
//
//   auto all = client->Invoices().Get(nullptr);                  // every invoice with its sum
//   auto err = client->Invoices().Reverse({3, 7, 12}, settings);  // "invoices/reverse?id=3%2C7%2C12"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/invoice/invoice.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

class Invoices final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Returns the invoices the filter passes (all without one) with their sums.
    lib::log::errors::Result<std::vector<eventmodel::invoice::WithSum>> Get(const eventmodel::invoice::Filter* filter);
    // Returns the invoices Create would make for the filter's participants.
    lib::log::errors::Result<std::vector<eventmodel::invoice::WithDetails>> Preview(
        std::string_view filter, const eventmodel::invoice::Settings& settings);
    // Creates the invoices of the filter's participants; returns the server's error.
    lib::log::errors::Error Create(std::string_view filter, const eventmodel::invoice::Settings& settings);
    // Returns the invoice with its lines and the named fields (none: the JSON null body).
    lib::log::errors::Result<eventmodel::invoice::WithDetails> Details(
        std::int64_t id, const std::optional<std::vector<std::string>>& fields);
    // Reverse, delete and mark as sent the invoices; each returns the server's error.
    lib::log::errors::Error Reverse(const std::vector<std::int64_t>& ids,
                                    const eventmodel::invoice::Settings& settings);
    lib::log::errors::Error Delete(const std::vector<std::int64_t>& ids);
    lib::log::errors::Error Sent(const std::vector<std::int64_t>& ids);
};

}  // namespace lib::qelbase::qelclient
