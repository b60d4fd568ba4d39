// settingspdf: PDF printouts of an event's settings tables (age groups, bib ranges, contests and entry
// fees) as output lists of the lists feature: rows from the settings records of the event server,
// laid out by the list PDF creator. A list definition stored under a printout's reserved name
// ("__AgeGroups", "__BibRanges", "__Contests", "__EntryFees") shapes it; the printout appends its
// own columns ("F0", "F1", ...) and groupings to it.
//
//   settingspdf::Command cmd(client, eventID, lists, pictures.Loader());
//   auto pdf = cmd.EntryFees(lang);          // Result<std::string>, "application/pdf"
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "eventmodel/date/date.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::lists {
class Command;
}

namespace tavro::event::settingspdf {

namespace errors = lib::log::errors;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// The printouts of one event; holds only what the event connection gave it.
class Command {
public:
    using PictureLoader = std::function<errors::Result<std::string>(const std::string& name)>;

    Command(std::shared_ptr<lib::qelbase::qelclient::QELClient> qel, std::string eventID,
            std::shared_ptr<const lists::Command> lists, PictureLoader pictures = {});

    // Return the printout's PDF; the errors of the event server, the texts and the creator.
    errors::Result<std::string> AgeGroups(const TranslationPtr& lang) const;
    errors::Result<std::string> BibRanges(const TranslationPtr& lang) const;
    errors::Result<std::string> Contests(const TranslationPtr& lang) const;
    errors::Result<std::string> EntryFees(const TranslationPtr& lang) const;

private:
    struct Printout;
    errors::Result<std::string> create(const Printout& p, const TranslationPtr& lang) const;
    errors::Result<std::string> dateLayout(const TranslationPtr& lang) const;

    std::shared_ptr<lib::qelbase::qelclient::QELClient> qel_;
    std::string eventID_;
    std::shared_ptr<const lists::Command> lists_;
    PictureLoader pictures_;
};

// Returns the text of a from-to window of dates: all, up to, from, years, or both dates.
std::string dateWindowText(const eventmodel::date::Date& from, const eventmodel::date::Date& to,
                           std::string_view layout, const TranslationPtr& lang);
// Returns the time of day of seconds since midnight as hh:mm:ss, the fraction dropped, past 24 hours
// wrapped.
std::string clockText(const eventmodel::decimal::Decimal& seconds);

}  // namespace tavro::event::settingspdf
