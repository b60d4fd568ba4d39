// registrations: the online registration forms of an event and the components they pull in, both
// named settings objects (tavro/pkg/event/gen): a form is the setting "Registration_" + name ordered by
// "RegistrationsOrder", a component "RegistrationComponent_" + name ordered by
// "RegistrationComponentsOrder", each holding its record (eventmodel/registration) as JSON.
//
// Reading a form converts the show-if flags of older forms and puts its time windows into the event's
// zone ("EventTimeZone": empty is UTC, a name that does not load the computer's zone); GetForReg also
// inserts the components and keeps the result in the client's cache until the settings change. Saving
// numbers elements and pages and brings the group sizes into order. New forms come from two templates.
//
//   registrations::Command forms(client);
//   auto form = forms.GetForReg("Main");            // shared, read-only: one copy per settings change
//   auto blank = registrations::NewRegistration("Relay", true, lang);
//   if (blank) err = forms.Save(*blank);            // elements 1..29, pages 1 and 2
//   err = forms.Copy("Main", "Main 2025");          // new Key, ChangeKeySalt and TestModeKey
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/registration/registration.h"
#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::registrations {

namespace errors = lib::log::errors;
using eventmodel::datetime::DateTime;
using eventmodel::registration::Component;
using eventmodel::registration::Element;
using eventmodel::registration::Registration;
using Elements = eventmodel::record::List<Element>;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;
// The computer's current wall-clock time, without zone; injected by tests.
using NowFunc = std::function<DateTime()>;

// The client-cache prefix under which GetForReg keeps prepared forms (by name, settings counter).
inline constexpr std::string_view kCachePrefix = "registration";
// Components nest at most this deep below a page (a deeper tree is taken for a loop).
inline constexpr int kMaxUnnestDepth = 10;

// The components of one event: the operations of gen::Named ("registration component NAME not found",
// ordered by "RegistrationComponentsOrder"; read with its time windows in the event's zone, a stored
// text that does not decode fails naming the component); Save numbers the elements first.
class Components : public gen::Named<Component> {
public:
    explicit Components(QELClientPtr qel);
    errors::Result<Component> New(std::string_view name) const = delete;
};

// The registration forms of one event, with its components: the operations of gen::Named
// ("RegistrationsOrder"); Save numbers elements and pages, normalises the group sizes and clears
// Contest and Limit of change forms first; Copy gives the copy a new Key, ChangeKeySalt and TestModeKey.
class Command : public gen::Named<Registration> {
public:
    explicit Command(QELClientPtr qel, NowFunc now = {});
    virtual ~Command() = default;
    Command(const Command&) = delete;  // its store reads through this object
    Command& operator=(const Command&) = delete;

    // Returns the form names ordered by "RegistrationsOrder"; with noChangeForms every form is read and
    // those of Type "change_single" or "change_group" (exactly) are left out, a read error ends the call.
    errors::Result<std::vector<std::string>> Names(bool noChangeForms) const;
    // Returns the stored form (400 "no name given", 404 "registration NAME not found", 422 for a text
    // that does not decode) with older show-if flags converted, components inserted when unnest is set,
    // and its time windows in the event's zone.
    errors::Result<Registration> Get(std::string_view name, bool unnest) const;
    // Returns the form ready for a registration (Get with unnest), shared by all callers from the
    // client's cache until the settings change counter moves; an error is not cached.
    virtual errors::Result<std::shared_ptr<const Registration>> GetForReg(std::string_view name);
    // Returns the access key of the stored form, read without its components (Get's errors).
    virtual errors::Result<std::string> FormKey(std::string_view name) const;
    // New forms come from NewRegistration.
    errors::Result<Registration> New(std::string_view name) const = delete;
    // Returns the component store of this event.
    const registrations::Components& Components() const { return components_; }

protected:
    // For stand-ins of GetForReg in tests of its callers: no client, every other call fails.
    Command() : Command(nullptr) {}

private:
    errors::Result<Registration> read(std::string_view text, std::string_view name, bool unnest) const;

    QELClientPtr qel_;
    NowFunc now_;
    registrations::Components components_;
};

// Translates the form's field names and expressions in place: into the translation's language when
// toUser is set, back to the stored names otherwise.
void Translate(Registration& form, const tavro::translator::Translation& translation, bool toUser);
// Translates the same texts of the form in place with tr.
void Translate(Registration& form, const tavro::translator::FieldTranslator& tr);
// Translates the field names and expressions of an element tree in place with tr.
void translateElements(Elements& elements, const tavro::translator::FieldTranslator& tr);

// Returns the highest element ID in the tree; 0 for an empty tree (or one of negative IDs only).
std::int64_t getMaxElementID(const Elements& elements);
// Prepares a form for storing: elements numbered depth first with one set of used IDs for the whole
// form (an ID of 0 or one already used gets the next above the highest), pages numbered, group sizes
// normalised, Contest and Limit of change forms cleared.
void normalise(Registration& form);
// The same for a component's elements.
void normalise(Component& component);

// Moves the ShowIf of elements flagged ShowIfInitial into ShowIfCurr, the whole tree.
void convertShowIfCurr(Elements& elements);
// Returns the tree with every "Component" element's component elements put before its own children,
// components inside components too; 422 "too much recursion when unnesting components, possible loop"
// below kMaxUnnestDepth, a missing component's error wrapped.
errors::Result<Elements> unnestComponents(const Elements& elements, int depth, const Components& components);
// Puts the form's time windows into the zone; a zero EnabledFrom of the form becomes now minus 24 hours
// read in the zone. Refund methods stay as stored.
void setTimeZone(Registration& form, eventmodel::zone::Location loc, const DateTime& now);
// Puts the time windows of the elements and of their fields' choices into the zone, the whole tree.
void setElemTimeZone(Elements& elements, eventmodel::zone::Location loc);
// Returns the event's zone: "EventTimeZone", empty for UTC, the computer's zone for a name that does
// not load; the read's error otherwise.
errors::Result<eventmodel::zone::Location> EventZone(lib::qelbase::qelclient::QELClient& qel);

// Returns a new two-page form from the single or the group template, labels from the translation
// (none: empty labels), new random keys; IDs 0 until saved. Fails only when no random keys can be drawn.
errors::Result<Registration> NewRegistration(std::string_view name, bool group, const TranslationPtr& translation);

}  // namespace tavro::event::registrations
