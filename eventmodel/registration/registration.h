// registration: the online registration form of an event and the shared components its elements pull in.
//
// A form (`Registration`) is a list of pages (`Step`), each a tree of elements (`Element`, nested through
// Children); field elements carry their input (`Field`, absent for boxes and texts) with its choices
// (`Value`). The records hold no logic: the web server's registration feature numbers, normalises and
// prepares them, its form engine runs them. Forms are stored as JSON in the event setting
// "Registration_" + name, components (web server only) in "RegistrationComponent_" + name.
//
// JSON: the record codec's form (eventmodel/record): every key always written, absent lists and an absent
// Field as null, a zero DateTime as ""; reading matches keys without regard to case. A choice's Value
// keeps its JSON kind (number or text) byte for byte.
//
//   auto form = record::FromJSON<registration::Registration>(setting);
//   for (const auto& step : form->Steps.value_or(std::vector<registration::Step>{})) ...
//   std::string json = record::ToJSON(*form);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"

namespace eventmodel::registration {

using datetime::DateTime;

// Form types the form engine runs; any other Type (an empty one too) it refuses.
inline constexpr std::string_view kTypeSingle = "single";
inline constexpr std::string_view kTypeGroup = "group";
inline constexpr std::string_view kTypeChangeSingle = "change_single";
inline constexpr std::string_view kTypeChangeGroup = "change_group";

// The element type that stands for the elements of the component named in its Label.
inline constexpr std::string_view kElementComponent = "Component";

// A check of the entered values: Rule must hold, else Msg is shown.
struct ValidationRule {
    std::string Rule{};
    std::string Msg{};
};

// One style setting of an element.
struct Style {
    std::string Attribute{};
    std::string Value{};
};

// One choice of a choice control.
struct Value {
    record::RawJSON Value{};  // stored when chosen: a number or a text, kept in its JSON kind
    std::string Label{};
    bool Enabled = false;
    DateTime EnabledFrom{};  // zero: no limit
    DateTime EnabledTo{};
    std::int64_t MaxCapacity = 0;  // 0: no limit
    std::string ShowIf{};
};

// The input of a field element.
struct Field {
    std::string Name{};          // participant field or custom field receiving the value
    std::string ControlType{};   // "textfield", "dropdown", "integer", "date", "checkbox", "file", ...
    std::int64_t Mandatory = 0;  // 0 optional, 1 required, 2 required in change forms only
    std::string DefaultValue{};
    std::int64_t DefaultValueType = 0;  // 0 DefaultValue itself, 1 the address parameter it names
    std::string Placeholder{};
    std::string Unique{};
    std::string Special{};  // "FILE", "PICTURE", "SIGNATURE", "SELECT", "BIBWISH", ...
    std::string SpecialDetails{};
    bool ForceUpdate = false;
    record::List<registration::Value> Values{};
    record::List<std::string> AdditionalOptions{};
    record::List<std::string> Flags{};
};

// One item on a page; elements nest through Children.
struct Element {
    std::string Type{};   // "Field", "Value", "Text", "HTML", "Box", "Component", "EntryFees", ...
    std::string Label{};  // label or content; for "Component" the component's name
    bool Enabled = false;
    DateTime EnabledFrom{};
    DateTime EnabledTo{};
    std::optional<registration::Field> Field{};  // absent (null) for elements without input
    std::string ShowIf{};                        // condition on the participant's data
    std::int64_t ShowIfMode = 0;
    std::string ShowIfCurr{};  // condition on the values entered in the form
    std::int64_t ShowIfCurrMode = 0;
    bool ShowIfInitial = false;  // older forms: ShowIf is meant as ShowIfCurr
    record::List<Style> Styles{};
    std::string ClassName{};
    std::int64_t ID = 0;      // unique within the form once saved; 0: not numbered yet
    std::int64_t Common = 0;  // group forms: 0 per member, >0 once, <0 once per block of |n| members
    record::List<ValidationRule> ValidationRules{};
    record::List<Element> Children{};
};

// One page of a form.
struct Step {
    std::int64_t ID = 0;  // positive once saved
    std::string Title{};
    bool Enabled = false;
    DateTime EnabledFrom{};
    DateTime EnabledTo{};
    record::List<Element> Elements{};
    std::string ButtonText{};
};

// A value stored with each registration besides the visitor's input.
struct AdditionalValue {
    std::string FieldName{};
    std::string Source{};  // "Value", "Expression", "Language", "URLParam", "LoginValue", "MaxP1", ...
    std::string Value{};
    std::string Filter{};
    std::string FilterInitial{};
};

// One payment or refund method.
struct PaymentMethod {
    std::int64_t ID = 0;
    std::string Label{};
    bool Enabled = false;
    DateTime EnabledFrom{};
    DateTime EnabledTo{};
    std::string Filter{};
};

// The page shown after saving.
struct Confirmation {
    std::string Title{};
    std::string Expression{};  // its value is the page's content
};

// One action run after a registration is saved.
struct AfterSave {
    std::string Type{};  // "SaveValue", "ReassignBibs", "CreateInvoice", "SaveCert", "PrintCert", "SendTemplate"
    std::string Value{};
    std::string Destination{};
    std::string Filter{};
    record::List<std::string> Flags{};
};

// Texts shown instead of the built-in refusals; empty: the built-in text.
struct ErrorMessages {
    std::string BeforRegStart{};  // the stored key is spelled so
    std::string AfterRegEnd{};
    std::string RegFull{};
    std::string QueueFull{};
    std::string ChangeNotAllowed{};
};

// One registration form.
struct Registration {
    std::string Name{};
    std::string Key{};            // public key of the form, part of its address
    std::string ChangeKeySalt{};  // mixed into the change keys of its registrations
    std::string Title{};
    bool Enabled = false;
    DateTime EnabledFrom{};  // zero: no limit
    DateTime EnabledTo{};
    std::string TestModeKey{};
    std::string Type{};  // kTypeSingle, kTypeGroup, kTypeChangeSingle, kTypeChangeGroup
    std::int64_t GroupMin = 0;
    std::int64_t GroupMax = 0;  // 0 or less: no limit
    std::int64_t GroupDefault = 0;
    std::int64_t GroupInc = 0;
    std::int64_t Contest = 0;  // the contest Limit applies to; 0: all
    std::int64_t Limit = 0;    // 0: no limit
    std::string ChangeIdentityField{};
    std::string ChangeIdentityFilter{};
    record::List<Step> Steps{};
    record::List<AdditionalValue> AdditionalValues{};
    bool CheckSex = false;
    bool CheckDuplicate = false;
    bool DontProposeGender = false;
    bool OnlinePayment = false;
    std::string OnlinePaymentButtonText{};
    record::List<PaymentMethod> PaymentMethods{};
    bool OnlineRefund = false;
    record::List<PaymentMethod> RefundMethods{};
    registration::Confirmation Confirmation{};
    record::List<registration::AfterSave> AfterSave{};
    std::string CSS{};
    registration::ErrorMessages ErrorMessages{};
};

// A shared group of elements that forms pull in by name.
struct Component {
    std::string Name{};
    record::List<Element> Elements{};
};

// The tables of the records.
const record::Table& JSONTable(const ValidationRule*);
const record::Table& JSONTable(const Style*);
const record::Table& JSONTable(const Value*);
const record::Table& JSONTable(const Field*);
const record::Table& JSONTable(const Element*);
const record::Table& JSONTable(const Step*);
const record::Table& JSONTable(const AdditionalValue*);
const record::Table& JSONTable(const PaymentMethod*);
const record::Table& JSONTable(const Confirmation*);
const record::Table& JSONTable(const AfterSave*);
const record::Table& JSONTable(const ErrorMessages*);
const record::Table& JSONTable(const Registration*);
const record::Table& JSONTable(const Component*);

}  // namespace eventmodel::registration
