#include "lib/helpers/logwriter/logwriter.h"

namespace lib::helpers::logwriter {

BufferedLogWriter::BufferedLogWriter(std::shared_ptr<lib::log::ByteSink> target, std::chrono::nanoseconds flushAfter)
    : target_(std::move(target)), flushAfter_(flushAfter), ch_(kQueue) {
    flusher_ = std::jthread([this] { Run(); });
}

BufferedLogWriter::~BufferedLogWriter() { Close(); }

lib::log::errors::Result<void> BufferedLogWriter::Write(std::string_view data) {
    if (!ch_.Send(std::string(data))) (void)target_->Write(data);
    return {};
}

void BufferedLogWriter::Close() {
    std::lock_guard lock(closeMu_);
    ch_.Close();
    if (flusher_.joinable()) flusher_.join();
}

void BufferedLogWriter::Save(std::string& buffer, std::size_t& count) {
    if (count == 0) return;
    (void)target_->Write(buffer);
    buffer.clear();
    count = 0;
}

void BufferedLogWriter::Run() {
    std::string buffer;
    std::size_t count = 0;
    // The moment the oldest gathered record must be written: a steady trickle cannot hold records back.
    std::chrono::steady_clock::time_point deadline;
    for (;;) {
        std::optional<std::string> entry;
        if (count == 0) {
            entry = ch_.Receive();
            if (!entry) break;
            deadline = std::chrono::steady_clock::now() + flushAfter_;
        } else {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero()) {
                Save(buffer, count);
                continue;
            }
            entry = ch_.ReceiveFor(left);
            if (!entry) {
                if (ch_.Closed() && ch_.Size() == 0) break;
                Save(buffer, count);
                continue;
            }
        }
        buffer += *entry;
        if (++count >= kBatch) Save(buffer, count);
    }
    Save(buffer, count);
}

}  // namespace lib::helpers::logwriter
