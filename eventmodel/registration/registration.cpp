#include "eventmodel/registration/registration.h"

#include "eventmodel/record/fields.h"

namespace eventmodel::registration {

using record::F;

const record::Table& JSONTable(const ValidationRule*) {
    using T = ValidationRule;
    static constexpr record::Field kFields[] = {F<&T::Rule>("Rule"), F<&T::Msg>("Msg")};
    static constexpr record::Table kTable{"ValidationRule", kFields};
    return kTable;
}

const record::Table& JSONTable(const Style*) {
    using T = Style;
    static constexpr record::Field kFields[] = {F<&T::Attribute>("Attribute"), F<&T::Value>("Value")};
    static constexpr record::Table kTable{"Style", kFields};
    return kTable;
}

const record::Table& JSONTable(const Value*) {
    using T = Value;
    static constexpr record::Field kFields[] = {
        F<&T::Value>("Value"),         F<&T::Label>("Label"),
        F<&T::Enabled>("Enabled"),     F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"), F<&T::MaxCapacity>("MaxCapacity"),
        F<&T::ShowIf>("ShowIf"),
    };
    static constexpr record::Table kTable{"Value", kFields};
    return kTable;
}

const record::Table& JSONTable(const Field*) {
    using T = Field;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::ControlType>("ControlType"),
        F<&T::Mandatory>("Mandatory"),
        F<&T::DefaultValue>("DefaultValue"),
        F<&T::DefaultValueType>("DefaultValueType"),
        F<&T::Placeholder>("Placeholder"),
        F<&T::Unique>("Unique"),
        F<&T::Special>("Special"),
        F<&T::SpecialDetails>("SpecialDetails"),
        F<&T::ForceUpdate>("ForceUpdate"),
        F<&T::Values>("Values"),
        F<&T::AdditionalOptions>("AdditionalOptions"),
        F<&T::Flags>("Flags"),
    };
    static constexpr record::Table kTable{"Field", kFields};
    return kTable;
}

const record::Table& JSONTable(const Element*) {
    using T = Element;
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type"),
        F<&T::Label>("Label"),
        F<&T::Enabled>("Enabled"),
        F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"),
        F<&T::Field>("Field"),
        F<&T::ShowIf>("ShowIf"),
        F<&T::ShowIfMode>("ShowIfMode"),
        F<&T::ShowIfCurr>("ShowIfCurr"),
        F<&T::ShowIfCurrMode>("ShowIfCurrMode"),
        F<&T::ShowIfInitial>("ShowIfInitial"),
        F<&T::Styles>("Styles"),
        F<&T::ClassName>("ClassName"),
        F<&T::ID>("ID"),
        F<&T::Common>("Common"),
        F<&T::ValidationRules>("ValidationRules"),
        F<&T::Children>("Children"),
    };
    static constexpr record::Table kTable{"Element", kFields};
    return kTable;
}

const record::Table& JSONTable(const Step*) {
    using T = Step;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Title>("Title"),
        F<&T::Enabled>("Enabled"),
        F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"),
        F<&T::Elements>("Elements"),
        F<&T::ButtonText>("ButtonText"),
    };
    static constexpr record::Table kTable{"Step", kFields};
    return kTable;
}

const record::Table& JSONTable(const AdditionalValue*) {
    using T = AdditionalValue;
    static constexpr record::Field kFields[] = {
        F<&T::FieldName>("FieldName"),         F<&T::Source>("Source"), F<&T::Value>("Value"), F<&T::Filter>("Filter"),
        F<&T::FilterInitial>("FilterInitial"),
    };
    static constexpr record::Table kTable{"AdditionalValue", kFields};
    return kTable;
}

const record::Table& JSONTable(const PaymentMethod*) {
    using T = PaymentMethod;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Label>("Label"),
        F<&T::Enabled>("Enabled"),
        F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"),
        F<&T::Filter>("Filter"),
    };
    static constexpr record::Table kTable{"PaymentMethod", kFields};
    return kTable;
}

const record::Table& JSONTable(const Confirmation*) {
    using T = Confirmation;
    static constexpr record::Field kFields[] = {F<&T::Title>("Title"), F<&T::Expression>("Expression")};
    static constexpr record::Table kTable{"Confirmation", kFields};
    return kTable;
}

const record::Table& JSONTable(const AfterSave*) {
    using T = AfterSave;
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type"),     F<&T::Value>("Value"), F<&T::Destination>("Destination"),
        F<&T::Filter>("Filter"), F<&T::Flags>("Flags"),
    };
    static constexpr record::Table kTable{"AfterSave", kFields};
    return kTable;
}

const record::Table& JSONTable(const ErrorMessages*) {
    using T = ErrorMessages;
    static constexpr record::Field kFields[] = {
        F<&T::BeforRegStart>("BeforRegStart"), F<&T::AfterRegEnd>("AfterRegEnd"),           F<&T::RegFull>("RegFull"),
        F<&T::QueueFull>("QueueFull"),         F<&T::ChangeNotAllowed>("ChangeNotAllowed"),
    };
    static constexpr record::Table kTable{"ErrorMessages", kFields};
    return kTable;
}

const record::Table& JSONTable(const Registration*) {
    using T = Registration;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Key>("Key"),
        F<&T::ChangeKeySalt>("ChangeKeySalt"),
        F<&T::Title>("Title"),
        F<&T::Enabled>("Enabled"),
        F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"),
        F<&T::TestModeKey>("TestModeKey"),
        F<&T::Type>("Type"),
        F<&T::GroupMin>("GroupMin"),
        F<&T::GroupMax>("GroupMax"),
        F<&T::GroupDefault>("GroupDefault"),
        F<&T::GroupInc>("GroupInc"),
        F<&T::Contest>("Contest"),
        F<&T::Limit>("Limit"),
        F<&T::ChangeIdentityField>("ChangeIdentityField"),
        F<&T::ChangeIdentityFilter>("ChangeIdentityFilter"),
        F<&T::Steps>("Steps"),
        F<&T::AdditionalValues>("AdditionalValues"),
        F<&T::CheckSex>("CheckSex"),
        F<&T::CheckDuplicate>("CheckDuplicate"),
        F<&T::DontProposeGender>("DontProposeGender"),
        F<&T::OnlinePayment>("OnlinePayment"),
        F<&T::OnlinePaymentButtonText>("OnlinePaymentButtonText"),
        F<&T::PaymentMethods>("PaymentMethods"),
        F<&T::OnlineRefund>("OnlineRefund"),
        F<&T::RefundMethods>("RefundMethods"),
        F<&T::Confirmation>("Confirmation"),
        F<&T::AfterSave>("AfterSave"),
        F<&T::CSS>("CSS"),
        F<&T::ErrorMessages>("ErrorMessages"),
    };
    static constexpr record::Table kTable{"Registration", kFields};
    return kTable;
}

const record::Table& JSONTable(const Component*) {
    using T = Component;
    static constexpr record::Field kFields[] = {F<&T::Name>("Name"), F<&T::Elements>("Elements")};
    static constexpr record::Table kTable{"Component", kFields};
    return kTable;
}

}  // namespace eventmodel::registration
