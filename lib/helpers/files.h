// files: copying a file so that the copy is on stable storage when the call returns.
//
//   if (auto copied = helpers::CopyFile("shipped/Countries.csv", "data/Countries.csv", 0644); !copied)
//       return std::unexpected(copied.error());
#pragma once

#include <string>

#include <sys/types.h>

#include "lib/log/errors/errors.h"

namespace lib::helpers {

// Copies the bytes of `source` over `target` (created when missing, truncated when present) and flushes
// the target to disk; returns the error of the first step that fails. A created target gets `mode`
// without any execute bit (owner-only by default); an existing target keeps its permissions.
lib::log::errors::Result<void> CopyFile(const std::string& source, const std::string& target, mode_t mode = 0600);

}  // namespace lib::helpers
