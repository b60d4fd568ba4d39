// settingsstore: the desktop window's own settings, one JSON file "settings.json" in the per-user data
// folder (the working folder's copy is read when the data folder has none). The file is read once;
// after that memory is the master copy and every save rewrites the whole file, atomically and 0600.
// A change and its save run under one lock, so the window's tasks never interleave their saves.
//
//   settingsstore::Store store;               // DHCP true, everything else empty
//   store.load();                             // what the file holds, silently
//   store.Change([](settingsstore::Settings& s) { s.FirstStartDone = true; });   // changed and saved
//   bool done = store.Get().FirstStartDone;
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace tavro::gui::settingsstore {

// The settings, in the file's field order; the JSON keys are the field names.
struct Settings {
    std::optional<std::vector<std::string>> LastFiles;  // null until a file was added
    bool DHCP = true;
    bool ForwardingReconnect = false;
    std::string User;
    std::string PW;
    std::string TrustToken;
    std::string SignInAs;
    std::string LiveBackupServer;
    bool FirstStartDone = false;
    std::string Language;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// Returns the file's text for the settings: compact, keys in field order, "<" ">" "&" as \u003c
// \u003e \u0026, bytes that are not UTF-8 as U+FFFD.
std::string Encode(const Settings& s);
// Fills s from the JSON text: keys match field names in any letter case, unknown keys are ignored, a
// value of the wrong type keeps its field; text that is not a JSON object changes nothing.
void Decode(std::string_view text, Settings& s);

class Store {
public:
    // Reads the file once into the settings; missing or unreadable files keep what is there.
    void load();
    // Writes the whole record; a failure is logged "error saving last file" and returned, memory
    // keeps the values and the next save tries again.
    lib::log::errors::Result<void> Save();
    // Changes the settings with fn and saves them, both under the store's lock.
    lib::log::errors::Result<void> Change(const std::function<void(Settings&)>& fn);
    // Returns a copy of the settings.
    Settings Get() const;

private:
    lib::log::errors::Result<void> saveLocked();
    mutable std::mutex mu_;
    Settings s_;
};

}  // namespace tavro::gui::settingsstore
