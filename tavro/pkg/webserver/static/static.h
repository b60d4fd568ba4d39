// static: the browser user interface, the files of the web folder "www" (the per-user data folder's
// first, the working folder's when a file is missing there). StaticFiles picks the index pages, serves
// the translated copy of pages and scripts, tags files with their modification time, sets the browser
// cache lifetime from a fixed table and gzips larger scripts, style sheets and SVG pictures. Files
// served are kept in memory, with their gzip form once asked for, by path and language: a kept file is
// looked at again (translated copy, link check, modification time and size) at most once a second.
// ServeContent is the HTTP content serving under it: content type (table or sniffed), Last-Modified,
// conditional requests (304, 412) and byte ranges. upload.h holds UploadAPI, the registration
// uploads and their picture reduction.
//
//   staticfiles::StaticFiles files = staticfiles::NewStaticFiles(&translator, false, false);
//   auto req = request::NewRequest(w, r, {});
//   if (auto err = files.ServeHTTP(req)) (void)req.ReturnErr(err);   // 404 "file not found"
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/mime/mime.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/translator/translator.h"

// "static" is a keyword: the package's namespace is staticfiles.
namespace tavro::webserver::staticfiles {

namespace httpserver = lib::zvweb::httpserver;
namespace request = lib::zvweb::request;
using lib::log::errors::Error;

// Bodies longer than this may be compressed.
inline constexpr std::size_t kCompressAbove = 1024;

namespace internal {
class FileCache;
}

class StaticFiles {
public:
    translator::Translator* translator = nullptr;  // shared, not owned; null: no translated copies
    bool debug = false;                            // development build: every file lives 1 s
    bool isOnlineTAVRO = false;                    // the root serves "indexOnline.htm"
    // The files served lately, shared by the copies of this value; null: every request reads its file.
    std::shared_ptr<internal::FileCache> cache;

    // Serves the file the request names; on failure writes nothing (but the "lang" cookie) and returns
    // the error: "file not found" (code 404), or a read error without code.
    Error ServeHTTP(request::Request& req) const;
};

// Returns the file server.
StaticFiles NewStaticFiles(translator::Translator* translator, bool debug, bool isOnlineTAVRO);

// Returns the body gzip-compressed (and sets "Content-Encoding: gzip") when it is longer than
// kCompressAbove, the request path ends in ".js", ".css" or ".svg" and the client takes gzip.
std::string compressData(std::string body, httpserver::ResponseWriter& w, const httpserver::Request& r);

// Answers the request with the content as the file `name` changed at modTime: type from the MIME
// table or sniffed, Last-Modified, 304/412 for conditional requests, 206/416 for ranges.
void ServeContent(httpserver::ResponseWriter& w, const httpserver::Request& r, std::string_view name,
                  std::chrono::system_clock::time_point modTime, std::string_view content);

// The content type that the first bytes show (WHATWG sniffing).
using lib::zvweb::mime::DetectContentType;

}  // namespace tavro::webserver::staticfiles
