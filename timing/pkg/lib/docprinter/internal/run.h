// Running a print command without a shell.
#pragma once

#include <string>
#include <vector>

#include "lib/log/errors/errors.h"

namespace timing::lib::docprinter::internal {

// Runs the program (found on PATH) with the arguments; returns its standard output. When it cannot
// start or ends with another status than 0: "<program> <args joined by blanks>: <why>: <stderr
// trimmed>", without the last part when it wrote nothing there.
::lib::log::errors::Result<std::string> runCommand(const std::string& program, const std::vector<std::string>& args);

}  // namespace timing::lib::docprinter::internal
