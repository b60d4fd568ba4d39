// fields: the UserDefinedFields and CustomFields sub-APIs of the typed client: the event's user-defined
// fields (name, expression) and its custom field definitions ("userdefinedfields/…", "fields/…"). The
// custom field definitions are read through the client's cache under "CUSTOMFIELDS" while the
// settings change counter stands still; the list is shared, callers only read it.
//
//   auto defs = client->CustomFields().GetAll();
//   auto shirt = client->CustomFields().GetByName("t-shirt");   // a copy, or none
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

class UserDefinedFields final : public SubAPI {
public:
    using SubAPI::SubAPI;
    lib::log::errors::Result<std::vector<eventmodel::UserDefinedField>> Get();
    // Replaces the event's user-defined fields with the list.
    lib::log::errors::Error Set(const std::vector<eventmodel::UserDefinedField>& fields);
};

class CustomFields final : public CachedSubAPI {
public:
    using CachedSubAPI::CachedSubAPI;
    using List = std::vector<eventmodel::CustomField>;

    // Returns every custom field definition ("fields/get"), cached under the settings counter.
    lib::log::errors::Result<std::shared_ptr<const List>> GetAll();
    // Returns a copy of the first definition whose name equals the name in any letter case (Unicode
    // case folding); none when there is none.
    lib::log::errors::Result<std::optional<eventmodel::CustomField>> GetByName(std::string_view name);
    // Saves the definitions ("fields/save"); the IDs of the answer are not read.
    lib::log::errors::Error Save(const List& fields);
    lib::log::errors::Error Delete(std::int64_t id);
};

}  // namespace lib::qelbase::qelclient
