// parts: the handlers that read a workbook's large parts as their XML streams by (the shared strings,
// the styles' date formats, the first sheet's cells), every byte they keep counted against the bound
// of the read, so that a few kilobytes that name one long text a million times are refused rather
// than copied a million times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/excel/excel.h"
#include "lib/excel/internal/xlsx.h"
#include "lib/excel/internal/xmlstream.h"

namespace lib::excel::internal {

// The bytes a read keeps, counted as they grow.
class Budget {
public:
    explicit Budget(std::uint64_t most) : most_(most) {}
    // Counts the bytes; TableTooLarge once the total passes the bound.
    lib::log::errors::Error Add(std::uint64_t bytes);
    // Returns whether that many bytes more still fit.
    bool Fits(std::uint64_t bytes) const { return bytes <= most_ - std::min(used_, most_); }
    std::uint64_t Most() const { return most_; }

private:
    std::uint64_t most_;
    std::uint64_t used_ = 0;
};

// The concatenated <t> texts of a string item or inline string (the item's own <t>, else those of its
// runs), phonetic runs left out; fed the elements inside the item, `depth` 1 for its children.
class ItemText {
public:
    void Start(std::string_view name, std::size_t depth);
    lib::log::errors::Error Text(std::string_view text, std::size_t depth, const Budget& budget);
    void End(std::size_t depth);
    // Returns the text and starts the next item.
    std::string Take();

private:
    std::string own_, runs_;
    bool hasOwn_ = false, runHasText_ = false;
    std::string* into_ = nullptr;
    std::size_t intoDepth_ = 0;
};

// The texts of the shared strings part's items, in order.
class SharedStrings final : public XMLHandler {
public:
    explicit SharedStrings(Budget& budget) : budget_(budget) {}
    lib::log::errors::Error Start(std::string_view name, const char** attributes) override;
    lib::log::errors::Error Text(std::string_view text) override;
    lib::log::errors::Error End(std::string_view name) override;

    std::vector<std::string> strings;

private:
    Budget& budget_;
    ItemText item_;
    std::size_t depth_ = 0;
    bool inRoot_ = false;
};

// Per cell style (the <xf> of the first <cellXfs>), the date format it shows, empty for numbers;
// style 14 without a format of its own shows the short-date pattern (when one is given).
class StyleDates final : public XMLHandler {
public:
    StyleDates(Budget& budget, std::string_view shortDatePattern) : budget_(budget), pattern_(shortDatePattern) {}
    lib::log::errors::Error Start(std::string_view name, const char** attributes) override;
    lib::log::errors::Error Text(std::string_view) override { return {}; }
    lib::log::errors::Error End(std::string_view name) override;
    // Returns the date formats once the part has been read.
    std::vector<std::string> Take();

private:
    Budget& budget_;
    std::string_view pattern_;
    std::vector<std::pair<std::int64_t, std::string>> custom_;
    std::vector<std::int64_t> ids_;
    std::size_t depth_ = 0;
    bool inRoot_ = false, inFormats_ = false, inXfs_ = false, formatsDone_ = false, xfsDone_ = false;
};

// The first sheet's cells as texts: rows up to the last holding a value, each up to its last value.
class SheetRows final : public XMLHandler {
public:
    SheetRows(const std::vector<std::string>& shared, const std::vector<std::string>& styleDates, bool date1904,
              const Limits& limits, Budget& budget)
        : shared_(shared), styleDates_(styleDates), date1904_(date1904), limits_(limits), budget_(budget) {}
    lib::log::errors::Error Start(std::string_view name, const char** attributes) override;
    lib::log::errors::Error Text(std::string_view text) override;
    lib::log::errors::Error End(std::string_view name) override;

    Matrix rows;

private:
    lib::log::errors::Error endCell();

    const std::vector<std::string>& shared_;
    const std::vector<std::string>& styleDates_;
    const bool date1904_;
    const Limits& limits_;
    Budget& budget_;
    std::size_t depth_ = 0;
    bool inRoot_ = false, inData_ = false, dataDone_ = false, inRow_ = false, inCell_ = false;
    std::uint64_t cells_ = 0, rowNo_ = 0, colNo_ = 0;
    // The cell being read.
    std::string type_, value_;
    std::size_t style_ = 0;
    bool hasValue_ = false, inValue_ = false, hasInline_ = false, inInline_ = false;
    ItemText inline_;
};

}  // namespace lib::excel::internal
