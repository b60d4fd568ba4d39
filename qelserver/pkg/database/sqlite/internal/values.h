// Model values in the column forms of the event file, and list conditions written as SQL text.
//
// A Date is stored as the text of its day at 00:00 UTC, a DateTime as its instant in its own zone, the
// zero forms of both as the file's zero point in time; a Decimal as its raw integer (Decimal::Raw).
//
//   args.push_back(DateColumnValue(p.DateOfBirth));          // "1980-05-17 00:00:00+00:00"
//   if (auto r = ScanDateTimeColumn(row.Value(3), h.Timestamp); !r) return r;
//   sql += intsToWhereClause("history.PID", pids);           // history.PID IN (3,17,42)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"
#include "eventmodel/sqlvalue/sqlvalue.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/sqlite/timeform.h"

namespace qelserver::database::sqlite::internal {

// Returns the stored value of a date: its day at 00:00 UTC, or the zero point for an empty date.
eventmodel::sqlvalue::Value DateColumnValue(const eventmodel::date::Date& d);
// Returns the stored value of a date-time: its instant in its own zone, or the zero point when zero (or
// outside the years 1678 to 2261, which the column form cannot carry).
eventmodel::sqlvalue::Value DateTimeColumnValue(const eventmodel::datetime::DateTime& t);
// Returns the stored value of a record time stamp: its instant at its offset, or the zero point when zero or
// outside what the column form can carry.
eventmodel::sqlvalue::Value TimestampColumnValue(const eventmodel::record::Timestamp& t);
// The same three as stored texts in a buffer of their own (no allocation), for binding straight from a
// record: byte for byte the texts the values above are written as.
TimeText DateColumnText(const eventmodel::date::Date& d);
TimeText DateTimeColumnText(const eventmodel::datetime::DateTime& t);
TimeText TimestampColumnText(const eventmodel::record::Timestamp& t);
// Returns the record time stamp of a stored point in time; the zero point gives the zero stamp.
eventmodel::record::Timestamp TimestampFromColumn(const eventmodel::sqlvalue::TimePoint& tp);
// Returns the date-time with zone of a stored point in time, at the offset it was stored with; the zero
// point gives the zero date-time.
eventmodel::datetime::DateTime DateTimeFromColumn(const eventmodel::sqlvalue::TimePoint& tp);
// Reads a point-in-time column into a date-time with zone, at the offset it was stored with; the zero
// point and unreadable texts give the zero date-time. Fails for a value that is no point in time.
lib::log::errors::Result<void> ScanDateTimeColumn(int column, const eventmodel::sqlvalue::Value& v,
                                                  eventmodel::datetime::DateTime& out);

// What a list condition gives for an empty list.
enum class EmptyList { MatchesAll, MatchesNone };

// Returns "column IN (3,17,42)" with the numbers in the text (safe: integers formatted here); for an
// empty list "1=1", or "(1=0)" with EmptyList::MatchesNone (what deletes use). `column` must be a name
// written by this program, never outside input.
std::string intsToWhereClause(std::string_view column, std::span<const std::int64_t> values,
                              EmptyList empty = EmptyList::MatchesAll);
// The same for bytes, each written as a number from 0 to 255.
std::string bytesToWhereClause(std::string_view column, std::span<const std::uint8_t> values,
                               EmptyList empty = EmptyList::MatchesAll);

}  // namespace qelserver::database::sqlite::internal
