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
    FamilyCounter count(n);
    count.Feed(rows);
    return count.Finish();
}

FamilyCounter::FamilyCounter(std::size_t n) : n_(n) { top_.reserve(n + 1); }

void FamilyCounter::close() {
    if (count_ == 0 || n_ == 0) return;
    if (top_.size() == n_ && top_.back().Count >= count_) return;
    const auto at = std::upper_bound(top_.begin(), top_.end(), count_,
                                     [](std::int64_t c, const Family& f) { return c > f.Count; });
    top_.insert(at, Family{std::string(key_[0]), std::string(key_[1]), std::string(key_[2]), count_});
    if (top_.size() > n_) top_.pop_back();
}

void FamilyCounter::own() {
    for (int k = 0; k < 3; ++k) {
        if (key_[k].data() != owned_[k].data()) key_[k] = owned_[k].assign(key_[k]);
    }
}

void FamilyCounter::Feed(std::string_view piece) {
    if (failed_) return;
    // An unfinished part is completed from the piece; else the piece is read where it is.
    std::string_view in = piece;
    if (!pending_.empty()) {
        own();
        pending_.append(piece);
        in = pending_;
    }
    auto used = read(in, false);
    own();
    if (!used) {
        failed_ = used.error();
        pending_.clear();
        return;
    }
    if (in.data() == pending_.data()) pending_.erase(0, *used);
    else pending_.assign(in.substr(*used));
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

errors::Result<std::size_t> FamilyCounter::read(std::string_view body, bool last) {
    Reader in(body);
    // Where the part being read began: an unfinished one is read again once more bytes came.
    std::size_t done = 0;
    const auto unfinished = [&]() -> errors::Result<std::size_t> {
        if (!last) return done;
        return std::unexpected(readError(in));
    };
    const std::less_equal<const char*> notAfter;
    const auto inBody = [&](std::string_view t) {
        return notAfter(body.data(), t.data()) && notAfter(t.data() + t.size(), body.data() + body.size());
    };
    if (part_ == Part::kStart) {
        if (in.Peek() == 0) return last ? std::unexpected(errors::New("qel response invalid")) : errors::Result<std::size_t>(0);
        if (in.ConsumeNull()) {
            part_ = Part::kEnd;
        } else if (in.Peek() == 'n' && !last && body.size() - in.Offset() < 4) {
            return 0;  // "null" cut short
        } else if (!in.BeginArray()) {
            return std::unexpected(errors::New("qel response invalid"));
        } else {
            part_ = Part::kRows;
        }
        done = in.Offset();
    }
    std::string_view cell[3];
    while (part_ == Part::kRows) {
        bool first = firstRow_;  // set again only once the row is whole
        const Reader::Next next = in.NextElement(first);
        if (next == Reader::Next::kError) return unfinished();
        if (next == Reader::Next::kEnd) {
            part_ = Part::kEnd;
            done = in.Offset();
            break;
        }
        if (in.ConsumeNull()) {
            done = in.Offset();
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
        done = in.Offset();
        firstRow_ = false;
        if (cells < 3 || cell[0].empty() || cell[1].empty()) continue;
        if (count_ > 0 && key_[0] == cell[0] && key_[1] == cell[1] && key_[2] == cell[2]) {
            ++count_;
            continue;
        }
        close();
        for (int k = 0; k < 3; ++k) key_[k] = inBody(cell[k]) ? cell[k] : std::string_view(owned_[k].assign(cell[k]));
        count_ = 1;
    }
    if (part_ == Part::kEnd) {
        if (!in.AtEnd()) return std::unexpected(errors::New("qel response invalid"));
        done = body.size();
    }
    return done;
}

}  // namespace tavro::event::statistics::internal
