#include "eventmodel/website/element.h"

#include "eventmodel/website/internal/rawconfig.h"

namespace eventmodel::website {

using record::F;

const record::Table& JSONTable(const Style*) {
    using T = Style;
    static constexpr record::Field kFields[] = {F<&T::Attribute>("Attribute"), F<&T::Value>("Value")};
    static constexpr record::Table kTable{"Style", kFields};
    return kTable;
}

const record::Table& JSONTable(const Element*) {
    using T = Element;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Type>("Type"),
        F<&T::Active>("Active"),
        F<&T::EnabledFrom>("EnabledFrom"),
        F<&T::EnabledTo>("EnabledTo"),
        F<&T::ShowIf>("ShowIf"),
        F<&T::Styles>("Styles"),
        F<&T::DynamicFormat>("DynamicFormat"),
        F<&T::Children>("Children"),
        F<&T::Config>("Config"),
    };
    static constexpr record::Table kTable{"Element", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementBoxConfig*) {
    using T = ElementBoxConfig;
    static constexpr record::Field kFields[] = {
        F<&T::Label>("Label"),
        F<&T::LabelPreset>("LabelPreset"),
        F<&T::TitleStyles>("TitleStyles"),
        F<&T::TitleDynamicFormat>("TitleDynamicFormat"),
    };
    static constexpr record::Table kTable{"ElementBoxConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementInlineblockConfig*) {
    using T = ElementInlineblockConfig;
    static constexpr record::Field kFields[] = {F<&T::Alignment>("Alignment")};
    static constexpr record::Table kTable{"ElementInlineblockConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementFieldConfig*) {
    using T = ElementFieldConfig;
    static constexpr record::Field kFields[] = {
        F<&T::Field>("Field"),
        F<&T::DisplayMode>("DisplayMode"),
        F<&T::Title>("Title"),
        F<&T::TitleStyles>("TitleStyles"),
        F<&T::TitleDynamicFormat>("TitleDynamicFormat"),
        F<&T::Alignment>("Alignment"),
    };
    static constexpr record::Table kTable{"ElementFieldConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementTextConfig*) {
    using T = ElementTextConfig;
    static constexpr record::Field kFields[] = {F<&T::Text>("Text"), F<&T::Alignment>("Alignment")};
    static constexpr record::Table kTable{"ElementTextConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementHTMLConfig*) {
    using T = ElementHTMLConfig;
    static constexpr record::Field kFields[] = {F<&T::Text>("Text")};
    static constexpr record::Table kTable{"ElementHTMLConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementPictureConfig*) {
    using T = ElementPictureConfig;
    static constexpr record::Field kFields[] = {F<&T::Src>("Src"), F<&T::Alignment>("Alignment")};
    static constexpr record::Table kTable{"ElementPictureConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementListConfig*) {
    using T = ElementListConfig;
    static constexpr record::Field kFields[] = {F<&T::EmbedInBox>("EmbedInBox"), F<&T::List>("List")};
    static constexpr record::Table kTable{"ElementListConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementSplitsConfig*) {
    using T = ElementSplitsConfig;
    static constexpr record::Field kFields[] = {
        F<&T::EmbedInBox>("EmbedInBox"),
        F<&T::ShowTOD>("ShowTOD"),
        F<&T::ShowGunTime>("ShowGunTime"),
        F<&T::ShowChipTime>("ShowChipTime"),
        F<&T::ShowSectorTime>("ShowSectorTime"),
        F<&T::ShowPace>("ShowPace"),
        F<&T::ShowOverallRank>("ShowOverallRank"),
        F<&T::ShowGenderRank>("ShowGenderRank"),
        F<&T::ShowAgeGroupRank>("ShowAgeGroupRank"),
        F<&T::ShowMaxRank>("ShowMaxRank"),
        F<&T::HidePrediction>("HidePrediction"),
    };
    static constexpr record::Table kTable{"ElementSplitsConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementLegsConfig*) {
    using T = ElementLegsConfig;
    static constexpr record::Field kFields[] = {
        F<&T::EmbedInBox>("EmbedInBox"),         F<&T::ShowOverallRank>("ShowOverallRank"),
        F<&T::ShowGenderRank>("ShowGenderRank"), F<&T::ShowAgeGroupRank>("ShowAgeGroupRank"),
        F<&T::ShowMaxRank>("ShowMaxRank"),       F<&T::ShowPace>("ShowPace"),
        F<&T::HidePrediction>("HidePrediction"),
    };
    static constexpr record::Table kTable{"ElementLegsConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ConfigLink*) {
    using T = ConfigLink;
    static constexpr record::Field kFields[] = {
        F<&T::Disabled>("Disabled"), F<&T::URL>("URL"),     F<&T::Filter>("Filter"),
        F<&T::Picture>("Picture"),   F<&T::Label>("Label"),
    };
    static constexpr record::Table kTable{"ConfigLink", kFields};
    return kTable;
}

const record::Table& JSONTable(const PublishedCertificateSet*) {
    using T = PublishedCertificateSet;
    static constexpr record::Field kFields[] = {
        F<&T::Mode>("Mode"),       F<&T::Name>("Name"),       F<&T::ShowAs>("ShowAs"),
        F<&T::Picture>("Picture"), F<&T::Contest>("Contest"),
    };
    static constexpr record::Table kTable{"PublishedCertificateSet", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementLinksConfig*) {
    using T = ElementLinksConfig;
    static constexpr record::Field kFields[] = {F<&T::EmbedInBox>("EmbedInBox"), F<&T::Links>("Links")};
    static constexpr record::Table kTable{"ElementLinksConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementCertificatesConfig*) {
    using T = ElementCertificatesConfig;
    static constexpr record::Field kFields[] = {F<&T::EmbedInBox>("EmbedInBox"),
                                                F<&T::CertificateSets>("CertificateSets")};
    static constexpr record::Table kTable{"ElementCertificatesConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementPhotosConfig*) {
    using T = ElementPhotosConfig;
    static constexpr record::Field kFields[] = {
        F<&T::EmbedInBox>("EmbedInBox"),
        F<&T::PortalPhotographer>("PortalPhotographer"),
        F<&T::PhotographerEventID>("PhotographerEventID"),
        F<&T::PortalPhotographerBib>("PortalPhotographerBib"),
    };
    static constexpr record::Table kTable{"ElementPhotosConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ElementMapConfig*) {
    using T = ElementMapConfig;
    static constexpr record::Field kFields[] = {
        F<&T::ShowFavorites>("MapShowFavorites", {.name = "ShowFavorites"}),
        F<&T::MarkerLabels>("MapMarkerLabels", {.name = "MarkerLabels"}),
        F<&T::MarkerTooltips>("MapMarkerTooltips", {.name = "MarkerTooltips"}),
        F<&T::MarkerFilter>("MapMarkerFilter", {.name = "MarkerFilter"}),
        F<&T::MarkerWait>("MapMarkerWait", {.name = "MarkerWait"}),
        F<&T::MarkerHideIcon>("MapMarkerHideIcon", {.name = "MarkerHideIcon"}),
        F<&T::EmbedInBox>("EmbedInBox"),
    };
    static constexpr record::Table kTable{"ElementMapConfig", kFields};
    return kTable;
}

}  // namespace eventmodel::website
