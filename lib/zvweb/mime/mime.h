// mime: the process-wide table of content types by file extension. It starts with the defaults below
// and takes registrations at start (before any server runs); every lookup of a content type from a file
// name goes through it.
//
//   mime::AddExtensionType(".qel", "application/qel");
//   mime::TypeByExtension(".QEL");            // "application/qel": exact first, then lower case
//   mime::ContentType("/www/app.css");        // "text/css; charset=utf-8"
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

}  // namespace lib::zvweb::mime
