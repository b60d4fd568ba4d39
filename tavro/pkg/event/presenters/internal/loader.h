// loader: one computation for every concurrent caller of a key. The first caller of a key computes
// (on its own task, holding no lock) while later callers of that key wait for its result; the key is
// forgotten before the result is handed out, so a caller arriving from then on computes afresh.
// Nothing is kept but the computations in flight; a failure reaches every waiting caller.
//
//   internal::Loader<Result<Content>> loaders;
//   auto shown = loaders.Load(key, [&] { return compute(); });
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tavro::event::presenters::internal {

template <class R>
class Loader {
public:
    // Returns fn's result, computed once for the callers of the key that arrive before it is handed out.
    R Load(std::string_view key, const std::function<R()>& fn) {
        // Most callers of a busy key find it in flight: they look it up side by side.
        {
            std::shared_lock l(mu_);
            if (const auto it = inFlight_.find(key); it != inFlight_.end()) {
                it->second.waiting->fetch_add(1, std::memory_order_relaxed);
                const std::shared_future<R> result = it->second.result;
                l.unlock();
                return result.get();
            }
        }
        std::unique_lock l(mu_);
        if (const auto it = inFlight_.find(key); it != inFlight_.end()) {
            it->second.waiting->fetch_add(1, std::memory_order_relaxed);
            const std::shared_future<R> result = it->second.result;
            l.unlock();
            return result.get();
        }
        std::promise<R> promise;
        const std::string owned(key);
        inFlight_.emplace(owned, Entry{promise.get_future().share(), std::make_unique<std::atomic<std::size_t>>(0)});
        l.unlock();
        try {
            R r = fn();
            forget(owned);
            promise.set_value(r);
            return r;
        } catch (...) {
            forget(owned);
            promise.set_exception(std::current_exception());
            throw;
        }
    }

    // Returns the number of keys being computed now.
    std::size_t InFlight() const {
        std::shared_lock l(mu_);
        return inFlight_.size();
    }
    // Returns the number of callers waiting for the computation of the key in flight.
    std::size_t Waiting(std::string_view key) const {
        std::shared_lock l(mu_);
        const auto it = inFlight_.find(key);
        return it == inFlight_.end() ? 0 : it->second.waiting->load(std::memory_order_relaxed);
    }
    // Returns the number of callers waiting for any computation in flight.
    std::size_t Waiting() const {
        std::shared_lock l(mu_);
        std::size_t n = 0;
        for (const auto& [key, entry] : inFlight_) n += entry.waiting->load(std::memory_order_relaxed);
        return n;
    }

private:
    void forget(const std::string& key) {
        std::unique_lock l(mu_);
        inFlight_.erase(key);
    }

    struct Entry {
        std::shared_future<R> result;
        std::unique_ptr<std::atomic<std::size_t>> waiting;  // callers besides the one computing
    };
    mutable std::shared_mutex mu_;
    std::map<std::string, Entry, std::less<>> inFlight_;
};

}  // namespace tavro::event::presenters::internal
