// streamcheck: what the seeded link tests of the drivers check a stream by: every passing it handed
// out, counted by number, and the seeds a run plays. Not for production code.
//
//   streamcheck::Received got;
//   std::jthread reader([&] { while (auto p = s->Recv(zone)) got.Add(p->PassingNo); });
//   auto missing = got.WaitFor(want, 60s);           // the numbers that never came
//   for (std::uint32_t seed : streamcheck::Seeds("USBBOX_LINK", 20261230)) runSeed(seed);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace timing::devices::types::streamcheck {

// What one stream received, by passing number.
class Received {
public:
    void Add(std::int64_t no);
    // Waits until every number of want has come, at most the limit; returns the ones still missing.
    std::vector<std::int64_t> WaitFor(const std::set<std::int64_t>& want, std::chrono::seconds limit);
    // Returns how often each number came.
    std::map<std::int64_t, int> Counts() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::int64_t, int> count_;
};

// Returns the seeds to play: <prefix>_SEED (default first) and the <prefix>_SEEDS after it (default 1).
std::vector<std::uint32_t> Seeds(const std::string& prefix, std::uint32_t first);

}  // namespace timing::devices::types::streamcheck
