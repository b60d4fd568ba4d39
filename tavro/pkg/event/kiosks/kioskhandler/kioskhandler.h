// kioskhandler: the engine behind a check-in kiosk screen. It keeps nothing between exchanges: each
// exchange posts the participant, the step the screen wants to reach and every value entered so far;
// the engine rebuilds the whole screen from the kiosk definition (createResponse), hides the steps whose
// condition fails, checks the entries of the steps passed, and answers the screen with the step to show
// (CurrStep). Once the last step is passed and all is valid the entries are saved to the participant
// with the kiosk's name in the history, the after-save actions run, and the answer is the start screen
// with the certificates to print.
//
// This file holds the wire records (Request, Response, Step, EditField, SelectValue, PrintAction), the
// narrow view of the documents features the after-save actions use, and the Handler.
//
//   auto engine = kioskhandler::NewHandler(kiosk, conn.QELClient(), conn.Pictures, conn.Certificates,
//                                          conn.EmailTemplates, translation);   // 404 when switched off
//   auto req = kioskhandler::DecodeRequest(body);                                // 400 on bad JSON
//   auto screen = (*engine)->Request(*req);
//   if (screen) body = kioskhandler::EncodeResponse(*screen);
//   auto rows = (*engine)->Search("Muster 12");                                   // ID, then shown fields
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/kiosk/kiosk.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variantmap.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/kiosks/kiosks.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::kiosks::kioskhandler {

namespace record = eventmodel::record;
using eventmodel::variant::Variant;
using eventmodel::variant::VariantMap;
using Translation = tavro::translator::Translation;

// Bib numbers a kiosk accepts.
inline constexpr std::int64_t kMinBib = 1;
inline constexpr std::int64_t kMaxBib = 10000000;
// Rows a search returns at most.
inline constexpr std::int64_t kSearchLimit = 200;
// Uploads other than pictures are refused above this size; nothing is taken above kMaxUploadBytes.
inline constexpr std::size_t kMaxDocumentBytes = 4194304;
inline constexpr std::size_t kMaxUploadBytes = 25 * 1024 * 1024;

// Input types of edit fields (the custom field type codes; others pass through).
inline constexpr std::int64_t kTypePlain = 0;
inline constexpr std::int64_t kTypeChoice = 1;
inline constexpr std::int64_t kTypeYesNo = 2;
inline constexpr std::int64_t kTypeBib = 3;
inline constexpr std::int64_t kTypeDate = 5;
inline constexpr std::int64_t kTypeCountry = 7;
inline constexpr std::int64_t kTypeEmail = 8;
inline constexpr std::int64_t kTypeTransponder = 10;
inline constexpr std::int64_t kTypeFormatted = 11;

// One exchange, screen to engine; keys match without regard to case, unknown keys are ignored.
struct Request {
    std::int64_t PartID = 0;  // 0 before a participant is chosen
    std::int64_t Step = 0;    // the step to reach; the number of steps when the last is done
    std::string ServerConn{};
    VariantMap Data{};  // entered values by the edit field's Field as written in the definition
};

// One option of a choice input.
struct SelectValue {
    Variant Value{};  // a text or an integer
    std::string Label{};
};

// One input of a screen step.
struct EditField {
    std::int64_t Type = kTypePlain;
    std::string Label{};
    std::string Field{};
    std::string Special{};
    bool Mandatory = false;
    std::string Placeholder{};
    std::int64_t MinLen = 0, MaxLen = 0;  // in characters; 0: none
    std::string Format{};                 // left out when empty
    record::List<SelectValue> Values{};   // null: no options
    Variant Value{};                      // the participant's value; null when not filled
    std::string EventTools{};
    std::string Error{};  // message of a failed check; left out when empty
    // Not written.
    std::string validationRule{}, validationMsg{};
};

// One step of the screen.
struct Step {
    std::string Type{}, Label{}, Title{}, Text{};
    bool Hide = false;  // its condition failed for the participant
    record::List<eventmodel::kiosk::SearchField> SearchFields{};
    record::List<eventmodel::kiosk::DisplayField> DisplayFields{};  // filled in the current step
    std::vector<EditField> EditFields{};
    std::optional<std::map<std::string, record::RawJSON>> Settings{};
    // Not written.
    std::string onlyShowIf{};
};

// A certificate to print after a save.
struct PrintAction {
    record::Bytes Data{};  // the PDF, written as base64
    std::string Printer{};
    std::string Name{};  // the certificate's name
    bool AutoRotate = false;
};

// One exchange, engine to screen: the whole screen.
struct Response {
    std::string EventName{}, EventCurrency{}, SpecialDateFormat{};
    bool AutoFinish = false;
    std::string CSS{}, Title{};
    std::vector<kioskhandler::Step> Steps{};
    std::int64_t CurrStep = 0;  // the step to show; the number of steps when all are done
    record::List<PrintAction> PrintActions{};
    // Not written: this exchange passed the last step and saved the entries.
    bool saved = false;
};

// Reads a Request; 400 naming the fault on JSON that does not decode.
errors::Result<kioskhandler::Request> DecodeRequest(std::string_view json);
// Writes the Request (every key).
std::string EncodeRequest(const kioskhandler::Request& req);
// Writes the Response: every key but an empty Format or Error of an edit field.
std::string EncodeResponse(const Response& resp);
void AppendResponse(std::string& out, const Response& resp);

// What the after-save actions ask of the event's certificates and e-mail templates.
class Documents {
public:
    virtual ~Documents() = default;
    // Returns the PDF of the certificate layout for the participant, texts in the translation's language.
    virtual errors::Result<std::string> CertificatePDF(std::string_view name, std::int64_t pid,
                                                       const std::shared_ptr<const Translation>& translation) = 0;
    // Sends the e-mail template in the translation's language to at most one participant of the
    // filter, without messaging token, the description naming the sender in the log.
    virtual errors::Error SendTemplate(std::string_view name, const std::shared_ptr<const Translation>& translation,
                                       std::string_view filter, std::string_view description) = 0;
};

// The engine of one kiosk for one HTTP request; filled by NewHandler and not changed afterwards.
class Handler {
public:
    std::shared_ptr<const Kiosk> kiosk;  // with its times in the event's zone
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::shared_ptr<pictures::Command> pictures;
    std::shared_ptr<Documents> documents;  // certificates and e-mail templates
    std::shared_ptr<const Translation> translation;

    // Returns the rows of participants matching every word of the text in the search step's fields:
    // the participant ID, then one value per shown search field; best matches first, at most 200.
    // "No search step found" without a step of type "search".
    errors::Result<std::vector<std::vector<Variant>>> Search(std::string_view text) const;
    // Runs one exchange and returns the screen: 400 "step not found" for a step out of range; after the
    // last step the entries are saved and the start screen comes back with the print actions.
    errors::Result<Response> Request(const kioskhandler::Request& req) const;
    // Returns whether the screen may show the picture: a "picture" display field names it, or a
    // "datadependentimage" display field gives it for the participant.
    errors::Result<bool> HasPicture(std::string_view name, std::int64_t pid) const;
    // Stores an uploaded file with the event's pictures and returns its reference: 400 "max file size
    // is 4MB" for other files above 4 MiB, 400 "max file size is 25MB" for anything above 25 MiB.
    errors::Result<std::string> Upload(std::string_view fileName, std::string_view bytes) const;

    // Returns the screen built from the definition: event texts, appearance and one step per kiosk
    // step with its typed inputs; 422 "Unknown field NAME" for an edit field that is no participant or
    // custom field.
    errors::Result<Response> createResponse() const;
    // Returns the screen with hidden steps, CurrStep and the messages of the checked fields.
    errors::Result<Response> checkEntries(std::int64_t pid, std::int64_t step, const VariantMap& data) const;
    // Fills the display and edit fields of the current step for the participant.
    errors::Error setFieldValues(std::int64_t pid, std::string_view dateLayout, kioskhandler::Step& step) const;
    // Saves the entries of the visible steps and runs the after-save actions; returns their print actions.
    errors::Result<std::vector<PrintAction>> saveEntries(std::int64_t pid, const VariantMap& data,
                                                         const Response& screen) const;
    errors::Result<std::vector<PrintAction>> afterSaveActions(std::int64_t pid) const;

private:
    std::string text(std::string_view key) const;
    errors::Result<std::vector<std::string>> transponderFields(bool lower) const;
    errors::Result<bool> checkEntriesValidation(std::int64_t pid, const std::vector<std::size_t>& hidden,
                                                const std::string& expression, std::int64_t lastStep,
                                                const VariantMap& data, bool emptyAnswer) const;
    errors::Result<std::string> checkEntriesBib(const Variant& value, std::int64_t pid, const VariantMap& data) const;
    errors::Result<std::string> checkEntriesTransponder(const Variant& value, std::int64_t pid) const;
};

// Returns the engine of the kiosk: 404 "kiosk not enabled", "kiosk not yet enabled", "kiosk not
// available anymore", and "event is checked out, kiosk not available" for a kiosk with edit fields on
// an event checked out from a public server. now: the current time (the clock by default).
errors::Result<std::shared_ptr<Handler>> NewHandler(std::shared_ptr<const Kiosk> kiosk,
                                                    std::shared_ptr<lib::qelbase::qelclient::QELClient> client,
                                                    std::shared_ptr<pictures::Command> pictures,
                                                    std::shared_ptr<certificates::Command> certificates,
                                                    std::shared_ptr<emailtemplates::Command> emailTemplates,
                                                    std::shared_ptr<const Translation> translation,
                                                    std::optional<eventmodel::zone::Time> now = std::nullopt);

// Returns the documents view over the event's certificates and e-mail templates features; an absent
// feature's actions fail with 501 (e-mails always, until the e-mail templates feature exists).
std::shared_ptr<Documents> FeatureDocuments(std::shared_ptr<certificates::Command> certificates,
                                            std::shared_ptr<emailtemplates::Command> emailTemplates);

// Record tables.
const record::Table& JSONTable(const kioskhandler::Request*);
const record::Table& JSONTable(const SelectValue*);
const record::Table& JSONTable(const EditField*);
const record::Table& JSONTable(const kioskhandler::Step*);
const record::Table& JSONTable(const PrintAction*);
const record::Table& JSONTable(const Response*);

}  // namespace tavro::event::kiosks::kioskhandler
