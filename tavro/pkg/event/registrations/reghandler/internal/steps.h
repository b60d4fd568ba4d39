// The steps of an exchange that the request cycle calls and that grow with the form's features:
// elements and fields, show-if logic, change data, additional values, the event-server job, payment.
// Their signatures are fixed here; what they do beyond the least the cycle needs lives with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/participant.h"
#include "eventmodel/website/registration.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler::internal {

// Adds the text to the element's messages unless it is there already.
void addError(Element& e, std::string text);
// The running elements of a list of stored elements, for the lines.
errors::Result<std::vector<Element>> createElements(const Handler& h, const std::vector<std::int64_t>& lines,
                                                    const Elements& stored, std::int64_t contest, const Element* parent,
                                                    const std::vector<std::int64_t>& counters,
                                                    const Translation* translation, const DateTime& now,
                                                    std::string_view url, std::string_view idPrefix, bool changeMode);
// Whether the key proves the right to change the participant.
bool checkChangeKey(std::int64_t changeID, std::string_view key, std::string_view salt, std::string_view eventID);
// The stored records of the participants a change registration changes (none for change ID 0); 400 with
// the form's ChangeNotAllowed text in the language, or "changeID unknown", when none qualifies.
errors::Result<std::vector<VariantMap>> loadChangeData(const Handler& h, std::int64_t changeID, std::string_view lang);
// The organiser's text in the language, sanitised, as a 400 "CUSTOMERROR:" error.
errors::Error customError(std::string_view text, std::string_view lang);
// The payment state's token: the HMAC-SHA256 of the canonical JSON of records, fees and event under the
// installation's secret, as 32 lower-case hex digits; the error of finding or making the secret.
errors::Result<std::string> calcDataToken(const std::vector<VariantMap>& records,
                                          const std::vector<std::vector<EntryFeeItem>>& entryFees,
                                          std::string_view eventID);
// The canonical text calcDataToken signs, appended to out; and the keyed digest of a text as a token.
void appendDataTokenText(std::string& out, const std::vector<VariantMap>& records,
                         const std::vector<std::vector<EntryFeeItem>>& entryFees, std::string_view eventID);
std::string hmacToken(std::string_view secret, std::string_view text);
// The secret SetDataTokenSecret gave, else the one kept in the data folder (made there on first use).
errors::Result<std::string> dataTokenSecret();
// The field's value of the participant logged in on the website, once a change key of the login data
// (the first well-formed one by form name) is that of the participant's change link for the form.
errors::Result<Variant> getLoginValue(const Handler& h, std::string_view field,
                                      const eventmodel::website::RegistrationLoginResponse* login);
// Fills the response's addValues, one map per line, from the form's additional values and its Contest;
// expressions, next free numbers and filters are evaluated in one test job; login values come from the
// request's login data (none: such a value fails the exchange).
errors::Error addAdditionalValues(const Handler& h, Response& resp, const std::vector<std::int64_t>& lines,
                                  std::string_view url, const Translation* translation,
                                  const eventmodel::website::RegistrationLoginResponse* login = nullptr);
// Removes the elements whose condition on the stored data of a change fails (stored data only).
errors::Error checkInitialShowIfs(const Handler& h, Response& resp, const Translation* translation);
// Removes the elements and options whose condition fails and marks the options that are sold out, in
// one test job; the fields the conditions name on the current page send a new exchange on change.
errors::Error checkShowIfs(const Handler& h, Response& resp, const Translation* translation);
// Sets ForceUpdate on the fields of the current page that the expression names in brackets (any case).
void setForceUpdateForShowIf(Response& resp, std::string_view expression);
// Sends the validation rules, uniqueness counts and display expressions of the lines as one test job;
// writes the elements' Errors and ShowValues and the response's entryFees.
errors::Error qelRequest(const Handler& h, Response& resp, const Translation* translation, bool testMode);
// The checks of a registration, one list per line.
using CheckLists = std::vector<std::vector<expressionCheck>>;
// Appends the check to the list of the line (lists added as needed); a negative line has none.
void addCheck(CheckLists& lists, std::int64_t line, std::string expression, std::function<void(const Variant&)> cb);
// Sends the records (null with storedOnly) with each line's expressions as one test job and hands each
// result to the callbacks of its line; returns the answer's records.
errors::Result<std::vector<eventmodel::RegistrationRequestResponseRecord>> doExpressionChecks(
    const Handler& h, Response& resp, const CheckLists& checks, const Translation* translation, bool storedOnly);
// Fills the display of Value elements from the fields before them and the entry-fee summary.
errors::Error setShowValues(const Handler& h, Response& resp, const Translation* translation);
// Sends the records as the save job, fills the confirmation and runs the after-save actions; a failed
// job saved nothing and is returned, a failure after saving goes into the confirmation's Errors.
errors::Error save(const Handler& h, Response& resp, const std::vector<VariantMap>& records,
                   const Translation* translation, bool testMode);
// The actions that follow a saved registration, for its participant IDs.
errors::Error afterSaveActions(const Handler& h, Response& resp, const std::vector<std::int64_t>& ids, bool change,
                               const std::optional<eventmodel::invoice::PaymentTerms>& terms,
                               const Translation* translation);
// Shows the failure of the after-save actions in the confirmation and reports it in a task of its own.
void afterSaveFailed(const Handler& h, Response& resp, std::int64_t pid, const errors::Error& err);
// The participant ID of the line: the stored "ID" of its change record, else 0.
std::int64_t linePID(const Response& resp, std::size_t line);
errors::Error doPaymentPage(const Handler& h, Response& resp, const reghandler::Request& req,
                            const Translation* translation, bool testMode);
// Whether the voucher can take the lines beside the uses this exchange already reserved for it.
errors::Result<bool> voucherValid(const Handler& h, const DateTime& now, std::int64_t blocked, std::int64_t lines,
                                  const eventmodel::Voucher& voucher);
// Whether an upload of the extension (lower case, no ".") and content type is one of the allowed types:
// a type the media-type table knows by its content type exactly, any other by the extension.
bool fileTypeAllowed(std::string_view extension, std::string_view contentType, const std::vector<std::string>& allowed);
// The media type of a file extension (lower case, no "."); "" when the table does not know it.
std::string_view extensionToMime(std::string_view extension);
errors::Error fillPaymentSelectorPage(const Handler& h, Response& resp, std::string_view dataToken,
                                      const std::vector<std::int64_t>& lines, const Translation* translation,
                                      std::string_view refusalReason, std::int64_t changeID);

}  // namespace tavro::event::registrations::reghandler::internal
