#include "eventmodel/website/website.h"

#include "eventmodel/website/internal/rawconfig.h"

namespace eventmodel::website {

using record::F;

bool Tab::IsWithinActiveTimeFrame(const DateTime& now) const {
    if (!ActiveFrom.IsZero() && now.Before(ActiveFrom)) return false;
    if (!ActiveUntil.IsZero() && now.After(ActiveUntil)) return false;
    return true;
}

bool Tab::IsVisibleInMenu(const DateTime& now) const {
    if (ShowInMenu2 == "never") return false;
    if (ShowInMenu2 == "always") return true;
    if (ShowInMenu2 == "whenactive") return IsWithinActiveTimeFrame(now);
    return ShowInMenu;
}

const record::Table& JSONTable(const AdditionalFeature*) {
    using T = AdditionalFeature;
    static constexpr record::Field kFields[] = {F<&T::Type>("Type"), F<&T::ID>("ID"), F<&T::Active>("Active")};
    static constexpr record::Table kTable{"AdditionalFeature", kFields};
    return kTable;
}

const record::Table& JSONTable(const Company*) {
    using T = Company;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Mail>("Mail"),
        F<&T::Web>("Web"),
        F<&T::Picture>("Picture"),
        F<&T::DataProtection>("DataProtection"),
    };
    static constexpr record::Table kTable{"Company", kFields};
    return kTable;
}

const record::Table& JSONTable(const Tab*) {
    using T = Tab;
    static constexpr record::Field kFields[] = {
        F<&T::Label>("Label"),
        F<&T::URLName>("URLName"),
        F<&T::Enabled>("Enabled"),
        F<&T::ShowInMenu>("ShowInMenu"),
        F<&T::ShowInMenu2>("ShowInMenu2"),
        F<&T::ActiveFrom>("ActiveFrom"),
        F<&T::ActiveUntil>("ActiveUntil"),
        F<&T::Type>("Type"),
        F<&T::Config>("Config"),
    };
    static constexpr record::Table kTable{"Tab", kFields};
    return kTable;
}

const record::Table& JSONTable(const HomeTab*) {
    using T = HomeTab;
    static constexpr record::Field kFields[] = {
        F<&T::InfoText>("InfoText"),
        F<&T::ShowEventGroups>("ShowEventGroups"),
        F<&T::ExternalWebsiteLink>("ExternalWebsiteLink"),
        F<&T::ForumDeactivated>("ForumDeactivated"),
        F<&T::ComplaintsDeactivated>("ComplaintsDeactivated"),
        F<&T::ComplaintsEmail>("ComplaintsEmail"),
    };
    static constexpr record::Table kTable{"HomeTab", kFields};
    return kTable;
}

const record::Table& JSONTable(const Website*) {
    using T = Website;
    static constexpr record::Field kFields[] = {
        F<&T::Label>("Label"),
        F<&T::Publish>("Publish"),
        F<&T::CoverPicture>("CoverPicture"),
        F<&T::CoverPictureMobile>("CoverPictureMobile"),
        F<&T::HideEventLogo>("HideEventLogo"),
        F<&T::AdditionalCode>("AdditionalCode"),
        F<&T::AdditionalFeatures>("AdditionalFeatures"),
        F<&T::BrandColorDark>("BrandColorDark"),
        F<&T::ApplyContestColor>("ApplyContestColor"),
        F<&T::PortalTestKey>("PortalTestKey"),
        F<&T::CommentsMinimumAge>("CommentsMinimumAge"),
        F<&T::Organizer>("Organizer"),
        F<&T::Timer>("Timer"),
        F<&T::PayProc>("PayProc"),
        F<&T::Tabs>("Tabs"),
        F<&T::HomeTab>("HomeTab"),
    };
    static constexpr record::Table kTable{"Website", kFields};
    return kTable;
}

const record::Table& JSONTable(const TabTextConfig*) {
    using T = TabTextConfig;
    static constexpr record::Field kFields[] = {
        F<&T::InfoText>("InfoText"),
        F<&T::ShowEventGroups>("ShowEventGroups"),
        F<&T::ShowEventNews>("ShowEventNews"),
        F<&T::ShowExternalWebsiteLink>("ShowExternalWebsiteLink"),
        F<&T::ExternalWebsiteLink>("ExternalWebsiteLink"),
    };
    static constexpr record::Table kTable{"TabTextConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const TabContactConfig*) {
    using T = TabContactConfig;
    static constexpr record::Field kFields[] = {F<&T::ComplaintsDeactivated>("ComplaintsDeactivated"),
                                                F<&T::ComplaintsEmail>("ComplaintsEmail")};
    static constexpr record::Table kTable{"TabContactConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const TabExternalContentConfig*) {
    using T = TabExternalContentConfig;
    static constexpr record::Field kFields[] = {
        F<&T::Data>("Data"),
        F<&T::ShowEventGroups>("ShowEventGroups"),
        F<&T::ShowEventNews>("ShowEventNews"),
        F<&T::ShowExternalWebsiteLink>("ShowExternalWebsiteLink"),
        F<&T::ExternalWebsiteLink>("ExternalWebsiteLink"),
        F<&T::SubType>("SubType"),
        F<&T::Config>("Config"),
    };
    static constexpr record::Table kTable{"TabExternalContentConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const ConfigList*) {
    using T = ConfigList;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Mode>("Mode"),
        F<&T::Contest>("Contest"),
        F<&T::ShowAs>("ShowAs"),
        F<&T::Format>("Format"),
        F<&T::Live>("Live", {.omitEmpty = true}),
        F<&T::Sortable>("Sortable", {.omitEmpty = true}),
        F<&T::Leader>("Leader", {.omitEmpty = true}),
        F<&T::Details>("Details", {.omitEmpty = true}),
        F<&T::ID>("ID", {.omitEmpty = true}),
        F<&T::HideProfilePictures>("HideProfilePictures", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"ConfigList", kFields};
    return kTable;
}

const record::Table& JSONTable(const TabListsConfig*) {
    using T = TabListsConfig;
    static constexpr record::Field kFields[] = {
        F<&T::InfoText>("InfoText"),
        F<&T::Subtype>("Subtype"),
        F<&T::StandardDetails>("StandardDetails"),
        F<&T::Lists>("Lists"),
        F<&T::LeaderboardHideCount>("LeaderboardHideCount"),
    };
    static constexpr record::Table kTable{"TabListsConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const SearchConfig*) {
    using T = SearchConfig;
    static constexpr record::Field kFields[] = {
        F<&T::Filter>("Filter"),
        F<&T::Fields>("Fields"),
        F<&T::SortedField>("SortedField"),
        F<&T::SortAsc>("SortAsc"),
    };
    static constexpr record::Table kTable{"SearchConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const TabFavoritesConfig*) {
    using T = TabFavoritesConfig;
    static constexpr record::Field kFields[] = {
        F<&T::Participantview>("Participantview"),           F<&T::Search>("Search"),
        F<&T::SearchResultElements>("SearchResultElements"), F<&T::FavoriteElements>("FavoriteElements"),
        F<&T::ListSortedField>("ListSortedField"),           F<&T::ListSortAsc>("ListSortAsc"),
    };
    static constexpr record::Table kTable{"TabFavoritesConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const TabParticipantviewConfig*) {
    using T = TabParticipantviewConfig;
    static constexpr record::Field kFields[] = {F<&T::LiveUpdate>("LiveUpdate"), F<&T::Elements>("Elements")};
    static constexpr record::Table kTable{"TabParticipantviewConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const RegConfig*) {
    using T = RegConfig;
    static constexpr record::Field kFields[] = {
        F<&T::Form>("Form"),
        F<&T::InfoText>("InfoText"),
        F<&T::ShowContests>("ShowContests"),
        F<&T::HideEntryFees>("HideEntryFees"),
        F<&T::ButtonText>("ButtonText"),
        F<&T::IfLoggedIn>("IfLoggedIn"),
    };
    static constexpr record::Table kTable{"RegConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const TabRegistrationConfig*) {
    using T = TabRegistrationConfig;
    static constexpr record::Field kFields[] = {
        F<&T::InfoText>("InfoText"),
        F<&T::RegTestModeUntil>("RegTestModeUntil"),
        F<&T::RegistrationLogin>("RegistrationLogin"),
        F<&T::RegistrationForms>("RegistrationForms"),
    };
    static constexpr record::Table kTable{"TabRegistrationConfig", kFields};
    return kTable;
}

const record::Table& JSONTable(const TabDetailsConfig*) {
    using T = TabDetailsConfig;
    static constexpr record::Field kFields[] = {
        F<&T::Head>("Head"),
        F<&T::HeadText>("HeadText"),
        F<&T::SplitConfig>("SplitConfig"),
        F<&T::PortalPhotographer>("PortalPhotographer"),
        F<&T::PhotographerEventID>("PhotographerEventID"),
        F<&T::PortalPhotographerBib>("PortalPhotographerBib"),
        F<&T::CertificateSets>("CertificateSets"),
        F<&T::Links>("Links"),
        F<&T::CertificatesShowFrom>("CertificatesShowFrom"),
        F<&T::CertificatesShowUntil>("CertificatesShowUntil"),
        F<&T::EnableComments>("EnableComments"),
        F<&T::List>("List"),
    };
    static constexpr record::Table kTable{"TabDetailsConfig", kFields};
    return kTable;
}

}  // namespace eventmodel::website
