// localfonts: the fonts found on this computer that documents may embed. For now only the start: the
// folder and the instance whose font index will be kept in "fonts-<instance>.json" there.
//
//   if (!options.fontDir.empty()) localfonts::StartOnline(options.fontDir, options.instance);
#pragma once

#include <string>

namespace tavro::event::gen::localfonts {

// Takes the font folder and the instance ID for the font registry.
void StartOnline(std::string fontDir, std::string instance);

// Returns the folder and instance StartOnline was given ("" before).
std::string FontDir();
std::string Instance();

}  // namespace tavro::event::gen::localfonts
