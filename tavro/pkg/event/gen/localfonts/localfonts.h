// localfonts: the fonts of this computer that documents embed. One registry per process maps font
// names (full, compatible full, family + subfamily) to font files found in the system's and the
// user's font folders, finds a file by exact or approximate name, lists the names for the user
// interface and, in online mode, keeps a cache file in the font folder, scans it again every 5 minutes
// and accepts uploads into it.
//
//   localfonts::Start();                                   // the start-up scan (else on first use)
//   if (!fontDir.empty()) localfonts::StartOnline(fontDir, instance);
//   auto creator = genpdf::NewCreator(pictures, localfonts::GetFontFile);
//   auto names = localfonts::FontList();                   // for the font menus
//
// Approximate names: lower case without blanks and "-", "light" read as "lt"; the registered name with
// the shortest such form that begins with the asked one wins (ties by name). When nothing matches,
// Arial, Times New Roman and Courier New are looked for as Liberation Sans, Serif and Mono. Every
// answer is remembered per asked name; a registered font drops the remembered misses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "zvshared/genpdf/genpdf.h"

namespace tavro::event::gen::localfonts {

using lib::log::errors::Error;
using lib::log::errors::Result;

// Scans the start folders once (later calls do nothing) and logs "Added %d fonts". The other calls
// start it themselves when nobody has.
void Start();

// Returns the bytes and path of the font file of a name; 404 "font <name> not found". The font loader
// of the document creators.
Result<zvshared::genpdf::FontFile> GetFontFile(const std::string& name);

// Returns each distinct list name of the registered fonts once, in German order ignoring case.
Result<std::vector<std::string>> FontList();

// Stores an uploaded font file under its bare name in the online font folder and scans the folder
// again in the background. Errors: 422 "no fontdir"; 400 "name not allowed", "file extension needs to
// be .ttf or .otf", "file already existing", "could not parse file".
Error AddFontFile(std::string_view fileName, std::string_view bytes);

// Switches to online mode once: the registry restored from "fonts-<instance>.json" in the font folder,
// the folder scanned now and every 300 s, font files read through a local copy in the data folder.
void StartOnline(std::string fontDir, std::string instance);

}  // namespace tavro::event::gen::localfonts
