// reghandler: the engine that runs one online registration form as a dialogue of exchanges. Every
// exchange the browser posts a Request holding everything entered so far; the engine rebuilds the whole
// running form (pages, elements, fields) from the definition, puts the values in, checks, works out
// fees on the event server and answers a Response. Nothing is kept between exchanges: what is needed
// again travels in the Request (values, page, lines, registration ID, payment state).
//
// This file holds the protocol records (Request, RegState, Response, Step, Element, Field, ...), the
// Handler with its request cycle, and the walks over a running form that build the participant
// records (one VariantMap per line).
//
//   auto engine = reghandler::NewHandler(form, conn.QELClient(), conn.EmailTemplates, conn.Certificates,
//                                        conn.Pictures, conn.Invoices, conn.EventID(), session, crmKey);
//   auto req = reghandler::DecodeRequest(body);              // 400 on JSON that does not decode
//   auto resp = engine->Request(translation, query("paymentToken"), *req);
//   if (resp) body = reghandler::EncodeResponse(**resp);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/emailtemplate/emailtemplate.h"
#include "eventmodel/pay/pay.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variantmap.h"
#include "eventmodel/website/registration.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/sessions/sessions.h"

namespace lib::zvbase::payapi {
class PublicAPI;
}
namespace data::base::mainapi {
class API;
}
namespace data::base::infoapi {
class PublicAPI;
}

namespace tavro::event::registrations::reghandler {

namespace record = eventmodel::record;
using eventmodel::EntryFeeItem;
using eventmodel::date::Date;
using eventmodel::pay::MethodOption;
using eventmodel::variant::Variant;
using eventmodel::variant::VariantMap;
using Translation = tavro::translator::Translation;

// A new registration ID: this many characters of kRegIDCharset.
inline constexpr std::size_t kRegIDLength = 12;
inline constexpr std::string_view kRegIDCharset = "abcdefghijklmnopqrstuvwxyz0123456789";
// More jobs than this waiting on the event connection refuse a new registration (429).
inline constexpr std::size_t kMaxJobsRunning = 400;
// A group form never runs more lines than this, whatever its GroupMax says.
inline constexpr std::int64_t kMaxLines = 1000;
// The scope of organiser HTML and CSS of a running form.
inline constexpr std::string_view kCSSScope = ".ZVReg";

// Portal user data for pre-filling line 0.
struct MyZVUser {
    std::string Email{}, FirstName{}, LastName{};
    Date DateOfBirth{};
    std::string Sex{}, City{}, State{};
    std::int64_t Country = 0;
};

// The payment state handed out on the payment method page and returned unchanged by the browser.
struct RegState {
    std::vector<VariantMap> Records{};
    std::string DataToken{};
    std::vector<std::vector<EntryFeeItem>> EntryFees{};
    std::optional<MethodOption> PaymentMethod{};
    std::optional<VariantMap> Values{};  // present: replaces the request's Values
};

// One exchange, browser to engine; every empty key is left out of the JSON.
struct Request {
    std::string RegID{};
    VariantMap Values{};
    VariantMap PaymentValues{};
    std::string StepID{};
    std::int64_t Lines = 0;
    bool Proceed = false, AddLines = false, RemoveLines = false, CreateTestData = false;
    std::string URL{};
    std::optional<RegState> State{};
    std::int64_t ChangeID = 0;
    std::string ChangeKey{}, PaymentProviderToken{}, AuthToken{}, TestKey{};
    std::optional<DateTime> TestDate{};
    std::string IP{};  // set by the endpoint from the caller's address, never read from the body
    std::string UserID{};
    std::optional<reghandler::MyZVUser> MyZVUser{};
    // The answer of the visitor's login on the event website, for additional values from the login.
    std::optional<eventmodel::website::RegistrationLoginResponse> LoginData{};
};

struct Response;
struct Element;
// An operation of a field on the running form; an error ends the exchange.
using FieldAction = std::function<errors::Error(Response&, Element&)>;

// One option of a choice field.
struct SelectValue {
    Variant Value{};
    std::string Label{};
    bool SoldOut = false;
    const eventmodel::registration::Value* source = nullptr;  // not written
};

// The input of a running field element.
struct Field {
    std::string Name{}, ControlType{};
    std::int64_t Mandatory = 0;
    std::string Placeholder{};
    std::int64_t MinLen = 0, MaxLen = 0, YearFrom = 0, YearTo = 0;
    Variant Value{};
    std::vector<SelectValue> Values{};
    std::vector<std::string> Flags{};
    bool ForceUpdate = false;
    std::string SpecialDetails{};
    // Not written.
    const eventmodel::registration::Field* source = nullptr;
    // The options as they stood before stored options switched some off (labels already replaced).
    std::vector<SelectValue> optionsBeforeStored{};
    std::vector<FieldAction> afterSetValueActions{};
    std::vector<FieldAction> errorChecks{};
    std::function<Variant(Response&, const Field&)> testDataCreator{};

    // Puts the test value into a mandatory field that is still empty.
    void createTestData(Response& resp);
};

struct Style {
    std::string Attribute{}, Value{};
};

// One running element: zero, one or several per stored element and line.
struct Element {
    std::string ID{}, Type{}, Label{};
    std::int64_t Common = 0;
    std::vector<reghandler::Style> Styles{};
    std::string ClassName{};
    std::optional<reghandler::Field> Field{};
    record::RawJSON ShowValue{};
    std::string ShowValueControlType{};
    bool ShowAddLines = false, RemoveAddLines = false;
    std::vector<Element> Children{};
    std::vector<std::string> Errors{};
    std::vector<std::int64_t> RecordIndexes{};
    // Not written.
    const eventmodel::registration::Element* source = nullptr;
    bool valueSetByUser = false;
};

struct Redirect {
    std::string URL{};
    std::map<std::string, std::string> Params{};
};

// One page of the running form.
struct Step {
    std::string ID{}, Title{}, CSSClass{};
    std::vector<Element> Elements{};
    bool ShowAddLines = false;
    std::string ButtonText{};
    bool HideBackButton = false, HideNextButton = false;
    reghandler::Redirect Redirect{};
};

// What the browser shows once the registration is saved.
struct Confirmation {
    std::string Title{}, Text{};
    std::vector<std::int64_t> IDs{};
    std::vector<std::string> Errors{};
    std::vector<record::Bytes> ActionPrint{};
    std::map<std::string, std::string> PaymentDetails{};
};

// One line of the entry-fee bill.
struct EntryFee {
    std::int64_t ID = 0;  // the entry fee's ID, 0 for a voucher line
    eventmodel::decimal::Decimal Qty{};
    std::string Name{};
    eventmodel::decimal::Decimal Price{};    // per unit
    eventmodel::decimal::Decimal TaxRate{};  // 0 for a voucher line
};

// The tax of one rate on the bill, rounded to cents.
struct Tax {
    eventmodel::decimal::Decimal Rate{};
    eventmodel::decimal::Decimal Amount{};
};

// The entry-fee bill of the records of a registration; empty lists are written as null.
struct EntryFees {
    record::List<EntryFee> Fees{};
    record::List<Tax> Taxes{};
    eventmodel::decimal::Decimal Sum{};         // net, of Price times Qty
    eventmodel::decimal::Decimal SumWithTax{};  // Sum and the rounded taxes
    eventmodel::decimal::Decimal AlreadyPaid{};
    bool OnlineRefund = false;
};

// Returns the bill of the itemised fees of the records (one list per record, line order): fee lines of
// the same ID and unit price merged, voucher lines apart, fees on the total last, one tax line per rate.
EntryFees buildEntryFeeList(const std::vector<std::vector<EntryFeeItem>>& items, const Translation* translation);

// Event settings the payment pages use.
struct RegSettings {
    std::string eventName{};
    std::int64_t custNo = 0;
    std::string sepaDataAccountOwner{}, sepaDataCreditorID{};
    eventmodel::decimal::Decimal cashSurcharge{};
    std::string eventmd5{};
};

// One exchange, engine to browser; every key is written.
struct Response {
    std::string Name{}, Title{};
    std::int64_t StepIndex = 0, Lines = 0;
    std::vector<Step> Steps{};
    reghandler::Confirmation Confirmation{};
    std::string CSS{};
    bool CheckSex = false, ProposeGender = false;
    std::string DateFormat{}, Currency{}, AreaCode{};
    std::optional<RegState> State{};
    std::string RegID{};

    // Working fields, never written.
    std::vector<std::vector<EntryFeeItem>> entryFees{};
    std::vector<VariantMap> addValues{};
    std::string paymentToken{};
    std::vector<VariantMap> changeData{};
    std::map<std::int64_t, std::int64_t> voucherBlockings{};
    DateTime now{};
    std::string userID{};
    std::string language{};
    const Translation* translation = nullptr;               // the exchange's, for the texts of field checks
    std::shared_ptr<const Translation> translationOwner{};  // keeps it for tasks that outlive the exchange
    RegSettings settings{};

    // Calls cb(element, page index) for every element of every form page (numeric page ID), depth
    // first; cb answers whether to go on.
    void iterateElements(const std::function<bool(Element&, std::size_t)>& cb);
    // Puts the browser's values into the fields (State values first, else portal pre-fill of line 0).
    void setRequestValues(const reghandler::Request* req);
    // Puts the stored values of a change into the fields of the lines they cover.
    void setChangeDataValues(const std::vector<VariantMap>& changeRecords);
    // Returns whether the line holds data on the pages before StepIndex.
    bool lineFilled(std::int64_t line);
    // Returns one participant record per line.
    std::vector<VariantMap> getRecords(const Translation* translation);
    // Returns getRecords with the additional values the records do not hold yet.
    std::vector<VariantMap> getRecordsWithAddValues(const Translation* translation);
    // Returns the value of the first field, FieldNonEditable or Value element of that name (any case).
    std::pair<Variant, bool> getAnyValue(std::string_view name);
    // Returns the first Field element of that name (any case) in the line; null when there is none.
    Element* getElement(std::string_view name, std::int64_t line);
    std::pair<Variant, bool> getValue(std::string_view name, std::int64_t line);
    // Places the add-line and remove-line buttons of a group form (flags are only ever set).
    void setShowAddLines(bool addAllowed, bool removeAllowed);
};

// Calls cb for every element of the list and their children, depth first; returns whether the walk ran
// to its end.
bool iterateElements(std::vector<Element>& elements, const std::function<bool(Element&)>& cb);
// Returns the list without the element (compared by identity), at every depth.
std::vector<Element> removeElementRec(std::vector<Element>& elements, const Element* element);
// The emptiness of a value: none, false, "", 0, a zero date-time, an undefined or zero date.
bool variantIsEmpty(const Variant& v);

// One expression for the event server, with the receiver of its result for one line.
struct expressionCheck {
    std::string Expression{};
    std::function<void(const Variant&)> Callback{};
};

// Reads a Request; 400 naming the fault on JSON that does not decode. IP is never taken from it.
errors::Result<reghandler::Request> DecodeRequest(std::string_view json);
// Writes the Request, every empty key left out.
std::string EncodeRequest(const reghandler::Request& req);
// Writes the Response, every key written.
std::string EncodeResponse(const Response& resp);
void AppendResponse(std::string& out, const Response& resp);

// The engine of one form for one HTTP request; filled by NewHandler and not changed afterwards.
class Handler {
public:
    std::shared_ptr<const Registration> form;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::shared_ptr<emailtemplates::Command> emailTemplates;
    std::shared_ptr<certificates::Command> certificates;
    std::shared_ptr<pictures::Command> pictures;
    std::shared_ptr<invoices::Command> invoices;
    std::string eventID;
    std::shared_ptr<sessions::Session> session;
    std::string crmSystemAPIKey;  // empty: no error reports

    // Stand-ins for tests: the clock (real time by default), the payment and main data service clients.
    std::function<eventmodel::zone::Time()> clock;
    std::function<lib::zvbase::payapi::PublicAPI()> paymentService;
    std::function<data::base::mainapi::API(std::string apiKey)> mainService;
    std::function<data::base::infoapi::PublicAPI()> infoService;  // bank account checks
    // Sends the messages of a template to the participants of the filter (at most limit; 0: all) with
    // the charge token, on the pinned event connection (null without session). By default the e-mail
    // jobs' sending through the event's message-template feature; tests record here.
    std::function<errors::Error(event::EventConn* conn, const eventmodel::emailtemplate::EmailTemplate& t,
                                std::string_view filter, std::int64_t limit, const Translation& translation,
                                std::string_view chargeToken, std::string_view description)>
        templateSender;

    // Runs one exchange: translation of the request's language, the "paymentToken" query parameter, the
    // posted request. Errors carry the HTTP status to answer.
    errors::Result<std::unique_ptr<Response>> Request(const std::shared_ptr<const Translation>& translation,
                                                      std::string_view paymentToken, reghandler::Request req);
    // Refuses a form that is switched off (400), a wrong test key (404) or, without test key, a moment
    // outside the form's time window (400, the organiser's text as "CUSTOMERROR:" where set).
    errors::Error isEnabled(std::string_view testKey, std::string_view lang) const;
    // Builds the pages of the running form for the lines, at now.
    errors::Result<std::vector<Step>> createSteps(const Registration& conf, const std::vector<std::int64_t>& lines,
                                                  const Translation* translation, const DateTime& now,
                                                  std::string_view url, bool changeMode) const;
    // Stores an uploaded file of the form and returns its address; 413 above kMaxUploadBytes, 400 "max
    // file size is 4MB" above kMaxPlainUploadBytes unless the name is that of a photograph.
    errors::Result<std::string> Upload(std::string_view fileName, std::string_view bytes,
                                       std::string_view testKey) const;
    // Returns the name an upload had, by its key or its address ("/upload/<event>/<key>").
    errors::Result<std::string> UploadFileName(std::string_view key, std::string_view testKey) const;
    // Returns whether some page of the form (also a switched-off one) shows a picture of that label.
    errors::Result<bool> HasPicture(std::string_view name, std::string_view testKey) const;
    // Reports failed after-save actions to the main data service when an error-report key is set.
    void reportError(std::int64_t pid, const errors::Error& err) const;

    // Runs the after-set-value actions of the fields on pages up to StepIndex; the first error ends it.
    errors::Error afterSetValueActions(Response& resp) const;
    // Runs the error checks of the fields on pages before StepIndex; the first error ends it.
    errors::Error checkErrors(Response& resp) const;

private:
    errors::Result<std::unique_ptr<Response>> request(const std::shared_ptr<const Translation>& translation,
                                                      std::string_view paymentToken, reghandler::Request req,
                                                      struct Carry& carry, int depth);
    eventmodel::zone::Time realNow() const;
};

// The confirmation text of the saved registration for its first participant: a plain text sanitised,
// an expression ("#…" or holding "[…]") evaluated for the participant and sanitised; an error's message
// otherwise.
std::string createConfirmationText(std::int64_t pid, const Registration& conf, lib::qelbase::qelclient::QELClient& qel,
                                   const Translation* translation);

// The largest upload of a form; a file that is no photograph by its name gets kMaxPlainUploadBytes.
inline constexpr std::size_t kMaxUploadBytes = 25u << 20;
inline constexpr std::size_t kMaxPlainUploadBytes = 4u << 20;

// The data folder file that keeps the installation's data-token secret when none is set.
inline constexpr std::string_view kDataTokenSecretFile = "registration-token.key";
// Sets the secret the payment states' data tokens are keyed with (the web servers of one event share
// it); empty: the setting ZV_REGISTRATION_TOKEN_SECRET, else a random secret kept in
// kDataTokenSecretFile (0600) of the data folder.
void SetDataTokenSecret(std::string secret);
// Sets the creditor identifier of the direct debits the payment service collects itself (method 16),
// an option of the web server; shown in the mandate and sent with the payment data. Empty: the setting
// ZV_SEPA_CREDITOR_ID.
void SetServiceCreditorID(std::string id);

// Returns the engine of the form; it does not fail.
std::shared_ptr<Handler> NewHandler(std::shared_ptr<const Registration> form,
                                    std::shared_ptr<lib::qelbase::qelclient::QELClient> client,
                                    std::shared_ptr<emailtemplates::Command> emailTemplates,
                                    std::shared_ptr<certificates::Command> certificates,
                                    std::shared_ptr<pictures::Command> pictures,
                                    std::shared_ptr<invoices::Command> invoices, std::string eventID,
                                    std::shared_ptr<sessions::Session> session, std::string crmSystemAPIKey);

// Record tables.
const record::Table& JSONTable(const MyZVUser*);
const record::Table& JSONTable(const RegState*);
const record::Table& JSONTable(const reghandler::Request*);
const record::Table& JSONTable(const SelectValue*);
const record::Table& JSONTable(const Field*);
const record::Table& JSONTable(const Style*);
const record::Table& JSONTable(const Element*);
const record::Table& JSONTable(const Redirect*);
const record::Table& JSONTable(const Step*);
const record::Table& JSONTable(const Confirmation*);
const record::Table& JSONTable(const Response*);
const record::Table& JSONTable(const EntryFee*);
const record::Table& JSONTable(const Tax*);
const record::Table& JSONTable(const EntryFees*);

}  // namespace tavro::event::registrations::reghandler
