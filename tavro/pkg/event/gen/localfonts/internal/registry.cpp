#include "tavro/pkg/event/gen/localfonts/internal/registry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"

namespace tavro::event::gen::localfonts::internal {

namespace fs = std::filesystem;
namespace errors = lib::log::errors;
namespace log = lib::log;
using zvshared::genpdf::FontFile;

namespace {

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : lowerASCII(name.substr(dot));
}

Error badRequest(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{400}); }

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
}

}  // namespace

std::vector<std::string> StartFolders() {
#ifdef __APPLE__
    std::vector<std::string> folders = {"/Library/Fonts", "/System/Library/Fonts",
                                        "/System/Library/Fonts/Supplemental"};
    const char* const own[] = {"Library/Fonts"};
#else
    std::vector<std::string> folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
    const char* const own[] = {".local/share/fonts", ".fonts"};
#endif
    const std::string home = homeFolder();
    if (home.empty()) {
        log::Warn().Msg("error getting current user");
        return folders;
    }
    for (const char* f : own) folders.push_back((fs::path(home) / f).string());
    return folders;
}

Registry::~Registry() {
    if (scanner_.joinable()) {
        scanner_.request_stop();
        scanner_.join();
    }
}

void Registry::ScanStartFolders(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        if (auto r = readFontDir(folder); !r) log::Warn().Err(r.error(), "error reading fonts from " + folder);
    }
    std::shared_lock lock(fontsMux_);
    log::Info().Msgf("Added %d fonts", fonts_.size());
}

Result<bool> Registry::readFontDir(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    struct Entry {
        std::string path, name, ext;
    };
    std::vector<Entry> entries;
    // Nested folders too (fonts lie in a folder per package); links to folders are not followed.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::unexpected(errors::FromErrorCode(ec, "read " + folder));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code typeErr;
        if (it->is_directory(typeErr)) continue;
        std::string name = it->path().filename().string();
        std::string ext = extension(name);
        if (ext == ".otf" || ext == ".ttf") entries.push_back({it->path().string(), std::move(name), std::move(ext)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    std::unordered_set<std::string> parsed;
    {
        std::shared_lock lock(fontsMux_);
        parsed = parsedSet_;
    }
    bool added = false;
    // OpenType first, so that a TrueType file giving the same names replaces it.
    for (const char* pass : {".otf", ".ttf"}) {
        for (const Entry& e : entries) {
            if (e.ext != pass || parsed.contains(e.name)) continue;
            {
                std::unique_lock lock(fontsMux_);
                if (!parsedSet_.insert(e.name).second) continue;  // another scan took it meanwhile
                filesParsed_.push_back(e.name);
            }
            auto data = lib::helpers::ReadFile(e.path);
            if (!data) continue;
            auto names = ReadNames(*data);
            if (!names) continue;
            addFont(*names, e.path);
            added = true;
        }
    }
    return added;
}

void Registry::addFont(const FontNames& n, const std::string& path) {
    const Font font{path, n.compatible.empty() ? n.full : n.compatible};
    std::unique_lock lock(fontsMux_);
    bool entered = false;
    const auto enter = [&](const std::string& name) {
        if (name.empty()) return;
        fonts_.insert_or_assign(name, font);
        entered = true;
    };
    enter(n.full);
    enter(n.compatible);
    if (!n.family.empty()) enter(n.subfamily.empty() ? n.family : n.family + " " + n.subfamily);
    if (!entered) return;
    // A name asked for in vain may be this font's: forget the misses.
    std::erase_if(bestMatches_, [](const auto& m) { return m.second.empty(); });
    ++generation_;
}

std::optional<std::string> Registry::match(std::string_view normalized) const {
    const Font* best = nullptr;
    std::size_t bestLen = 0;
    for (const auto& [name, font] : fonts_) {  // in name order: the first of equally short ones wins
        const std::string n = Normalize(name);
        if (!n.starts_with(normalized)) continue;
        if (best == nullptr || n.size() < bestLen) {
            best = &font;
            bestLen = n.size();
        }
    }
    if (best == nullptr) return std::nullopt;
    return best->FileName;
}

Result<std::string> Registry::getFontFileName(std::string_view name) {
    const auto notFound = [name] {
        return std::unexpected(errors::New("font " + std::string(name) + " not found", errors::ErrNo{404}));
    };
    std::optional<std::string> found;
    std::uint64_t generation = 0;
    {
        std::shared_lock lock(fontsMux_);
        if (auto it = fonts_.find(name); it != fonts_.end()) return it->second.FileName;
        if (auto it = bestMatches_.find(name); it != bestMatches_.end()) {
            if (it->second.empty()) return notFound();
            return it->second;
        }
        const std::string normalized = Normalize(name);
        found = match(normalized);
        // The usual families of layouts, when the computer has only their metric twins.
        static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
            {"arial", "liberationsans"}, {"timesnewroman", "liberationserif"}, {"couriernew", "liberationmono"}};
        for (const auto& [from, to] : kAliases) {
            if (found || !normalized.starts_with(from)) continue;
            found = match(std::string(to) + normalized.substr(from.size()));
        }
        generation = generation_;
    }
    {
        std::unique_lock lock(fontsMux_);
        // A miss found before a font was registered meanwhile is not remembered.
        if (found || generation == generation_) bestMatches_.insert_or_assign(std::string(name), found.value_or(""));
    }
    if (!found) return notFound();
    return *found;
}

Result<FontFile> Registry::GetFontFile(std::string_view name) {
    auto path = getFontFileName(name);
    if (!path) return std::unexpected(path.error());
    bool online;
    {
        std::shared_lock lock(fontsMux_);
        online = !fontDir_.empty();
    }
    auto data = online ? readWithLocalCache(*path) : lib::helpers::ReadFile(*path);
    if (!data) return std::unexpected(data.error());
    return FontFile{std::move(*data), std::move(*path)};
}

Result<std::vector<std::string>> Registry::FontList() const {
    std::set<std::string> names;
    {
        std::shared_lock lock(fontsMux_);
        for (const auto& [_, font] : fonts_) names.insert(font.ListName);
    }
    auto de = eventmodel::collate::Collator::ForLanguage("de");
    if (!de) return std::unexpected(errors::New(de.error()));
    std::vector<std::string> out(names.begin(), names.end());
    std::stable_sort(out.begin(), out.end(),
                     [&de](const std::string& a, const std::string& b) { return de->Less(a, b); });
    return out;
}

Error Registry::AddFontFile(std::string_view fileName, std::string_view bytes) {
    std::string dir;
    {
        std::shared_lock lock(fontsMux_);
        dir = fontDir_;
    }
    if (dir.empty()) return errors::New("no fontdir", errors::ErrNo{422});
    // A bare file name only: nothing that could name a file outside the font folder.
    if (fileName.find("..") != std::string_view::npos ||
        fileName.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return badRequest("name not allowed");
    }
    const std::string ext = extension(fileName);
    if (ext != ".ttf" && ext != ".otf") return badRequest("file extension needs to be .ttf or .otf");
    const std::string path = (fs::path(dir) / fileName).string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return badRequest("file already existing");
    if (!ReadNames(bytes)) return badRequest("could not parse file");
    if (auto written = lib::helpers::WriteNewFile(path, bytes, 0644); !written) {
        if (errors::Is(written.error(), errors::ErrExist())) return badRequest("file already existing");
        return written.error();
    }
    askScan();
    return {};
}

void Registry::StartOnline(std::string fontDir, std::string instance, std::chrono::nanoseconds interval) {
    {
        std::unique_lock lock(fontsMux_);
        if (!fontDir_.empty() || fontDir.empty()) return;  // once
        cacheFile_ = (fs::path(fontDir) / ("fonts-" + instance + ".json")).string();
        fontDir_ = std::move(fontDir);
    }
    if (Error err = restore(CacheFile())) log::Error().Err(err, "error restoring fonts");
    {
        std::lock_guard lock(scanMux_);
        ++scansAsked_;  // the first scan, at once
    }
    scanner_ = std::jthread([this, interval](std::stop_token stop) { scanLoop(stop, interval); });
}

void Registry::askScan() {
    {
        std::lock_guard lock(scanMux_);
        ++scansAsked_;
        uploadScanPending_ = true;
    }
    scanCv_.notify_all();
}

void Registry::scanLoop(std::stop_token stop, std::chrono::nanoseconds interval) {
    for (bool first = true; !stop.stop_requested(); first = false) {
        bool periodic = true;
        std::uint64_t covered;
        {
            std::unique_lock lock(scanMux_);
            if (!first) {
                const bool upload = scanCv_.wait_for(lock, stop, interval, [this] { return uploadScanPending_; });
                if (stop.stop_requested()) return;
                periodic = !upload;
            }
            uploadScanPending_ = false;
            covered = scansAsked_;
        }
        if (periodic) {
            scanAndPersist();
        } else if (auto r = readFontDir(fontDir_); !r) {
            // An upload's scan leaves the cache file to the next periodic scan.
            log::Warn().Err(r.error(), "error reading fonts in " + fontDir_);
        }
        {
            std::lock_guard lock(scanMux_);
            scansDone_ = std::max(scansDone_, covered);
        }
        scanCv_.notify_all();
    }
}

void Registry::WaitForScans() {
    std::unique_lock lock(scanMux_);
    const std::uint64_t target = scansAsked_;
    scanCv_.wait(lock, [&] { return scansDone_ >= target; });
}

void Registry::scanAndPersist() {
    auto added = readFontDir(fontDir_);
    if (!added) {
        log::Warn().Err(added.error(), "error reading fonts in " + fontDir_);
        return;
    }
    if (!*added) return;
    if (Error err = persist(CacheFile())) log::Error().Err(err, "error writing font cache");
}

Error Registry::persist(const std::string& file) const {
    nlohmann::ordered_json fonts = nlohmann::ordered_json::object();
    nlohmann::ordered_json j;
    {
        std::shared_lock lock(fontsMux_);
        for (const auto& [name, f] : fonts_)
            fonts[name] = nlohmann::ordered_json{{"FileName", f.FileName}, {"ListName", f.ListName}};
        j = nlohmann::ordered_json{
            {"Fonts", std::move(fonts)}, {"FilesParsed", filesParsed_}, {"BestMatches", bestMatches_}};
    }
    return errors::ErrorOf(lib::helpers::WriteFile(file, j.dump(), 0644));
}

Error Registry::restore(const std::string& file) {
    auto data = lib::helpers::ReadFile(file);
    if (!data) return data.error();
    std::map<std::string, Font, std::less<>> fonts;
    std::vector<std::string> parsed;
    std::map<std::string, std::string, std::less<>> best;
    try {
        const auto j = nlohmann::json::parse(*data);
        if (!j.is_object()) throw std::runtime_error("not an object");
        const auto field = [&j](const char* key) { return j.contains(key) ? j.at(key) : nlohmann::json(); };
        // Missing keys and null give empty maps and lists, as the file of an empty registry holds them.
        if (const auto f = field("Fonts"); !f.is_null()) {
            for (const auto& [name, v] : f.items()) {
                Font font;
                if (v.contains("FileName")) font.FileName = v.at("FileName").get<std::string>();
                if (v.contains("ListName")) font.ListName = v.at("ListName").get<std::string>();
                fonts.emplace(name, std::move(font));
            }
        }
        if (const auto p = field("FilesParsed"); !p.is_null()) parsed = p.get<std::vector<std::string>>();
        if (const auto b = field("BestMatches"); !b.is_null())
            best = b.get<std::map<std::string, std::string, std::less<>>>();
    } catch (const std::exception& e) {
        return errors::WithMsg(errors::FromException(e), "decoding " + file);
    }
    std::unique_lock lock(fontsMux_);
    fonts_ = std::move(fonts);
    filesParsed_ = std::move(parsed);
    parsedSet_ = std::unordered_set<std::string>(filesParsed_.begin(), filesParsed_.end());
    bestMatches_ = std::move(best);
    ++generation_;
    return {};
}

Result<std::string> Registry::readWithLocalCache(const std::string& path) const {
    namespace resources = lib::helpers::resources;
    // Without a data folder there is nowhere to keep a copy.
    if (resources::DynamicDir().empty()) return lib::helpers::ReadFile(path);
    // The copy's name is rooted in the data folder, not in the file system.
    const std::string copy = "tmp/" + lib::helpers::GetMD5Hash(path);
    if (auto cached = resources::Read(copy)) return cached;
    // The scan found an absolute path where it is; a relative one is one of the program's resources.
    auto data = fs::path(path).is_absolute() ? lib::helpers::ReadFile(path) : resources::Read(path);
    if (!data) return data;
    (void)resources::Write(copy, *data, 0644);
    return data;
}

std::map<std::string, Font, std::less<>> Registry::Fonts() const {
    std::shared_lock lock(fontsMux_);
    return fonts_;
}
std::vector<std::string> Registry::FilesParsed() const {
    std::shared_lock lock(fontsMux_);
    return filesParsed_;
}
std::map<std::string, std::string, std::less<>> Registry::BestMatches() const {
    std::shared_lock lock(fontsMux_);
    return bestMatches_;
}
std::string Registry::CacheFile() const {
    std::shared_lock lock(fontsMux_);
    return cacheFile_;
}

Registry& Default() {
    static Registry* registry = new Registry;  // lives as long as the tasks that use it
    return *registry;
}

}  // namespace tavro::event::gen::localfonts::internal
