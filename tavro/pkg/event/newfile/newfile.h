// newfile: the default content of a new, empty event: settings, user-defined fields, age groups, the
// T-shirt field, contests, entry fees, timing, rankings, team scores, certificates and their sets, the
// list library, two registration forms with their confirmation e-mails and the website "default".
// Command is the new-event feature of the event connection; Configure writes everything in a fixed
// order through the connection's client and features, and the first refused write ends it (what was
// written before stays). The builders of each step live in the default*.h headers of this folder.
//
//   newfile::Command defaults(client, lists, certificates, sets, forms, mails, websites);
//   if (auto err = defaults.Configure(1, "City Run", day, 276, 0, 0, *translation)) return err;
//   auto results = newfile::Command::getOnlineResultsLists(5, *translation);   // two team lists
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/website/website.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/translator/translator.h"

namespace lib::qelbase::qelclient {
class QELClient;
}
namespace tavro::event::lists {
class Command;
}
namespace tavro::event::certificates {
class Command;
}
namespace tavro::event::certificatesets {
class Command;
}
namespace tavro::event::registrations {
class Command;
}
namespace tavro::event::emailtemplates {
class Command;
}
namespace tavro::event::websites {
class Command;
}

namespace tavro::event::newfile {

using lib::log::errors::Error;
using tavro::translator::Translation;

// The sender of the confirmation e-mails of the default forms.
inline constexpr std::string_view kNoReplySender = "noreply@zelvar.com";
// The name of the website every new event gets.
inline constexpr std::string_view kDefaultWebsite = "default";

class Command {
public:
    // The connection's client and the features the steps write through; the object keeps them.
    Command(std::shared_ptr<lib::qelbase::qelclient::QELClient> qel, std::shared_ptr<lists::Command> lists,
            std::shared_ptr<certificates::Command> certificates,
            std::shared_ptr<certificatesets::Command> certificatesets,
            std::shared_ptr<registrations::Command> registrations,
            std::shared_ptr<emailtemplates::Command> emailTemplates, std::shared_ptr<websites::Command> websites);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Writes the defaults of the event type (1, 3 to 8; any other gets no timing) in thirteen steps:
    // settings and user-defined fields, age groups, T-shirt field, contests, entry fees, timing,
    // rankings, team scores, certificates, certificate sets, lists, forms, website. Returns the first
    // refusal; nothing is undone. Texts come from the translation.
    virtual Error Configure(std::int64_t eventType, std::string_view name, eventmodel::date::Date date,
                            std::int64_t country, std::int64_t mode, std::int64_t laps, const Translation& translation);

    // Stores the single and the group confirmation template, then the single and the group form, each
    // form sending its template after saving; the first refusal ends it.
    Error defaultRegistrations(const Translation& translation) const;
    // Creates the website "default" (400 "website already existing" when the event has one) and stores
    // it with its tabs (a second participant page for template 5); the day begins at 00:00 UTC of date.
    Error defaultWebsite(std::int64_t eventTemplate, const Translation& translation, eventmodel::date::Date date) const;

    // Return the lists the website's participants, live and results tabs publish for the template;
    // none for templates without.
    static std::vector<eventmodel::website::ConfigList> getOnlineParticipantsLists(std::int64_t eventTemplate,
                                                                                   const Translation& translation);
    static std::vector<eventmodel::website::ConfigList> getOnlineLiveLists(std::int64_t eventTemplate,
                                                                           const Translation& translation);
    static std::vector<eventmodel::website::ConfigList> getOnlineResultsLists(std::int64_t eventTemplate,
                                                                              const Translation& translation);

    // Returns every translation key the forms and the website look up, upper-cased.
    static std::span<const std::string_view> WebsiteTranslationKeys();

protected:
    // For stand-ins that override Configure; nothing else works on it.
    Command();

private:
    std::shared_ptr<lib::qelbase::qelclient::QELClient> qel_;
    std::shared_ptr<lists::Command> lists_;
    std::shared_ptr<certificates::Command> certificates_;
    std::shared_ptr<certificatesets::Command> certificatesets_;
    std::shared_ptr<registrations::Command> registrations_;
    std::shared_ptr<emailtemplates::Command> emailTemplates_;
    std::shared_ptr<websites::Command> websites_;
};

}  // namespace tavro::event::newfile
