// record: the JSON codec of the shared records, written once and used by every record of both programs.
//
// A record is a plain struct plus a table of its fields (JSON key, member, omit-empty mark, XML name, the
// "db" column tag),
// declared next to the struct as one function found by argument-dependent lookup:
//
//   // contest.h                                        // contest.cpp (includes "eventmodel/record/fields.h")
//   struct Contest { std::int64_t ID = 0; ... };        const record::Table& JSONTable(const Contest*) {
//   const record::Table& JSONTable(const Contest*);         static constexpr record::Field kFields[] = {
//                                                               record::F<&Contest::ID>("ID"), ...};
//                                                           static constexpr record::Table kTable{"Contest", kFields};
//                                                           return kTable;
//                                                       }
//   std::string json = record::ToJSON(contest);
//   record::Result<Contest> back = record::FromJSON<Contest>(json);
//
// Writing: keys in table order, no blanks; omit-empty fields are left out when empty (zero number, empty
// text, false, a list or map without entries); absent lists and maps (`List<T>` without a value) are null,
// empty ones []; embedded records write their keys in place of the embedding field (an optional one that
// holds none writes none of them, and comes to hold one when one of its keys is read);
// texts are escaped the way the generic JSON writer does (<, > and & as \u003c, \u003e, \u0026, see
// AppendJSONString); floats in their shortest form (exponent below 1e-6 and from 1e21 on); byte lists as
// base64; time stamps in RFC 3339 with up to nine fraction digits.
// Reading: keys match exactly first, then without regard to ASCII letter case; unknown keys are skipped;
// null leaves a field as it is (a list or map becomes absent); missing fields keep their values.
//
// Field tables and the codecs of value types live in "eventmodel/record/fields.h"; only the .cpp files
// that define tables include it. Readers are strict JSON (RFC 8259), nested at most 512 deep. Records kept
// in an older XML form are read through the XML names of the same table ("eventmodel/record/xml.h").
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/record/result.h"
#include "eventmodel/sqlvalue/sqlvalue.h"

namespace eventmodel::record {

class Reader;

// A list that may be absent: no value is written as null, an empty vector as [].
template <class T>
using List = std::optional<std::vector<T>>;

// A list of unsigned 8-bit integers: written as one base64 text, read from base64 or from an array of numbers.
using Bytes = List<std::uint8_t>;

// A JSON value kept byte for byte as it was read ("any value" fields, raw configuration). Empty text: absent,
// written as null. What is stored here must be valid JSON: it is written unchanged, but for bytes that are
// not valid UTF-8, which are written as \ufffd like those of other texts.
struct RawJSON {
    std::string text;

    // Returns the JSON string of s (escaped as records escape texts).
    static RawJSON Text(std::string_view s);
    // Returns the JSON number of i.
    static RawJSON Int(std::int64_t i);
    bool IsEmpty() const { return text.empty(); }
    friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

// A point in time with the zone offset it is shown in; the zero value is 0001-01-01T00:00:00Z.
struct Timestamp {
    static constexpr std::int64_t kYearOneSeconds = -62135596800;  // 0001-01-01T00:00:00Z as Unix seconds

    std::int64_t seconds = kYearOneSeconds;  // Unix seconds of the instant
    std::int32_t nanos = 0;                  // 0 to 999999999
    std::int32_t offsetSeconds = 0;          // offset east of UTC in which it is written; 0 is written as "Z"

    // Returns the time stamp of a system clock instant, shown at the given offset.
    static Timestamp FromSysTime(std::chrono::sys_time<std::chrono::nanoseconds> t, std::int32_t offsetSeconds = 0);
    // Returns the current time in UTC.
    static Timestamp Now();
    // Returns the instant as a system clock time (valid for the years 1678 to 2262).
    std::chrono::sys_time<std::chrono::nanoseconds> ToSysTime() const;
    // Returns true for the first instant of year 1 in UTC, whatever the offset.
    bool IsZero() const { return seconds == kYearOneSeconds && nanos == 0; }
    // Database: the instant with its offset, as a time point; the zero time as NULL.
    sqlvalue::Value Value() const;
    // Null: unchanged. A time point: its instant at its offset. Anything else: an error, unchanged.
    std::expected<void, std::string> Scan(const sqlvalue::Value& v);
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// Returns t in RFC 3339 form: fraction without trailing zeros (none when zero), "Z" for offset 0.
std::string FormatRFC3339(const Timestamp& t);
// Appends the RFC 3339 form of t (as FormatRFC3339) to out.
void AppendRFC3339(std::string& out, const Timestamp& t);
// Returns the time stamp of an RFC 3339 text (fraction of up to nine digits; more are cut), or an error.
Result<Timestamp> ParseRFC3339(std::string_view text);

// A member's type as query parameters fill it (see the request toolkit's QryStruct): texts, booleans,
// 64-bit integers and floats, Decimal, time stamps and lists of those; kNone for every other type.
enum class QueryKind : std::uint8_t {
    kNone,
    kText,
    kBool,
    kInt64,
    kFloat64,
    kDecimal,
    kTime,
    kTextList,
    kInt64List,
    kDecimalList,
    kBoolList,
    kTimeList
};

// One field of a record's table; built by record::F and record::Embed of "eventmodel/record/fields.h".
// A plain field with an empty key has no JSON form (XML only): it is neither written nor read as JSON.
struct Field {
    const struct Table& (*embedded)() = nullptr;  // set: an embedded record, whose keys are written in place
    std::string_view key;                         // JSON key
    std::string_view xml;                         // XML name where the record has one, else empty
    bool omitEmpty = false;
    void (*write)(std::string& out, const void* record) = nullptr;
    bool (*isEmpty)(const void* record) = nullptr;
    bool (*read)(Reader& in, void* record) = nullptr;
    void* (*base)(void* record) = nullptr;  // embedded only: the embedded record inside the record
    // Optional embedded records only: the embedded record, or null when the record holds none (then base
    // makes it hold one).
    const void* (*present)(const void* record) = nullptr;
    // Plain fields: the member's own name where it differs from the key (else empty), its kind for
    // query parameters, and its address in the record (lists: of the vector, or of the List when
    // queryList is set).
    std::string_view name = {};
    QueryKind query = QueryKind::kNone;
    bool queryList = false;
    void* (*member)(void* record) = nullptr;
    // Database columns (see lib/mariadb): the "db" tag, the member's value access (null when its type has
    // no column form) and, for a member that is itself a record, that record's table.
    std::string_view db = {};
    const sqlvalue::Access* sql = nullptr;
    const struct Table& (*inner)() = nullptr;
    // Legacy XML (read only, see xml.h): the element named xml fills the member from its character data
    // (xmlText, for value types with an XMLCodec) or as a record: xmlRecord gives the record to fill (the
    // member itself, or a new last element of a list of records) and xmlTable its table.
    bool (*xmlText)(std::string_view text, void* record, std::string& error) = nullptr;
    void* (*xmlRecord)(void* record) = nullptr;
    const struct Table& (*xmlTable)() = nullptr;

    // Returns the member's own name: name, else the key.
    std::string_view MemberName() const { return name.empty() ? key : name; }
};

// The fields of one record type, in the order they are written.
struct Table {
    std::string_view name;  // record type name, used in error texts
    std::span<const Field> fields;
};

// A record type: one that has a field table.
template <class T>
concept Record = requires(const T* p) {
    { JSONTable(p) } -> std::same_as<const Table&>;
};

// Appends the JSON object of the record at `record` (described by `table`) to out.
void AppendObject(std::string& out, const Table& table, const void* record);
// Fills the record at `record` from the JSON object (or null) in json; returns an error for invalid JSON,
// a value of the wrong kind, or anything after the object.
Result<void> ReadObject(std::string_view json, const Table& table, void* record);
// Reads a JSON array of objects (or null), calling add for each element to get the record to fill.
Result<void> ReadObjectArray(std::string_view json, const Table& table, void* context, void* (*add)(void* context));

// Returns whether a and b are equal when ASCII letters are compared without regard to case (how keys match).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Appends s as a JSON string the way the generic JSON writer does: " and \ escaped with a backslash; tab,
// line feed and carriage return as \t, \n, \r; other controls and <, >, & as \u00xx; U+2028 and U+2029 as
// \u2028, \u2029; a byte that does not start a valid UTF-8 character as \ufffd; everything else unchanged.
void AppendJSONString(std::string& out, std::string_view s);
// Appends the shortest JSON number that reads back as f (exponent form below 1e-6 and from 1e21 on); NaN and
// the infinities, which JSON cannot hold, as null.
void AppendJSONFloat(std::string& out, double f);
// Appends the base64 text (standard alphabet, padded) of bytes, in quotes.
void AppendBase64(std::string& out, std::span<const std::uint8_t> bytes);

// Appends the JSON object of v to out.
template <Record T>
void AppendJSON(std::string& out, const T& v) {
    AppendObject(out, JSONTable(&v), &v);
}

// Appends the JSON array of the records in v to out ([] when empty).
template <Record T>
void AppendJSON(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i != 0) out.push_back(',');
        AppendObject(out, JSONTable(&v[i]), &v[i]);
    }
    out.push_back(']');
}

// Returns the JSON text of a record or of a vector of records.
template <class T>
requires Record<T> || requires(std::string& s, const T& v) { AppendJSON(s, v); }
std::string ToJSON(const T& v) {
    std::string out;
    AppendJSON(out, v);
    return out;
}

// Fills v from the JSON object in json; fields missing from json keep their values.
template <Record T>
Result<void> ReadJSON(std::string_view json, T& v) {
    return ReadObject(json, JSONTable(&v), &v);
}

// Returns the record read from the JSON object in json, starting from a default-constructed one.
template <Record T>
Result<T> FromJSON(std::string_view json) {
    T v{};
    if (auto r = ReadObject(json, JSONTable(&v), &v); !r) return std::unexpected(std::move(r.error()));
    return v;
}

// Returns the JSON of a record as a raw value, for "any value" fields that carry a record.
template <Record T>
RawJSON ToRawJSON(const T& v) {
    RawJSON raw;
    AppendJSON(raw.text, v);
    return raw;
}

// Returns the records of the JSON array in json (null gives none).
template <Record T>
Result<std::vector<T>> ListFromJSON(std::string_view json) {
    std::vector<T> list;
    auto add = [](void* ctx) -> void* { return &static_cast<std::vector<T>*>(ctx)->emplace_back(); };
    if (auto r = ReadObjectArray(json, JSONTable(static_cast<const T*>(nullptr)), &list, add); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return list;
}

}  // namespace eventmodel::record
