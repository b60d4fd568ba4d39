// mime: the process-wide table of content types by file extension. It starts with the defaults below
// and takes registrations at start (before any server runs); every lookup of a content type from a file
// name goes through it.
//
//   mime::AddExtensionType(".qel", "application/qel");
//   mime::TypeByExtension(".QEL");            // "application/qel": exact first, then lower case
//   mime::ContentType("/www/app.css");        // "text/css; charset=utf-8"
//   mime::DetectContentType(bytes);           // "image/png": what the first 512 bytes show
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lib::zvweb::mime {

// Returns the content type registered for the extension (with its dot), looked up as given and then
// lower-cased; empty when there is none.
std::string TypeByExtension(std::string_view ext);

// Registers the content type of the extension (with its dot), replacing the earlier one.
void AddExtensionType(std::string_view ext, std::string_view type);

// Returns the content type for the file's extension, "application/octet-stream" when unknown.
std::string ContentType(const std::filesystem::path& file);

// Returns the content type that the first 512 bytes show (WHATWG MIME sniffing): "application/octet-stream"
// when they show none and are binary, "text/plain; charset=utf-8" when they are text.
std::string DetectContentType(std::string_view data);

}  // namespace lib::zvweb::mime
