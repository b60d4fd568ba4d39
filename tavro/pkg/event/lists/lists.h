// lists: the lists feature of an event: list definitions read and normalised, turned into the
// condition, sort, groups and selector of a data request and into layout counts, the header and
// footer texts of a list with their placeholders filled, and the outputs (CSV, JSON, the extended
// JSON of the browser's list view, XML, XLSX, PDF, HTML, newspaper HTML, text) made from one data
// request each.
//
// Definitions are stored as JSON (eventmodel/list) or, by older versions, as XML without a root
// element; Unmarshal reads both and normalises with check. HeaderFooterText fills one output's texts:
//
//   auto def = lists::Unmarshal(stored, "Results");                 // 422 "error parsing list settings"
//   std::string cond = lists::CompileFilter(*def, "[Bib]>0");
//   auto texts = lists::NewHeaderFooterText(client, eventID, &*def, {1}, "", "", "", translation);
//   std::string footer = texts->Create(def->FooterText3, 2, 5, 120);   // "[Page]" -> "2"
//
//   lists::Command cmd(client, eventID);
//   auto csv = cmd.CreateListCSV({.list = *cmd.Get("Results", nullptr), .lang = translation}, ";");
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "eventmodel/contest.h"
#include "eventmodel/list/list.h"
#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::lists {

namespace errors = lib::log::errors;
using eventmodel::list::List;
using eventmodel::variant::Variant;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;

// Returns the certificate layout of the name (the certificates feature's Get), for the designs and
// the cover and back sheets of list PDFs.
using LayoutLoader = std::function<errors::Result<eventmodel::certificate::Certificate>(const std::string& name)>;

// Returns a new definition named name with the values a new list starts from.
List NewList(std::string_view name);

// Returns the stored definition (JSON, or legacy XML named name) normalised by check; input that is
// neither fails with 422 "error parsing list settings", the reader's message as its cause.
errors::Result<List> Unmarshal(std::string_view data, std::string_view name);

// Brings the definition's values into range in place: absent lists made empty, orders and filters
// without expression removed, sizes, spacings and margins clamped, page sizes set from the paper.
void check(List& l);

// Returns the list's filters as one condition of the expression language; with extra not empty
// "(" filters ") AND (" extra ")" (extra alone without filters).
std::string CompileFilter(const List& l, std::string_view extra);

// Returns the sort expressions of the list's data request, the presort placed after the innermost
// group level (first without one).
std::vector<std::string> fieldListSort(const List& l, std::string_view preSort);

// Returns the selector-result parameter for the selector text: "" the first result, "-1" all of them
// joined by CR LF, else the result of that ID ("ID[,ID2]:ShowAs"); unknown selectors unchanged.
std::string buildSelectorString(const List& l, std::string_view selector);

// Positions of the list's expressions among the requested ones, -1 where none is equal.
struct FieldIndexes {
    std::vector<int> fields;          // per field, its Expression
    std::vector<int> orders;          // per order that groups or breaks pages, its Expression
    int lineDynamicFormat = -1;       // the list's LineDynamicFormat
    std::vector<int> dynamicFormats;  // per field, its DynamicFormat
    std::vector<int> links;           // per field, its Link
};
// Returns where each expression of the list sits in the requested expressions.
FieldIndexes fieldListIndex(const List& l, const std::vector<std::string>& requested);

// Layout counts of a definition.
struct Infos {
    int groupLevels = 0;  // orders (not ignored) that group or break pages
    int maxColumns = 0;   // the widest line, in grid columns
    int lines = 0;        // lines per record
};
// Returns the group levels, the widest line and the lines per record of the list.
Infos buildInfos(const List& l);

// Returns per order the shares in percent of the "///"-separated parts of its group heading, from
// the widest part seen in the rows (orderIndex: each order's column; empty for non-grouping orders).
std::vector<std::vector<int>> calcGroupColWidth(const List& l, const std::vector<std::vector<Variant>>& rows,
                                                const std::vector<int>& orderIndex, std::string_view dateLayout);

// Returns the IDs of the event's contests whose name equals name without regard to case, in the
// event server's order; the read's error otherwise.
errors::Result<std::vector<std::int64_t>> getContestIDsByName(std::string_view name,
                                                              lib::qelbase::qelclient::QELClient& qel);

// The texts of one list output with their placeholders ("[Page]", "[EventName]", "[ContestStart]", ...)
// filled; what stays in brackets is evaluated by the event server once per text. One task at a time.
class HeaderFooterText {
public:
    // Returns the text filled for the page (0: outside a page, where page placeholders give "").
    // Never fails: what cannot be read stays empty or as it was.
    std::string Create(std::string_view text, int page, int pages, int records);
    // Returns Create for a text that is HTML: every value put in is HTML-escaped, the text's own
    // markup stays; each field left in brackets is evaluated on its own.
    std::string CreateHTML(std::string_view text, int page, int pages, int records);
    // Returns the output's contest when it has exactly one contest ID and it could be read.
    const eventmodel::Contest* getContest();
    // Returns the date layout of the output's dates (eventmodel/datelayout).
    const std::string& DateLayout() const { return dateFormat_; }
    // Returns the date format the layout was made from, in the tokens yyyy, yy, mm and dd.
    const std::string& DateFormat() const { return userDateFormat_; }

private:
    friend errors::Result<HeaderFooterText> NewHeaderFooterText(QELClientPtr, std::string, const List*,
                                                                std::vector<std::int64_t>, std::string, std::string,
                                                                std::string,
                                                                std::shared_ptr<const tavro::translator::Translation>);
    HeaderFooterText() = default;
    bool placeholder(std::string_view lowerName, std::string& out);
    std::string setting(std::string_view name) const;
    std::string evaluate(const std::string& text);
    std::string fill(std::string_view text, int page, int pages, int records, bool html);

    QELClientPtr qel_;
    std::string eventID_;
    std::optional<List> list_;
    std::vector<std::int64_t> contests_;
    std::optional<std::optional<eventmodel::Contest>> contest_;  // outer: read yet
    std::string preSort_;
    std::string addFilter_;
    std::string selectorResult_;
    std::shared_ptr<const tavro::translator::Translation> lang_;
    std::string langCode_;
    std::string dateFormat_;
    std::string userDateFormat_;
    std::string eventName_, eventLocation_;                 // in the user's language
    std::map<std::string, Variant, std::less<>> settings_;  // event settings, then evaluated texts
    int page_ = 0, pages_ = 0, records_ = 0;                // of the Create running
};

// Returns the texts of an output: the event settings it prints read in one request (whose error is
// returned) and the date layout from "SpecialDateformat", else "GEN_DATEFORMAT", else yyyy-mm-dd.
errors::Result<HeaderFooterText> NewHeaderFooterText(QELClientPtr qel, std::string eventID, const List* list,
                                                     std::vector<std::int64_t> contests, std::string preSort,
                                                     std::string addFilter, std::string selectorResult,
                                                     std::shared_ptr<const tavro::translator::Translation> lang);

using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// The reserved value text of a group level left out.
inline constexpr std::string_view kIgnore = "<Ignore>";

// The reader's choices of the list's choosable group levels, by the level's expression.
struct GroupFilterValues {
    std::vector<std::string> Ignores{};  // levels left out
    std::vector<std::string> ShowAll{};  // levels shown with all values: only counts as a choice
    std::optional<std::map<std::string, std::string>> Filters{};  // level -> chosen value

    // Fills the choices from the older text: one part per grouping order, separated by form feeds.
    void FromLegacyFormat(const List& l, std::string_view text);

    // Returns the condition of the choices (after filter, joined by " AND ") and the contest IDs
    // narrowed by a chosen contest name (-99999, no contest, when none of the given ones bears it);
    // marks the left-out levels and their sort orders ignored.
    errors::Result<std::pair<std::string, std::vector<std::int64_t>>> Apply(List& l,
                                                                            lib::qelbase::qelclient::QELClient& qel,
                                                                            std::string_view filter,
                                                                            std::vector<std::int64_t> contests) const;
};

struct ValueWithLabel {
    std::string Value{}, Label{};
    bool operator==(const ValueWithLabel&) const = default;
};

// One labelled group of selector choices.
struct SelectorValueCategory {
    std::string Label{};
    std::vector<ValueWithLabel> Values{};
    bool operator==(const SelectorValueCategory&) const = default;
};

// The selector choices of a list: the value in force and the categories to offer.
struct SelectorValues {
    std::string value{};
    std::vector<SelectorValueCategory> categories{};
};

// One choosable group level as offered to the reader.
struct GroupFilter {
    std::int64_t Level = 0;  // among all grouping orders, from 0
    std::string Label{};
    std::string Value{};  // the choice in force: "" all, kIgnore, or a value
    std::vector<ValueWithLabel> Values{};
    std::int64_t grouping = 0;
    std::int64_t groupFilterDefault = 0;  // 0 all, 1 the first value, 2 left out
    std::string expression{};
    std::size_t orderIndex = 0;
};

// The arguments every list output takes.
struct ListArgs {
    List list{};                           // read by Get without translation; marked while producing
    std::vector<std::int64_t> contests{};  // contest IDs to include; empty: all
    std::string preSort{};                 // an extra sort expression
    std::string filter{};                  // an extra condition, joined to the list's filters
    GroupFilterValues groupFilters{};      // the reader's choices of group levels
    std::string selectorResult{};          // the chosen selector result
    TranslationPtr lang{};                 // the user's language (may be null)
};

// What the data request of an output gave.
struct ListData {
    std::vector<std::string> requested{};                    // the expressions asked for, in row order
    std::vector<lib::qelbase::qelclient::Data::Row> rows{};  // each at least as long as requested
    std::vector<std::int64_t> contests{};                    // the contests after the group choices
    std::string condition{};                                 // the filter joined with the chosen group values
    std::string selector{};                                  // the selector parameter of the request
    std::vector<std::string> groups{};                       // the group expressions of the request
};

// The extended JSON output: the definition as used and the event server's rows embedded unchanged.
struct ListJSONExtV2 {
    eventmodel::list::List List{};
    std::string Data{};                                   // the server's "JSONObject" answer, never re-encoded
    std::vector<std::string> DataFields{};                // the expression of each column of a row
    std::vector<GroupFilter> GroupFilters{};              // written as null when empty
    std::vector<SelectorValueCategory> SelectorValues{};  // left out when empty
    std::string SelectorValue{};                          // left out when empty
    int records = 0;                                      // rows in Data; not written
};

// Returns the record as one JSON object: "List", "Data", "DataFields", "GroupFilters",
// "SelectorValues" and "SelectorValue", in this order.
std::string MarshalJSON(const ListJSONExtV2& ext);

// The lists feature of one event: list definitions as named settings objects ("List_" + name, ordered
// by "OUT_ListOrder"), with the operations of gen::Named ("list NAME not found"; New and Copy 400 "list
// already existing" and "newName already existing" when taken; New on letter paper when the event's
// country is 840; Rename and Copy without translation). With a translation, field expressions are kept
// in the event's language and shown in the user's.
class Command : public gen::Named<List> {
public:
    // Returns the picture of a name for the list PDFs (the pictures feature's loader).
    using PictureLoader = std::function<errors::Result<std::string>(const std::string& name)>;

    // Without a picture loader every picture of a list PDF is missing (404); without a layout loader
    // list PDFs have no designs and no sheets.
    Command(QELClientPtr qel, std::string eventID, PictureLoader pictures = {}, LayoutLoader layouts = {});

    // Stores the list under its name, checked, its expressions translated back from the user's language.
    errors::Error Save(List list, const TranslationPtr& lang) const;
    // Returns the stored list (404 "list NAME not found"), its expressions in the user's language.
    errors::Result<List> Get(std::string_view name, const TranslationPtr& lang) const;

    // Replaces the head lines and the list header and footer texts by their filled form outside a page
    // (page placeholders give "").
    errors::Error ReplaceHeaderFooterFields(List& list, int records, std::vector<std::int64_t> contests,
                                            std::string preSort, std::string filter, std::string_view selector,
                                            const TranslationPtr& lang) const;

    // Returns the group levels to offer, worked out from the event's data under the filter, and
    // adjusts values: defaults when the reader chose nothing, choices no longer offered replaced.
    // On an error values stay as they were.
    errors::Result<std::vector<GroupFilter>> createGroupFilters(const List& l, GroupFilterValues& values,
                                                                std::string_view filter,
                                                                const std::vector<std::int64_t>& contests,
                                                                std::string_view selector,
                                                                const TranslationPtr& lang) const;

    // Returns the selector choices of the list for the chosen value: the event's splits and legs for
    // "{selector}", "{selector.splits}" and "{selector.legs}" (of the contests, all when empty; each
    // name once), else the list's selector results for "selectortime". A value matching no choice
    // gives "" (the last result), the first leg (legs only) or the first result. Fails only when the
    // splits cannot be read.
    errors::Result<SelectorValues> CreateSelectorValues(const List& l, std::string_view selectorResult,
                                                        const std::vector<std::int64_t>& contests,
                                                        const TranslationPtr& lang) const;

    // Returns the rows of the list's one data request: the group choices applied (marking args.list),
    // the selector, sort, condition and groups of the list, and the expressions requested(groups)
    // gives for the list's group expressions. A row shorter than requested fails with 422 "record has
    // fewer values than fields"; every other error is the step's own.
    errors::Result<ListData> GetListData(
        ListArgs& args,
        const std::function<std::vector<std::string>(const std::vector<std::string>& groups)>& requested) const;

    // Return the output's bytes: CSV with every cell quoted (UTF-8, no byte-order mark), JSON (one
    // object per row, keys from the labels), XML (without declaration) and an XLSX workbook.
    errors::Result<std::string> CreateListCSV(ListArgs args, std::string_view separator) const;
    errors::Result<std::string> CreateListJSON(ListArgs args) const;
    errors::Result<std::string> CreateListXML(ListArgs args) const;
    errors::Result<std::string> CreateListXLSX(ListArgs args) const;
    // Returns the extended JSON of the browser's list view; with groupFilterDefaults the corrected
    // group choices replace the given ones.
    errors::Result<ListJSONExtV2> CreateListJSONExtV2(ListArgs args, bool groupFilterDefaults) const;
    // Returns the list as PDF (see pdfcreator.h); the errors of the group choices, the texts, the data
    // request and the layout, and nothing partial.
    errors::Result<std::string> CreateListPDF(ListArgs args) const;
    // Returns the list as one self-contained HTML page (one table, no paging; see htmloutput.cpp).
    errors::Result<std::string> CreateListHTML(ListArgs args) const;
    // Returns the list as running HTML text for a newspaper: group headings and one span per value.
    errors::Result<std::string> CreateListNewspaper(ListArgs args) const;
    // Returns the list as text lines of values joined by separator (not empty), the separator taken
    // out of every value; no line end after the last line.
    errors::Result<std::string> CreateListText(ListArgs args, std::string_view separator) const;

private:
    QELClientPtr qel_;
    std::string eventID_;
    PictureLoader pictures_;
    LayoutLoader layouts_;
};

// Returns whether part occurs, letter case aside, in an order's expression, a field's expression or
// dynamic format, a filter's expressions or the line dynamic format.
bool listHasExpressionPart(const List& l, std::string_view part);

// Appends s as one CSV cell: CR and LF each as a blank, double quotes doubled, enclosed in double
// quotes. Importers read these bytes as they are.
void AppendCSVCell(std::string& out, std::string_view s);

// Returns whether a field's expression or a filter's left side uses the field ("Bib" or "[Bib]").
bool HasField(const List& list, std::string_view field);

}  // namespace tavro::event::lists
