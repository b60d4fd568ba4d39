// The security layer's table: one record per client address, looked up under a shared lock, made
// under the write lock (looking again first), forgotten by the sweep.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "tavro/pkg/webserver/security/security.h"

namespace tavro::webserver::security {

struct user {
    explicit user(std::string addr) : ip(std::move(addr)) {}
    // Returns whether the address is marked, marking it now when the path is an attack path.
    bool isAttacker(std::string_view escapedPath);
    // Stores the time of this request.
    void used(std::int64_t now) { lastRequest.store(now, std::memory_order_relaxed); }
    // Returns whether the record may be forgotten: quiet for more than 24 h (marked) or 30 min.
    bool reduce(std::int64_t now) const;

    const std::string ip;
    std::atomic<bool> bIsAttacker{false};
    std::atomic<std::int64_t> lastRequest{0};
};

class Users {
public:
    explicit Users(Options options);
    ~Users();
    Users(const Users&) = delete;
    Users& operator=(const Users&) = delete;

    // Returns the record of the address, made on first sight (the quietest go first when full).
    std::shared_ptr<user> get(const std::string& addr);
    // The sweep: collects under the shared lock, deletes under the write lock without looking again.
    void reduce();
    std::size_t Count() const;
    std::int64_t Now() const { return options_.now(); }
    const Options& Opts() const { return options_; }

    // Tarpits running now.
    std::atomic<int> tarpits{0};

private:
    void evictQuiet();

    Options options_;
    mutable std::shared_mutex itemsMux_;
    std::map<std::string, std::shared_ptr<user>, std::less<>> items_;
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> intReduce_;
};

}  // namespace tavro::webserver::security
