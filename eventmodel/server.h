// server: small answers about the event server and its users — the version, a running forwarding or live
// backup, the entries of the web server's simple API, and a user's rights on an event.
//
//   auto rights = eventmodel::UserRightsFromJSON(R"({"data":["read"],"*":[]})");
//   rights->Has("data.write");                   // true: "*" grants everything
//   eventmodel::UserRightsToJSON(eventmodel::UserRights::All());   // {"*":["*"]}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"

namespace eventmodel {

// The event server's version ("file/qelversion").
struct Version {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t revision = 0;
    std::string tag{};
    std::string hash{};
};
const record::Table& JSONTable(const Version*);

// State of a running forwarding or live backup; both 0 when nothing runs.
struct ForwardingInfo {
    std::int64_t BytesSent = 0;
    std::int64_t BytesReceived = 0;
};
const record::Table& JSONTable(const ForwardingInfo*);

// One entry of the web server's simple API.
struct SimpleAPIItem {
    bool Disabled = false;
    std::string Key{};
    std::string URL{};  // the event API address whose output the entry returns
    std::string Label{};
};
const record::Table& JSONTable(const SimpleAPIItem*);

// A user's rights on an event: area name to action names; absent: no rights.
struct UserRights {
    std::optional<std::map<std::string, std::vector<std::string>>> areas{};

    // Returns the rights of "file/rights": {"*":["*"]}.
    static UserRights All();
    // Returns whether right ("area" or "area.action", further parts ignored) is granted: always with the
    // area "*"; else the area must be present, and for an action its list must hold "*" or the action
    // (case-sensitive).
    bool Has(std::string_view right) const;
};

// Returns the JSON object of arrays of texts of rights (null when absent).
std::string UserRightsToJSON(const UserRights& rights);
// Returns the rights of a JSON object of arrays of texts (null gives absent rights), or an error.
record::Result<UserRights> UserRightsFromJSON(std::string_view json);

}  // namespace eventmodel
