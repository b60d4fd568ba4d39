#include "lib/helpers/pool/growing.h"

#include <thread>

namespace lib::helpers::pool {

GrowingPool::~GrowingPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  ready_.notify_all();
  ended_.wait(lock, [&] { return threads_ == 0; });
}

GrowingPool& GrowingPool::Default() {
  static auto* pool = new GrowingPool();
  return *pool;
}

void GrowingPool::Post(std::function<void()> fn) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(fn));
  if (idle_ > 0) {
    --idle_;  // that thread is promised this task
    ready_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  std::thread([this] { work(); }).detach();
}

std::size_t GrowingPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_;
}

void GrowingPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = ready_.wait_for(lock, idleExit_, [&] { return !queue_.empty() || stopping_; });
    if (!woken && queue_.empty()) {
      --idle_;
      break;
    }
    // A task arrived: its poster counted this thread busy already. Stopping: count it out here.
    if (queue_.empty()) --idle_;
  }
  --threads_;
  ended_.notify_all();
}

}  // namespace lib::helpers::pool
