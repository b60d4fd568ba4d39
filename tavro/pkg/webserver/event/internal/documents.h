// What the picture, certificate, e-mail and invoice routes share; this package only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::webserver::event::internal {

// A document ready to go out: its bytes (shared, so that a cached picture is not copied), or where
// they are null a picture streamed from its file, and the headers it needs; empty texts set no header.
struct Document {
    std::shared_ptr<const std::string> bytes;
    std::string contentType{};
    std::string disposition{};
    tavro::event::pictures::Picture picture{};
};

// Answers a document whose ETag is etag: 304 with "Cache-Control" for the seconds and "Etag" when
// the request's "If-None-Match" equals the tag byte for byte (make is not called), else make's
// document with the same two headers. etag's or make's error is returned with nothing written.
lib::log::errors::Error WriteTagged(lib::zvweb::request::Request& req,
                                    const lib::log::errors::Result<std::string>& etag, int seconds,
                                    const std::function<lib::log::errors::Result<Document>()>& make);

// Returns the "Content-Disposition" value: "attachment" or "inline", ";filename=" and the name in
// double quotes.
std::string Disposition(bool download, std::string_view fileName);

// Returns 503 "<feature> not available", for a connection without the feature.
lib::log::errors::Error Unavailable(std::string_view feature);

// Writes the value as JSON, or returns its error.
template <class T>
lib::log::errors::Error WriteResultJSON(lib::zvweb::request::Request& req, const lib::log::errors::Result<T>& v) {
    if (!v) return v.error();
    if (auto w = req.WriteJSONStream(*v); !w) return w.error();
    return {};
}

// Writes the bytes with the content type (none for an empty one).
lib::log::errors::Error WriteDocument(lib::zvweb::request::Request& req, std::string_view contentType,
                                      std::string_view bytes);

}  // namespace tavro::webserver::event::internal
