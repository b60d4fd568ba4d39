// bodybudget: the memory the large request bodies of every connection take together. A connection
// whose frame announces a large body takes its share before it reads the body, and the job gives it
// back when it ends; a connection that finds no room reads no further and waits in line, so that many
// clients sending large bodies at once hold no more than the budget (one larger than the whole budget
// goes alone).
//
//   BodyBudget budget(128 << 20);
//   if (!budget.Take(id, bytes, [conn] { conn->OnReadable(); })) ...;   // in line: woken when room comes
//   budget.Release(bytes);                                              // the job's body is gone
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace qelserver::server::connections::internal {

class BodyBudget {
public:
    explicit BodyBudget(std::uint64_t total) : total_(total) {}

    // Returns whether the bytes fit now (nothing else held, or room beside what is held) and no
    // earlier waiter is in line; then they are taken. Otherwise the caller is in line (once) and `wake`
    // runs when it may ask again.
    bool Take(std::int64_t id, std::uint64_t bytes, std::function<void()> wake);
    // Gives bytes back and wakes the first in line.
    void Release(std::uint64_t bytes);
    // Takes the caller out of the line (it gave up or ended); the next one is woken.
    void Leave(std::int64_t id);
    // Returns the bytes held now.
    std::uint64_t Held() const;

private:
    struct Waiter {
        std::int64_t id;
        std::function<void()> wake;
    };
    // Under mu_: the first in line's wake, to run once the lock is let go.
    std::function<void()> frontWake() const;

    const std::uint64_t total_;
    mutable std::mutex mu_;
    std::uint64_t held_ = 0;
    std::deque<Waiter> line_;
};

}  // namespace qelserver::server::connections::internal
