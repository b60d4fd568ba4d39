#include "tavro/pkg/event/statistics/internal/families.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>

#include "eventmodel/record/reader.h"
#include "eventmodel/variant/json.h"
#include "eventmodel/variant/variant.h"

namespace tavro::event::statistics::internal {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using eventmodel::record::Reader;

namespace {

// Typed dates and date-times have these lengths and dashes at 5 and 8; all else is a text.
bool mayBeTypedDate(std::string_view text) {
    const std::size_t n = text.size();
    return (n == 12 || n == 21 || n == 22 || n == 27) && text[5] == '-' && text[8] == '-';
}

// Reads the cell at the reader as the text of the value the list's decoder makes of it: a text
// stays as it is (a view of the body where it holds no escapes) unless the decoder reads it as a
// typed date or date-time.
bool cellText(Reader& in, std::string_view& text, std::string& scratch) {
    switch (in.Peek()) {
        case '"': {
            if (!in.ReadString(text, scratch)) return false;
            if (mayBeTypedDate(text)) {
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

// Reads the three cells of a plain row ["a","b","c"] that begins with the quotation mark at body[at]
// and ends within its next 63 bytes, all of them ASCII, from the marks of 64 bytes at once: the
// cells' quotation marks are then the first six marks, found without reading the text byte by
// byte. Needs 64 bytes at at. Returns the position after the row, or 0 for any other row.
std::size_t shortPlainRow(std::string_view body, std::size_t at, std::string_view (&cell)[3]) {
    const char* p = body.data() + at;
    std::uint64_t quotes = 0, others = 0;
    for (unsigned k = 0; k < 64; k += 16) {
        const eventmodel::record::TextMarks m = eventmodel::record::MarkText16(p + k);
        quotes |= std::uint64_t(m.Quotes) << k;
        others |= std::uint64_t(m.Others) << k;
    }
    if ((quotes & 1) == 0) return 0;
    // A missing mark counts as 64, and so fails the last check.
    std::size_t q[6];
    for (std::size_t& mark : q) {
        mark = std::size_t(std::countr_zero(quotes));
        quotes &= quotes - 1;
    }
    // The row's last byte, after the sixth mark, must lie in the window too.
    if (q[5] >= 62 || (others & ((std::uint64_t(1) << q[5]) - 1)) != 0) return 0;
    if (p[q[1] + 1] != ',' || q[2] != q[1] + 2 || p[q[3] + 1] != ',' || q[4] != q[3] + 2 || p[q[5] + 1] != ']')
        return 0;
    for (int k = 0; k < 3; ++k) {
        cell[k] = std::string_view(p + q[2 * k] + 1, q[2 * k + 1] - q[2 * k] - 1);
        if (mayBeTypedDate(cell[k])) return 0;
    }
    return at + q[5] + 2;
}

// Reads the row at body[at], after its comma unless first, when it has the plain form ["a","b","c"]:
// no blanks, no escapes, no typed dates. Returns the position after it, or 0 for a row of any other
// form or one not whole yet, which the JSON reader then takes.
std::size_t plainRow(std::string_view body, std::size_t at, bool first, std::string_view (&cell)[3]) {
    std::size_t i = at;
    const auto take = [&](char c) {
        if (i >= body.size() || body[i] != c) return false;
        ++i;
        return true;
    };
    if ((!first && !take(',')) || !take('[')) return 0;
    if (i + 64 <= body.size()) {
        if (const std::size_t end = shortPlainRow(body, i, cell)) return end;
    }
    for (int k = 0; k < 3; ++k) {
        if (!take('"')) return 0;
        const std::size_t end = eventmodel::record::PlainStringEnd(body, i);
        if (end >= body.size() || body[end] != '"') return 0;
        cell[k] = body.substr(i, end - i);
        if (mayBeTypedDate(cell[k])) return 0;
        i = end + 1;
        if (!take(k < 2 ? ',' : ']')) return 0;
    }
    return i;
}

// Returns whether the first k bytes and the last k bytes of a and b (n bytes each, k <= n) are equal.
template <class Word>
[[gnu::always_inline]] inline bool sameEnds(const char* a, const char* b, std::size_t n) {
    Word a0, b0, a1, b1;
    std::memcpy(&a0, a, sizeof(Word));
    std::memcpy(&b0, b, sizeof(Word));
    std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Returns whether the texts are equal, short ones (names, places) compared in two loads each way
// rather than through a call.
[[gnu::always_inline]] inline bool sameText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n >= 8)
        return n <= 16 ? sameEnds<std::uint64_t>(a.data(), b.data(), n) : std::memcmp(a.data(), b.data(), n) == 0;
    if (n >= 4) return sameEnds<std::uint32_t>(a.data(), b.data(), n);
    for (std::size_t k = 0; k < n; ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

errors::Error readError(const Reader& in) {
    return errors::New(in.Error().empty() ? "qel response invalid" : in.Error());
}

}  // namespace

errors::Result<std::vector<Family>> LargestFamilies(std::string_view rows, std::size_t n) {
    FamilyCounter count(n);
    count.Feed(rows);
    return count.Finish();
}

FamilyCounter::FamilyCounter(std::size_t n) : n_(n), entry_(n == 0 ? INT64_MAX : 1) { top_.reserve(n + 1); }

void FamilyCounter::close() {
    if (count_ < entry_) return;
    const auto at =
        std::upper_bound(top_.begin(), top_.end(), count_, [](std::int64_t c, const Family& f) { return c > f.Count; });
    top_.insert(at, Family{std::string(key_[0]), std::string(key_[1]), std::string(key_[2]), count_});
    if (top_.size() > n_) top_.pop_back();
    if (top_.size() == n_) entry_ = top_.back().Count + 1;
}

void FamilyCounter::own() {
    for (int k = 0; k < 3; ++k) {
        if (key_[k].data() != owned_[k].data()) key_[k] = owned_[k].assign(key_[k]);
    }
}

void FamilyCounter::Feed(std::string_view piece) {
    if (failed_) return;
    const auto fail = [&](const errors::Error& err) {
        failed_ = err;
        pending_.clear();
    };
    // An unfinished part is completed from as many of the piece's first bytes as it takes; the rest
    // of the piece is read where it is.
    while (!pending_.empty() && !piece.empty()) {
        own();
        const std::size_t old = pending_.size();
        const std::size_t take = std::min(piece.size(), std::max<std::size_t>(old, 4096));
        pending_.append(piece.substr(0, take));
        auto used = read(pending_, false);
        own();
        if (!used) return fail(used.error());
        if (*used >= old) {
            piece.remove_prefix(*used - old);
            pending_.clear();
            break;
        }
        pending_.erase(0, *used);
        piece.remove_prefix(take);
    }
    if (!pending_.empty()) return;
    auto used = read(piece, false);
    own();
    if (!used) return fail(used.error());
    pending_.assign(piece.substr(*used));
}

errors::Result<std::vector<Family>> FamilyCounter::Finish() {
    if (failed_) return std::unexpected(failed_);
    own();
    const std::string rest = std::move(pending_);
    pending_.clear();
    auto used = read(rest, true);
    if (!used) return std::unexpected(used.error());
    own();
    close();
    count_ = 0;
    return std::move(top_);
}

[[gnu::always_inline]] inline void FamilyCounter::count(const std::string_view (&cell)[3], std::string_view body,
                                                        bool plain) {
    if (cell[0].empty() || cell[1].empty()) return;
    if (count_ > 0 && sameText(key_[0], cell[0]) && sameText(key_[1], cell[1]) && sameText(key_[2], cell[2])) {
        ++count_;
        return;
    }
    if (count_ >= entry_) close();
    count_ = 1;
    if (plain) {
        for (int k = 0; k < 3; ++k) key_[k] = cell[k];
        return;
    }
    // Views of the body stay views until the body goes (own); unescaped texts are copied now.
    const std::less_equal<const char*> notAfter;
    for (int k = 0; k < 3; ++k) {
        const bool inBody = notAfter(body.data(), cell[k].data()) &&
                            notAfter(cell[k].data() + cell[k].size(), body.data() + body.size());
        key_[k] = inBody ? cell[k] : std::string_view(owned_[k].assign(cell[k]));
    }
}

errors::Result<std::size_t> FamilyCounter::read(std::string_view body, bool last) {
    // Where the part being read begins: an unfinished one is read again once more bytes came.
    std::size_t at = 0;
    if (part_ == Part::kStart) {
        Reader in(body);
        if (in.Peek() == 0)
            return last ? std::unexpected(errors::New("qel response invalid")) : errors::Result<std::size_t>(0);
        if (in.ConsumeNull()) {
            part_ = Part::kEnd;
        } else if (in.Peek() == 'n' && !last && body.size() - in.Offset() < 4) {
            return 0;  // "null" cut short
        } else if (!in.BeginArray()) {
            return std::unexpected(errors::New("qel response invalid"));
        } else {
            part_ = Part::kRows;
        }
        at = in.Offset();
    }
    std::string_view cell[3];
    while (part_ == Part::kRows) {
        if (const std::size_t end = plainRow(body, at, firstRow_, cell)) {
            at = end;
            firstRow_ = false;
            count(cell, body, true);
            continue;
        }
        Reader in(body.substr(at));
        const auto unfinished = [&]() -> errors::Result<std::size_t> {
            if (!last) return at;
            return std::unexpected(readError(in));
        };
        bool first = firstRow_;  // set again only once the row is whole
        const Reader::Next next = in.NextElement(first);
        if (next == Reader::Next::kError) return unfinished();
        if (next == Reader::Next::kEnd) {
            part_ = Part::kEnd;
            at += in.Offset();
            break;
        }
        if (in.ConsumeNull()) {
            at += in.Offset();
            firstRow_ = false;
            continue;
        }
        if (in.Peek() == 'n' || in.Peek() == 0) return unfinished();
        if (in.Peek() != '[') return std::unexpected(errors::New("qel response invalid"));
        if (!in.BeginArray()) return unfinished();
        std::size_t cells = 0;
        bool firstCell = true;
        for (;;) {
            const Reader::Next c = in.NextElement(firstCell);
            if (c == Reader::Next::kError) return unfinished();
            if (c == Reader::Next::kEnd) break;
            const bool ok = cells < 3 ? cellText(in, cell[cells], scratch_[cells]) : in.SkipValue();
            if (!ok) return unfinished();
            ++cells;
        }
        // The row is whole: reading goes on after it from here.
        at += in.Offset();
        firstRow_ = false;
        if (cells >= 3) count(cell, body, false);
    }
    if (part_ == Part::kEnd) {
        Reader in(body.substr(at));
        if (!in.AtEnd()) return std::unexpected(errors::New("qel response invalid"));
        at = body.size();
    }
    return at;
}

}  // namespace tavro::event::statistics::internal
