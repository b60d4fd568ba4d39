#include "lib/excel/internal/parts.h"

#include <charconv>
#include <cmath>

#include "lib/csv/csv.h"

namespace lib::excel::internal {

namespace errors = lib::log::errors;

// Named, not anonymous: the package is built as one unity source.
namespace parts_detail {

constexpr std::uint64_t kMaxRow = 1048576;  // the format's own bounds
constexpr std::uint64_t kMaxCol = 16384;

// Returns the number the text starts with (after blanks, with a sign), 0 for none: how the parts'
// numeric attributes have always been read.
std::int64_t leadingInt(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
    const bool minus = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    std::int64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (v > (INT64_MAX - 9) / 10) return 0;
        v = v * 10 + (*text - '0');
    }
    return minus ? -v : v;
}

// The built-in number formats that show dates or times; 14 is the short date of the reader's pattern.
std::string_view builtinFormat(std::int64_t id) {
    switch (id) {
        case 14:
            return "mm-dd-yy";
        case 15:
            return "d-mmm-yy";
        case 16:
            return "d-mmm";
        case 17:
            return "mmm-yy";
        case 18:
            return "h:mm AM/PM";
        case 19:
            return "h:mm:ss AM/PM";
        case 20:
            return "hh:mm";
        case 21:
            return "hh:mm:ss";
        case 22:
            return "m/d/yy hh:mm";
        case 45:
            return "mm:ss";
        case 46:
            return "[h]:mm:ss";
        case 47:
            return "mmss.0";
        default:
            return {};
    }
}

// Returns the shortest text that reads back as the stored number; the stored text when it is none.
void appendNumber(std::string& out, std::string_view v) {
    double x = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(x)) {
        out.append(v);
        return;
    }
    char digits[32];
    const auto r = std::to_chars(digits, digits + sizeof digits, x);
    out.append(digits, r.ptr);
}

// Reads "AB12" into the column and row (from 1); false when it is no cell reference.
bool parseRef(const char* ref, std::uint64_t& col, std::uint64_t& row) {
    col = 0;
    row = 0;
    const char* p = ref;
    for (; *p >= 'A' && *p <= 'Z'; ++p) {
        col = col * 26 + static_cast<std::uint64_t>(*p - 'A' + 1);
        if (col > kMaxCol) return false;
    }
    if (p == ref) return false;
    for (; *p == '$'; ++p) {
    }
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        row = row * 10 + static_cast<std::uint64_t>(*p - '0');
        if (row > kMaxRow) return false;
    }
    return *p == 0 && p != digits && row > 0;
}

// Counts what the vector's growth since `before` (its capacity then) took.
template <class V>
errors::Error grown(Budget& budget, const V& v, std::size_t before) {
    return v.capacity() > before ? budget.Add((v.capacity() - before) * sizeof(typename V::value_type))
                                 : errors::Error();
}

}  // namespace parts_detail

using namespace parts_detail;

errors::Error Budget::Add(std::uint64_t bytes) {
    used_ += bytes;
    return used_ > most_ ? TableTooLarge(most_) : errors::Error();
}

// ---- string items ----

void ItemText::Start(std::string_view name, std::size_t depth) {
    if (depth == 1 && name == "t" && !hasOwn_) {
        hasOwn_ = true;
        into_ = &own_;
        intoDepth_ = 1;
    } else if (depth == 1 && name == "r") {
        runHasText_ = false;
    } else if (depth == 2 && name == "t" && into_ == nullptr && !runHasText_) {
        runHasText_ = true;
        into_ = &runs_;
        intoDepth_ = 2;
    }
}

errors::Error ItemText::Text(std::string_view text, std::size_t depth, const Budget& budget) {
    if (into_ == nullptr || depth != intoDepth_) return {};
    if (!budget.Fits(own_.size() + runs_.size() + text.size())) return TableTooLarge(budget.Most());
    into_->append(text);
    return {};
}

void ItemText::End(std::size_t depth) {
    if (into_ != nullptr && depth == intoDepth_) into_ = nullptr;
}

std::string ItemText::Take() {
    std::string out = hasOwn_ ? std::move(own_) : std::move(runs_);
    own_.clear();
    runs_.clear();
    hasOwn_ = runHasText_ = false;
    into_ = nullptr;
    return out;
}

// ---- shared strings: <sst><si>... ----

errors::Error SharedStrings::Start(std::string_view name, const char**) {
    ++depth_;
    if (depth_ == 1) inRoot_ = name == "sst";
    if (inRoot_ && depth_ > 2) item_.Start(name, depth_ - 2);
    return {};
}

errors::Error SharedStrings::Text(std::string_view text) {
    return inRoot_ && depth_ > 2 ? item_.Text(text, depth_ - 2, budget_) : errors::Error();
}

errors::Error SharedStrings::End(std::string_view name) {
    errors::Error err;
    if (inRoot_ && depth_ > 2) item_.End(depth_ - 2);
    if (inRoot_ && depth_ == 2 && name == "si") {
        const std::size_t before = strings.capacity();
        strings.push_back(item_.Take());
        err = grown(budget_, strings, before);
        if (!err) err = budget_.Add(lib::csv::TextHeapBytes(strings.back().size()));
    } else if (depth_ == 2) {
        (void)item_.Take();
    }
    --depth_;
    return err;
}

// ---- styles: <styleSheet><numFmts><numFmt/>... <cellXfs><xf/>... ----

errors::Error StyleDates::Start(std::string_view name, const char** attributes) {
    ++depth_;
    if (depth_ == 1) inRoot_ = name == "styleSheet";
    if (!inRoot_) return {};
    if (depth_ == 2) {
        inFormats_ = name == "numFmts" && !formatsDone_;
        inXfs_ = name == "cellXfs" && !xfsDone_;
    } else if (depth_ == 3 && inFormats_ && name == "numFmt") {
        const char* code = Attribute(attributes, "formatCode");
        custom_.emplace_back(leadingInt(Attribute(attributes, "numFmtId")), code ? code : "");
        return budget_.Add(lib::csv::CellBytes(custom_.back().second.size()) + sizeof(std::int64_t));
    } else if (depth_ == 3 && inXfs_ && name == "xf") {
        ids_.push_back(leadingInt(Attribute(attributes, "numFmtId")));
        return budget_.Add(sizeof(std::int64_t) + sizeof(std::string));
    }
    return {};
}

errors::Error StyleDates::End(std::string_view) {
    if (depth_ == 2 && inFormats_) formatsDone_ = true;
    if (depth_ == 2 && inXfs_) xfsDone_ = true;
    if (depth_ == 2) inFormats_ = inXfs_ = false;
    --depth_;
    return {};
}

std::vector<std::string> StyleDates::Take() {
    std::vector<std::string> out;
    out.reserve(ids_.size());
    for (const std::int64_t id : ids_) {
        std::string format;
        for (const auto& [cid, code] : custom_) {
            if (cid == id) format = code;
        }
        if (format.empty())
            format = id == 14 && !pattern_.empty() ? std::string(pattern_) : std::string(builtinFormat(id));
        out.push_back(IsDateFormat(format) ? ReadableDateFormat(format) : std::string());
    }
    return out;
}

// ---- the sheet: <worksheet><sheetData><row><c><v/> or <is/>... ----

errors::Error SheetRows::Start(std::string_view name, const char** attributes) {
    ++depth_;
    if (depth_ == 1) inRoot_ = name == "worksheet";
    if (!inRoot_) return {};
    switch (depth_) {
        case 2:
            inData_ = name == "sheetData" && !dataDone_;
            return {};
        case 3: {
            inRow_ = inData_ && name == "row";
            if (!inRow_) return {};
            const char* r = Attribute(attributes, "r");
            rowNo_ = r ? std::uint64_t(std::max<std::int64_t>(0, leadingInt(r))) : rowNo_ + 1;
            if (rowNo_ == 0 || rowNo_ > kMaxRow) return errors::New("row number " + std::string(r ? r : ""));
            colNo_ = 0;
            return {};
        }
        case 4: {
            inCell_ = inRow_ && name == "c";
            if (!inCell_) return {};
            if (const char* ref = Attribute(attributes, "r")) {
                std::uint64_t refRow = 0;
                if (!parseRef(ref, colNo_, refRow)) return errors::New("cell reference " + std::string(ref));
            } else if (++colNo_ > kMaxCol) {
                return errors::New("too many cells in row " + std::to_string(rowNo_));
            }
            const char* t = Attribute(attributes, "t");
            type_ = t ? t : "";
            style_ = std::size_t(std::max<std::int64_t>(0, leadingInt(Attribute(attributes, "s"))));
            value_.clear();
            hasValue_ = hasInline_ = inValue_ = inInline_ = false;
            (void)inline_.Take();
            return {};
        }
        case 5:
            if (!inCell_) return {};
            if (name == "v" && !hasValue_) hasValue_ = inValue_ = true;
            if (name == "is" && !hasInline_) hasInline_ = inInline_ = true;
            return {};
        default:
            if (inData_ && inInline_) inline_.Start(name, depth_ - 5);
            return {};
    }
}

errors::Error SheetRows::Text(std::string_view text) {
    if (!inData_) return {};
    if (inValue_ && depth_ == 5) {
        if (!budget_.Fits(value_.size() + text.size())) return TableTooLarge(budget_.Most());
        value_.append(text);
    } else if (inInline_ && depth_ > 5) {
        return inline_.Text(text, depth_ - 5, budget_);
    }
    return {};
}

errors::Error SheetRows::End(std::string_view) {
    errors::Error err;
    if (inCell_) {
        if (depth_ > 5 && inInline_) inline_.End(depth_ - 5);
        if (depth_ == 5) inValue_ = inInline_ = false;
        if (depth_ == 4) {
            err = endCell();
            inCell_ = false;
        }
    }
    if (depth_ == 3) inRow_ = false;
    if (depth_ == 2 && inData_) {
        inData_ = false;
        dataDone_ = true;
    }
    --depth_;
    return err;
}

errors::Error SheetRows::endCell() {
    std::string value;
    const std::string_view v = value_;
    if (type_ == "s") {
        std::size_t i = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), i);
        if (ec != std::errc() || end != v.data() + v.size() || i >= shared_.size()) {
            return errors::New("shared string " + value_ + " does not exist");
        }
        // Each cell that names a string holds a copy of it: counted before it is made.
        if (!budget_.Fits(lib::csv::TextHeapBytes(shared_[i].size()))) return TableTooLarge(budget_.Most());
        value = shared_[i];
    } else if (type_ == "inlineStr") {
        value = inline_.Take();
    } else if (type_ == "b") {
        if (hasValue_) value = v == "1" ? "TRUE" : "FALSE";
    } else if (type_.empty() || type_ == "n") {
        if (!v.empty() && style_ < styleDates_.size() && !styleDates_[style_].empty()) {
            double serial = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), serial);
            if (ec == std::errc() && std::isfinite(serial)) {
                value = FormatSerialDate(date1904_ ? serial + 1462 : serial, styleDates_[style_]);
            } else {
                value = v;
            }
        } else {
            appendNumber(value, v);
        }
    } else {
        value = v;  // formula strings, errors, ISO dates
    }
    if (value.empty()) return {};
    // Rows and cells before this one that hold nothing are empty texts.
    std::uint64_t grow = rows.size() < rowNo_ ? rowNo_ - rows.size() : 0;
    const std::size_t have = rowNo_ <= rows.size() ? rows[rowNo_ - 1].size() : 0;
    if (colNo_ > have) grow += colNo_ - have;
    cells_ += grow;
    if (cells_ > limits_.maxCells)
        return errors::New("sheet has more than " + std::to_string(limits_.maxCells) + " cells");
    if (rows.size() < rowNo_) {
        const std::size_t before = rows.capacity();
        rows.resize(rowNo_);
        if (auto err = grown(budget_, rows, before)) return err;
    }
    auto& out = rows[rowNo_ - 1];
    if (out.size() < colNo_) {
        const std::size_t before = out.capacity();
        // A new row is as wide as the one before, as a table's rows mostly are: grown once, not doubled.
        if (before == 0 && rowNo_ >= 2) out.reserve(std::max<std::size_t>(colNo_, rows[rowNo_ - 2].size()));
        out.resize(colNo_);
        if (auto err = grown(budget_, out, before)) return err;
    }
    if (auto err = budget_.Add(lib::csv::TextHeapBytes(value.size()))) return err;
    out[colNo_ - 1] = std::move(value);
    return {};
}

}  // namespace lib::excel::internal
