// websites: the event website definitions of an event, each stored as the event setting "Website_"
// followed by its label. The websites feature of the event connection: reading (the website "default"
// is built from the older portal settings the first time an event without one is read, and every
// website read is brought into the current form), saving, the named-object operations, the check
// before the event API saves, and typed readers of the tab settings. Beside them: the references to
// lists, certificate sets and registration forms kept in step when those are renamed or deleted, the
// names the websites publish, and the registration overview and login the online portal asks for.
// The tabs of a new website are built in defaulttabs.h.
//
//   websites::Command sites(client, registrations, "428123");
//   auto site = sites.Get("default");                       // Result<Website>
//   if (site) { site->Publish = false; (void)sites.Save(*site); }
//   if (auto err = sites.Validate(posted)) return err;      // 400 with the tab or element named
//   (void)sites.PublishedListsRename("Results", "Final");   // every website that names it, saved
//   auto overview = sites.RegistrationConfig("", "registration");   // forms, contests, fees, login
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/registration/registration.h"
#include "eventmodel/variant/variantmap.h"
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
    virtual errors::Result<std::vector<std::string>> Names();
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

    // ---- what the websites publish, kept in step with renamed and deleted objects ----

    // Return the names of the lists (lists tabs: entries not hidden and with a format; "list" elements of
    // participant views) and of the certificate sets (entries not hidden) the websites publish, each
    // once, in the order of first appearance. A website, tab or element that does not read is passed over.
    errors::Result<std::vector<std::string>> GetPublishedLists();
    errors::Result<std::vector<std::string>> GetPublishedCertificateSets();
    // Carry a rename (names compared exactly) or a removal (letter case ignored: entries dropped, "list"
    // elements emptied) into every website that refers to the object, saving only changed ones. The
    // first failure ends the walk; websites saved before it stay changed.
    errors::Error PublishedListsRename(std::string_view oldName, std::string_view newName);
    errors::Error PublishedListsRemove(std::string_view name);
    errors::Error PublishedCertificateSetsRename(std::string_view oldName, std::string_view newName);
    errors::Error PublishedCertificateSetsRemove(std::string_view name);
    errors::Error PublishedRegistrationsRename(std::string_view oldName, std::string_view newName);
    errors::Error PublishedRegistrationsRemove(std::string_view name);
    // Stores the lists as the legacy setting "PortalLists" + suffix + "JSON" ("", "2", "4": results,
    // participants, live).
    errors::Error LegacySavePublishedLists(std::string_view suffix, const std::vector<website::ConfigList>& lists);

    // ---- the registration tab, for the online portal ----

    // Returns the settings of the website's first tab of type "registration" whose URL name is tab
    // exactly; 400 "tab not found"; Get's errors.
    errors::Result<website::TabRegistrationConfig> GetTabRegistrationConfig(std::string_view site,
                                                                            std::string_view tab);
    // Returns the forms the tab offers; an empty website name means "default".
    errors::Result<std::vector<website::RegConfig>> GetRegConfigs(std::string_view site, std::string_view tab);
    // Returns the enabled forms of the tab as the portal shows them: periods, places left, the contests
    // they take with start, period, places and basic entry fees. Any failed read ends the call.
    errors::Result<std::vector<website::Registration>> Registrations(std::string_view site, std::string_view tab);
    // Returns the forms and the tab's login; a login of fewer than two fields is answered disabled.
    errors::Result<website::RegistrationConfig> RegistrationConfig(std::string_view site, std::string_view tab);
    // Finds the one participant whose login fields equal the values and returns its ID, login name and
    // the change key of every form: 400 "login not enabled", 400 "no NAME given" (also for an empty
    // value), 401 "login failed" (nobody), 401 "login invalid" (more than one).
    errors::Result<website::RegistrationLoginResponse> RegistrationLogin(std::string_view site, std::string_view tab,
                                                                         const eventmodel::variant::VariantMap& values);

protected:
    // For stand-ins in other packages' tests and in benchmarks that override Names, Get and Save;
    // nothing else works on it.
    Command();

private:
    // Runs change on every tab of every website and saves the websites it changed.
    errors::Error changeTabs(const std::function<errors::Result<bool>(website::Tab&)>& change);
    // Returns the names the tabs of every website contribute, each once.
    errors::Result<std::vector<std::string>> published(
        const std::function<void(const website::Tab&, std::vector<std::string>&)>& contribute);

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

// Walks the elements depth first, each before its children, running action on those filter accepts (no
// filter: all); children are walked whether or not their parent was accepted. An action that returns
// false ends the whole walk. Returns false when it was ended so.
using ElementFilter = std::function<bool(const website::Element&)>;
using ElementAction = std::function<bool(website::Element&)>;
bool iteratePVElements(website::Elements& elements, const ElementFilter& filter, const ElementAction& action);
// Return what an element and its subtree publish, the element's own first: the non-empty List of
// "list" elements, the Name of every entry not hidden of "certificates" elements.
std::vector<std::string> getPublishedListsFromElement(const website::Element& element);
std::vector<std::string> getPublishedCCSFromElement(const website::Element& element);

// Visits every element of every step of the form, depth first, each before its children; a visitor
// that returns false ends the walk.
void iterateElements(const eventmodel::registration::Registration& form,
                     const std::function<bool(const eventmodel::registration::Element&)>& visit);
// Returns the first "Field" element's input whose name equals name, letter case aside; none without.
std::optional<eventmodel::registration::Field> getField(const eventmodel::registration::Registration& form,
                                                        std::string_view name);

}  // namespace tavro::event::websites
