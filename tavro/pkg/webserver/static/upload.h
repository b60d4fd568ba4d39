// upload: the files participants upload through registration forms, kept as
// <data folder>/RegUpload/<event ID>/<key>.dat holding the browser's file name, CR LF, the bytes.
// UploadAPI gives one out ("/upload/:eventid/:name": tag "<mtime>-<size>", a day in the browser's
// cache, inline only for PNG, JPEG, GIF and WebP pictures, never sniffed, sandboxed) and runs the
// maintenance that shrinks pictures uploaded one to three years ago to 1024 x 1024 pixels
// ("/uploadReduce?key=<code>[&forceEventID=<id>]"): one run at a time in a task of its own, each
// file replaced whole through a temporary file.
//
//   auto uploads = staticfiles::NewUploadAPI(dataPath, maintenanceCode);
//   router.Handle("GET", "/upload/:eventid/:name", request::HandleAsRequest(
//       [&](request::Request& req) { return uploads->Handle(req); }));
//   ...
//   uploads->Close();   // stops and joins a running reduction
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "lib/log/errors/errors.h"
#include "lib/zvweb/request/request.h"

namespace tavro::webserver::staticfiles {

namespace request = lib::zvweb::request;
using lib::log::errors::Error;

// What the reduction picks and how it goes about it.
struct ReduceOptions {
    std::int64_t forceEventID = 0;  // not 0: every file of that event's folder, whatever its age
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    // The pause after each rewritten file; false ends the walk (stop requested).
    request::Waiter wait = request::WaitFor;
};

// Files reduced are at least this large, and at least kReduceMinAge and at most kReduceMaxAge old.
inline constexpr std::int64_t kReduceMinBytes = 262144;
inline constexpr std::chrono::hours kReduceMinAge{365 * 24};
inline constexpr std::chrono::hours kReduceMaxAge{1095 * 24};

class UploadAPI {
public:
    UploadAPI(std::string dataPath, std::string maintenanceCode)
        : dataPath(std::move(dataPath)), code_(std::move(maintenanceCode)) {}
    ~UploadAPI() { Close(); }
    UploadAPI(const UploadAPI&) = delete;
    UploadAPI& operator=(const UploadAPI&) = delete;

    std::string dataPath;                     // the web server's data folder
    request::Waiter wait = request::WaitFor;  // the reduction's pause (tests hold it)

    // Writes the upload named by the path parameters "eventid" and "name"; 404 "file not found" when
    // they are not letters and digits, or the file is missing, a folder, unreadable or has no CR LF.
    Error Handle(request::Request& req);
    // Starts the reduction unless one runs, and answers "running, check logs" at once; 401 "key
    // invalid" unless the query "key" is the maintenance code (none set: always), "no dataPath set".
    Error UploadReduce(request::Request& req);
    // Stops a running reduction after its current file and waits for it.
    void Close();

private:
    std::string code_;
    std::mutex mu_;
    bool running_ = false;
    std::jthread task_;
};

// Returns the upload server of the data folder; maintenanceCode empty: no maintenance call accepted.
std::unique_ptr<UploadAPI> NewUploadAPI(std::string dataPath, std::string maintenanceCode);

// Walks <dataPath>/RegUpload in lexical order and rewrites the chosen pictures scaled to fit 1024 x
// 1024 (see above); logs each file rewritten. Returns the error that ended the walk (a missing folder,
// a file that cannot be read or written); files rewritten before stay rewritten.
lib::log::errors::Result<void> ReduceUploads(const std::string& dataPath, const ReduceOptions& options,
                                             std::stop_token stop = {});

// Returns the Content-Disposition of an upload: "inline" for the picture types a browser shows
// safely, else "attachment"; the name as a quoted string (controls dropped, other bytes above ASCII
// as "_") and as "filename*" in UTF-8.
std::string ContentDisposition(std::string_view contentType, std::string_view clientName);

}  // namespace tavro::webserver::staticfiles
