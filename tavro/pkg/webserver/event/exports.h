// exports: the cells of the history, raw-data and times downloads ("…/excelexport"), written as CSV
// for spreadsheets. The handlers are members of API (event.h); what they write is here, so that the
// rules can be tested and measured without a server.
//
//   lib::csv::Writer w(',', sink);
//   WriteRawDataRows(w, rows, ",");   // 12.5 as "12,5" (quoted: it holds the separator)
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/history.h"
#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"
#include "eventmodel/variant/variant.h"
#include "lib/csv/csv.h"

namespace tavro::webserver::event {

// The columns of the raw-data download when the query names none.
inline constexpr std::array<std::string_view, 15> kRawDataExportFields = {
    "RD_Bib",           "RD_TimingPoint", "RD_Time",        "RD_DeviceName",  "RD_Transponder",
    "RD_OrderID",       "RD_Hits",        "RD_RSSI",        "RD_LoopID",      "RD_Channel",
    "RD_WakeupCounter", "RD_Battery",     "RD_Temperature", "RD_StatusFlags", "RD_Port"};

// Returns the time stamp at its own offset as "YYYY-MM-DD hh:mm:ss" ("0001-01-01 00:00:00" for zero).
std::string HistoryDateTimeText(const eventmodel::record::Timestamp& t);

// Returns the text with every "." replaced by the digit separator.
std::string WithDigitSeparator(std::string text, std::string_view digitSep);

// Writes one CSV row per raw-data row: each value's text form (empty for none), floats and decimals
// with the digit separator in place of ".".
void WriteRawDataRows(lib::csv::Writer& w, const std::vector<std::vector<eventmodel::variant::Variant>>& rows,
                      std::string_view digitSep);

}  // namespace tavro::webserver::event
