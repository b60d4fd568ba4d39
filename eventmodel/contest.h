// contest: the records that set up an event — contests, age groups, bib ranges, custom fields, entry fees,
// vouchers, value tables and user-defined fields.
//
// Each record is a plain struct whose members carry the JSON keys' names (where a key differs, the member's
// comment says so); JSON goes through the record codec:
//
//   eventmodel::Contest c;
//   c.ID = 1, c.Name = "10 km", c.Length = decimal::Decimal::FromInt(10), c.LengthUnit = "km";
//   std::string json = record::ToJSON(c);                                   // every key, in table order
//   auto list = record::ListFromJSON<eventmodel::Contest>(R"([{"id":2}])");  // keys in any letter case
//   c.LengthInMeters();                                                     // 10000
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"

namespace eventmodel {

using date::Date;
using datetime::DateTime;
using decimal::Decimal;

// One contest (race) of the event.
struct Contest {
    std::int64_t ID = 0;
    std::string Name{};
    std::string NameShort{};
    std::string Color{};
    Date AgeStart{};       // earliest allowed date of birth
    Date AgeEnd{};         // latest allowed date of birth
    std::string Sex{};     // allowed sexes; the participant's sex, upper-cased, must occur in it (empty always passes)
    std::int64_t Day = 0;  // event day of the contest: event date + Day - 1; 0 or less counts as 1
    Decimal StartTime{};   // scheduled start, time of day
    Decimal Length{};      // in LengthUnit
    std::string LengthUnit{};  // "km", "miles" (any case), anything else: metres
    std::string TimeFormat{};
    std::int64_t TimeRounding = 0;
    std::int64_t StartTransponder = 0;  // bib whose time sets TimeDifference; 0 none
    std::int64_t StartResult = 0;       // result holding the start time; -1 from the splits
    Decimal TimeDifference{};           // time of day at which the contest's clock starts (T0)
    std::int64_t FinishResult = 0;      // result holding the finish time; -1 from the splits
    Decimal FinishTimeLimit{};
    std::int64_t Laps = 0;
    std::int64_t MinResultID = 0;  // lowest result ID for added times; 0 no limit
    Decimal MinLapTime{};
    std::int64_t TimingMode = 0;
    std::string TimingModeFilter{};
    std::string Attributes{};  // JSON text of an object from name to value; "" or "{}" none
    double OrderPos = 0;
    std::string Sort1{};
    std::string Sort2{};
    std::string Sort3{};
    std::string Sort4{};
    bool SortDesc1 = false;
    bool SortDesc2 = false;
    bool SortDesc3 = false;
    bool SortDesc4 = false;
    bool Inactive = false;

    // Returns Length in metres: km times 1000, miles times 1609.34, else Length itself.
    Decimal LengthInMeters() const;
    // Returns the contest's day number, 1 or more.
    std::int64_t EventDay() const { return Day < 1 ? 1 : Day; }
};
const record::Table& JSONTable(const Contest*);

// One result of a contest in the contest statistics.
struct ContestStatisticsResult {
    std::int64_t ID = 0;
    std::int64_t Male = 0;
    std::int64_t Female = 0;
    bool isFormula = false;  // JSON key "isFormula"
};
const record::Table& JSONTable(const ContestStatisticsResult*);

// One row of the contest statistics, one per contest.
struct ContestStatistics {
    std::int64_t ID = 0;
    std::string Name{};
    std::int64_t Male = 0;
    std::int64_t Female = 0;
    std::int64_t Adults = 0;
    std::int64_t Children = 0;
    double MeanAge = 0;
    std::int64_t Finished = 0;
    record::List<ContestStatisticsResult> Results{};
};
const record::Table& JSONTable(const ContestStatistics*);

struct AgeGroup {
    std::int64_t ID = 0;
    std::string Name{};
    std::string NameShort{};
    Date DateStart{};  // earliest date of birth of the group
    Date DateEnd{};    // latest date of birth of the group
    std::int64_t AgeFrom = 0;
    std::int64_t AgeTo = 0;
    std::int64_t Contest = 0;  // 0: groups of all contests
    std::int64_t AGSet = 0;    // age-group set 1 to 3
    std::int64_t OrderPos = 0;
    std::string Sex{};  // empty for both; compared without regard to case
};
const record::Table& JSONTable(const AgeGroup*);

struct BibRange {
    std::int64_t ID = 0;
    std::int64_t BibStart = 0;
    std::int64_t BibEnd = 0;
    std::int64_t Contest = 0;
    Decimal TimeDifference{};
    Decimal FinishTimeLimit{};
    std::string Comment{};
    std::string Filter{};  // expression; when not empty the range is proposed only where it is true
    bool Disabled = false;
};
const record::Table& JSONTable(const BibRange*);

// Kind of a custom field's value; other values keep a saved value unchanged.
enum class CustomFieldType : std::int64_t {
    kText = 0,
    kDropDown = 1,
    kCheckBox = 2,
    kInteger = 3,
    kDecimal = 4,
    kDate = 5,
    kCurrency = 6,
    kCountry = 7,
    kEmail = 8,
    kMobile = 9,
    kTransponder = 10,
    kTime = 11,
};

// An event-specific participant field.
struct CustomField {
    std::int64_t ID = 0;
    std::string Name{};
    std::string AltName{};
    std::string Group{};
    CustomFieldType FieldType = CustomFieldType::kText;  // JSON key "Type"
    bool Enabled = false;
    bool Mandatory = false;
    std::string Config{};
    std::string Default{};
    std::string Placeholder{};
    std::string Label{};
    std::int64_t OrderPos = 0;
    std::int64_t MinLen = 0;
    std::int64_t MaxLen = 0;
};
const record::Table& JSONTable(const CustomField*);

// One entry-fee rule.
struct EntryFee {
    static constexpr std::int64_t kContestTotal = -1;  // Contest value of a fee on the total of the others

    std::int64_t ID = 0;
    std::string Name{};
    std::int64_t Contest = 0;  // 0 every contest; kContestTotal a fee on the total
    Date DateStart{};
    Date DateEnd{};
    Date RegStart{};
    Date RegEnd{};
    std::string Field{};     // expression compared with Value; empty: no condition
    std::string Operator{};  // "<", ">", "<=", ">=", "<>", "IN", "NIN"; else equality
    std::string Value{};
    Decimal Fee{};
    bool ShowAsBasicFee = false;
    bool IsMultiplicator = false;
    std::string Multiplication{};
    std::string Category{};
    Decimal Tax{};
    std::int64_t OrderPos = 0;
};
const record::Table& JSONTable(const EntryFee*);

// One line of a participant's computed entry fees.
struct EntryFeeItem {
    std::int64_t ID = 0;  // 0 for tax and voucher lines
    std::string Name{};   // "#TAX#" + factor, "#VOUCHER#" + code for those lines
    Decimal Fee{};
    std::string Field{};
    Decimal Tax{};
    Decimal Multiplication{};
    std::int64_t ContestID = 0;
};
const record::Table& JSONTable(const EntryFeeItem*);

// Kind of a voucher's discount on the sum of the participant's fees whose category matches; other values give
// no discount.
enum class VoucherType : std::uint8_t {
    kAmount = 0,             // Amount, at most that sum
    kPercent = 1,            // Amount percent of that sum, rounded to 2 places, at most that sum
    kEarliestFees = 2,       // that sum minus the fees at the earliest registration start
    kLatestEarlierFees = 3,  // that sum minus the fees at the latest registration end before the registration day
};

// A discount voucher. Validity times without zone are taken in the event's time zone.
struct Voucher {
    std::int64_t ID = 0;
    std::string Code{};
    VoucherType Type = VoucherType::kAmount;
    Decimal Amount{};  // amount (type 0) or percentage (type 1)
    Decimal Tax{};
    record::List<std::int64_t> Contests{};
    std::string Category{};     // entry-fee categories separated by ","; empty: all fees
    DateTime ValidUntil{};      // zero: no end
    DateTime ValidFrom{};       // zero: no start
    std::int64_t Reusable = 0;  // 0 no limit; n > 0: stored plus current uses up to n; -n: stored uses below n
    std::int64_t UseCounter = 0;
    std::string Remark{};
    double OrderPos = 0;
};
const record::Table& JSONTable(const Voucher*);

// One cell of the event's value table.
struct TableValue {
    std::int64_t ID = 0;
    std::string Index1{};
    std::string Index2{};
    std::string Index3{};
    std::string Index4{};
    std::string Value{};
};
const record::Table& JSONTable(const TableValue*);

// A named expression offered like a participant field.
struct UserDefinedField {
    std::string Name{};
    std::string Expression{};
    std::string Note{};
    std::string Group{};
};
const record::Table& JSONTable(const UserDefinedField*);

}  // namespace eventmodel
