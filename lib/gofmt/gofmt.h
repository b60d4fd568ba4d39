// gofmt: the printf-style formatter of the system. Messages, error texts and log lines use its verbs,
// so quoted texts come out exactly the same in every package.
//
// Verbs: %v (with + and #), %s, %q (quoted, escaped text; %+q ASCII only, %#q back-quoted when it can),
// %d, %b, %o, %x, %X, %c, %U, %t, %e, %E, %f, %F, %g, %G, %p and %%. Flags + - # blank 0, width and
// precision (also *). A verb that does not fit its argument writes "%!d(string=abc)", a missing argument
// "%!d(MISSING)", surplus arguments "%!(EXTRA int=1, string=x)".
//
//   std::string s = lib::gofmt::Sprintf("unknown field %q in %s (%d)", name, table, 3);
//
// Own types take part through a function found by argument-dependent lookup:
//   bool GoFormat(std::string& out, const lib::gofmt::FormatSpec& fspec, const MyType& v);
// which appends the value for fspec.verb and returns false for a verb it does not support.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace lib::gofmt {

// The parsed form of one verb: flags, width and precision (-1 when not given).
struct FormatSpec {
    char verb = 'v';
    bool plus = false;
    bool minus = false;
    bool sharp = false;
    bool space = false;
    bool zero = false;
    int width = -1;
    int prec = -1;
};

// One argument of Sprintf, seen through its kind. Built by MakeArg; holds references only, so it lives
// no longer than the call.
class Arg {
public:
    enum class Kind : std::uint8_t { Nil, Bool, Int, Uint, Float, String, Pointer, Custom };
    using CustomFn = bool (*)(std::string& out, const FormatSpec& fspec, const void* value);

    Kind kind = Kind::Nil;
    const char* typeName = "<nil>";  // the name written in "%!d(type=value)"
    union {
        bool b;
        std::int64_t i;
        std::uint64_t u;
        double f;
        const void* p;
    };
    std::string_view s;
    CustomFn custom = nullptr;

    Arg() : i(0) {}
};

// Formats the arguments by the format, as Go's fmt.Sprintf does.
// Returns the formatted text.
std::string SprintfArgs(std::string_view format, std::span<const Arg> args);

// Appends the formatted text to out.
// Returns nothing; out grows by the text.
void AppendfArgs(std::string& out, std::string_view format, std::span<const Arg> args);

// Appends one value formatted by fspec, as one verb of Sprintf would.
// Returns nothing; out grows by the text (or the "%!" form for a bad verb).
void AppendArg(std::string& out, const FormatSpec& fspec, const Arg& arg);

// Appends s in Go's double-quoted form (strconv.Quote): \a \b \f \n \r \t \v \\ \", other control
// bytes and invalid UTF-8 as \xhh, non-printable code points as \uhhhh or \Uhhhhhhhh.
void AppendQuoted(std::string& out, std::string_view s, bool asciiOnly = false);

// Returns s in Go's double-quoted form (see AppendQuoted).
std::string Quote(std::string_view s);

// Returns the float as Go's strconv.FormatFloat does: fmt 'e', 'E', 'f', 'F', 'g' or 'G', prec digits
// (-1 for the shortest form that reads back), bitSize 32 or 64; NaN, +Inf and -Inf as those texts.
std::string FormatFloat(double v, char fmt, int prec, int bitSize = 64);

// Returns whether the code point is printable as Go's unicode.IsPrint defines it (letters, marks,
// numbers, punctuation, symbols and the ASCII blank).
bool IsPrint(char32_t r);

// Returns the number of UTF-8 code points of s (an invalid byte counts as one).
std::size_t RuneCount(std::string_view s);

// Appends text padded with blanks (or zeros for numbers when fspec.zero) to fspec.width, on the left, or
// on the right with fspec.minus.
void AppendPadded(std::string& out, const FormatSpec& fspec, std::string_view text);

namespace internal {

template <class T>
concept HasGoFormat = requires(std::string& out, const FormatSpec& fspec, const T& v) {
    { GoFormat(out, fspec, v) } -> std::convertible_to<bool>;
};

template <class T>
concept StringLike = std::convertible_to<const T&, std::string_view>;

template <class T>
constexpr const char* IntName() {
    if constexpr (std::is_same_v<T, signed char>)
        return "int8";
    else if constexpr (std::is_same_v<T, char>)
        return "uint8";
    else if constexpr (std::is_same_v<T, unsigned char>)
        return "uint8";
    else if constexpr (std::is_signed_v<T> && sizeof(T) == 2)
        return "int16";
    else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 2)
        return "uint16";
    else if constexpr (std::is_same_v<T, int>)
        return "int";
    else if constexpr (std::is_same_v<T, unsigned>)
        return "uint";
    else if constexpr (std::is_signed_v<T>)
        return "int64";
    else
        return "uint64";
}

bool FormatRangeOpen(std::string& out, const FormatSpec& fspec);
void FormatRangeClose(std::string& out, const FormatSpec& fspec);

}  // namespace internal

template <class T>
Arg MakeArg(const T& v);

namespace internal {
template <class R>
bool FormatRange(std::string& out, const FormatSpec& fspec, const void* p) {
    const R& r = *static_cast<const R*>(p);
    if (!FormatRangeOpen(out, fspec)) return false;
    bool first = true;
    FormatSpec inner = fspec;
    inner.width = -1;
    for (const auto& e : r) {
        if (!first) out += fspec.sharp && fspec.verb == 'v' ? ", " : " ";
        first = false;
        AppendArg(out, inner, MakeArg(e));
    }
    FormatRangeClose(out, fspec);
    return true;
}
}  // namespace internal

// Returns the Arg view of one value: booleans, integers, floats, texts, pointers, nullptr, ranges of
// these (written "[a b c]") and types with a GoFormat function.
template <class T>
Arg MakeArg(const T& v) {
    Arg a;
    if constexpr (internal::HasGoFormat<T>) {
        a.kind = Arg::Kind::Custom;
        a.p = &v;
        a.typeName = "value";
        a.custom = [](std::string& out, const FormatSpec& fspec, const void* p) -> bool {
            return GoFormat(out, fspec, *static_cast<const T*>(p));
        };
    } else if constexpr (std::is_same_v<T, bool>) {
        a.kind = Arg::Kind::Bool;
        a.b = v;
        a.typeName = "bool";
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>) {
        a.kind = Arg::Kind::Int;
        a.i = static_cast<std::int64_t>(v);
        a.typeName = internal::IntName<T>();
    } else if constexpr (std::is_integral_v<T>) {
        a.kind = Arg::Kind::Uint;
        a.u = static_cast<std::uint64_t>(v);
        a.typeName = internal::IntName<T>();
    } else if constexpr (std::is_enum_v<T>) {
        a.kind = Arg::Kind::Int;
        a.i = static_cast<std::int64_t>(v);
        a.typeName = "int";
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = Arg::Kind::Float;
        a.f = static_cast<double>(v);
        a.typeName = sizeof(T) == 4 ? "float32" : "float64";
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        a.kind = Arg::Kind::Nil;
    } else if constexpr (internal::StringLike<T>) {
        if constexpr (std::is_pointer_v<T>) {
            if (v == nullptr) return a;  // a null C string prints as <nil>
        }
        a.kind = Arg::Kind::String;
        a.s = std::string_view(v);
        a.typeName = "string";
    } else if constexpr (std::is_pointer_v<T>) {
        a.kind = Arg::Kind::Pointer;
        a.p = static_cast<const void*>(v);
        a.typeName = "pointer";
    } else if constexpr (std::ranges::input_range<T>) {
        a.kind = Arg::Kind::Custom;
        a.p = &v;
        a.typeName = "slice";
        a.custom = &internal::FormatRange<T>;
    } else {
        static_assert(sizeof(T) == 0, "gofmt: no GoFormat for this type");
    }
    return a;
}

// Formats the arguments by the format, as Go's fmt.Sprintf does.
// Returns the formatted text.
template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return SprintfArgs(format, {});
    } else {
        const Arg list[] = {MakeArg(args)...};
        return SprintfArgs(format, list);
    }
}

// Appends the formatted text to out.
// Returns nothing; out grows by the text.
template <class... A>
void Appendf(std::string& out, std::string_view format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        AppendfArgs(out, format, {});
    } else {
        const Arg list[] = {MakeArg(args)...};
        AppendfArgs(out, format, list);
    }
}

}  // namespace lib::gofmt
