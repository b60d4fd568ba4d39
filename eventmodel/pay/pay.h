// pay: the messages exchanged with the online payment service — the offered methods, the start of a
// payment, its answers, and the capture of a registration's payment by the event server.
//
//   auto methods = record::ListFromJSON<pay::MethodOption>(body);   // "/methods"
//   pay::CreateRequest req;  req.Method = (*methods)[0].ID;  req.Amount = (*methods)[0].EntryFee;
//   std::string json = record::ToJSON(req);                          // posted to "/create"
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "eventmodel/contest.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/invoice/invoice.h"
#include "eventmodel/record/record.h"

namespace eventmodel::pay {

using decimal::Decimal;
using invoice::FieldValues;

// One payment method offered for a registration.
struct MethodOption {
    std::int64_t ID = 0;
    std::string NameShort{};
    std::string Name{};
    Decimal EntryFee{};  // in the method's currency
    Decimal PaymentFee{};
    Decimal UserFee{};
    Decimal Kickback{};  // JSON key "KB"
    std::string Currency{};
    double ExchangeRate = 0;
    std::string SEPANotBefore{};  // left out when empty
    bool NoTestMode = false;
    std::string Token{};
};
const record::Table& JSONTable(const MethodOption*);

// The body posted to the payment service's "/create".
struct CreateRequest {
    std::int64_t CustNo = 0;
    std::int64_t Event = 0;
    std::string IP{};
    std::string RegName{};
    std::string RegKey{};
    bool TestMode = false;
    std::int64_t ChangeID = 0;  // participant whose registration changes; 0 a new one
    Decimal Amount{};
    Decimal Fees{};
    Decimal UserFees{};
    Decimal Kickback{};
    std::string Currency{};
    double ExchangeRate = 0;
    std::string EventCurrency{};
    FieldValues PaymentData{};
    std::string Data{};  // the registration request as JSON text
    record::List<record::List<EntryFeeItem>> EntryFeeDetails{};
    std::int64_t Method = 0;
    std::string Lang{};
    std::string DataToken{};
    std::string PaymentMethodToken{};
};
const record::Table& JSONTable(const CreateRequest*);

using TextMap = std::optional<std::map<std::string, std::string>>;

// The answer to "/create".
struct CreateResult {
    std::string paymentToken{};  // set: no further step, the registration continues at once
    std::string redirect{};
    TextMap redirectParams{};
    TextMap confirmDetails{};
};
const record::Table& JSONTable(const CreateResult*);

// The answer to "/finish".
struct FinishResult {
    std::string PaymentToken{};
    std::string RefusalReason{};
    std::int64_t PmID = 0;
    std::string Data{};
    std::string DataToken{};
};
const record::Table& JSONTable(const FinishResult*);

// The answer to "/capture2".
struct CaptureResponse {
    FieldValues AddFields{};              // saved into every participant of the registration
    record::List<std::string> OPJSONs{};  // one per record, in their order: the participants' OPJSON
    invoice::PaymentTerms PaymentTerms{};
};
const record::Table& JSONTable(const CaptureResponse*);

}  // namespace eventmodel::pay
