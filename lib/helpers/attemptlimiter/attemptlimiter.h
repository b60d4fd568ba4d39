// attemptlimiter: counts attempts per key (such as a client address and an event) in a fixed
// window and refuses a key that has used up its attempts until its window ends, for logins and
// access keys that must not be guessed by trying.
//
// A key's window opens with its first attempt and lasts Options::window; up to Options::attempts
// attempts go ahead in it, later ones are refused with the time left. Memory is bounded: ended
// windows are swept as attempts come in, and when Options::keys windows are open the oldest is
// dropped for a new key. Safe for use from several threads.
//
//   lib::helpers::attemptlimiter::AttemptLimiter logins({.attempts = 10, .window = std::chrono::minutes(1)});
//   if (auto wait = logins.Attempt(addr + "\n" + eventID); wait.count() > 0)
//       return TooManyAttempts(wait);   // 429 with "Retry-After: <wait>"
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lib::helpers::attemptlimiter {

struct Options {
    std::size_t attempts = 10;        // attempts that go ahead per key and window
    std::chrono::seconds window{60};  // length of a key's window
    std::size_t keys = 10000;         // open windows kept at most
};

class AttemptLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit AttemptLimiter(
        Options opt = {}, Clock now = [] { return std::chrono::steady_clock::now(); });

    // Counts an attempt under the key. Returns zero when it may go ahead, else the whole seconds (at
    // least 1) until the key's window ends; a refused attempt is not counted.
    std::chrono::seconds Attempt(std::string_view key);
    // Counts an attempt of the weight (a count of bytes, say) under the key: it goes ahead while the
    // window's weights stay within Options::attempts. Returns as Attempt does.
    std::chrono::seconds Attempt(std::string_view key, std::size_t weight);
    // Returns the whole seconds (at least 1) until the key's window ends when it has used up its
    // attempts, else zero; counts nothing. For limits that count only failed attempts: look first,
    // count a failure with Attempt.
    std::chrono::seconds Refused(std::string_view key) const;
    // Returns the number of open windows (for tests and monitoring).
    std::size_t Size() const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct Window {
        TimePoint start;
        std::size_t count = 0;
    };
    // Drops the windows that ended before now, and the oldest while more than limit are open.
    void sweep(TimePoint now, std::size_t limit);

    const Options opt_;
    const Clock now_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, Window, Hash, std::equal_to<>> windows_;
    // The keys of the open windows in the order they opened (the clock never goes back, so the
    // ended windows are always at the front).
    std::deque<std::pair<std::string, TimePoint>> order_;
};

}  // namespace lib::helpers::attemptlimiter
