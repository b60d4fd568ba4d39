#include "eventmodel/presenter/presenter.h"

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variantmap_codec.h"

namespace eventmodel::presenter {

using record::F;

const record::Table& JSONTable(const presenter::DisplayDimensions*) {
    using T = presenter::DisplayDimensions;
    static constexpr record::Field kFields[] = {F<&T::Width>("Width"), F<&T::Height>("Height")};
    static constexpr record::Table kTable{"DisplayDimensions", kFields};
    return kTable;
}

const record::Table& JSONTable(const presenter::Style*) {
    using T = presenter::Style;
    static constexpr record::Field kFields[] = {F<&T::Attribute>("Attribute"), F<&T::Value>("Value")};
    static constexpr record::Table kTable{"Style", kFields};
    return kTable;
}

const record::Table& JSONTable(const Window*) {
    using T = Window;
    static constexpr record::Field kFields[] = {
        F<&T::ItemType>("ItemType"),
        F<&T::ItemName>("ItemName"),
        F<&T::Left>("Left"),
        F<&T::Top>("Top"),
        F<&T::Width>("Width"),
        F<&T::Height>("Height"),
        F<&T::Contests>("Contests"),
        F<&T::Results>("Results"),
        F<&T::TimingPoints>("TimingPoints"),
        F<&T::Splits>("Splits"),
        F<&T::ScrollMode>("ScrollMode"),
        F<&T::PageTime>("PageTime"),
        F<&T::FontSize>("FontSize"),
        F<&T::ScrollBar>("ScrollBar"),
        F<&T::Filter>("Filter"),
        F<&T::ShowFilter>("ShowFilter"),
        F<&T::IgnoreManualPassings>("IgnoreManualPassings"),
        F<&T::Styles>("Styles"),
        F<&T::Rotation>("Rotation"),
        F<&T::Details>("Details"),
    };
    static constexpr record::Table kTable{"Window", kFields};
    return kTable;
}

const record::Table& JSONTable(const Screen*) {
    using T = Screen;
    static constexpr record::Field kFields[] = {
        F<&T::Disabled>("Disabled"),
        F<&T::Title>("Title"),
        F<&T::BackgroundColor>("BackgroundColor"),
        F<&T::BackgroundImage>("BackgroundImage"),
        F<&T::CSS>("CSS"),
        F<&T::Windows>("Windows"),
        F<&T::LayoutMode>("LayoutMode"),
    };
    static constexpr record::Table kTable{"Screen", kFields};
    return kTable;
}

const record::Table& JSONTable(const Presenter*) {
    using T = Presenter;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Key>("Key"),
        F<&T::Title>("Title"),
        F<&T::Enabled>("Enabled"),
        F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"),
        F<&T::SwitchMode>("SwitchMode"),
        F<&T::AutoHideTabs>("AutoHideTabs"),
        F<&T::Screens>("Screens"),
        F<&T::CSS>("CSS"),
        F<&T::DisplayDimensions>("DisplayDimensions"),
    };
    static constexpr record::Table kTable{"Presenter", kFields};
    return kTable;
}

}  // namespace eventmodel::presenter
