#include "eventmodel/kiosk/kiosk.h"

#include "eventmodel/record/fields.h"

namespace eventmodel::kiosk {

using record::F;

const record::Table& JSONTable(const SearchField*) {
    using T = SearchField;
    static constexpr record::Field kFields[] = {F<&T::Field>("Field"), F<&T::Hide>("Hide"),
                                                F<&T::Function>("Function")};
    static constexpr record::Table kTable{"SearchField", kFields};
    return kTable;
}

const record::Table& JSONTable(const DisplayField*) {
    using T = DisplayField;
    static constexpr record::Field kFields[] = {F<&T::Type>("Type"), F<&T::Value>("Value"), F<&T::Label>("Label")};
    static constexpr record::Table kTable{"DisplayField", kFields};
    return kTable;
}

const record::Table& JSONTable(const EditField*) {
    using T = EditField;
    static constexpr record::Field kFields[] = {
        F<&T::Label>("Label"),
        F<&T::Field>("Field"),
        F<&T::Special>("Special"),
        F<&T::Mandatory>("Mandatory"),
        F<&T::ValidationRule>("ValidationRule"),
        F<&T::ValidationMsg>("ValidationMsg"),
        F<&T::EventTools>("EventTools"),
    };
    static constexpr record::Table kTable{"EditField", kFields};
    return kTable;
}

const record::Table& JSONTable(const Step*) {
    using T = Step;
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type"),
        F<&T::Label>("Label"),
        F<&T::Title>("Title"),
        F<&T::Text>("Text"),
        F<&T::OnlyShowIf>("OnlyShowIf"),
        F<&T::SearchFields>("SearchFields"),
        F<&T::DisplayFields>("DisplayFields"),
        F<&T::EditFields>("EditFields"),
        F<&T::Settings>("Settings"),
    };
    static constexpr record::Table kTable{"Step", kFields};
    return kTable;
}

const record::Table& JSONTable(const kiosk::AfterSave*) {
    using T = kiosk::AfterSave;
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type"),     F<&T::Value>("Value"),     F<&T::Destination>("Destination"),
        F<&T::Filter>("Filter"), F<&T::Printer>("Printer"), F<&T::Flags>("Flags"),
    };
    static constexpr record::Table kTable{"AfterSave", kFields};
    return kTable;
}

const record::Table& JSONTable(const Kiosk*) {
    using T = Kiosk;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Key>("Key"),
        F<&T::Enabled>("Enabled"),
        F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"),
        F<&T::TransponderMode>("TransponderMode"),
        F<&T::AcceptedTransponders>("AcceptedTransponders"),
        F<&T::IgnoreBibRanges>("IgnoreBibRanges"),
        F<&T::AutoFinish>("AutoFinish"),
        F<&T::CSS>("CSS"),
        F<&T::Title>("Title"),
        F<&T::Steps>("Steps"),
        F<&T::AfterSave>("AfterSave"),
    };
    static constexpr record::Table kTable{"Kiosk", kFields};
    return kTable;
}

}  // namespace eventmodel::kiosk
