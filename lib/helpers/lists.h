// lists: splitting, joining and comparing lists of field names and integers.
//
//   lib::helpers::SplitFieldList(R"(A,"B,C",D)");    // {"A", "\"B,C\"", "D"}
//   lib::helpers::SplitToInts(" 1, 2,,3 ");           // {1, 2, 3}
//   lib::helpers::JoinInts(std::vector<std::int64_t>{1, 2}, ";");   // "1;2"
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::helpers {

// The field names of a stored field list: a JSON array of texts, or a text split at every comma
// outside double quotes (pieces kept as they are, quotes and empty pieces included). "", "[]", an
// unreadable JSON array and an old XML field list ("<field>…", logged as a warning at level info) give
// an empty list.
std::vector<std::string> SplitFieldList(std::string_view text);

// The integers of a comma-separated text, pieces trimmed and empty pieces skipped; "" gives an empty
// list. Fails at the first piece that is not a decimal integer.
lib::log::errors::Result<std::vector<std::int64_t>> SplitToInts(std::string_view text);

// The decimal texts of the values joined by sep ("" for an empty list).
std::string JoinInts(std::span<const std::int64_t> values, std::string_view sep);
// The values (0 to 255) as decimal texts joined by sep.
std::string JoinBytes(std::span<const std::uint8_t> values, std::string_view sep);

// The index of the first byte at or after start that is not an ASCII digit; text.size() when none.
std::size_t IndexOfNotNumber(std::string_view text, std::size_t start);

// Whether the list holds the value.
bool ContainsInt(std::int64_t value, std::span<const std::int64_t> list);
bool ContainsString(std::string_view value, std::span<const std::string> list);
bool ContainsByte(std::uint8_t value, std::span<const std::uint8_t> list);

// Whether both lists have the same values in the same order.
bool IntSlicesIdentical(std::span<const std::int64_t> a, std::span<const std::int64_t> b);

// The values of a that also occur in b, in a's order (repeats of a kept).
std::vector<std::int64_t> IntersectInt(std::span<const std::int64_t> a, std::span<const std::int64_t> b);

// A set of integers.
class UniqueIntList {
public:
    // Inserts v (once).
    void Add(std::int64_t v) { set_.insert(v); }
    // Returns the members, in no particular order.
    std::vector<std::int64_t> Get() const { return {set_.begin(), set_.end()}; }

private:
    std::unordered_set<std::int64_t> set_;
};

// Returns an empty UniqueIntList.
inline UniqueIntList NewUniqueList() { return {}; }

}  // namespace lib::helpers
