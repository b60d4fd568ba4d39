// The error checks and after-set-value actions that createField attaches to a running field. A check
// adds a message to its element's Errors (each text once) and returns an error only when the exchange
// cannot go on; an action adjusts the field once the values of the exchange are in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/pkg/event/registrations/reghandler/internal/fields.h"

namespace tavro::event::registrations::reghandler::internal {

// Error checks.
FieldAction mandatoryCheck();
FieldAction minLenCheck();
FieldAction maxLenCheck();
FieldAction emailCheck();
// Sex, birth year and birth date against the form's fixed contest (no check without one).
FieldAction sexContestCheck(const Handler& h, std::int64_t contest);
FieldAction yearContestCheck(const Handler& h, std::int64_t contest);
FieldAction dateOfBirthContestCheck(const Handler& h, std::int64_t contest);
// The chosen contest against the sex and birth date of every line of the element.
FieldAction contestCheck(ContestList contests);
FieldAction bibCheck(const Handler& h);
FieldAction regnoCheck();
FieldAction ibanCheck(const Handler& h);
FieldAction bicCheck(const Handler& h);
FieldAction voucherCheck(const Handler& h, std::int64_t contest);
FieldAction optionCheck();
FieldAction fileTypeCheck(const Handler& h);
FieldAction bibWishCheck(const Handler& h);
FieldAction timeCheck();
FieldAction streetAndNumberCheck();
// The value must equal that of the enclosing field element of the same name.
FieldAction confirmationCheck(std::string enclosingID);

// After-set-value actions.
FieldAction filterContests(ContestList contests);
FieldAction proposeContest(ContestList contests);
FieldAction proposeContestByBib(const Handler& h);
FieldAction existingValuesOptions(const Handler& h);
FieldAction freeBibOptions(const Handler& h);
FieldAction keepStoredOption();

// Adds the existing values (rows of the event's cross table, the first one its head) and the additional
// options to the field's options; with additional options or options before, all sorted by label in
// German order ignoring case, a value equal to the one before it dropped.
void addExistingValues(Field& f, const std::vector<std::vector<Variant>>& rows,
                       const std::vector<std::string>& additional);

// Returns the running element of the ID on the form pages; null when there is none.
Element* findElementByID(Response& resp, std::string_view id);

}  // namespace tavro::event::registrations::reghandler::internal
