// participant: the stored participant of an event, the small answers and requests of the participant
// commands, the online registration exchange and a participant's online-payment data.
//
// `Participant` is kept by the event server and travels as named field values, not as JSON; it has a JSON
// table anyway (keys = member names, without "Password") for tools and tests. Its database form (one column
// per member, "State" for State2) belongs to the event-file store. `Password` holds only the event server's
// own stored form of the password, never the clear text; only the database form carries it, nothing here
// logs it, and callers must never log or export it.
//
//   eventmodel::Participant p;
//   p.ID = 7, p.Bib = 101, p.Status = eventmodel::participant::kDNF;
//   eventmodel::StatusText(p.Status);                          // "DNF"
//   p.SetFlag(eventmodel::participant::kEntryFeePaid, true);   // bit 26 of Booleans
//   auto r = record::FromJSON<eventmodel::ImportResult>(R"({"added":2,"PIDs":[7,8]})");
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/invoice/invoice.h"
#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"
#include "eventmodel/variant/variant.h"
#include "eventmodel/variant/variantmap.h"

namespace eventmodel {

namespace participant {

// Race status values (`Participant::Status`).
inline constexpr std::int64_t kRegular = 0;
inline constexpr std::int64_t kOutOfCompetition = 1;
inline constexpr std::int64_t kDisqualified = 2;
inline constexpr std::int64_t kDNF = 3;
inline constexpr std::int64_t kDNS = 4;
inline constexpr std::int64_t kNotAvailable = 5;

// Bits of `Participant::Booleans` that have a named field; the other bits are carried unchanged.
inline constexpr int kMultiStarter = 23;
inline constexpr int kCertificate = 24;
inline constexpr int kEntryFeePaid = 26;
inline constexpr int kFalseBankAccount = 27;
inline constexpr int kOnline = 28;
inline constexpr int kCertificatePrinted = 29;
inline constexpr int kNameOK = 30;

}  // namespace participant

// Returns the status text of a race status: "" (regular), "OOC", "DSQ", "DNF", "DNS", "n/a"; "" for any
// other value.
std::string_view StatusText(std::int64_t status);

// Returns the bit of Booleans that the named boolean field ("MultiStarter", "Certificate", "EntryFeePaid",
// "FalseBankAccount", "Online", "CertificatePrinted", "FLAG_NAMEOK"; ASCII case ignored) stands for, or -1.
int BooleanFieldBit(std::string_view name);

// One participant of an event.
struct Participant {
    std::int64_t ID = 0;
    std::int64_t Bib = 0;
    std::string ForeignKey{};
    std::string Transponder1{};
    std::string Transponder2{};
    std::string RegNo{};
    std::string Title{};
    std::string Lastname{};
    std::string Firstname{};
    std::string Sex{};
    Date DateOfBirth{};
    std::string Street{};
    std::string ZIP{};
    std::string City{};
    std::string State2{};  // column "State"
    std::string Country{};
    std::string Nation{};
    std::int64_t AgeGroup1 = 0;
    std::int64_t AgeGroup2 = 0;
    std::int64_t AgeGroup3 = 0;
    std::string Club{};
    std::int64_t Contest = 0;
    std::int64_t Status = 0;    // participant::kRegular ...
    std::int64_t Booleans = 0;  // bit set, see participant::kMultiStarter ...
    Decimal PaidEntryFee{};
    std::string Phone{};
    std::string CellPhone{};
    std::int64_t SendSMS = 0;
    std::string Email{};
    std::string AccountNo{};
    std::string BranchNo{};
    std::string Bankname{};
    std::string AccountOwner{};
    std::string IBAN{};
    std::string BIC{};
    std::string SEPAMandate{};
    std::string Comment{};
    DateTime Created{};
    DateTime Modified{};
    DateTime Uploaded{};
    std::string CreatedBy{};
    std::int64_t ForeignID = 0;
    std::string OPJSON{};  // JSON text of an OPData
    std::string License{};
    std::int64_t GroupRegPos = 0;
    std::int64_t GroupID = 0;
    std::string Password{};  // the event server's stored form only; never log or export it
    std::string Voucher{};
    std::string Language{};

    // Returns whether bit `bit` (0 to 62) of Booleans is set.
    bool Flag(int bit) const { return (Booleans >> bit & 1) != 0; }
    // Sets or clears bit `bit` (0 to 62) of Booleans, leaving the others as they are.
    void SetFlag(int bit, bool on) {
        const std::int64_t mask = std::int64_t{1} << bit;
        Booleans = on ? (Booleans | mask) : (Booleans & ~mask);
    }
};
const record::Table& JSONTable(const Participant*);

// Answer of "part/new" when the full answer is asked for.
struct ParticipantNewResponse {
    std::int64_t ID = 0;
    std::int64_t Bib = 0;
};
const record::Table& JSONTable(const ParticipantNewResponse*);

// Answer of "registration/countpartanddummies".
struct ParticipantAndDummyCount {
    std::int64_t Participants = 0;
    std::int64_t Dummies = 0;
};
const record::Table& JSONTable(const ParticipantAndDummyCount*);

// A row of an import that was not taken, or a value in it that was not understood.
struct ImportWarning {
    std::int64_t Row = 0;  // the row of the table, the heads being row 1; of a CSV file, the line it begins on
    std::string Message{};
};
const record::Table& JSONTable(const ImportWarning*);

// Answer of a participant import.
struct ImportResult {
    std::int64_t Added = 0;
    std::int64_t Updated = 0;
    record::List<std::int64_t> PIDs{};       // null when none
    record::List<ImportWarning> Warnings{};  // left out when none
};
const record::Table& JSONTable(const ImportResult*);

// One value to save for one participant ("part/savevaluearray").
struct SaveValueArrayItem {
    std::int64_t Bib = 0;  // used when PID is 0
    std::int64_t PID = 0;
    std::string FieldName{};
    variant::Variant Value{};
};
const record::Table& JSONTable(const SaveValueArrayItem*);

struct RegistrationRequestRecord {
    std::int64_t PID = 0;                         // 0 registers a new participant
    std::optional<variant::VariantMap> Record{};  // entered values by field name
    record::List<std::string> Expressions{};
};
const record::Table& JSONTable(const RegistrationRequestRecord*);

// An online registration ("registration/request", "registration/request2").
struct RegistrationRequest {
    std::string DataToken{};
    std::string PaymentToken{};  // not empty: the payment is captured before the records are saved
    std::string RegName{};
    record::List<RegistrationRequestRecord> Records{};
};
const record::Table& JSONTable(const RegistrationRequest*);

struct RegistrationRequestResponseRecord {
    std::optional<variant::VariantMap> Expressions{};  // value of each requested expression, by its text
    record::List<EntryFeeItem> EntryFees{};
    bool HasDuplicate = false;
};
const record::Table& JSONTable(const RegistrationRequestResponseRecord*);

// The event server's answer to a RegistrationRequest.
struct RegistrationRequestResponse {
    record::List<RegistrationRequestResponseRecord> Records{};
    std::optional<invoice::PaymentTerms> PaymentTerms{};  // null when no payment was captured
};
const record::Table& JSONTable(const RegistrationRequestResponse*);

// One payment of a participant's online-payment data.
struct OPDataPayment {
    std::int64_t ID = 0;
    record::Timestamp Created{};
    std::int64_t Method = 0;
    std::string Reference{};
    Decimal Amount{};
    Decimal Fees{};  // left out when 0
    std::string Currency{};
    Decimal Received{};
    std::string Comment{};  // left out when empty
    bool Canceled = false;  // left out when false
};
const record::Table& JSONTable(const OPDataPayment*);

// A participant's online-payment data: the JSON form of Participant::OPJSON.
struct OPData {
    Decimal EntryFees{};
    Decimal Processed{};
    Decimal Received{};
    record::Timestamp Date{};
    record::List<OPDataPayment> Payments{};
};
const record::Table& JSONTable(const OPData*);

}  // namespace eventmodel
