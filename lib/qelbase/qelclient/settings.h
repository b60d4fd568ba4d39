// settings: the Settings and GroupTimes sub-APIs of the typed client. Reads go through the client's
// cache under the settings change counter read when the call starts ("SETTING" and the name as
// asked, "SNP" and the prefix, "GROUPTIMES" and the type), so a value is asked for again only once
// the event's configuration changed; writes go straight to the event server and leave the cache.
//
//   auto values = client->Settings().Get({"EventName", "EventDate"});   // name -> Variant
//   auto err = client->Settings().SaveValue("EventName", RString("City Run"));
//   auto starts = client->GroupTimes().Get("starttimes", true);          // GroupTimes record
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/split.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

class Settings final : public CachedSubAPI {
public:
    using CachedSubAPI::CachedSubAPI;
    using Values = std::map<std::string, eventmodel::variant::Variant>;

    // Returns the value of every name: those cached under the current counter from the cache, all
    // others from one "settings/getsettings" request (a setting that does not exist is the empty text).
    lib::log::errors::Result<Values> Get(const std::vector<std::string>& names);
    // Returns Get of the one name; "setting unexpectedly not in map" when the answer lacks it. A value
    // cached under the current counter is served without building a request.
    lib::log::errors::Result<eventmodel::variant::Variant> GetValue(std::string_view name);
    // Saves the event-wide values in one "settings/savesettings" request.
    lib::log::errors::Error Save(const Values& values);
    lib::log::errors::Error SaveValue(const std::string& name, const eventmodel::variant::Variant& value);
    // Deletes the event-wide setting ("settings/deletesetting").
    lib::log::errors::Error Delete(std::string_view name);
    // Returns the names beginning with the prefix, prefix cut off ("settings/SettingNamesByPrefix").
    lib::log::errors::Result<std::vector<std::string>> NamesByPrefix(std::string_view prefix);
};

class GroupTimes final : public CachedSubAPI {
public:
    using CachedSubAPI::CachedSubAPI;

    // Returns the group times of the type ("grouptimes/get", the type sent as it stands); with
    // useCache an answer cached under the current counter is served. Every answer is cached.
    lib::log::errors::Result<eventmodel::GroupTimes> Get(std::string_view type, bool useCache);
};

}  // namespace lib::qelbase::qelclient
