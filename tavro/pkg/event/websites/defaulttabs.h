// defaulttabs: the tabs a new event's "default" website starts with, and the element trees they hold:
// registration, lists, favourites and contact tabs, and the participant views of one participant and of
// one team. What the favourites and the participant page show depends on the event type (1 to 8);
// texts shown to visitors are keys of the new event's translation (looked up upper-cased, empty when
// missing; a null translation gives empty texts). Every element gets a fresh random ID of 6 letters and
// digits; apart from those, two builds of one tab give the same JSON.
//
//   auto view = websites::NewParticipantviewTab("Details", "details", 1, true, "Results", lang.get());
//   auto lists = websites::NewListsTab("results", {{.Name = "Results", .Format = "V"}}, from, until, "details");
//   site.Tabs->push_back(std::move(view));
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "eventmodel/website/website.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::websites {

namespace website = eventmodel::website;
using Translation = tavro::translator::Translation;

// The registration tab offering the forms, login off; disabled until the organiser turns it on.
website::Tab NewRegistrationTab(const std::vector<website::RegConfig>& forms);
// A lists tab of the lists (their IDs set), shown in a drop-down; enabled and in the menu only when it
// has lists.
website::Tab NewListsTab(std::string_view urlName, std::vector<website::ConfigList> lists,
                         const website::DateTime& activeFrom, const website::DateTime& activeUntil,
                         std::string_view standardDetails);
// The contact tab with complaints allowed.
website::Tab NewContactTab();
// The favourites tab: search, search results and favourite cards of the event type.
website::Tab NewFavoritesTab(std::int64_t eventType, const Translation* translation);
// The page of one participant: head, finish block of the event type, rankings (not for type 5), legs
// and splits (active with showLegs), charts (active for type 7), the list (active when named), and
// certificates, links and photos (inactive).
website::Tab NewParticipantviewTab(std::string_view label, std::string_view urlName, std::int64_t eventType,
                                   bool showLegs, std::string_view listName, const Translation* translation);
// The page of one team: its name, rank, total and laps, and the list.
website::Tab NewTeamParticipantviewTab(std::string_view label, std::string_view urlName, std::string_view listName,
                                       const Translation* translation);

// The element lists of the tabs above, by event type.
website::Elements buildSearchResultElementsByEventType(std::int64_t eventType);
website::Elements buildFavoriteElementsByEventType(std::int64_t eventType, const Translation* translation);
website::Elements buildFavoritesResultsChildren(std::int64_t eventType, const Translation* translation);
website::Elements buildPVFinishChildrenByEventType(std::int64_t eventType, const Translation* translation);
// A field shown with its title below it, in the brand colour.
website::Element newPVFieldElement(std::string_view title, std::string_view field);

}  // namespace tavro::event::websites
