// data: the list query of one open event and its output formats. Data answers three reads: Count (how
// many participants a filter matches), Eval (expressions evaluated once, without a participant) and
// List (columns evaluated for the filtered, sorted, multiplied and cut participants, written in one of
// the output formats). formatOutput turns value columns into a body: "CSV", "SIMPLE", "FIXED",
// "FIXED2", "HTML", "JSON", "JSON#", "JSONOBJECT", and XML for every other name. Two more reads build
// their answer from many participants: TrackingData (the map of each contest with a GPX track) and
// Transformation (a cross table of counts or aggregates, as column-major JSON).
//
// List, TrackingData and Transformation run query and evaluation under the event's consistent-read
// lock; the split-selector test, the automatic rank (which may create a ranking), formatting and
// logging run outside it.
//
//   Data data(engine, sync);
//   auto out = data.List({.Columns = {"Contest", "[Bib]", "Lastname"}, .Sort = {"Lastname CASE"},
//                         .Groups = {"Contest"}, .Format = "JSONOBJECT"});
//   if (!out) return out.error();           // only the size guard fails
//   send(out->Code, out->Body);             // 1 JSON, 2 text, 3 XML
//   data.Count("[Contest]=1");              // 42
//   data.Warm(stopToken);                   // after the open, so that the first list is a warm one
//   data.Transformation({.ColField = "Sex", .RowFields = {"Contest"}, .Mode = 1});
//                                           // [["Contest",1,2],["F",3,1],["M",2,4],["",5,5]]
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/variant/lists/lists.h"
#include "eventmodel/variant/variant.h"
#include "eventmodel/website/tracking.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/command/jobsync/jobsync.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/gen/env.h"

namespace qelserver::events::command::data {

using eventmodel::decimal::Decimal;
using eventmodel::variant::Variant;
using eventmodel::variant::lists::RListPtr;
using lib::log::errors::Result;

// Job result codes of a body.
inline constexpr int kResultJSON = 1;
inline constexpr int kResultText = 2;
inline constexpr int kResultXML = 3;

// The estimate of text-template bytes above which a list is refused (2^29).
inline constexpr std::int64_t kMaxListBytes = 536'870'912;

// The arguments of one list query.
struct ListRequest {
    std::vector<std::string> Columns{};  // expression texts, group columns first
    std::string Filter{};                // empty: all participants
    std::vector<std::string> Sort{};     // each may end in " DESC" or " CASE"
    std::vector<std::string> Groups{};   // group expressions (for the automatic rank and JSONOBJECT)
    std::int64_t LimitFrom = 0;          // first record kept, from 1; 0 for none
    std::int64_t LimitTo = 0;            // last record kept; 0 for none
    std::string Format{};                // output format name
    std::string Multiplier{};            // expression text; empty for none
    std::string Selector{};              // results of the selector fields, or a split name
    std::string DateFormat{};            // date layout of every text conversion
};

// The arguments of one cross table. Field texts may end in " CASE" (values told apart by letter case)
// or " DESC" (a row field sorted descending; the column field's has no effect).
struct TransformationRequest {
    std::string ColField{};                // the columns' values; empty: one column
    std::vector<std::string> RowFields{};  // the lines' values; none: one line
    std::string Filter{};                  // empty: all participants
    std::string Field{};                   // the value aggregated (modes 2 to 5); empty: "0"
    std::int64_t Mode = 0;                 // 1 count, 2 min, 3 max, 4 average, 5 sum, 6 has any; else null
    bool SortByValue = false;              // lines by their total (their average in mode 4)
    bool SortDesc = false;                 // descending: the value order and every row field without " DESC"
    std::string Selector{};                // results of the selector fields, or a split name
};

// A body and its job result code.
struct Output {
    int Code = kResultXML;
    std::string Body{};
};

class Data {
public:
    // The command object of the event; both must outlive it.
    Data(engine::Engine& engine, jobsync::Sync& sync) : engine_(engine), sync_(sync) {}

    // Returns the number of participants the filter matches (all of them for an empty filter).
    std::int64_t Count(std::string_view filter);
    // Returns each expression's value without a participant, in order.
    std::vector<Variant> Eval(std::span<const std::string> expressions);
    // Returns the formatted list; fails only when the size guard refuses it ("Canceled list, would
    // create about N MB of data.", no error number).
    Result<Output> List(const ListRequest& request);
    // Fills what a first list reads, side by side as a list's columns fill it and under the same read
    // lock: the participant records, the contests, every result's times and every ranking's places;
    // the passings meanwhile on a thread of their own. A list that comes meanwhile waits for the part
    // being filled rather than filling it again. Does nothing once stop is requested.
    void Warm(std::stop_token stop);
    // Returns the tracking data of every contest with a GPX file name: its splits but legs with their
    // distances from the start, and a row per participant the filter keeps (all for an empty one):
    // predicted times of day, which splits have a time, and the label and tooltip texts when asked for.
    // Fails only when contests, their settings or their splits cannot be read.
    Result<eventmodel::website::TrackingData> TrackingData(std::string_view labelExpr, std::string_view tooltipExpr,
                                                           std::string_view filterExpr);
    // Returns the cross table as a JSON array of columns: one per row field, then one per distinct
    // column value in ascending order and the total; each starts with its header. "[]" when no
    // participant matches; never fails.
    std::string Transformation(const TransformationRequest& request);

    // Returns TrackingData without taking the lock (the caller holds it).
    Result<eventmodel::website::TrackingData> trackingData(std::string_view labelExpr, std::string_view tooltipExpr,
                                                           std::string_view filterExpr);

    // Returns the ID of the automatic ranking the list needs (made or reused), 0 when no column, sort
    // entry or filter reads an automatic rank. selector is the list's effective selector.
    std::int64_t getAutoRankID(const ListRequest& request, std::string_view selector, bool hasSplitSelector,
                               memdb::gen::GetValueEnv* env);
    // Returns the kind of the first split-by-selector reference of the text's field: 0 none, 1
    // "{Selector}", 2 "{Selector.Splits}", 3 "{Selector.Legs}".
    int fieldHasSplitSelector(std::string_view text);
    // Returns whether the text's field reads an automatic rank.
    bool fieldHasAutoRank(std::string_view text);
    // Returns the text with selector fields and split placeholders replaced by what the context's
    // selector makes of them, parsed as written (no cache, no simplification).
    std::string replaceSelector(std::string_view text, memdb::gen::GetValueEnv* env);

private:
    engine::Engine& engine_;
    jobsync::Sync& sync_;
};

// Returns the distance in whole metres (halves away from zero): "km" times 1000, "miles" times
// 1609.344 (letter case ignored), any other unit as metres.
std::int64_t distanceInMeters(Decimal distance, std::string_view unit);

// Returns the body of the columns (one value list each, all of one length; they are released as their
// texts are made) in the named format (letter case ignored) with its result code. columns are the
// column texts (XML element names), groups the number of leading group columns (JSONOBJECT),
// dateFormat the date layout of the text formats.
Output formatOutput(std::vector<RListPtr> values, std::string_view format, std::span<const std::string> columns,
                    int groups, std::string_view dateFormat);

}  // namespace qelserver::events::command::data
