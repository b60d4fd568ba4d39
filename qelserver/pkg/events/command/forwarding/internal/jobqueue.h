// The mirror's queue of write jobs waiting to be sent, with its rules: a warning for every 50 jobs
// above 100, and a stop once more than 500 wait and nothing was sent for 15 minutes. Each opening of
// the queue belongs to one start (its generation), so a verdict names the start it is about.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "lib/qelbase/job/job.h"

namespace qelserver::events::command::forwarding::internal {

using JobRef = std::shared_ptr<const lib::qelbase::job::QELJob>;

class JobQueue {
 public:
  static constexpr std::size_t kWarnAbove = 100;
  static constexpr std::size_t kWarnEvery = 50;
  static constexpr std::size_t kStopAbove = 500;
  static constexpr std::int64_t kStopIdleSeconds = 900;

  enum class Verdict { queued, warn, tooLong, refused };
  struct Pushed {
    Verdict verdict;
    std::size_t length;       // after the append
    std::uint64_t generation;  // of the start the queue was opened for
  };

  // Appends the job unless the queue is closed; returns what the caller must do about the length.
  // now() is read only for a long queue; it and the times given to MarkSent are in whole seconds.
  template <class Now>
  Pushed Push(JobRef job, const Now& now) {
    std::size_t n;
    std::uint64_t gen;
    {
      std::lock_guard lock(mu_);
      if (generation_ == 0) return {Verdict::refused, q_.size(), 0};
      q_.push_back(std::move(job));
      n = q_.size();
      gen = generation_;
    }
    if (n > kStopAbove && now() - lastSent_.load(std::memory_order_relaxed) > kStopIdleSeconds) {
      return {Verdict::tooLong, n, gen};
    }
    if (n > kWarnAbove && n % kWarnEvery == 0) return {Verdict::warn, n, gen};
    return {Verdict::queued, n, gen};
  }
  // Returns the oldest job, taken off the queue; null when empty.
  JobRef Pop() {
    std::lock_guard lock(mu_);
    if (q_.empty()) return nullptr;
    JobRef job = std::move(q_.front());
    q_.pop_front();
    return job;
  }
  // Empties the queue; a generation other than 0 opens it for that start, 0 closes it.
  void Reset(std::uint64_t generation) {
    std::deque<JobRef> old;
    {
      std::lock_guard lock(mu_);
      old.swap(q_);
      generation_ = generation;
    }
  }
  void MarkSent(std::int64_t now) noexcept { lastSent_.store(now, std::memory_order_relaxed); }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return q_.size();
  }

 private:
  mutable std::mutex mu_;
  std::deque<JobRef> q_;
  std::uint64_t generation_ = 0;
  std::atomic<std::int64_t> lastSent_{0};
};

}  // namespace qelserver::events::command::forwarding::internal
