#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qelserver::events::memdb::participants::participant {

namespace {

namespace variant = eventmodel::variant;
using P = Record;

constexpr Field text(SubField n, std::string_view name, Rule rule, std::string P::*m,
                     dbmodel::ParticipantUpdateOption (*opt)(std::string)) {
    Field f{.number = n, .name = name, .kind = Kind::Text, .rule = rule};
    f.text = m, f.textOption = opt;
    return f;
}
constexpr Field integer(SubField n, std::string_view name, Rule rule, std::int64_t P::*m,
                        dbmodel::ParticipantUpdateOption (*opt)(std::int64_t)) {
    Field f{.number = n, .name = name, .kind = Kind::Integer, .rule = rule};
    f.integer = m, f.integerOption = opt;
    return f;
}
constexpr Field dateTime(SubField n, std::string_view name, Rule rule, eventmodel::DateTime P::*m,
                         dbmodel::ParticipantUpdateOption (*opt)(eventmodel::DateTime)) {
    Field f{.number = n, .name = name, .kind = Kind::DateTime, .rule = rule};
    f.dateTime = m, f.dateTimeOption = opt;
    return f;
}

#define ZV_TEXT(N, Name, Member, R) text(N, Name, Rule::R, &P::Member, &dbmodel::ParticipantUpdate##Member)
#define ZV_INT(N, Name, Member, R) integer(N, Name, Rule::R, &P::Member, &dbmodel::ParticipantUpdate##Member)
#define ZV_TIME(N, Name, Member, R) dateTime(N, Name, Rule::R, &P::Member, &dbmodel::ParticipantUpdate##Member)

const std::array<Field, 50> kFields = [] {
    Field dob{.number = kDateOfBirth, .name = "DATEOFBIRTH", .kind = Kind::Date, .rule = Rule::Date};
    dob.date = &P::DateOfBirth, dob.dateOption = &dbmodel::ParticipantUpdateDateOfBirth;
    Field fee{.number = kPaidEntryFee, .name = "PAIDENTRYFEE", .kind = Kind::Decimal, .rule = Rule::Plain};
    fee.decimal = &P::PaidEntryFee, fee.decimalOption = &dbmodel::ParticipantUpdatePaidEntryFee;
    Field id = integer(kID, "ID", Rule::NotSettable, &P::ID, nullptr);
    Field bib = integer(kBib, "BIB", Rule::Bib, &P::Bib, nullptr);  // the store writes bibs itself
    Field pid{.number = kPID, .name = "PID", .kind = Kind::None, .rule = Rule::NotSettable};
    return std::array<Field, 50>{
        ZV_TEXT(kTransponder1, "TRANSPONDER1", Transponder1, Trimmed),
        ZV_TEXT(kTransponder2, "TRANSPONDER2", Transponder2, Trimmed),
        ZV_TEXT(kRegNo, "REGNO", RegNo, Trimmed),
        ZV_TEXT(kLastname, "LASTNAME", Lastname, Name),
        ZV_TEXT(kFirstname, "FIRSTNAME", Firstname, Name),
        ZV_TEXT(kSex, "SEX", Sex, Sex),
        ZV_TEXT(kStreet, "STREET", Street, Trimmed),
        ZV_TEXT(kZIP, "ZIP", ZIP, Trimmed),
        ZV_TEXT(kCity, "CITY", City, Trimmed),
        ZV_TEXT(kCountry, "COUNTRY", Country, Trimmed),
        ZV_TEXT(kNation, "NATION", Nation, Trimmed),
        ZV_TEXT(kClub, "CLUB", Club, Trimmed),
        ZV_TEXT(kPhone, "PHONE", Phone, Trimmed),
        ZV_TEXT(kCellPhone, "CELLPHONE", CellPhone, CellPhone),
        ZV_TEXT(kEmail, "EMAIL", Email, Trimmed),
        ZV_TEXT(kAccountNo, "ACCOUNTNO", AccountNo, Digits),
        ZV_TEXT(kBranchNo, "BRANCHNO", BranchNo, Digits),
        ZV_TEXT(kBankname, "BANKNAME", Bankname, Trimmed),
        ZV_TEXT(kAccountOwner, "ACCOUNTOWNER", AccountOwner, Trimmed),
        ZV_TEXT(kComment, "COMMENT", Comment, Trimmed),
        ZV_TEXT(kTitle, "TITLE", Title, Trimmed),
        ZV_TEXT(kLanguage, "LANGUAGE", Language, Trimmed),
        ZV_TEXT(kForeignKey, "FOREIGNKEY", ForeignKey, Trimmed),
        bib,
        ZV_INT(kContest, "CONTEST", Contest, Plain),
        ZV_INT(kStatus, "STATUS", Status, Plain),
        ZV_INT(kBooleans, "BOOLEANS", Booleans, Plain),
        ZV_INT(kSendSMS, "SENDSMS", SendSMS, Plain),
        ZV_INT(kForeignID, "FOREIGNID", ForeignID, Plain),
        ZV_INT(kAgeGroup1, "AGEGROUP1", AgeGroup1, Plain),
        ZV_INT(kAgeGroup2, "AGEGROUP2", AgeGroup2, Plain),
        ZV_INT(kAgeGroup3, "AGEGROUP3", AgeGroup3, Plain),
        id,
        ZV_INT(kGroupRegPos, "GROUPREGPOS", GroupRegPos, Plain),
        ZV_INT(kGroupID, "GROUPID", GroupID, Plain),
        ZV_TEXT(kOPJSON, "OPJSON", OPJSON, Plain),
        dob,
        ZV_TIME(kCreated, "CREATED", Created, ZonedDateTime),
        ZV_TIME(kModified, "MODIFIED", Modified, ZonedDateTime),
        ZV_TIME(kUploaded, "UPLOADED", Uploaded, DateTime),
        fee,
        ZV_TEXT(kIBAN, "IBAN", IBAN, Trimmed),
        ZV_TEXT(kBIC, "BIC", BIC, Trimmed),
        ZV_TEXT(kSEPAMandate, "SEPAMANDATE", SEPAMandate, Trimmed),
        ZV_TEXT(kState2, "STATE2", State2, Trimmed),
        ZV_TEXT(kLicense, "LICENSE", License, Trimmed),
        ZV_TEXT(kCreatedBy, "CREATEDBY", CreatedBy, Trimmed),
        ZV_TEXT(kPassword, "PASSWORD", Password, Password),
        ZV_TEXT(kVoucher, "VOUCHER", Voucher, Trimmed),
        pid,
    };
}();

#undef ZV_TEXT
#undef ZV_INT
#undef ZV_TIME

// Position in kFields by number, -1 for none.
const std::array<std::int8_t, kMaxSubField + 1> kByNumber = [] {
    std::array<std::int8_t, kMaxSubField + 1> a{};
    a.fill(-1);
    for (std::size_t i = 0; i < kFields.size(); ++i)
        a[static_cast<std::size_t>(kFields[i].number)] = static_cast<std::int8_t>(i);
    return a;
}();

struct NameNumber {
    std::string_view name;
    SubField number;
};

// Every name with its number, sorted by name; GENDER is the second name of 5.
const std::array<NameNumber, 51> kByName = [] {
    std::array<NameNumber, 51> a{};
    for (std::size_t i = 0; i < kFields.size(); ++i) a[i] = {kFields[i].name, kFields[i].number};
    a[50] = {"GENDER", kSex};
    std::sort(a.begin(), a.end(), [](const NameNumber& x, const NameNumber& y) { return x.name < y.name; });
    return a;
}();

constexpr std::size_t kLongestName = 12;  // TRANSPONDER1, ACCOUNTOWNER

}  // namespace

const Field* FieldOf(SubField number) noexcept {
    if (number < 0 || number > kMaxSubField) return nullptr;
    const int i = kByNumber[static_cast<std::size_t>(number)];
    return i < 0 ? nullptr : &kFields[static_cast<std::size_t>(i)];
}

std::string_view FieldName(SubField number) noexcept {
    const Field* f = FieldOf(number);
    return f ? f->name : std::string_view();
}

std::optional<SubField> FieldNumber(std::string_view name) noexcept {
    // The names are ASCII: a longer text, or one that stays different after upper-casing, is none.
    if (name.empty() || name.size() > kLongestName) return std::nullopt;
    char buf[kLongestName];
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const std::string_view upper(buf, name.size());
    auto it = std::lower_bound(kByName.begin(), kByName.end(), upper,
                               [](const NameNumber& e, std::string_view n) { return e.name < n; });
    if (it == kByName.end() || it->name != upper) return std::nullopt;
    return it->number;
}

variant::Variant ParseValue(SubField number, const variant::Variant& value) {
    const Field* f = FieldOf(number);
    switch (f ? f->kind : Kind::None) {
        case Kind::Text:
            return value.getType() == variant::kTypeString ? value : variant::RString(value.toString());
        case Kind::Integer:
            return variant::RInt(value.toInt());
        case Kind::Date:
            return variant::RDate(value.toDate());
        case Kind::DateTime:
            return variant::RDateTime(value.toDateTime());
        case Kind::Decimal:
            return variant::RDecimal(value.toDecimal());
        case Kind::None:
            break;
    }
    return {};
}

}  // namespace qelserver::events::memdb::participants::participant
