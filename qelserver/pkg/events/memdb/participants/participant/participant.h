// participant: the numbers and names of the participant fields (SubField), the vocabulary in which
// the event server names participant fields: the changes of a participant update, the Field of a
// history row (beside custom-field IDs and negated result IDs) and the participant fields of the
// field engine. Each number has a record member, a kind and the normalisation rule that a change of
// the field follows; ParseValue turns any value into the kind of a field.
//
// The tables are constant and shared by all events; every function may be called from any thread.
//
//   using namespace qelserver::events::memdb::participants::participant;
//   auto n = FieldNumber("lastname");                   // kLastname
//   FieldName(kContest);                                // "CONTEST"
//   ParseValue(kBib, eventmodel::variant::RString("12"));   // the integer 12
//   if (const Field* f = FieldOf(kCity)) p.*f->text = "Bern";
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "eventmodel/participant.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"

namespace qelserver::events::memdb::participants::participant {

// The number of a participant field.
using SubField = int;

inline constexpr SubField kTransponder1 = 0;
inline constexpr SubField kTransponder2 = 1;
inline constexpr SubField kRegNo = 2;
inline constexpr SubField kLastname = 3;
inline constexpr SubField kFirstname = 4;
inline constexpr SubField kSex = 5;  // also named GENDER
inline constexpr SubField kStreet = 6;
inline constexpr SubField kZIP = 7;
inline constexpr SubField kCity = 8;
inline constexpr SubField kCountry = 9;
inline constexpr SubField kNation = 10;
inline constexpr SubField kClub = 11;
inline constexpr SubField kPhone = 12;
inline constexpr SubField kCellPhone = 13;
inline constexpr SubField kEmail = 14;
inline constexpr SubField kAccountNo = 15;
inline constexpr SubField kBranchNo = 16;
inline constexpr SubField kBankname = 17;
inline constexpr SubField kAccountOwner = 18;
inline constexpr SubField kComment = 19;
inline constexpr SubField kTitle = 20;
inline constexpr SubField kLanguage = 21;
inline constexpr SubField kForeignKey = 22;
inline constexpr SubField kBib = 41;
inline constexpr SubField kContest = 42;
inline constexpr SubField kStatus = 43;
inline constexpr SubField kBooleans = 44;
inline constexpr SubField kSendSMS = 45;
inline constexpr SubField kForeignID = 46;
inline constexpr SubField kAgeGroup1 = 47;
inline constexpr SubField kAgeGroup2 = 48;
inline constexpr SubField kAgeGroup3 = 49;
inline constexpr SubField kID = 50;
inline constexpr SubField kGroupRegPos = 54;
inline constexpr SubField kGroupID = 55;
inline constexpr SubField kOPJSON = 56;
inline constexpr SubField kDateOfBirth = 61;
inline constexpr SubField kCreated = 62;
inline constexpr SubField kModified = 63;
inline constexpr SubField kUploaded = 64;
inline constexpr SubField kPaidEntryFee = 71;
inline constexpr SubField kIBAN = 222;
inline constexpr SubField kBIC = 223;
inline constexpr SubField kSEPAMandate = 224;
inline constexpr SubField kState2 = 225;
inline constexpr SubField kLicense = 226;
inline constexpr SubField kCreatedBy = 227;
inline constexpr SubField kPassword = 229;
inline constexpr SubField kVoucher = 230;
inline constexpr SubField kPID = 300;  // the in-memory handle, not a record member

// The highest bib a participant can have (bibs start at 1).
inline constexpr std::int64_t kMaxBib = 999999999;

// The highest field number.
inline constexpr SubField kMaxSubField = kPID;

// The kind of a field's values.
enum class Kind { None, Text, Integer, Date, DateTime, Decimal };

// How a change of the field normalises the new value.
enum class Rule {
    NotSettable,    // ID and PID
    Plain,          // taken as it is
    Trimmed,        // white space removed at both ends
    Name,           // trimmed; the cached search form of the name is recomputed
    Sex,            // trimmed, the first byte lower-cased, "w" taken as "f"
    CellPhone,      // normalised by the event's cell-phone rule
    Digits,         // trimmed, then only 0-9 kept
    Bib,            // 1 to 999999999, else the current bib stays; written by the store itself
    Date,           // all empty dates equal
    ZonedDateTime,  // a value without zone is a wall clock in the event's time zone
    DateTime,       // taken with its own zone flag
    Password,       // the stored digest, not the text (see Participant::EncryptPassword)
};

using Record = eventmodel::Participant;
namespace dbmodel = database::dbmodel;

// A participant field: its number, name, kind, rule, record member and update option. Exactly the
// member and the option of the field's kind are set (none for ID's option and for PID).
struct Field {
    SubField number = 0;
    std::string_view name{};
    Kind kind = Kind::None;
    Rule rule = Rule::NotSettable;
    std::string Record::*text = nullptr;
    std::int64_t Record::*integer = nullptr;
    eventmodel::Date Record::*date = nullptr;
    eventmodel::DateTime Record::*dateTime = nullptr;
    eventmodel::Decimal Record::*decimal = nullptr;
    dbmodel::ParticipantUpdateOption (*textOption)(std::string) = nullptr;
    dbmodel::ParticipantUpdateOption (*integerOption)(std::int64_t) = nullptr;
    dbmodel::ParticipantUpdateOption (*dateOption)(eventmodel::Date) = nullptr;
    dbmodel::ParticipantUpdateOption (*dateTimeOption)(eventmodel::DateTime) = nullptr;
    dbmodel::ParticipantUpdateOption (*decimalOption)(eventmodel::Decimal) = nullptr;
};

// Returns the field of the number, or nullptr for a number without a name.
const Field* FieldOf(SubField number) noexcept;

// Returns the upper-case name of the number ("SEX" for 5), or "" for a number without a name.
std::string_view FieldName(SubField number) noexcept;

// Returns the number of the name, compared after upper-casing (both "SEX" and "gender" give 5), or
// nullopt for an unknown name.
std::optional<SubField> FieldNumber(std::string_view name) noexcept;

// Returns the value in the kind of the field: the text form for text fields, the integer form for
// integer fields (ID included), the date for DATEOFBIRTH (every empty date as 1899-12-30), the
// date-time with its zone flag, the Decimal for PAIDENTRYFEE; the empty value for PID and numbers
// without a name.
eventmodel::variant::Variant ParseValue(SubField number, const eventmodel::variant::Variant& value);

}  // namespace qelserver::events::memdb::participants::participant
