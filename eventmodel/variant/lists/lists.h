// lists: value lists, one value per participant of an evaluated field, and the arithmetic of the expression
// language over whole lists.
//
// The field engine evaluates a field for a whole participant list at once: element i of every list made for
// one evaluation belongs to participant i. The lists live in a package of their own beside the scalar
// Variant (which they build on and which knows nothing of them).
//
// This file holds:
//   - `RList`, the interface of every list: `Len`, `Item`, the conversions `ToBool` … `ToVariant`, `Abs`,
//     `Val` and the arithmetic `Plus` `Minus` `Mult` `Div` `DivInt` `Mod` `Exp` (operators + - * / \ % ^);
//   - the typed lists `BoolList`, `DateList`, `DateTimeList`, `DecimalList`, `Float64List`, `IntList`,
//     `StringList` and `VariantList`, their makers `New…List` and the extras `Min`, `Max`, `IsAllTheSame`;
//   - `ApplyValue` and `ApplyToValue`, arithmetic with one value in every row without a list of copies;
//   - `Visit`, one call with a list as its concrete type;
//   - `RListArrayToJSON`, a table of lists as one JSON array of rows.
//
// Ownership: lists are held by std::shared_ptr (the makers are the only way to make one). An arithmetic
// operation, `Abs` and `Val` take over both operands: the result may be one of them with its elements
// overwritten (the same-type numeric paths and the date moves compute in place and allocate nothing), so the
// caller uses only the result afterwards. A conversion to the list's own type returns the list itself;
// other conversions make a new list and leave the source alone. Lists carry no lock.
//
// Results follow the left list's type and the right operand's type (IntList / IntList is a Float64List,
// DecimalList / DecimalList a VariantList, a date list moved by a VariantList writes into that list); element
// by element they are the scalar Variant operations. A zero divisor anywhere turns a typed division or
// remainder into a VariantList with empty elements at the zero divisors, every element computed from the
// left values as they were before the call.
//
// Programming errors throw std::logic_error kinds, for the crash guards: a missing right operand
// (std::invalid_argument "new type not implemented", for the float list "New type not implemented"), a right
// operand shorter than the left and an index outside the list (std::out_of_range). Elements of the right
// operand beyond the left's length are ignored; the result has the left's length.
//
//   using namespace eventmodel::variant::lists;
//   auto times = NewDecimalList(2);                  // [0, 0]
//   times->Values() = {Decimal::FromRaw(125000), Decimal::FromRaw(-5000)};
//   auto penalties = NewDecimalList(2);
//   penalties->Values() = {Decimal::FromRaw(100000), Decimal::FromRaw(100000)};
//   RListPtr total = times->Plus(penalties);         // the same storage as times: [22.5, 9.5]
//   RListPtr q = NewIntList(2)->Div(NewIntList(2));     // a VariantList [empty, empty]: zero divisors
//   std::string json = RListArrayToJSON(std::vector{total}, false);   // "[[22.5],[9.5]]"
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/variant/variant.h"

namespace eventmodel::variant::lists {

using variant::Date;
using variant::DateTime;
using variant::Decimal;
using variant::Variant;

// The list type, numbered as the kind of its elements (Variant kind codes); a VariantList is 0.
enum class ListKind : std::uint8_t {
    kVariant = 0,
    kBool = 1,
    kString = 2,
    kInt = 3,
    kFloat64 = 4,
    kDecimal = 5,
    kDateTime = 6,
    kDate = 7,
};

// The arithmetic operations, in the order of the interface's slots Plus … Exp.
enum class ArithOp : std::uint8_t { kPlus, kMinus, kMult, kDiv, kDivInt, kMod, kExp };

class RList;
class BoolList;
class DateList;
class DateTimeList;
class DecimalList;
class Float64List;
class IntList;
class StringList;
class VariantList;
using RListPtr = std::shared_ptr<RList>;
using BoolListPtr = std::shared_ptr<BoolList>;
using DateListPtr = std::shared_ptr<DateList>;
using DateTimeListPtr = std::shared_ptr<DateTimeList>;
using DecimalListPtr = std::shared_ptr<DecimalList>;
using Float64ListPtr = std::shared_ptr<Float64List>;
using IntListPtr = std::shared_ptr<IntList>;
using StringListPtr = std::shared_ptr<StringList>;
using VariantListPtr = std::shared_ptr<VariantList>;

class RList : public std::enable_shared_from_this<RList> {
public:
    RList(const RList&) = delete;
    RList& operator=(const RList&) = delete;
    virtual ~RList() = default;

    // Returns the list type.
    ListKind Kind() const noexcept { return kind_; }
    // Returns the element count.
    virtual std::int64_t Len() const noexcept = 0;
    // Returns element i as a Variant (dates and date-times exactly as stored, zero ones included); throws
    // std::out_of_range unless 0 <= i < Len().
    virtual Variant Item(std::int64_t i) const = 0;

    // Return lists of the target type and the same length holding the scalar conversions of the elements
    // (an empty Variant element converts as the empty Variant does); the list itself for its own type.
    virtual BoolListPtr ToBool() = 0;
    virtual DateListPtr ToDate() = 0;
    virtual DateTimeListPtr ToDateTime() = 0;
    virtual DecimalListPtr ToDecimal() = 0;
    virtual Float64ListPtr ToFloat64() = 0;
    virtual IntListPtr ToInt() = 0;
    virtual StringListPtr ToString() = 0;
    // Returns ToString, but date, date-time and variant lists write dates with the layout of
    // eventmodel/datelayout (an empty layout gives the plain text form).
    virtual StringListPtr ToStringWithDateFormat(std::string_view layout) = 0;
    // Returns a VariantList of the Item values.
    virtual VariantListPtr ToVariant() = 0;

    // Returns the magnitudes: numeric lists in place; Boolean, date and date-time lists unchanged (the
    // list itself); text and variant lists a new VariantList of the scalar abs.
    virtual RListPtr Abs() = 0;
    // Returns the numeric values: numeric lists themselves; dates and date-times a Float64List of days
    // since 1899-12-30; Booleans an IntList of zeros; texts and variants a new VariantList of scalar val.
    virtual RListPtr Val() = 0;

    // Returns this op right: the result type and values by the rules of this list's type. Takes over both
    // operands (see the file comment). Throws for a missing or short right operand.
    virtual RListPtr Apply(ArithOp op, RListPtr right) = 0;

    // Return this + right, this - right, this × right, this / right, this \ right (integer division),
    // this % right (remainder) and this ^ right: Apply with that operation.
    RListPtr Plus(RListPtr right) { return Apply(ArithOp::kPlus, std::move(right)); }
    RListPtr Minus(RListPtr right) { return Apply(ArithOp::kMinus, std::move(right)); }
    RListPtr Mult(RListPtr right) { return Apply(ArithOp::kMult, std::move(right)); }
    RListPtr Div(RListPtr right) { return Apply(ArithOp::kDiv, std::move(right)); }
    RListPtr DivInt(RListPtr right) { return Apply(ArithOp::kDivInt, std::move(right)); }
    RListPtr Mod(RListPtr right) { return Apply(ArithOp::kMod, std::move(right)); }
    RListPtr Exp(RListPtr right) { return Apply(ArithOp::kExp, std::move(right)); }

protected:
    // Only the makers build lists (see TypedList::New).
    struct Key {
        explicit Key() = default;
    };
    explicit RList(ListKind kind) noexcept : kind_(kind) {}

private:
    const ListKind kind_;
};

// The storage and conversions shared by the typed lists: one contiguous vector, index 0 first.
template <class Self, class T, ListKind K>
class TypedList : public RList {
public:
    using Element = T;
    static constexpr ListKind kKind = K;

    // Returns a list of n zero elements (n < 0 counts as 0).
    static std::shared_ptr<Self> New(std::int64_t n) {
        return std::make_shared<Self>(Key{}, std::vector<T>(n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    // Returns a list holding the values.
    static std::shared_ptr<Self> FromValues(std::vector<T> values) {
        return std::make_shared<Self>(Key{}, std::move(values));
    }

    TypedList(Key, std::vector<T> values) : RList(K), v_(std::move(values)) {}

    // Returns the elements, for filling and reading by index; the vector may also grow.
    std::vector<T>& Values() noexcept { return v_; }
    const std::vector<T>& Values() const noexcept { return v_; }
    // Returns element i; throws std::out_of_range unless 0 <= i < Len().
    T& At(std::int64_t i);
    const T& At(std::int64_t i) const;

    std::int64_t Len() const noexcept final { return static_cast<std::int64_t>(v_.size()); }
    Variant Item(std::int64_t i) const final;

    BoolListPtr ToBool() final;
    DateListPtr ToDate() final;
    DateTimeListPtr ToDateTime() final;
    DecimalListPtr ToDecimal() final;
    Float64ListPtr ToFloat64() final;
    IntListPtr ToInt() final;
    StringListPtr ToString() final;
    StringListPtr ToStringWithDateFormat(std::string_view layout) final;
    VariantListPtr ToVariant() final;

protected:
    std::vector<T> v_;
};

// Booleans, one byte each (0 false, anything else true); they compute as integers 1 and 0.
class BoolList final : public TypedList<BoolList, std::uint8_t, ListKind::kBool> {
public:
    using TypedList::TypedList;
    RListPtr Abs() override;
    RListPtr Val() override;
    RListPtr Apply(ArithOp op, RListPtr right) override;
};

// Calendar dates; undefined ones are kept as they are.
class DateList final : public TypedList<DateList, Date, ListKind::kDate> {
public:
    using TypedList::TypedList;
    RListPtr Abs() override;
    RListPtr Val() override;
    RListPtr Apply(ArithOp op, RListPtr right) override;
};

// Points in time with their zone flags; date-time results keep the left element's flag.
class DateTimeList final : public TypedList<DateTimeList, DateTime, ListKind::kDateTime> {
public:
    using TypedList::TypedList;
    RListPtr Abs() override;
    RListPtr Val() override;
    RListPtr Apply(ArithOp op, RListPtr right) override;
};

// Decimals (times in seconds, amounts); sums, differences and products wrap around.
class DecimalList final : public TypedList<DecimalList, Decimal, ListKind::kDecimal> {
public:
    using TypedList::TypedList;
    RListPtr Abs() override;
    RListPtr Val() override;
    RListPtr Apply(ArithOp op, RListPtr right) override;
};

// 64-bit floats: divisions, powers and the day counts of dates.
class Float64List final : public TypedList<Float64List, double, ListKind::kFloat64> {
public:
    using TypedList::TypedList;
    RListPtr Abs() override;
    RListPtr Val() override;
    RListPtr Apply(ArithOp op, RListPtr right) override;
};

// Signed 64-bit integers (counts, ranks, IDs, bibs); sums, differences and products wrap around.
class IntList final : public TypedList<IntList, std::int64_t, ListKind::kInt> {
public:
    using TypedList::TypedList;
    RListPtr Abs() override;
    RListPtr Val() override;
    RListPtr Apply(ArithOp op, RListPtr right) override;

    // Return the smallest and the largest element; 0 for an empty list.
    std::int64_t Min() const noexcept;
    std::int64_t Max() const noexcept;
    // Returns the first element and true when the list is not empty and all elements are equal; else 0 and
    // false.
    std::pair<std::int64_t, bool> IsAllTheSame() const noexcept;
};

// UTF-8 texts; every operation combines them element by element by the scalar rules.
class StringList final : public TypedList<StringList, std::string, ListKind::kString> {
public:
    using TypedList::TypedList;
    RListPtr Abs() override;
    RListPtr Val() override;
    RListPtr Apply(ArithOp op, RListPtr right) override;

    // Returns the first text and true when the list is not empty and all texts are equal byte for byte;
    // else "" and false.
    std::pair<std::string, bool> IsAllTheSame() const;
};

// Variants of mixed kinds; an empty element stays empty through arithmetic, Abs and ToVariant.
class VariantList final : public TypedList<VariantList, Variant, ListKind::kVariant> {
public:
    using TypedList::TypedList;
    RListPtr Abs() override;
    RListPtr Val() override;
    RListPtr Apply(ArithOp op, RListPtr right) override;
};

extern template class TypedList<BoolList, std::uint8_t, ListKind::kBool>;
extern template class TypedList<DateList, Date, ListKind::kDate>;
extern template class TypedList<DateTimeList, DateTime, ListKind::kDateTime>;
extern template class TypedList<DecimalList, Decimal, ListKind::kDecimal>;
extern template class TypedList<Float64List, double, ListKind::kFloat64>;
extern template class TypedList<IntList, std::int64_t, ListKind::kInt>;
extern template class TypedList<StringList, std::string, ListKind::kString>;
extern template class TypedList<VariantList, Variant, ListKind::kVariant>;

// Calls f with the list as its concrete type (BoolList& … VariantList&); every call of f must return the
// same type, which Visit returns.
template <class F>
decltype(auto) Visit(RList& l, F&& f) {
    switch (l.Kind()) {
        case ListKind::kBool:
            return f(static_cast<BoolList&>(l));
        case ListKind::kString:
            return f(static_cast<StringList&>(l));
        case ListKind::kInt:
            return f(static_cast<IntList&>(l));
        case ListKind::kFloat64:
            return f(static_cast<Float64List&>(l));
        case ListKind::kDecimal:
            return f(static_cast<DecimalList&>(l));
        case ListKind::kDateTime:
            return f(static_cast<DateTimeList&>(l));
        case ListKind::kDate:
            return f(static_cast<DateList&>(l));
        case ListKind::kVariant:
            break;
    }
    return f(static_cast<VariantList&>(l));
}

// Returns left op v, v standing for a list of left.Len() copies (ApplyValue) or v op right, v standing
// for right.Len() copies (ApplyToValue), when the list and v are integers, floats or decimals of the same
// kind and op is + - * (or / of integers and floats by a value other than 0): computed in place (/ into
// a new float list) without making the list of copies. Null in every other case, the list untouched:
// the caller then calls Apply with the list of copies. The result is that of Apply.
RListPtr ApplyValue(RList& left, ArithOp op, const Variant& v);
RListPtr ApplyToValue(const Variant& v, ArithOp op, RList& right);

// Return lists of n zero elements: false, the undefined Date, the all-zero DateTime (year 1, no zone), the
// Decimal 0, 0.0, 0, "" and the empty Variant.
inline BoolListPtr NewBoolList(std::int64_t n) { return BoolList::New(n); }
inline DateListPtr NewDateList(std::int64_t n) { return DateList::New(n); }
inline DateTimeListPtr NewDateTimeList(std::int64_t n) { return DateTimeList::New(n); }
inline DecimalListPtr NewDecimalList(std::int64_t n) { return DecimalList::New(n); }
inline Float64ListPtr NewFloat64List(std::int64_t n) { return Float64List::New(n); }
inline IntListPtr NewIntList(std::int64_t n) { return IntList::New(n); }
inline StringListPtr NewStringList(std::int64_t n) { return StringList::New(n); }
inline VariantListPtr NewVariantList(std::int64_t n) { return VariantList::New(n); }

// Returns the table of columns as the bytes of one JSON array of rows, "[[1,\"a\"],[2,\"b\"]]": each cell
// the Variant JSON form of the column's Item (empty cells and zero dates as ""; with typed true dates and
// date-times as "#text#"), no blanks. "[]" for no columns. The first column gives the row count; throws
// std::out_of_range for a shorter column and std::invalid_argument for a missing one.
std::string RListArrayToJSON(std::span<const RListPtr> columns, bool typed);

}  // namespace eventmodel::variant::lists
