// types: the kinds of exporter destination the exporter factory accepts. The set is empty when the
// program starts; start-up fills it once, before any exporter starts, and nothing removes a kind.
//
//   types::AllowedSenders({"http", "tcp"});
//   if (auto ok = types::CheckSenderKind("HTTP"); !ok) return ok;   // kinds compare in lower case
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace timing::events::event::exporters::types {

// Adds the kinds (lower-cased) to the set of allowed destination kinds.
void AllowedSenders(const std::vector<std::string>& kinds);
// Returns success when an exporter of the kind may be created, else the error
// "unknown trigger destination type: <kind in lower case>".
::lib::log::errors::Result<void> CheckSenderKind(std::string_view kind);
// Returns the allowed kinds in the order they were added.
std::vector<std::string> AllowedKinds();

}  // namespace timing::events::event::exporters::types
