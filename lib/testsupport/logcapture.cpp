#include "lib/testsupport/logcapture.h"

#include <utility>

namespace lib::testsupport {

log::errors::Result<void> LogCapture::Write(std::string_view data) {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
}

std::string LogCapture::Text() const {
    std::lock_guard lock(mu_);
    return text_;
}

bool LogCapture::Has(std::string_view what) const {
    std::lock_guard lock(mu_);
    return text_.find(what) != std::string::npos;
}

std::size_t LogCapture::Count(std::string_view what) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (auto at = text_.find(what); at != std::string::npos; at = text_.find(what, at + 1)) ++n;
    return n;
}

std::string LogCapture::Take() {
    std::lock_guard lock(mu_);
    return std::exchange(text_, {});
}

void LogCapture::Clear() {
    std::lock_guard lock(mu_);
    text_.clear();
}

CapturedLog::CapturedLog(log::Level level) { log::SetDefaultWriter({level, log::FormatJSON, log::WithOutput(sink)}); }

}  // namespace lib::testsupport
