// websites: the event website definitions of an event, each stored as the event setting "Website_"
// followed by its label. The websites feature of the event connection: reading (the website "default"
// is built from the older portal settings the first time an event without one is read, and every
// website read is brought into the current form), saving, the named-object operations, the check
// before the event API saves, and typed readers of the tab settings.
//
//   websites::Command sites(client, registrations, "428123");
//   auto site = sites.Get("default");                       // Result<Website>
//   if (site) { site->Publish = false; (void)sites.Save(*site); }
//   if (auto err = sites.Validate(posted)) return err;      // 400 with the tab or element named
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/website/website.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/gen/gen.h"

namespace tavro::event::registrations {
class Command;
}

namespace tavro::event::websites {

namespace errors = lib::log::errors;
namespace website = eventmodel::website;
using Website = website::Website;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;

class Command {
public:
    // The event's client, the registration forms' feature and the event's ID as text.
    Command(QELClientPtr qel, std::shared_ptr<registrations::Command> registrations, std::string eventID);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Returns the stored names, ordered by the setting "OUT_CSOrder".
    errors::Result<std::vector<std::string>> Names();
    // Returns the names ordered by the setting "OUT_CSOrder".
    errors::Result<std::vector<std::string>> Sort(std::vector<std::string> names);
    // Returns whether a website of the name exists, letter case ignored.
    errors::Result<bool> Exists(std::string_view name);

    // Builds and stores a new website with the organizer's contact: 400 "no name given", 400 "website
    // already existing".
    errors::Result<Website> New(std::string_view name, std::string_view organizerName, std::string_view mail,
                                std::string_view web, std::string_view picture, std::string_view dataProtection);
    // Returns a new unpublished website without tabs, with the organizer's contact and a fresh test key.
    static Website NewWebsite(std::string_view name, std::string_view organizerName, std::string_view mail,
                              std::string_view web, std::string_view picture, std::string_view dataProtection);

    // Returns the website in its current form: 400 "no name given", 404 "website NAME not found"; for
    // "default" (any case) on an event without one, the website built from the legacy settings, stored.
    virtual errors::Result<Website> Get(std::string_view name);
    // Stores the website under its label, unchecked; 400 "no name given" for an empty label.
    virtual errors::Result<void> Save(const Website& site);
    // Removes the website: 400 "no name given", 400 "deleting default website is not allowed".
    errors::Error Delete(std::string_view name);
    // Renames (a change of letter case included): 400 for an empty name, for "default" and for a new
    // name taken by another website; a failed save keeps the website under its old name.
    errors::Error Rename(std::string_view name, std::string_view newName);
    // Stores a copy under the new name: 400 "no name given", "no newname given", "newName already existing".
    errors::Error Copy(std::string_view name, std::string_view newName);
    // Returns the Publish flag of the website: 400 "no name given", Get's errors.
    errors::Result<bool> IsPublished(std::string_view name);

    // Checks a website before the event API saves it: every tab's and element's settings against the
    // record of its type, and, for published websites of events from ID 428000 on, that the organizer
    // or the timer has a name and a valid e-mail address. 400 with the message otherwise.
    errors::Error Validate(const Website& site);

    // Returns the website built from the 68 legacy portal settings, read in one request.
    errors::Result<Website> GetWebsiteDefaultFromLegacySettings();

protected:
    // For stand-ins in other packages' tests that override Get and Save; nothing else works on it.
    Command();

private:
    QELClientPtr qel_;
    std::shared_ptr<registrations::Command> registrations_;
    std::string eventID_;
    gen::Objects<Website> store_;
};

// The settings of a tab read with the record of its type: 422 "tab.Type must be lists" (participantview,
// registration) for a tab of another type; the reader's error when the settings do not fit.
errors::Result<website::TabListsConfig> getTabListsConfig(const website::Tab& tab);
errors::Result<website::TabParticipantviewConfig> getTabParticipantviewConfig(const website::Tab& tab);
errors::Result<website::TabRegistrationConfig> getTabRegistrationConfig(const website::Tab& tab);

}  // namespace tavro::event::websites
