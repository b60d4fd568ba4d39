// file: the file sender of exporter messages ("file"): appends each message to a file, creating it
// with owner-only rights (0600). Event data chooses the path, so only an absolute path to a regular
// file is taken, reached without symbolic links, with no part beginning with a dot, and outside the
// program's own folders; anything else is refused with code 400.
//
//   auto sender = file::New("/home/timer/results/finish.txt");   // opens at once
//   (*sender)->Send(message);                                     // appended, then synced
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace timing::events::event::exporters::exporter::types::file {

// Returns success when the path may be written to, else the reason (code 400). Reads the file
// system: the folders must exist without links, and an existing file must be a regular one.
Error CheckPath(std::string_view path);

class API final : public Sender, public Closer {
public:
    explicit API(std::string filename) : filename_(std::move(filename)) {}

    // Opens the file for appending when it is not open: CheckPath's error, or the open error.
    Error CheckConn() override;
    int MaxParallel() const override { return 1; }
    // Appends the message's data and syncs the file (a sync failure is ignored); returns the data.
    // A write error closes the file.
    Result<std::string> Send(const ExporterMessage& message) override;
    // Closes the file; "invalid argument" when none is open.
    Error Close() override;

private:
    const std::string filename_;
    std::mutex connMutex_;  // opening, writing and closing
    int fd_ = -1;
    std::atomic<bool> connected_{false};
};

// Makes the sender and opens the file; its error is returned and no sender is made.
Result<std::shared_ptr<API>> New(std::string filename);

}  // namespace timing::events::event::exporters::exporter::types::file
