// registration: what an event website shows of the registration forms a registration tab offers (the
// public overview with contests and basic entry fees), the login of returning participants and its answer.
//
// JSON: the record codec's form (eventmodel/record), every key always written; points in time in RFC 3339
// with a fraction only where it is not zero, the zero point being 0001-01-01T00:00:00Z.
//
//   website::RegistrationLoginResponse r{.ID = 17, .ChangeKeys = {{{"change", "3f0c..."}}}, .LoginName = "Anna"};
//   record::ToJSON(r);         // {"ID":17,"ChangeKeys":{"change":"3f0c..."},"LoginName":"Anna"}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "eventmodel/date/date.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"

namespace eventmodel::website {

// One basic fee of a contest.
struct RegistrationContestEntryFee {
    date::Date DateStart{};  // range of dates of birth
    date::Date DateEnd{};
    record::Timestamp RegStart{};  // first and last registration day, at the start of the day
    record::Timestamp RegEnd{};
    decimal::Decimal Fee{};
    std::string Currency{};
};

struct RegistrationContest {
    std::int64_t ID = 0;
    record::Timestamp EnabledFrom{};  // registration period of the contest
    record::Timestamp EnabledTo{};
    record::Timestamp Start{};
    std::string Name{};
    std::string Sex{};      // sexes admitted
    date::Date AgeStart{};  // range of dates of birth admitted
    date::Date AgeEnd{};
    record::List<RegistrationContestEntryFee> EntryFees{};
    std::int64_t SlotsLeft = 0;  // never below 0
};

// One offered form as the website sees it.
struct Registration {
    std::string Name{};
    std::string Title{};
    std::string Key{};
    std::string Type{};
    std::string TestModeKey{};
    record::Timestamp EnabledFrom{};  // zero: none
    record::Timestamp EnabledTo{};
    std::string InfoText{};
    bool ShowContests = false;
    bool HideEntryFees = false;
    std::string ButtonText{};
    std::int64_t SlotsLeft = 0;  // the limit minus the registrations, never below 0; 0 without limit
    record::List<RegistrationContest> Contests{};
    std::int64_t IfLoggedIn = 0;
};

// A field a returning participant enters to log in.
struct RegLoginField {
    std::string Name{};  // field name
    std::string Label{};
};

struct RegistrationLogin {
    bool Enabled = false;
    std::string InfoText{};
    std::string LoginNameField{};  // field shown as the login name
    record::List<RegLoginField> Fields{};
};

// The registration overview of a website.
struct RegistrationConfig {
    record::List<Registration> Registrations{};
    RegistrationLogin Login{};
};

// The answer of a login: the participant found, its change keys by form name, its login name.
struct RegistrationLoginResponse {
    std::int64_t ID = 0;
    std::optional<std::map<std::string, std::string>> ChangeKeys{};  // absent: null
    std::string LoginName{};
};

const record::Table& JSONTable(const RegistrationContestEntryFee*);
const record::Table& JSONTable(const RegistrationContest*);
const record::Table& JSONTable(const Registration*);
const record::Table& JSONTable(const RegLoginField*);
const record::Table& JSONTable(const RegistrationLogin*);
const record::Table& JSONTable(const RegistrationConfig*);
const record::Table& JSONTable(const RegistrationLoginResponse*);

}  // namespace eventmodel::website
