// participants: the Participants sub-API of the typed client ("part/…"): field values of one
// participant read (also as they would be after unsaved changes) and saved, new participants,
// deletion, expression-based changes of many, imports, entry fees by bib or participant ID, bib
// ranges, forbidden bibs and renumbering. A participant is named by a pair (name, value): "bib" or
// "pid" (the stored participant ID) sent with the value in decimal; an empty name names none and is
// not sent. Nothing is cached; the connection's and the decoder's errors come back unchanged.
//
//   auto v = client->Participants().GetField("bib", 12, "Lastname");      // Result<Variant>
//   auto err = client->Participants().SaveValue("pid", 7, "City", RString("Bern"), false);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/participant.h"
#include "eventmodel/variant/variantmap.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

using eventmodel::variant::Variant;
using eventmodel::variant::VariantMap;

// Itemised entry fees by the bib of each participant.
using EntryFeesByBib = std::map<std::int64_t, std::vector<eventmodel::EntryFeeItem>>;

class Participants final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Return the named fields' values of the participant / as they would be with the changes saved.
    lib::log::errors::Result<VariantMap> GetFields(std::string_view name, std::int64_t value,
                                                   const std::vector<std::string>& fields);
    lib::log::errors::Result<VariantMap> GetFieldsWithChanges(std::string_view name, std::int64_t value,
                                                              const std::vector<std::string>& fields,
                                                              const VariantMap& changes);
    // Returns the one field's value; an empty value when the answer leaves it out.
    lib::log::errors::Result<Variant> GetField(std::string_view name, std::int64_t value, const std::string& field);
    // Adds a participant (bib 0: a free one, the first gap with firstFree); returns its ID and bib.
    lib::log::errors::Result<eventmodel::ParticipantNewResponse> New(std::int64_t bib, std::int64_t contest,
                                                                     bool firstFree);
    // Save one field (its value as text) / several fields / several with the user name for the history.
    lib::log::errors::Error SaveValue(std::string_view name, std::int64_t value, std::string_view field,
                                      const Variant& newValue, bool noHistory);
    lib::log::errors::Error SaveFields(std::string_view name, std::int64_t value, const VariantMap& fields,
                                       bool noHistory);
    lib::log::errors::Error SaveFieldsWithUserName(std::string_view name, std::int64_t value, const VariantMap& fields,
                                                   std::string_view userName);
    // Saves one value per item; an empty list sends nothing.
    lib::log::errors::Error SaveValueArray(const std::vector<eventmodel::SaveValueArrayItem>& items, bool noHistory);
    // Deletes the participant, or those of the contest and filter, or (neither) all, the IDs reset with resetIDs.
    lib::log::errors::Error Delete(std::string_view name, std::int64_t value, std::int64_t contest,
                                   std::string_view filter, bool resetIDs);
    // Sets each field to its expression's value for the participants the filter selects.
    lib::log::errors::Error DataManipulation(const std::map<std::string, std::string>& expressions,
                                             std::string_view filter, bool noHistory);
    // Imports the rows (row 0 the field names); returns what was added and updated.
    lib::log::errors::Result<eventmodel::ImportResult> Import(const std::vector<std::vector<std::string>>& rows,
                                                              bool addParticipants, bool updateParticipants,
                                                              std::int64_t identityCols);
    // Return the itemised entry fees of the bibs / of the participant IDs, keyed by bib as the server answers.
    lib::log::errors::Result<EntryFeesByBib> EntryFeesByBibs(const std::vector<std::int64_t>& bibs);
    lib::log::errors::Result<EntryFeesByBib> EntryFeesByPIDs(const std::vector<std::int64_t>& ids);
    // Returns the forbidden bibs.
    lib::log::errors::Result<std::vector<std::int64_t>> ForbiddenBibs();
    // Returns the bib ranges that apply to the participant (0: a new one) with the changes applied.
    lib::log::errors::Result<std::vector<eventmodel::BibRange>> BibRanges(std::int64_t id, const VariantMap& changes);
    // Gives the filter's participants bibs valid for their ranges.
    lib::log::errors::Error ReassignBibs(std::string_view filter, bool inBetween, bool noHistory);
};

}  // namespace lib::qelbase::qelclient
