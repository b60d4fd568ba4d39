// statistics: the statistics feature of an event. Named statistics definitions are kept as event
// settings ("Statistic_" + name, ordered by "StatisticsOrder"); a definition becomes a table of counts
// or aggregates over the participants (a cross table, the entry-fee or the results statistic of the
// event server) with headings, labels in the user's language and a totals row, delivered as an HTML
// page, an XLSX workbook, a list PDF or JSON. The outputs reuse the lists feature's PDF creator and
// header texts and the spreadsheet writer of lib/excel.
//
//   statistics::Command cmd(client, eventID, lists, pictures.Loader());
//   auto def = cmd.Get("Ages");                                   // 404 "statistics Ages not found"
//   auto html = cmd.Create(*def, statistics::kHTML, {1, 2}, lang);
//   auto table = cmd.CreateData(*def, {}, "[Sex]=\"f\"", lang);   // row 0 headings, last row totals
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/list/list.h"
#include "eventmodel/statistic/statistic.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zvbase/myzv/myzv.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::lists {
class Command;
}
namespace tavro::event::websites {
class Command;
}

namespace tavro::event::statistics {

namespace errors = lib::log::errors;
using eventmodel::statistic::Statistics;
using eventmodel::variant::Variant;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// Rows of cells: row 0 the headings, then the label cells and values of each row.
using Table = std::vector<std::vector<Variant>>;

// Output format codes.
using Format = std::int64_t;
inline constexpr Format kHTML = 0;
inline constexpr Format kPDF = 1;
inline constexpr Format kXLS = 2;  // an XLSX workbook
inline constexpr Format kJSON = 3;

// A definition with its table, as the JSON output and the presenter screens take it.
struct StatisticsWithData {
    Statistics Settings{};
    Table Data{};
};
// Returns {"Settings": the definition, "Data": the rows, each cell in the generic Variant JSON form}.
std::string MarshalJSON(const StatisticsWithData& s);

// Returns the definition of the JSON text read over the defaults, the legacy "LVN" kind rewritten and
// the page size set from its code; 400 "error parsing statistic from json".
errors::Result<Statistics> Unmarshal(std::string_view json);

// Returns the filter of the definition for the contests: "[Finished]", the contests, then the
// definition's own filter (in parentheses when something stands before it), joined by " AND ".
std::string buildFilter(const Statistics& s, const std::vector<std::int64_t>& contests);

// Returns the table as one HTML page, lines ending in CR LF; body cells holding "0" are left empty
// outside the first column.
std::string CreateHTML(const Statistics& s, const Table& t);
// Returns the table as an XLSX workbook, one typed cell per cell from A1, the columns fitted.
errors::Result<std::string> CreateXLSX(const Table& t);

// The statistics feature of one event; it holds only what the event connection gave it, so calls
// from many tasks need no lock.
class Command {
public:
    using PictureLoader = std::function<errors::Result<std::string>(const std::string& name)>;

    // Without a picture loader the pictures of a statistic's PDF are missing; without websites the
    // federation report has no organizer's contact.
    Command(QELClientPtr qel, std::string eventID, std::shared_ptr<const lists::Command> lists,
            PictureLoader pictures = {}, std::shared_ptr<websites::Command> websites = {});

    // Returns the names of the definitions in the stored order.
    errors::Result<std::vector<std::string>> Names() const { return store_.Names(); }
    // Returns whether a definition of the name exists, letter case aside; Names' error otherwise.
    errors::Result<bool> Exists(std::string_view name) const;
    // Returns the names in the order of "StatisticsOrder".
    errors::Result<std::vector<std::string>> Sort(std::vector<std::string> names) const {
        return store_.Sort(std::move(names));
    }
    // Returns the stored definition: 400 "no name given", 404 "statistics NAME not found".
    errors::Result<Statistics> Get(std::string_view name) const { return store_.Get(name); }
    // Creates and stores a definition with the defaults, letter paper when "EventCountry" is 840;
    // 400 "statistics NAME already existing".
    errors::Result<Statistics> New(std::string_view name) const { return store_.New(name); }
    // Stores the definition under its name.
    errors::Error Save(Statistics s) const { return store_.Save(std::move(s)); }
    errors::Error Delete(std::string_view name) const { return store_.Delete(name); }
    // Rename keeps the old definition until the new one is stored; a change of letter case only is
    // allowed. Copy refuses any existing name. Both: 400 "no newname given", "... already existing".
    errors::Error Rename(std::string_view name, std::string_view newName) const { return store_.Rename(name, newName); }
    errors::Error Copy(std::string_view name, std::string_view newName) const { return store_.Copy(name, newName); }

    // Returns the finished document in the format (kHTML, kPDF, kXLS, kJSON); "format unknown".
    errors::Result<std::string> Create(const Statistics& s, Format format, const std::vector<std::int64_t>& contests,
                                       const TranslationPtr& lang) const;
    // Returns the table with headings and totals row; the extra filter is joined to the definition's.
    // 422 "this statistics only supports PDF" for the report kinds.
    errors::Result<Table> CreateData(const Statistics& s, const std::vector<std::int64_t>& contests,
                                     std::string_view extraFilter, const TranslationPtr& lang) const;
    // Returns CreateData with a copy of the definition whose head lines are filled (outside a page).
    errors::Result<StatisticsWithData> CreateJSONExt(const Statistics& s, const std::vector<std::int64_t>& contests,
                                                     std::string_view extraFilter, const TranslationPtr& lang) const;

    // Returns the participants statistics PDF: one line per contest (participants, women, men,
    // children, adults, finishers, mean age) and a sum line, then the youngest and oldest women and
    // men and the largest families below it; the filter narrows the participants counted.
    errors::Result<std::string> ParticipantsStatistics(const std::string& filter, const TranslationPtr& lang) const;

    // Returns the federation's event report form filled: the event's name, dates, place, street,
    // the organizer's e-mail and homepage, and the finishers by sex and age class.
    errors::Result<std::string> createDLVReport(const std::string& filter, const TranslationPtr& lang) const;

    // Returns the portal's usage figures of the online event linked to this one (the settings
    // "PortalID" and "eventmd5"): 422 "event not linked to online events"; an answer other than 200
    // gives its error text coded with the status.
    errors::Result<std::vector<lib::zvbase::myzv::Statistic>> MyZVStatistics() const;

    // Returns the list definition of a statistic's PDF: the stored list of the name when it can be
    // read (a new one otherwise or without name) with the statistic's fonts, page and head lines.
    eventmodel::list::List getListTemplate(std::string_view listName, const TranslationPtr& lang,
                                           const Statistics& s) const;

private:
    errors::Result<Table> loadTimeStatistic(const std::string& filter) const;
    // Returns the portal's figures as a table: period, views, certificates, complaints, visitors,
    // mobile share and traffic.
    errors::Result<Table> loadMyZVStats(const TranslationPtr& lang) const;
    // ParticipantsStatistics with the page, fonts and head lines of the definition, when given.
    errors::Result<std::string> participantsStatistic(const std::string& filter, const TranslationPtr& lang,
                                                      const Statistics* def) const;
    errors::Result<std::string> createPDF(const Statistics& s, const Table& t, const TranslationPtr& lang) const;

    QELClientPtr qel_;
    std::string eventID_;
    std::shared_ptr<const lists::Command> lists_;
    PictureLoader pictures_;
    std::shared_ptr<websites::Command> websites_;
    gen::Objects<Statistics> store_;
};

}  // namespace tavro::event::statistics
