// logcapture: a log sink that keeps what is written for a test to look into, and a guard that sends
// the default writer's records to one (as JSON) while a test runs. Not for production code.
//
//   lib::testsupport::CapturedLog log;               // the writer table comes back at the end
//   run();
//   EXPECT_TRUE(log.sink->Has("error loading webhooks")) << log.sink->Text();
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/log/writers.h"
#include "lib/testsupport/testsupport.h"

namespace lib::testsupport {

// Keeps every record written to it, in order; writes from several tasks at once are safe.
class LogCapture final : public log::ByteSink {
public:
    log::errors::Result<void> Write(std::string_view data) override;
    // Returns everything written so far.
    std::string Text() const;
    // Returns whether the text has been written.
    bool Has(std::string_view what) const;
    // Returns how often the text has been written (overlapping matches count).
    std::size_t Count(std::string_view what) const;
    // Returns everything written so far and forgets it.
    std::string Take();
    // Forgets what has been written.
    void Clear();

private:
    mutable std::mutex mu_;
    std::string text_;
};

// Makes the default writer send its records at the level and above, as JSON, to sink; the writer
// table is put back at destruction.
class CapturedLog {
public:
    explicit CapturedLog(log::Level level = log::Level::Trace);
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::shared_ptr<LogCapture> sink = std::make_shared<LogCapture>();

private:
    LogWriters keep_;
};

}  // namespace lib::testsupport
