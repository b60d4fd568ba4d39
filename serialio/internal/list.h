// The port listing with its folders as arguments, so tests can list a folder of their own.
#pragma once

#include <string>
#include <vector>

#include "lib/log/errors/errors.h"

namespace serialio::internal {

// Lists the serial devices in devDir (ttyS* only with sysDir/<name>/device present), then every
// entry of extraDir that is not a folder ("" for none); each part in name order.
lib::log::errors::Result<std::vector<std::string>> ListPorts(const std::string& devDir, const std::string& sysDir,
                                                             const std::string& extraDir);

// Counts the path as held open by a port of this process, and releases one count.
void Hold(const std::string& path);
void Release(const std::string& path);

}  // namespace serialio::internal
