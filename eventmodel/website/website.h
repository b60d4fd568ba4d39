// website: the configuration of an event's public website: the site with its contact companies, extra
// features, tabs and home tab, and the settings record of each kind of tab. The page elements and the
// registration overview are in element.h and registration.h; the event server's tracking answer in
// tracking.h.
//
// JSON: the record codec's form (eventmodel/record): keys in declaration order, always written but for
// the ConfigList keys marked below; absent lists and the absent home tab are null, empty lists [].
// A tab keeps its settings as read (Config, see RawConfig); read them with DecodeConfig and the record of
// its Type:
//
//   | Type              | Config record            |
//   | "text"            | TabTextConfig            |
//   | "lists"           | TabListsConfig           |
//   | "favorites"       | TabFavoritesConfig       |
//   | "registration"    | TabRegistrationConfig    |
//   | "externalcontent" | TabExternalContentConfig |
//   | "participantview" | TabParticipantviewConfig |
//   | "contact"         | TabContactConfig         |
//   | "details"         | TabDetailsConfig (older) |
//
//   auto site = record::FromJSON<website::Website>(setting);
//   for (const auto& tab : site->Tabs.value_or(website::Tabs{}))
//       if (tab && tab->IsVisibleInMenu(datetime::Now(false))) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"
#include "eventmodel/website/element.h"
#include "eventmodel/website/registration.h"

namespace eventmodel::website {

struct AdditionalFeature {
    std::string Type{};
    std::string ID{};
    bool Active = false;
};

struct Company {
    std::string Name{};
    std::string Mail{};
    std::string Web{};
    std::string Picture{};
    std::string DataProtection{};  // privacy statement or its address
};

struct Tab {
    std::string Label{};    // menu text
    std::string URLName{};  // name in the website's address
    bool Enabled = false;
    bool ShowInMenu = false;    // older flag, used when ShowInMenu2 holds none of its words
    std::string ShowInMenu2{};  // "always", "never" or "whenactive"
    DateTime ActiveFrom{};      // zero: none
    DateTime ActiveUntil{};     // zero: none
    std::string Type{};
    RawConfig Config{};

    // Returns false when now is before a set ActiveFrom or after a set ActiveUntil (both inclusive).
    bool IsWithinActiveTimeFrame(const DateTime& now) const;
    // Returns whether the tab shows in the menu: by ShowInMenu2 ("never", "always", "whenactive",
    // compared exactly), else by ShowInMenu.
    bool IsVisibleInMenu(const DateTime& now) const;
};
using Tabs = std::vector<std::optional<Tab>>;

struct HomeTab {
    std::string InfoText{};
    bool ShowEventGroups = false;
    std::string ExternalWebsiteLink{};
    bool ForumDeactivated = false;
    bool ComplaintsDeactivated = false;
    std::string ComplaintsEmail{};
};

struct Website {
    std::string Label{};  // the definition's name and storage key
    bool Publish = false;
    std::string CoverPicture{};
    std::string CoverPictureMobile{};
    bool HideEventLogo = false;
    std::string AdditionalCode{};
    record::List<AdditionalFeature> AdditionalFeatures{};
    std::string BrandColorDark{};
    std::string ApplyContestColor{};
    std::string PortalTestKey{};  // views the unpublished website
    std::int64_t CommentsMinimumAge = 0;
    Company Organizer{};
    Company Timer{};
    Company PayProc{};
    record::List<std::optional<Tab>> Tabs{};  // in menu order; entries may be null
    std::optional<website::HomeTab> HomeTab{};
};

struct TabTextConfig {
    std::string InfoText{};
    bool ShowEventGroups = false;
    bool ShowEventNews = false;
    bool ShowExternalWebsiteLink = false;
    std::string ExternalWebsiteLink{};
};

struct TabContactConfig {
    bool ComplaintsDeactivated = false;
    std::string ComplaintsEmail{};
};

struct TabExternalContentConfig {
    std::string Data{};  // the content or its address
    bool ShowEventGroups = false;
    bool ShowEventNews = false;
    bool ShowExternalWebsiteLink = false;
    std::string ExternalWebsiteLink{};
    std::string SubType{};
    RawConfig Config{};
};

// One published list of a lists tab; the keys from Live on are left out when empty.
struct ConfigList {
    std::string Name{};
    std::string Mode{};         // "hidden" hides it
    record::RawJSON Contest{};  // any value
    std::string ShowAs{};
    std::string Format{};
    record::RawJSON Live{};      // any value
    record::RawJSON Sortable{};  // any value
    record::RawJSON Leader{};    // any value
    std::string Details{};       // participant view opened from the list
    std::string ID{};
    bool HideProfilePictures = false;
};

struct TabListsConfig {
    std::string InfoText{};
    std::string Subtype{};
    std::string StandardDetails{};
    record::List<ConfigList> Lists{};
    bool LeaderboardHideCount = false;
};

struct SearchConfig {
    std::string Filter{};
    record::List<std::string> Fields{};
    std::string SortedField{};
    bool SortAsc = false;
};

struct TabFavoritesConfig {
    std::string Participantview{};
    SearchConfig Search{};
    Elements SearchResultElements{};
    Elements FavoriteElements{};
    std::string ListSortedField{};
    bool ListSortAsc = false;
};

struct TabParticipantviewConfig {
    bool LiveUpdate = false;
    website::Elements Elements{};
};

// One offered form of a registration tab.
struct RegConfig {
    std::string Form{};
    std::string InfoText{};
    bool ShowContests = false;
    bool HideEntryFees = false;
    std::string ButtonText{};
    std::int64_t IfLoggedIn = 0;
};

struct TabRegistrationConfig {
    std::string InfoText{};
    DateTime RegTestModeUntil{};
    website::RegistrationLogin RegistrationLogin{};
    record::List<RegConfig> RegistrationForms{};
};

// The participant details of the older portal settings.
struct TabDetailsConfig {
    std::string Head{};
    std::string HeadText{};
    std::string SplitConfig{};
    std::string PortalPhotographer{};
    std::string PhotographerEventID{};
    std::string PortalPhotographerBib{};
    record::List<PublishedCertificateSet> CertificateSets{};
    record::List<ConfigLink> Links{};
    DateTime CertificatesShowFrom{};
    DateTime CertificatesShowUntil{};
    bool EnableComments = false;
    std::string List{};
};

const record::Table& JSONTable(const AdditionalFeature*);
const record::Table& JSONTable(const Company*);
const record::Table& JSONTable(const Tab*);
const record::Table& JSONTable(const HomeTab*);
const record::Table& JSONTable(const Website*);
const record::Table& JSONTable(const TabTextConfig*);
const record::Table& JSONTable(const TabContactConfig*);
const record::Table& JSONTable(const TabExternalContentConfig*);
const record::Table& JSONTable(const ConfigList*);
const record::Table& JSONTable(const TabListsConfig*);
const record::Table& JSONTable(const SearchConfig*);
const record::Table& JSONTable(const TabFavoritesConfig*);
const record::Table& JSONTable(const TabParticipantviewConfig*);
const record::Table& JSONTable(const RegConfig*);
const record::Table& JSONTable(const TabRegistrationConfig*);
const record::Table& JSONTable(const TabDetailsConfig*);

}  // namespace eventmodel::website
