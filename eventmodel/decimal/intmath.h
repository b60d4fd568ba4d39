// intmath: signed 64-bit arithmetic that wraps instead of being undefined, and integer division that never
// traps the CPU.
//
// Decimal, Variant and the value lists compute with 64-bit two's complement integers whose results wrap
// around. In C++ signed overflow is undefined and INT64_MIN / -1 (or % -1) raises SIGFPE, so every such
// operation goes through these helpers.
//
//   std::int64_t s = WrapAdd(a, b);        // a + b modulo 2^64
//   std::int64_t q = DivTrunc(a, b);       // throws DivisionByZero when b == 0
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace eventmodel::decimal {

// The 128-bit integer of the compiler, for intermediate products and quotients that must not overflow.
__extension__ typedef __int128 Int128;

// A division or remainder by zero that the caller should have ruled out: a programming error that only the
// crash guards catch.
class DivisionByZero : public std::logic_error {
public:
    DivisionByZero() : std::logic_error("integer division by zero") {}
};

// Returns a + b modulo 2^64.
constexpr std::int64_t WrapAdd(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Returns a - b modulo 2^64.
constexpr std::int64_t WrapSub(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Returns a × b modulo 2^64.
constexpr std::int64_t WrapMul(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Returns -a modulo 2^64 (the smallest value stays itself).
constexpr std::int64_t WrapNeg(std::int64_t a) noexcept {
    return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(a));
}

// Returns the magnitude of a as an unsigned number (exact also for the smallest value).
constexpr std::uint64_t UnsignedAbs(std::int64_t a) noexcept {
    return a < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
}

namespace internal {
[[noreturn]] void ThrowDivisionByZero();
}  // namespace internal

// Returns a / b truncated toward zero; INT64_MIN / -1 wraps to INT64_MIN. Throws DivisionByZero when b is 0.
constexpr std::int64_t DivTrunc(std::int64_t a, std::int64_t b) {
    if (b == 0) internal::ThrowDivisionByZero();
    if (b == -1) return WrapNeg(a);
    return a / b;
}

// Returns the remainder of a / b with the sign of a; anything % -1 is 0. Throws DivisionByZero when b is 0.
constexpr std::int64_t RemTrunc(std::int64_t a, std::int64_t b) {
    if (b == 0) internal::ThrowDivisionByZero();
    if (b == -1) return 0;
    return a % b;
}

// Returns the double x as a 64-bit integer after it has been rounded by the caller: NaN gives 0 and values
// beyond the range saturate at its limits (a plain cast would be undefined).
constexpr std::int64_t SaturatingFromDouble(double x) noexcept {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (x != x) return 0;
    if (x >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (x < -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

}  // namespace eventmodel::decimal
