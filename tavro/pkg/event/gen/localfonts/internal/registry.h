// registry: the font registry behind the package functions. The process has one (Default); tests make
// their own over temporary folders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "lib/log/errors/errors.h"
#include "zvshared/genpdf/genpdf.h"

namespace tavro::event::gen::localfonts::internal {

using lib::log::errors::Error;
using lib::log::errors::Result;

// A registered name's file and the name font lists show for it.
struct Font {
    std::string FileName;
    std::string ListName;
    friend bool operator==(const Font&, const Font&) = default;
};

// The names of a font file: IDs 4 (full), 18 (compatible full), 1 (family) and 2 (subfamily).
struct FontNames {
    std::string full, compatible, family, subfamily;
};

// Returns the names of a TrueType or OpenType file read by FreeType, else by unitype; nothing when
// neither reads it as such a font.
std::optional<FontNames> ReadNames(std::string_view data);

// Returns the name lower-cased, without blanks and "-", each "light" as "lt".
std::string Normalize(std::string_view name);

// The font folders of this platform that the start-up scan reads; the home folder's are left out
// (with a warning) when the home folder is unknown.
std::vector<std::string> StartFolders();

class Registry {
public:
    Registry() = default;
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The start-up scan of the folders; logs "Added %d fonts".
    void ScanStartFolders(const std::vector<std::string>& folders);

    Result<zvshared::genpdf::FontFile> GetFontFile(std::string_view name);
    Result<std::vector<std::string>> FontList() const;
    Error AddFontFile(std::string_view fileName, std::string_view bytes);
    // Online mode with the rescan interval (300 s in the program).
    void StartOnline(std::string fontDir, std::string instance, std::chrono::nanoseconds interval);

    // Scans the folder and its subfolders, ".otf" files first, then ".ttf"; returns whether fonts were
    // added. A missing folder adds nothing; an unlistable one is the error.
    Result<bool> readFontDir(const std::string& folder);
    void addFont(const FontNames& names, const std::string& path);
    Result<std::string> getFontFileName(std::string_view name);
    Error persist(const std::string& file) const;
    Error restore(const std::string& file);
    void scanAndPersist();
    Result<std::string> readWithLocalCache(const std::string& path) const;

    // The registry's content, a copy (tests).
    std::map<std::string, Font, std::less<>> Fonts() const;
    std::vector<std::string> FilesParsed() const;
    std::map<std::string, std::string, std::less<>> BestMatches() const;
    std::string CacheFile() const;
    // Returns once every scan asked for before the call has run (tests).
    void WaitForScans();

private:
    void askScan();
    void scanLoop(std::stop_token stop, std::chrono::nanoseconds interval);
    std::optional<std::string> match(std::string_view normalized) const;

    mutable std::shared_mutex fontsMux_;
    std::map<std::string, Font, std::less<>> fonts_;
    std::vector<std::string> filesParsed_;
    std::unordered_set<std::string> parsedSet_;  // filesParsed_ for lookups
    std::map<std::string, std::string, std::less<>> bestMatches_;
    std::uint64_t generation_ = 0;     // counts registrations, so a miss found meanwhile is not kept
    std::string fontDir_, cacheFile_;  // set once by StartOnline, under fontsMux_

    // The online scan task: the periodic scans and the ones asked for after uploads.
    std::mutex scanMux_;
    std::condition_variable_any scanCv_;
    std::uint64_t scansAsked_ = 0, scansDone_ = 0;
    bool uploadScanPending_ = false;
    std::jthread scanner_;
};

// The registry of the process; never destroyed.
Registry& Default();

}  // namespace tavro::event::gen::localfonts::internal
