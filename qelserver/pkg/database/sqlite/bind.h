// Statements whose text never changes, prepared once per open store and found by their number, and
// values bound to them straight from a record, without copies.
//
//   const FixedSQL kUpdateResult("UPDATE rawdata SET Result = ? WHERE ID = ?");   // static storage
//   store.Exec(kUpdateResult, {result, id});
//
//   const TimeText received = internal::TimestampColumnText(p.Received);
//   const std::array<Arg, 3> args = {rd.TimingPoint, rd.PID, received};   // texts by reference
//   store.Exec(kInsert, args);
//
// A FixedSQL must outlive every store that ran it (make it a constant of static storage duration); a
// text Arg refers to its string, which must outlive the statement call.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "eventmodel/sqlvalue/sqlvalue.h"
#include "qelserver/pkg/database/sqlite/timeform.h"

namespace qelserver::database::sqlite {

// One statement text (a single statement), numbered once so that a store keeps its prepared form in a
// slot of its own instead of looking its text up.
class FixedSQL {
public:
    explicit FixedSQL(std::string text) : text_(std::move(text)), id_(nextID()) {}
    FixedSQL(const FixedSQL&) = delete;
    FixedSQL& operator=(const FixedSQL&) = delete;

    std::string_view text() const { return text_; }
    std::size_t id() const { return id_; }

private:
    static std::size_t nextID() {
        static std::atomic<std::size_t> next{0};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
    std::string text_;
    std::size_t id_;
};

// The statements of SQLite::insertOrUpdate for one table, built once: "UPDATE table SET c1 = ?, ...
// WHERE id = ?", "INSERT INTO table (c1, ..., id) VALUES (?, ...)" and the INSERT without the ID.
// Names are written in brackets; they must be plain identifiers of this program.
class FixedUpsert {
public:
    FixedUpsert(std::string_view table, std::string_view idColumn, std::span<const std::string_view> columns);

    std::string table;
    std::size_t columns;  // values per row (without the ID)
    FixedSQL update, insertWithID, insert;
};

// A value bound to one "?": NULL, an integer (bool as 1 or 0), a float, or a text or blob by reference.
class Arg {
public:
    enum class Kind : std::uint8_t { Null, Int, Float, Text, Blob };

    constexpr Arg() = default;
    constexpr Arg(eventmodel::sqlvalue::Null) {}
    template <std::integral T>
    constexpr Arg(T v) : kind_(Kind::Int), int_(std::is_same_v<T, bool> ? (v ? 1 : 0) : std::int64_t(v)) {}
    constexpr Arg(double v) : kind_(Kind::Float), float_(v) {}
    // (An empty view without data is still the empty text, never NULL.)
    constexpr Arg(std::string_view s)
        : kind_(Kind::Text), data_(s.data() != nullptr ? s.data() : ""), size_(s.size()) {}
    constexpr Arg(const char* s) : Arg(std::string_view(s)) {}
    Arg(const std::string& s) : Arg(std::string_view(s)) {}
    Arg(const TimeText& t) : Arg(t.view()) {}
    Arg(std::span<const std::uint8_t> blob) : kind_(Kind::Blob), data_(blob.data()), size_(blob.size()) {}
    Arg(const eventmodel::sqlvalue::Blob& blob) : Arg(std::span<const std::uint8_t>(blob)) {}
    // A temporary would be gone before the statement runs: name it first.
    Arg(std::string&&) = delete;
    Arg(TimeText&&) = delete;
    Arg(eventmodel::sqlvalue::Blob&&) = delete;

    Kind kind() const { return kind_; }
    std::int64_t integer() const { return int_; }
    double real() const { return float_; }
    const void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    Kind kind_ = Kind::Null;
    union {
        std::int64_t int_ = 0;
        double float_;
        const void* data_;
    };
    std::size_t size_ = 0;
};

}  // namespace qelserver::database::sqlite
