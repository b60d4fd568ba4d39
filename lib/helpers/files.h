// files: copying a file so that the copy is on stable storage when the call returns, and replacing a
// file's content so that a reader sees the old or the new bytes, never a part.
//
//   if (auto copied = helpers::CopyFile("shipped/Countries.csv", "data/Countries.csv", 0644); !copied)
//       return std::unexpected(copied.error());
//   helpers::WriteFile(settingsPath, json);                 // 0600, atomic
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "lib/log/errors/errors.h"

namespace lib::helpers {

// Copies the bytes of `source` over `target` (created when missing, truncated when present) and flushes
// the target to disk; returns the error of the first step that fails. A created target gets `mode`
// without any execute bit (owner-only by default); an existing target keeps its permissions.
lib::log::errors::Result<void> CopyFile(const std::string& source, const std::string& target, mode_t mode = 0600);

// Copies `source` into a new file of `dir` named prefix + six random characters + suffix, created
// exclusively (never an existing file or link) with mode 0600, and flushes it to disk; returns the new
// file's path. On a failure no new file is left behind.
lib::log::errors::Result<std::string> CopyFileUnique(const std::string& source, const std::string& dir,
                                                     std::string_view prefix, std::string_view suffix);

// Replaces the file's content with `bytes` through a temporary file beside it that is flushed and then
// renamed over the path; the file gets `mode` without execute bits. Returns the first failing step's
// error; the old file stays as it was then.
lib::log::errors::Result<void> WriteFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Writes a new file: through a temporary file beside it (created exclusively, flushed) that is then
// linked to the path only when no file of that name exists, so the path never shows part of the bytes
// and is never replaced. A taken name fails with an error matching ErrExist; nothing is left behind.
lib::log::errors::Result<void> WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Returns the whole content of the file; the system's error ("open <path>: …") when it cannot be read.
lib::log::errors::Result<std::string> ReadFile(const std::string& path);

}  // namespace lib::helpers
