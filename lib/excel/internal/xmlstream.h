// xmlstream: a part's XML read as it is unpacked, element by element, so that a sheet of millions of
// cells never stands in memory as a document. Names are compared as written (no namespaces), as the
// reader does for the small parts too; a document type declaration is refused (the format has none,
// and its entities could expand).
//
//   struct Rows : XMLHandler { ... };
//   Rows rows;
//   XMLStream xml(rows);
//   if (auto err = xml.Feed(chunk, false)) return err;   // per unpacked chunk
//   if (auto err = xml.Feed({}, true)) return err;       // the end
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::excel::internal {

// What the stream calls: an element's start with its attributes (name, value pairs ending in a null
// name), its text in pieces, its end. A non-empty error stops the stream and is Feed's result.
class XMLHandler {
public:
    virtual ~XMLHandler() = default;
    virtual lib::log::errors::Error Start(std::string_view name, const char** attributes) = 0;
    virtual lib::log::errors::Error Text(std::string_view text) = 0;
    virtual lib::log::errors::Error End(std::string_view name) = 0;
};

// Returns the value of the attribute in the list the handler's Start gets; null when it is missing.
const char* Attribute(const char** attributes, std::string_view name);

class XMLStream {
public:
    // Elements deeper than this end the stream: the parts nest a handful deep.
    static constexpr std::size_t kMaxDepth = 64;

    explicit XMLStream(XMLHandler& handler);
    ~XMLStream();
    XMLStream(const XMLStream&) = delete;
    XMLStream& operator=(const XMLStream&) = delete;

    // Parses the next bytes (the last with last true); the handler's error, or the XML error with
    // its line, named after the part.
    lib::log::errors::Error Feed(std::string_view bytes, bool last, std::string_view part);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lib::excel::internal
