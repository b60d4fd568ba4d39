// sqlvalue: the values a database column holds as the database layer hands them over and takes them.
//
// Value types that live in the event file (Decimal, Date, DateTime, ...) read themselves from a Value
// (`Scan`) and turn themselves into one (`Value`); the database layer binds and reads these Values, so the
// value types never depend on a database library.
//
// A record member reaches its column through the Access of its type (AccessOf<V>()): whole numbers,
// enums, bool, floats, texts, blobs, optionals (NULL when empty) and every type with Value and Scan.
//
//   eventmodel::sqlvalue::Value v = std::int64_t{120000};
//   if (std::holds_alternative<std::int64_t>(v)) ...
//   std::string name;
//   auto ok = AccessOf<std::string>()->set(&name, v);                 // name == "120000"
#pragma once

#include <charconv>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace eventmodel::sqlvalue {

// SQL NULL.
struct Null {
    friend bool operator==(Null, Null) { return true; }
};

using Blob = std::vector<std::uint8_t>;

// A point in time as a driver returns it for a date-time column: an instant and the UTC offset it was
// written with.
struct TimePoint {
    std::chrono::sys_time<std::chrono::nanoseconds> instant;
    std::int32_t offsetSeconds = 0;
    friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

using Value = std::variant<Null, std::int64_t, double, std::string, Blob, bool, TimePoint>;

// A record member's way to its column: get reads the member into a Value, set stores a column's Value into
// the member (an error text when the value does not fit the member's type; the member is then unchanged).
struct Access {
    Value (*get)(const void* member);
    std::expected<void, std::string> (*set)(void* member, const Value& v);
};

// The conversion of one member type; specialised below. Types without one have no column form.
template <class V, class Enable = void>
struct Convert;

// Returns the access of member type V, or nullptr when V has no column form.
template <class V>
constexpr const Access* AccessOf();

namespace internal {

inline const char* KindName(const Value& v) {
    static constexpr const char* kNames[] = {"NULL", "int64", "float64", "text", "blob", "bool", "time"};
    return kNames[v.index()];
}

inline std::unexpected<std::string> Unsupported(const Value& v, const char* into) {
    return std::unexpected(std::string("converting ") + KindName(v) + " to " + into + " is unsupported");
}

template <class N>
std::expected<void, std::string> ParseNumber(std::string_view text, N& out, const char* into) {
    N n{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::unexpected("converting text \"" + std::string(text) + "\" to " + into + ": invalid syntax");
    }
    out = n;
    return {};
}

template <class T>
concept HasValueScan = requires(T& t, const T& c, const Value& v) {
    { c.Value() } -> std::convertible_to<Value>;
    {t.Scan(v)};
};

}  // namespace internal

// Whole numbers: stored as int64; read from integers, bools and texts in decimal, range-checked.
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Convert<I> {
    static Value Get(const I& v) { return static_cast<std::int64_t>(v); }
    static std::expected<void, std::string> Set(I& out, const Value& v) {
        std::int64_t n = 0;
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            n = *i;
        } else if (const auto* b = std::get_if<bool>(&v)) {
            n = *b ? 1 : 0;
        } else if (const auto* s = std::get_if<std::string>(&v)) {
            if (auto r = internal::ParseNumber(*s, n, "integer"); !r) return r;
        } else {
            return internal::Unsupported(v, "integer");
        }
        if (!std::in_range<I>(n))
            return std::unexpected("converting " + std::to_string(n) + ": out of the member's range");
        out = static_cast<I>(n);
        return {};
    }
};

template <class E>
requires std::is_enum_v<E>
struct Convert<E> {
    using U = std::underlying_type_t<E>;
    static Value Get(const E& v) { return static_cast<std::int64_t>(static_cast<U>(v)); }
    static std::expected<void, std::string> Set(E& out, const Value& v) {
        U u{};
        if (auto r = Convert<U>::Set(u, v); !r) return r;
        out = static_cast<E>(u);
        return {};
    }
};

// bool: read from bools, integers (not 0 is true) and the texts "1", "0", "true", "false".
template <>
struct Convert<bool> {
    static Value Get(const bool& v) { return v; }
    static std::expected<void, std::string> Set(bool& out, const Value& v) {
        if (const auto* b = std::get_if<bool>(&v)) {
            out = *b;
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
            out = *i != 0;
        } else if (const auto* s = std::get_if<std::string>(&v); s != nullptr && (*s == "1" || *s == "true")) {
            out = true;
        } else if (s != nullptr && (*s == "0" || *s == "false")) {
            out = false;
        } else {
            return internal::Unsupported(v, "bool");
        }
        return {};
    }
};

template <class F>
requires std::is_floating_point_v<F>
struct Convert<F> {
    static Value Get(const F& v) { return static_cast<double>(v); }
    static std::expected<void, std::string> Set(F& out, const Value& v) {
        if (const auto* d = std::get_if<double>(&v)) {
            out = static_cast<F>(*d);
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
            out = static_cast<F>(*i);
        } else if (const auto* s = std::get_if<std::string>(&v)) {
            double d = 0;
            if (auto r = internal::ParseNumber(*s, d, "float"); !r) return r;
            out = static_cast<F>(d);
        } else {
            return internal::Unsupported(v, "float");
        }
        return {};
    }
};

// Texts: read from texts, blobs and numbers (in decimal); assigned in place, so a member's buffer is reused.
template <>
struct Convert<std::string> {
    static Value Get(const std::string& v) { return v; }
    static std::expected<void, std::string> Set(std::string& out, const Value& v) {
        if (const auto* s = std::get_if<std::string>(&v)) {
            out.assign(*s);
        } else if (const auto* b = std::get_if<Blob>(&v)) {
            out.assign(b->begin(), b->end());
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
            out = std::to_string(*i);
        } else if (const auto* d = std::get_if<double>(&v)) {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, *d);
            out.assign(buf, r.ptr);
        } else {
            return internal::Unsupported(v, "text");
        }
        return {};
    }
};

template <>
struct Convert<Blob> {
    static Value Get(const Blob& v) { return v; }
    static std::expected<void, std::string> Set(Blob& out, const Value& v) {
        if (const auto* b = std::get_if<Blob>(&v)) {
            out.assign(b->begin(), b->end());
        } else if (const auto* s = std::get_if<std::string>(&v)) {
            out.assign(s->begin(), s->end());
        } else {
            return internal::Unsupported(v, "blob");
        }
        return {};
    }
};

// An empty optional is NULL; NULL empties it.
template <class V>
struct Convert<std::optional<V>, std::enable_if_t<(sizeof(Convert<V>) > 0)>> {
    static Value Get(const std::optional<V>& v) { return v ? Convert<V>::Get(*v) : Value(Null{}); }
    static std::expected<void, std::string> Set(std::optional<V>& out, const Value& v) {
        if (std::holds_alternative<Null>(v)) {
            out.reset();
            return {};
        }
        V inner = out ? *out : V{};
        if (auto r = Convert<V>::Set(inner, v); !r) return r;
        out = std::move(inner);
        return {};
    }
};

// Value types that convert themselves (Decimal, Date, DateTime, ...).
template <internal::HasValueScan V>
struct Convert<V> {
    static Value Get(const V& v) { return v.Value(); }
    static std::expected<void, std::string> Set(V& out, const Value& v) {
        auto r = out.Scan(v);
        if (r) return {};
        if constexpr (std::is_convertible_v<decltype(r.error()), std::string>) {
            return std::unexpected(std::string(r.error()));
        } else if constexpr (requires { r.error().Message(); }) {
            return std::unexpected(std::string(r.error().Message()));
        } else {
            return std::unexpected(r.error().Text());
        }
    }
};

namespace internal {
template <class V>
struct AccessHolder {
    static constexpr Access kAccess{[](const void* m) { return Convert<V>::Get(*static_cast<const V*>(m)); },
                                    [](void* m, const Value& v) { return Convert<V>::Set(*static_cast<V*>(m), v); }};
};
}  // namespace internal

template <class V>
constexpr const Access* AccessOf() {
    if constexpr (requires { sizeof(Convert<V>); }) {
        return &internal::AccessHolder<V>::kAccess;
    } else {
        return nullptr;
    }
}

}  // namespace eventmodel::sqlvalue
