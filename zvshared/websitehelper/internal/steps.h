// The steps of the legacy build and of the conversion, for this package and its tests only.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "eventmodel/website/website.h"
#include "lib/log/errors/errors.h"

namespace zvshared::websitehelper::internal {

namespace website = eventmodel::website;
using eventmodel::datetime::DateTime;

// The bounds of the legacy settings that mean "open": 2001-01-01 00:00:00 and 2100-12-31 23:59:59,
// clock readings without zone.
const DateTime& OpenStart();
const DateTime& OpenEnd();

// Returns 6 characters of A-Z, a-z, 0-9 from the secure random source; throws when it fails, so no
// element goes out without an ID.
std::string NewElementID();

// Returns the elements without null entries and without those of the types, boxes holding only such an
// element dropped, a lone "favorite" in a labelled box turned into a title field (see the conversion).
website::Elements removeElementsOfTypes(website::Elements elements, std::initializer_list<std::string_view> types);
// Returns false when a set ActiveFrom lies after 2026-11-04; else whether ActiveUntil is unset or after
// 2099-01-01.
bool isPermanentlyActive(const website::Tab& tab);
// Returns whether the tab is an enabled, shown, permanently active tab named "info" (any case).
bool isConvertibleInfoTab(const website::Tab& tab);
// Gives the website a home tab built from its info, reviews and contact tabs and drops those it took in.
void convertToHomeTab(website::Website& site);
// Returns the settings of a "details" tab: 422 "tab.Type must be details" for another type.
lib::log::errors::Result<website::TabDetailsConfig> getTabDetailsConfig(const website::Tab& tab);
// Returns the URL name of the first participant view holding a list element of the details list; ""
// when none does or when it is the standard view.
std::string getParticipantviewForList(std::string_view details, const website::Tabs& views, std::string_view standard);

}  // namespace zvshared::websitehelper::internal
