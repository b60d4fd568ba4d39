// logwriter: byte sinks for log writers.
//
// ChannelWriter hands every record to another task through a queue of 10 texts and never waits: a
// slow or absent reader loses records, never slows logging down (the event server's window log).
// RotatingFile is a log file that starts a new file when the current one would pass its size limit,
// keeps a number of old files, deletes old files past an age, and compresses old files with gzip.
// BufferedLogWriter sits in front of a slow sink: records are gathered and written together, at the
// latest one second after the oldest of them arrived, at once when 1000 are gathered, and at Close.
//
//   auto ch = std::make_shared<lib::helpers::logwriter::ChannelWriter>();
//   lib::log::SetWriter("guiLogWriter", {lib::log::FormatJSON, lib::log::WithOutput(ch)});
//   while (auto line = ch->GetChannel().Receive()) Show(*line);
//
//   lib::helpers::logwriter::RotatingFileOptions o;
//   o.filename = "/var/log/qel/logfile.txt";
//   o.maxSizeMB = 100, o.maxBackups = 10, o.maxAgeDays = 90, o.compress = true;
//   auto file = lib::helpers::logwriter::RotatingFile::Open(o);   // Result<shared_ptr<RotatingFile>>
//   auto buffered = std::make_shared<lib::helpers::logwriter::BufferedLogWriter>(*file);
//   lib::log::SetWriter("file", {lib::log::FormatConsole, lib::log::WithOutput(buffered)});
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"
#include "lib/log/writers.h"

namespace lib::helpers::logwriter {

class ChannelWriter final : public lib::log::ByteSink {
public:
    static constexpr std::size_t kCapacity = 10;

    // Returns a new open writer whose queue has room for 10 texts.
    ChannelWriter() : ch_(kCapacity) {}

    // Queues a copy of data when open and there is room, else drops it; always succeeds.
    lib::log::errors::Result<void> Write(std::string_view data) override;
    // Returns the queue's receiving end: texts in the order written, then the end after Close.
    channel::Channel<std::string>& GetChannel() { return ch_; }
    // Closes the writer for good; queued texts stay readable.
    void Close();

private:
    channel::Channel<std::string> ch_;
};

struct RotatingFileOptions {
    std::filesystem::path filename;
    int maxSizeMB = 100;    // MB of 1,048,576 bytes; a file never passes it
    int maxBackups = 0;     // old files kept; 0 keeps all
    int maxAgeDays = 0;     // old files older than this are deleted; 0 keeps them
    bool compress = false;  // old files are compressed with gzip (".gz" appended)
    // The clock that names old files (UTC); tests replace it.
    std::function<std::chrono::system_clock::time_point()> now;
};

class RotatingFile final : public lib::log::ByteSink {
public:
    // Opens (or creates, mode 0600) the file for appending; its folder is made when missing.
    static lib::log::errors::Result<std::shared_ptr<RotatingFile>> Open(RotatingFileOptions options);
    ~RotatingFile() override;

    // Appends data, first moving the current file aside when data would make it pass the limit.
    // Returns an error for data longer than the limit or a failing file operation.
    lib::log::errors::Result<void> Write(std::string_view data) override;
    // Moves the current file aside and starts a new one.
    lib::log::errors::Result<void> Rotate();
    // Closes the file and waits for the background clean-up; later writes open it again.
    lib::log::errors::Result<void> Close();

    // Returns the name an old file gets when moved aside at t (before compression):
    // logfile-2024-05-03T14-22-01.123.txt.
    std::filesystem::path BackupName(std::chrono::system_clock::time_point t) const;
    // Runs the clean-up (delete beyond count and age, compress) now and waits for it (tests).
    void MillNow();

private:
    explicit RotatingFile(RotatingFileOptions options);
    lib::log::errors::Result<void> OpenExistingOrNewLocked(std::size_t writeLen);
    lib::log::errors::Result<void> OpenNewLocked();
    lib::log::errors::Result<void> RotateLocked();
    void CloseLocked();
    void Mill();
    void MillLoop(std::stop_token stop);
    std::uint64_t MaxBytes() const;

    RotatingFileOptions opts_;
    std::mutex mu_;
    int fd_ = -1;
    std::uint64_t size_ = 0;

    std::mutex millMu_;
    std::condition_variable_any millCv_;
    bool millPending_ = false;
    bool millRunning_ = false;
    std::jthread miller_;
};

class BufferedLogWriter final : public lib::log::ByteSink {
public:
    static constexpr std::size_t kQueue = 2000;  // records waiting for the flushing task
    static constexpr std::size_t kBatch = 1000;  // records that are written at once

    // Starts the flushing task over the target; no record waits longer than flushAfter.
    explicit BufferedLogWriter(std::shared_ptr<lib::log::ByteSink> target,
                               std::chrono::nanoseconds flushAfter = std::chrono::seconds(1));
    // Closes the writer.
    ~BufferedLogWriter() override;
    BufferedLogWriter(const BufferedLogWriter&) = delete;
    BufferedLogWriter& operator=(const BufferedLogWriter&) = delete;

    // Queues a copy of data, waiting while 2000 records are queued; after Close writes to the target
    // directly. Always succeeds: the target's errors are ignored.
    lib::log::errors::Result<void> Write(std::string_view data) override;
    // Writes everything gathered and stops the flushing task. Closing twice is harmless.
    void Close();

private:
    void Run();
    void Save(std::string& buffer, std::size_t& count);

    std::shared_ptr<lib::log::ByteSink> target_;
    const std::chrono::nanoseconds flushAfter_;
    channel::Channel<std::string> ch_;
    std::mutex closeMu_;
    std::jthread flusher_;
};

}  // namespace lib::helpers::logwriter
