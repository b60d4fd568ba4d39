// websitehelper: the event website built from the older flat "Portal..." event settings, the conversion of
// stored websites to the current form, and the builders of participant-view elements both use.
//
// GetWebsiteDefaultFromLegacySettings reads only the map it is given (LegacySettingNames lists what to
// ask for) and never fails; ConvertWebsiteToCurrentFormat changes a website in place, logs a warning for
// each tab it cannot read and leaves that tab as it was. Element IDs and test keys are drawn from the
// system's secure random source.
//
//   auto values = client->Settings().Get(websitehelper::LegacySettingNames());
//   website::Website site = websitehelper::GetWebsiteDefaultFromLegacySettings(ToVariantMap(*values));
//   websitehelper::ConvertWebsiteToCurrentFormat(site);     // home tab, menu modes, participant views
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/variant/variantmap.h"
#include "eventmodel/website/website.h"
#include "lib/log/errors/errors.h"

namespace zvshared::websitehelper {

namespace website = eventmodel::website;
using eventmodel::datetime::DateTime;

// ---- legacy portal settings ----

// Returns the names of the 68 legacy settings GetWebsiteDefaultFromLegacySettings reads.
const std::vector<std::string>& LegacySettingNames();
// Returns the website "default" built from the legacy settings; a missing setting reads as empty.
website::Website GetWebsiteDefaultFromLegacySettings(const eventmodel::variant::VariantMap& settings);
// Sets the ID of every entry of the lists: the first 6 hex digits, upper-cased, of the MD5 of
// "<contest text or 0>_<name>"; null pointers are passed over.
void SetListIDs(std::initializer_list<std::vector<website::ConfigList>*> lists);

// Returns a website test key: 32 characters of a-z, A-Z, 0-9 from the secure random source.
std::string NewTestKey();

// ---- participant-view elements; each has a fresh random ID ----

// Returns a box holding a field element of the head field; none when the text is blank.
std::optional<website::Element> headerElementFromDetails(std::string_view head);
// Returns a box holding an html element of the text; none when the text is blank.
std::optional<website::Element> headTextElementFromDetails(std::string_view html);
// Returns the legs and the splits element as the digit positions of the split config set them.
std::optional<website::Element> legsElementFromDetails(std::string_view splitConfig);
std::optional<website::Element> splitsElementFromDetails(std::string_view splitConfig);
// Returns the list element of the list definition, "no" when the name is empty.
std::optional<website::Element> listElementFromDetails(std::string_view list);
// Returns the certificates element; bounds equal to the open start or end (no zone) count as none.
std::optional<website::Element> certificatesElementFromDetails(
    const eventmodel::record::List<website::PublishedCertificateSet>& sets, const DateTime& from,
    const DateTime& until);
// Returns the links element, "yes" with at least one link.
std::optional<website::Element> linksElementFromDetails(const eventmodel::record::List<website::ConfigLink>& links);
// Returns the photos element, "yes" when the photographer's event ID is set.
std::optional<website::Element> photosElementFromDetails(std::string_view photographer, std::string_view eventID,
                                                         std::string_view bib);
// Returns a box of the given label, children, active text, styles and title styles.
std::optional<website::Element> boxWrapper(std::string_view label, website::Elements children, std::string_view active,
                                           eventmodel::record::List<website::Style> styles,
                                           eventmodel::record::List<website::Style> titleStyles);

// ---- conversion of stored websites ----

// Brings a website without home tab into the current form: the home tab from the info, reviews and
// contact tabs, menu modes from the older flag, details tabs as participant views, and no "favorite"
// or "comments" elements in participant views. A website with a home tab is left alone.
void ConvertWebsiteToCurrentFormat(website::Website& site);
// Returns the participant-view tab of a "details" tab: 400 "tab is not a details tab" (also for none),
// 400 "invalid details tab config", or the encoding error.
lib::log::errors::Result<website::Tab> ConvertDetailsToParticipantView(const website::Tab* tab);

}  // namespace zvshared::websitehelper
