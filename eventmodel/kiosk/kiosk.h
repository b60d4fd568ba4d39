// kiosk: the self-service check-in kiosk of an event. A participant finds their entry on a screen
// reached through the kiosk's key, walks through its steps (search, show and change data, take a
// picture), and the kiosk saves the entries and runs its after-save actions. The record holds no
// logic: the web server keeps each kiosk as JSON in the event setting "Checkin_" + name and runs it
// through its kiosk engine. Filters, conditions and fields are names or expressions of the event's
// expression language.
//
// JSON: the record codec's form (eventmodel/record): every key always written, absent lists and maps as
// null, a zero DateTime as ""; reading matches keys without regard to case. Step settings keep their
// values byte for byte.
//
//   auto k = record::FromJSON<kiosk::Kiosk>(setting);
//   for (const auto& step : k->Steps.value_or(std::vector<kiosk::Step>{})) ...
//   std::string json = record::ToJSON(*k);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"

namespace eventmodel::kiosk {

using datetime::DateTime;

// Step types the kiosk engine knows; others pass through to the screen.
inline constexpr std::string_view kStepSearch = "search";
inline constexpr std::string_view kStepEdit = "edit";
inline constexpr std::string_view kStepPicture = "picture";

// Search field functions; any other text (another letter case too) means both.
inline constexpr std::string_view kShowOnly = "ShowOnly";
inline constexpr std::string_view kSearchOnly = "SearchOnly";

// The edit field's Special that keeps the current value out of the input.
inline constexpr std::string_view kHideValue = "HideValue";

// After-save action types and the flag that prints without turning the page.
inline constexpr std::string_view kSaveValue = "SaveValue";
inline constexpr std::string_view kSaveCert = "SaveCert";
inline constexpr std::string_view kPrintCert = "PrintCert";
inline constexpr std::string_view kSendTemplate = "SendTemplate";
inline constexpr std::string_view kNoAutoRotate = "NoAutoRotate";

// TransponderMode: 0 refuses a transponder another participant holds, 1 takes it from them on saving.
inline constexpr std::int64_t kTransponderUnique = 0;
inline constexpr std::int64_t kTransponderMove = 1;

// A participant field of a search step.
struct SearchField {
    std::string Field{};
    bool Hide = false;       // not shown
    std::string Function{};  // kShowOnly, kSearchOnly, anything else: both
};

// A value shown on a step.
struct DisplayField {
    std::string Type{};   // "field", "link", "setting", "datadependentimage", "picture", others
    std::string Value{};  // field or expression, address, setting name or picture, by type
    std::string Label{};
};

// A value entered or confirmed on a step.
struct EditField {
    std::string Label{};
    std::string Field{};  // participant field; Bib, Email, Transponder1 and Transponder2 get checks of their own
    std::string Special{};
    bool Mandatory = false;
    std::string ValidationRule{};  // condition the value must meet
    std::string ValidationMsg{};
    std::string EventTools{};  // passed to the screen
};

// One screen step.
struct Step {
    std::string Type{};
    std::string Label{};
    std::string Title{};
    std::string Text{};
    std::string OnlyShowIf{};  // condition on the participant; empty: always shown
    record::List<SearchField> SearchFields{};
    record::List<DisplayField> DisplayFields{};
    record::List<EditField> EditFields{};
    std::optional<std::map<std::string, record::RawJSON>> Settings{};  // a search step's "Filter"
};

// An action after saving.
struct AfterSave {
    std::string Type{};         // kSaveValue, kSaveCert, kPrintCert, kSendTemplate
    std::string Value{};        // expression, certificate layout or e-mail template
    std::string Destination{};  // participant field
    std::string Filter{};       // condition on the participant; empty: always
    std::string Printer{};
    record::List<std::string> Flags{};
};

struct Kiosk {
    std::string Name{};
    std::string Key{};  // access key, part of the kiosk's address
    bool Enabled = false;
    DateTime EnabledFrom{};  // zero: no limit
    DateTime EnabledTo{};
    std::int64_t TransponderMode = 0;
    std::int64_t AcceptedTransponders = 0;  // not 0: only transponders of the event's chip file
    bool IgnoreBibRanges = false;
    bool AutoFinish = false;
    std::string CSS{};
    std::string Title{};
    record::List<Step> Steps{};
    record::List<kiosk::AfterSave> AfterSave{};
};

const record::Table& JSONTable(const SearchField*);
const record::Table& JSONTable(const DisplayField*);
const record::Table& JSONTable(const EditField*);
const record::Table& JSONTable(const Step*);
const record::Table& JSONTable(const kiosk::AfterSave*);
const record::Table& JSONTable(const Kiosk*);

}  // namespace eventmodel::kiosk
