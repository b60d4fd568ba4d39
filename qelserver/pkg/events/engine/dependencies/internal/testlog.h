// testlog: for this package's tests, a log sink that keeps what is written, set as the default writer
// while a test runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/log/log.h"

namespace qelserver::events::engine::dependencies::internal {

class CaptureSink : public lib::log::ByteSink {
 public:
  lib::log::errors::Result<void> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
  }
  // Returns whether the text has been written.
  bool Has(std::string_view what) {
    std::lock_guard lock(mu_);
    return text_.find(what) != std::string::npos;
  }
  // Returns everything written.
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// Returns a sink that receives the default writer's records until the guard goes.
struct CapturedLog {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  CapturedLog() { lib::log::SetDefaultWriter({lib::log::FormatJSON, lib::log::WithOutput(sink)}); }
  ~CapturedLog() { lib::log::SetDefaultWriter({}); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
};

}  // namespace qelserver::events::engine::dependencies::internal
