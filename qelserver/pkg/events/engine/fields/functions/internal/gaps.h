// The common course of the gap functions: what a row gets (nothing, the fixed text, or the gap when
// both times are there) and the writing of a gap in the format in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eventmodel/variant/lists/lists.h"
#include "qelserver/pkg/events/engine/fields/functions/functions.h"

namespace qelserver::events::engine::times {
struct TimeFormat;
}

namespace qelserver::events::engine::fields::functions::internal {

namespace lists = eventmodel::variant::lists;

// What one row of a gap function gets.
enum class GapMark : std::uint8_t {
    kEmpty,  // nothing: no ranking, group or rank
    kFixed,  // the fixed text, times or not
    kSelf,   // the fixed text when both times are there
    kGap,    // the gap when both times are there
};

// Writes the rows of one call: parameter fixedAt is the fixed text ("-" when not given), formatAt the
// format of the gap ("+HH:MM:ss,kk"), prefixAt (when the call has it) the text in front of a gap.
class GapWriter {
public:
    GapWriter(const std::vector<RListPtr>& args, std::size_t n, std::size_t fixedAt, std::size_t formatAt,
              std::size_t prefixAt);
    ~GapWriter();
    // Sets out to row i's text for the mark, own and other being the two times (empty: missing).
    void Write(std::size_t i, GapMark mark, const Variant& own, const Variant& other, std::string& out);

private:
    lists::StringListPtr fixed_, formats_, prefixes_;
    std::shared_ptr<const times::TimeFormat> format_;  // the format in use
};

}  // namespace qelserver::events::engine::fields::functions::internal
