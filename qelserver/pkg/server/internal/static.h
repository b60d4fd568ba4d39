// The debug interface's static files: only regular files inside the public folder, after the path is
// decoded and resolved (no "..", no absolute paths, no symbolic links that lead out).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qelserver::server::internal {

// Returns the file to answer for the decoded request path: the file under root, a folder's
// "index.html"; nullopt when there is none or the path would leave root.
std::optional<std::filesystem::path> StaticFile(const std::filesystem::path& root, std::string_view path);

}  // namespace qelserver::server::internal
