// agegroups: the AgeGroups sub-API of the typed client ("agegroups/…"): every age-group definition,
// saving and deleting them, and assigning participants their age groups again. Nothing is cached;
// the connection's and the decoder's errors come back unchanged.
//
//   auto all = client->AgeGroups().GetAll();                 // every set and contest
//   auto err = client->AgeGroups().Reassign(0, "", 0, 1, false);   // set 1 of everyone
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

class AgeGroups final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Returns every age group of every set and contest.
    lib::log::errors::Result<std::vector<eventmodel::AgeGroup>> GetAll();
    // Saves the groups; returns their IDs in order.
    lib::log::errors::Result<std::vector<std::int64_t>> Save(const std::vector<eventmodel::AgeGroup>& groups);
    // Deletes the group (0s: all groups of the contest and set).
    lib::log::errors::Error Delete(std::int64_t id, std::int64_t contest, std::int64_t set);
    // Assigns the age groups of the set again to the participant named (empty name: everyone of the
    // contest, or all for 0); addOnly keeps groups already set.
    lib::log::errors::Error Reassign(std::int64_t contest, std::string_view name, std::int64_t value, std::int64_t set,
                                     bool addOnly);
};

}  // namespace lib::qelbase::qelclient
