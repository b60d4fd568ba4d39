// simpleapi: the simple-API link table of an event, kept in the event setting "ApiTable": each entry binds
// a long public key to one path of the event's own API (eventmodel::SimpleAPIItem). Reading accepts the
// current form (a JSON array of entries) and two older ones (an object of key to [URL, label, "1" when
// disabled], and an object of key to URL); writing always stores the current form.
//
//   simpleapi::Command links(client);
//   auto item = links.GetOne(key);                                // Result<std::optional<SimpleAPIItem>>
//   if (item && *item && !(*item)->Disabled)
//       path = simpleapi::Command::CreateURL(**item, eventID, request.Query());   // "/_17/api/..."
//   err = links.Save({{.Key = key, .URL = "data/list?...", .Label = "Results"}});
//
// Writes of one Command (one per event connection) run one after the other, each on a fresh read of the
// stored table, so two concurrent saves both end up stored.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/server.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace tavro::event::simpleapi {

namespace errors = lib::log::errors;
using eventmodel::SimpleAPIItem;
using Table = std::vector<SimpleAPIItem>;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;

// The event setting that holds the table.
inline constexpr std::string_view kSetting = "ApiTable";

class Command {
public:
    explicit Command(QELClientPtr qel);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Returns the table (empty for an empty setting); the settings read's error, or the decoding error
    // of a text none of the three forms reads.
    errors::Result<Table> Get();
    // Returns the first entry whose key equals key byte for byte; none when there is no such entry.
    errors::Result<std::optional<SimpleAPIItem>> GetOne(std::string_view key);
    // Removes every entry of the key and stores the table, also when nothing was removed.
    errors::Error Delete(std::string_view key);
    // Drops the stored entries that share a key with one of items, appends items in their order and
    // stores the table: a replaced entry moves to the end.
    errors::Error Save(const Table& items);
    // Stores items as the whole table.
    errors::Error SaveAll(const Table& items);

    // Returns the internal path of the entry: "/_" + eventID + "/api/" + URL, followed by the caller's
    // query parameters whose names the entry's URL does not set (compared decoded, letter case aside),
    // joined with "?" or, when the URL holds a query already, "&". A stored parameter is never replaced.
    static std::string CreateURL(const SimpleAPIItem& item, std::string_view eventID, std::string_view query);

private:
    // The table as the event server holds it now, past the client's settings cache.
    errors::Result<Table> getFresh();
    errors::Error store(const Table& items);

    QELClientPtr qel_;
    std::mutex writeMu_;  // one read-change-write at a time
};

// Returns the table of a stored text in any of the three forms; an empty text gives an empty table.
errors::Result<Table> Decode(std::string_view text);

}  // namespace tavro::event::simpleapi
