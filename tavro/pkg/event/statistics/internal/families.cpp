#include "tavro/pkg/event/statistics/internal/families.h"

#include <algorithm>
#include <functional>

#include "eventmodel/record/reader.h"
#include "eventmodel/variant/json.h"
#include "eventmodel/variant/variant.h"

namespace tavro::event::statistics::internal {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using eventmodel::record::Reader;

namespace {

// Reads the cell at the reader as the text of the value the list's decoder makes of it: a text
// stays as it is (a view of the body where it holds no escapes) unless the decoder reads it as a
// typed date or date-time.
bool cellText(Reader& in, std::string_view& text, std::string& scratch) {
    switch (in.Peek()) {
        case '"': {
            if (!in.ReadString(text, scratch)) return false;
            // Typed dates and date-times have these lengths and dashes at 5 and 8; all else is a text.
            const std::size_t n = text.size();
            if ((n == 12 || n == 21 || n == 22 || n == 27) && text[5] == '-' && text[8] == '-') {
                const variant::Variant v = variant::TextToVariant(text, true);
                if (v.getType() != variant::kTypeString) {
                    scratch = variant::ToString(v);
                    text = scratch;
                }
            }
            return true;
        }
        case 't':
        case 'f': {
            bool b = false;
            if (!in.ReadBool(b)) return false;
            scratch = variant::ToString(variant::RBool(b));
            text = scratch;
            return true;
        }
        case 'n':
            if (!in.ConsumeNull()) return in.SyntaxError("a JSON value");
            text = {};
            return true;
        case '[':
        case '{':
            text = {};
            return in.SkipValue();
        default: {
            double f = 0;
            if (!in.ReadFloat(f)) return false;
            scratch = variant::ToString(variant::RFloat(f));
            text = scratch;
            return true;
        }
    }
}

errors::Error readError(const Reader& in) { return errors::New(in.Error().empty() ? "qel response invalid" : in.Error()); }

}  // namespace

errors::Result<std::vector<Family>> LargestFamilies(std::string_view rows, std::size_t n) {
    Reader in(rows);
    std::vector<Family> top;
    if (in.ConsumeNull()) {
        if (!in.AtEnd()) return std::unexpected(errors::New("qel response invalid"));
        return top;
    }
    if (!in.BeginArray()) return std::unexpected(errors::New("qel response invalid"));
    top.reserve(n + 1);
    // The family being counted: its texts view the body, or copies of their own where a cell held
    // escapes (the reader's scratch is reused by the next row).
    std::string_view key[3];
    std::string owned[3];
    std::int64_t count = 0;
    // Keeps the family just ended among the n largest: after those with as many members or more.
    const auto close = [&] {
        if (count == 0 || n == 0) return;
        if (top.size() == n && top.back().Count >= count) return;
        const auto at = std::upper_bound(top.begin(), top.end(), count,
                                         [](std::int64_t c, const Family& f) { return c > f.Count; });
        top.insert(at, Family{std::string(key[0]), std::string(key[1]), std::string(key[2]), count});
        if (top.size() > n) top.pop_back();
    };
    const std::less_equal<const char*> notAfter;
    const auto inBody = [&](std::string_view t) {
        return notAfter(rows.data(), t.data()) && notAfter(t.data() + t.size(), rows.data() + rows.size());
    };
    std::string_view cell[3];
    std::string scratch[3];
    bool firstRow = true;
    for (;;) {
        const Reader::Next next = in.NextElement(firstRow);
        if (next == Reader::Next::kError) return std::unexpected(readError(in));
        if (next == Reader::Next::kEnd) break;
        if (in.ConsumeNull()) continue;
        if (in.Peek() != '[') return std::unexpected(errors::New("qel response invalid"));
        if (!in.BeginArray()) return std::unexpected(readError(in));
        std::size_t cells = 0;
        bool firstCell = true;
        for (;;) {
            const Reader::Next c = in.NextElement(firstCell);
            if (c == Reader::Next::kError) return std::unexpected(readError(in));
            if (c == Reader::Next::kEnd) break;
            const bool read = cells < 3 ? cellText(in, cell[cells], scratch[cells]) : in.SkipValue();
            if (!read) return std::unexpected(readError(in));
            ++cells;
        }
        if (cells < 3 || cell[0].empty() || cell[1].empty()) continue;
        if (count > 0 && key[0] == cell[0] && key[1] == cell[1] && key[2] == cell[2]) {
            ++count;
            continue;
        }
        close();
        for (int k = 0; k < 3; ++k) key[k] = inBody(cell[k]) ? cell[k] : std::string_view(owned[k].assign(cell[k]));
        count = 1;
    }
    if (!in.AtEnd()) return std::unexpected(errors::New("qel response invalid"));
    close();
    return top;
}

}  // namespace tavro::event::statistics::internal
