#include "tavro/pkg/translator/translator.h"
#include "tavro/pkg/translator/internal/mtime.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include "lib/helpers/accents.h"
#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/helpers/files.h"
#include "lib/helpers/resources/resources.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"

namespace tavro::translator {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr std::string_view kExtension = ".translation";
constexpr std::string_view kFieldsPrefix = "GEN_FIELDS_";
constexpr std::string_view kBackPrefix = "GEN_FIELDSBACK_";
constexpr std::string_view kGroupKeys[] = {"GEN_FIELDS_CONTEST",   "GEN_FIELDS_VOUCHER",   "GEN_FIELDS_AGEGROUP",
                                           "GEN_FIELDS_AGEGROUP1", "GEN_FIELDS_AGEGROUP2", "GEN_FIELDS_AGEGROUP3",
                                           "GEN_FIELDS_EVENT"};

std::string filePath(std::string_view dir, std::string_view part) {
    return (fs::path(dir) / (std::string(part) + std::string(kExtension))).string();
}

// Calls fn for each piece of text between the separators, empty pieces included.
template <class F>
void eachPart(std::string_view text, char sep, F&& fn) {
    for (;;) {
        const std::size_t at = text.find(sep);
        fn(text.substr(0, at));
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}

// The language whose texts stand in for the keys another language's file lacks.
constexpr std::string_view kFallbackLang = "en";

// Calls fn(part, base) for each file a code reads, in order: the fallback language first (as a base)
// when the code's own base is another language, then the code's parts split at "-", the first of
// them a base and the later ones overlays.
template <class F>
void eachFileOf(std::string_view code, F&& fn) {
    if (const std::string_view own = code.substr(0, code.find('-')); !own.empty() && own != kFallbackLang) {
        fn(kFallbackLang, true);
    }
    bool base = true;
    eachPart(code, '-', [&](std::string_view part) {
        fn(part, base);
        base = false;
    });
}

bool twoDigits(std::string_view s, std::size_t at, int& out) {
    if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
    out = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// "2006-01-02 15:04:05" read as UTC; nothing for any other text or an impossible date.
std::optional<std::chrono::sys_seconds> parseTimeStamp(std::string_view s) {
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return {};
    int c = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (!twoDigits(s, 0, c) || !twoDigits(s, 2, y) || !twoDigits(s, 5, mo) || !twoDigits(s, 8, d) ||
        !twoDigits(s, 11, h) || !twoDigits(s, 14, mi) || !twoDigits(s, 17, se)) {
        return {};
    }
    const std::chrono::year_month_day ymd{std::chrono::year{c * 100 + y}, std::chrono::month(unsigned(mo)),
                                          std::chrono::day(unsigned(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return {};
    return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se);
}

// One left-to-right pass: "\\" is a backslash, "\t" a TAB, "\n" CR LF; any other backslash pair stays.
std::string decodeText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        const char next = s[++i];
        if (next == '\\') {
            out.push_back('\\');
        } else if (next == 't') {
            out.push_back('\t');
        } else if (next == 'n') {
            out += "\r\n";
        } else {
            out.push_back('\\');
            out.push_back(next);
        }
    }
    return out;
}

// The reverse of decodeText. CR LF and LF both become "\n" and a lone CR is dropped, so a text read
// back (where "\n" is CR LF) writes the same line again.
void encodeText(std::string_view s, std::string& out) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        switch (s[i]) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                if (i + 1 < s.size() && s[i + 1] == '\n') {
                    out += "\\n";
                    ++i;
                }
                break;
            default:
                out.push_back(s[i]);
        }
    }
}

// Calls fn for every line of the bytes, without its LF and a CR before it; lines of any length.
template <class F>
void eachLine(std::string_view bytes, F&& fn) {
    while (!bytes.empty()) {
        const std::size_t at = bytes.find('\n');
        std::string_view line = bytes.substr(0, at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (at == std::string_view::npos) return;
        bytes.remove_prefix(at + 1);
    }
}

bool hasLineBreakOrTab(std::string_view s) { return s.find_first_of("\t\r\n") != std::string_view::npos; }

std::string rfc3339(std::chrono::sys_seconds t) {
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{t - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

}  // namespace

// ---- lines of translation files ----

std::string TranslationItem::toString() const {
    // The stamp is written in the computer's zone, as the callers pass the local time.
    const std::time_t secs = std::chrono::system_clock::to_time_t(system_clock::time_point(TimeStamp));
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}\t", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    out += User;
    out.push_back('\t');
    out += Key;
    out.push_back('\t');
    encodeText(Value, out);
    out += "\r\n";
    return out;
}

Result<TranslationItem> newTranslationItemFromRecord(std::string_view line) {
    std::string_view fields[4];
    std::size_t n = 0;
    eachPart(line, '\t', [&](std::string_view f) {
        if (n < 4) fields[n] = f;
        ++n;
    });
    if (n < 4) return std::unexpected(errors::New("invalid line in translation file"));
    TranslationItem item;
    if (auto t = parseTimeStamp(fields[0])) item.TimeStamp = *t;
    item.User = std::string(fields[1]);
    item.Key = lib::helpers::ToUpper(fields[2]);
    item.Value = decodeText(fields[3]);
    return item;
}

void to_json(nlohmann::ordered_json& j, const TranslationItem& item) {
    j = nlohmann::ordered_json{
        {"Key", item.Key}, {"Value", item.Value}, {"User", item.User}, {"TS", rfc3339(item.TimeStamp)}};
}

// ---- one language ----

Translation::Translation(std::string dir, std::string dataPath, std::string lang)
    : dir_(std::move(dir)), dataPath_(std::move(dataPath)), lang_(std::move(lang)) {}

std::string Translation::GetItem(std::string_view key) const {
    const std::string upper = lib::helpers::ToUpper(key);
    return std::string(Lookup(upper));
}

std::string_view Translation::Lookup(std::string_view upperKey) const {
    const auto it = items_.find(upperKey);
    return it == items_.end() ? std::string_view() : std::string_view(it->second);
}

void Translation::loadLanguage() {
    lastModified_ = {};
    eachFileOf(lang_, [&](std::string_view part, bool base) {
        if (auto loaded = loadLangFile(part, base); !loaded) {
            lib::log::Debug().String("lang", part).Err(loaded.error(), "error loading language file");
        }
    });
    createBackwardsTranslations();
}

Result<void> Translation::loadLangFile(std::string_view part, bool base) {
    const std::string path = filePath(dir_, part);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errors::FromErrno(errno, "stat " + path));
    if (const auto mod = internal::ModTime(st); mod > lastModified_) lastModified_ = mod;
    auto bytes = lib::helpers::ReadFile(path);
    if (!bytes) return std::unexpected(errors::Wrap(bytes.error(), errors::Msgf("error opening %s", path)));
    eachLine(*bytes, [&](std::string_view line) {
        if (line.empty()) return;
        auto item = newTranslationItemFromRecord(line);
        if (!item) {
            lib::log::Warn().String("line", line).String("lang", part).Err(item.error());
            return;
        }
        if (base) {
            items_[std::move(item->Key)] = std::move(item->Value);
        } else if (auto it = items_.find(item->Key); it != items_.end()) {
            it->second = std::move(item->Value);
        }
    });
    return {};
}

void Translation::createBackwardsTranslations() {
    std::vector<std::pair<std::string, std::string>> back;
    for (const auto& [key, text] : items_) {
        if (key.size() < kFieldsPrefix.size() || !key.starts_with(kFieldsPrefix) || text.empty()) continue;
        const bool isGroup = std::ranges::find(kGroupKeys, std::string_view(key)) != std::end(kGroupKeys);
        const bool groupContinuation = !isGroup && std::ranges::any_of(kGroupKeys, [&](std::string_view g) {
            return key.starts_with(g) && std::string_view(key).substr(g.size()).find('.') == std::string_view::npos;
        });
        if (groupContinuation || key == "GEN_FIELDS_TIMETEXT") continue;
        back.emplace_back(std::string(kBackPrefix) + lib::helpers::ToUpper(lib::helpers::RemoveAccents(text)),
                          key.substr(kFieldsPrefix.size()));
    }
    for (auto& [key, name] : back) items_[std::move(key)] = std::move(name);
}

Result<std::vector<TranslationItem>> Translation::GetTranslationFile() const {
    const std::string path = filePath(dir_, lang_);
    std::vector<TranslationItem> out;
    auto bytes = lib::helpers::ReadFile(path);
    if (!bytes) {
        // A file that cannot be opened has no items; one that opens but cannot be read is an error.
        if (::access(path.c_str(), R_OK) != 0) return out;
        return std::unexpected(bytes.error());
    }
    eachLine(*bytes, [&](std::string_view line) {
        if (line.empty()) return;
        if (auto item = newTranslationItemFromRecord(line)) out.push_back(std::move(*item));
    });
    return out;
}

Result<void> Translation::AddTranslationItem(std::string_view key, std::string_view value, std::string_view user,
                                             system_clock::time_point time) const {
    // A TAB or line break would split the line into fields or lines of its own.
    if (hasLineBreakOrTab(key))
        return std::unexpected(errors::New("key must not hold a tab or line break", errors::ErrNo{400}));
    if (hasLineBreakOrTab(user))
        return std::unexpected(errors::New("user must not hold a tab or line break", errors::ErrNo{400}));
    TranslationItem item{std::string(key), std::string(value), std::string(user),
                         std::chrono::floor<std::chrono::seconds>(time)};
    const std::string line = item.toString();
    if (!dir_.empty() && ::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(errors::Wrap(errors::FromErrno(errno, "mkdir " + dir_)));
    }
    const std::string path = filePath(dir_, lang_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errors::Wrap(errors::FromErrno(errno, "open " + path)));
    ssize_t n = 0;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    const int writeErr = errno;
    if (::close(fd) != 0 && n >= 0) return std::unexpected(errors::Wrap(errors::FromErrno(errno, "close " + path)));
    if (n < 0) return std::unexpected(errors::Wrap(errors::FromErrno(writeErr, "write " + path)));
    if (std::size_t(n) != line.size()) return std::unexpected(errors::Wrap(errors::New("short write " + path)));
    return {};
}

FieldTranslator BindTranslateField(std::shared_ptr<const Translation> t) {
    return [t = std::move(t)](std::string_view text) { return t->TranslateField(text); };
}

FieldTranslator BindTranslateFieldBack(std::shared_ptr<const Translation> t) {
    return [t = std::move(t)](std::string_view text) { return t->TranslateFieldBack(text); };
}

// ---- the translator ----

Translator::Translator(Options options) : options_(std::move(options)) {}

Translator::~Translator() {
    if (watch_) watch_->ShutDown(true);
}

std::string Translator::cleanLang(std::string_view lang, bool withDefault) const {
    std::string l = lib::helpers::ToLower(lang);
    if (l.size() > 7) {
        l.resize(7);
    } else if (withDefault && !l.starts_with("de") && !l.starts_with("en")) {
        l = GetDefaultLang() + "-" + l;
    }
    std::erase_if(l, [](char c) { return !((c >= 'a' && c <= 'z') || c == '-'); });
    return l;
}

void Translator::SetDefaultLang(std::string_view lang) {
    std::string code = cleanLang(lang, true);
    std::unique_lock lock(translationsMux_);
    defaultLanguage_ = std::move(code);
}

std::string Translator::GetDefaultLang() const {
    std::shared_lock lock(translationsMux_);
    return defaultLanguage_;
}

std::shared_ptr<const Translation> Translator::use(std::string_view code) const {
    std::shared_lock lock(translationsMux_);
    const auto it = translations_.find(code);
    if (it == translations_.end()) return nullptr;
    // The tick moves only when a language comes: a use reads it, and writes only when it moved.
    if (const std::uint64_t tick = tick_.load(std::memory_order_relaxed);
        it->second.used.load(std::memory_order_relaxed) != tick) {
        it->second.used.store(tick, std::memory_order_relaxed);
    }
    return it->second.table;
}

std::shared_ptr<const Translation> Translator::GetOrLoadTranslation(std::string_view lang, bool withDefault) {
    const std::string code = lang.empty() ? GetDefaultLang() : cleanLang(lang, withDefault);
    if (auto t = use(code)) return t;
    auto t = std::make_shared<Translation>(options_.translationsDir, options_.dataPath, code);
    t->loadLanguage();
    std::unique_lock lock(translationsMux_);
    auto it = translations_.find(code);
    if (it == translations_.end()) {
        makeRoom();
        it = translations_.try_emplace(code).first;
    }
    it->second.table = t;
    it->second.used.store(tick_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return t;
}

void Translator::makeRoom() {
    const std::size_t most = std::max<std::size_t>(options_.maxLanguages, 1);
    while (translations_.size() >= most) {
        auto least = translations_.begin();
        for (auto it = translations_.begin(); it != translations_.end(); ++it) {
            if (it->second.used.load(std::memory_order_relaxed) < least->second.used.load(std::memory_order_relaxed))
                least = it;
        }
        // Its copies go with it: the folder of a code nobody asks for any more would stay for good.
        // The cleaned code holds only a-z and "-", and is never empty: a folder of "temp" itself.
        if (!lib::helpers::resources::DynamicDir().empty() && !least->first.empty()) {
            if (auto removed = lib::helpers::resources::RemoveAll("temp/" + least->first); !removed) {
                lib::log::Warn()
                    .String("lang", least->first)
                    .Err(removed.error(), "could not delete translated copies");
            }
        }
        translations_.erase(least);
    }
}

bool Translator::isExpired(const Translation& t) const {
    bool expired = false;
    eachFileOf(t.Name(), [&](std::string_view part, bool) {
        struct stat st {};
        const std::string path = filePath(options_.translationsDir, part);
        if (!expired && ::stat(path.c_str(), &st) == 0 && internal::ModTime(st) > t.LastModified()) expired = true;
    });
    return expired;
}

void Translator::doCheckUpdated() {
    std::vector<std::string> expired;
    {
        std::shared_lock lock(translationsMux_);
        for (const auto& [code, kept] : translations_) {
            if (kept.table && isExpired(*kept.table)) expired.push_back(code);
        }
    }
    if (expired.empty()) return;
    std::unique_lock lock(translationsMux_);
    // The language stays known, with its copies, which are renewed against the new table.
    for (const auto& code : expired) {
        if (auto it = translations_.find(code); it != translations_.end()) it->second.table = nullptr;
    }
}

void Translator::runFileWatcher() {
    if (!watch_)
        watch_ = lib::helpers::dofrequently::NewDoFrequently([this] { doCheckUpdated(); }, options_.watchInterval);
}

Result<void> Translator::Close() {
    if (watch_) watch_->ShutDown(true);
    // Without a data folder there are no copies, and the name would be taken from the working folder.
    if (lib::helpers::resources::DynamicDir().empty()) return {};
    // Copies of earlier versions lay in the web folder itself.
    auto old = lib::helpers::resources::RemoveAll("www/temp");
    auto now = lib::helpers::resources::RemoveAll("temp");
    return now ? old : now;
}

system_clock::time_point Translator::now() const { return options_.now ? options_.now() : system_clock::now(); }

// ---- the archive ----

namespace {

struct ArchiveFile {
    std::string name;
    std::string bytes;
    std::time_t mtime = 0;
};

// The walk in lexical order, folders below their parent; entries that cannot be read are passed over.
Result<void> collect(const fs::path& dir, const std::vector<std::string>& skip, std::vector<ArchiveFile>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path().filename().string(); });
    for (const auto& e : entries) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (auto sub = collect(e.path(), skip, out); !sub) return sub;
            continue;
        }
        const std::string base = e.path().filename().string();
        const std::size_t dot = base.rfind('.');
        if (dot == std::string::npos || std::string_view(base).substr(dot) != kExtension) continue;
        if (std::ranges::find(skip, base.substr(0, dot)) != skip.end()) continue;
        auto bytes = lib::helpers::ReadFile(e.path().string());
        if (!bytes) return std::unexpected(bytes.error());
        out.push_back({base, std::move(*bytes), st.st_mtim.tv_sec});
    }
    return {};
}

errors::Error zipError(zip_error_t* err, std::string_view what) {
    return errors::New(fmt::format("{}: {}", what, zip_error_strerror(err)));
}

Result<std::string> buildZip(const std::vector<ArchiveFile>& files) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (buffer == nullptr) return std::unexpected(zipError(&err, "creating archive"));
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
    if (archive == nullptr) {
        zip_source_free(buffer);
        return std::unexpected(zipError(&err, "creating archive"));
    }
    zip_source_keep(buffer);
    struct Done {
        zip_source_t* s;
        ~Done() { zip_source_free(s); }
    } keep{buffer};
    for (const auto& f : files) {
        zip_source_t* src = zip_source_buffer(archive, f.bytes.data(), f.bytes.size(), 0);
        zip_int64_t index =
            src == nullptr ? -1 : zip_file_add(archive, f.name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            if (src != nullptr) zip_source_free(src);
            auto e = errors::New(fmt::format("adding {}: {}", f.name, zip_strerror(archive)));
            zip_discard(archive);
            return std::unexpected(e);
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
        zip_file_set_mtime(archive, zip_uint64_t(index), f.mtime, 0);
    }
    if (zip_close(archive) != 0) {
        auto e = errors::New(fmt::format("writing archive: {}", zip_strerror(archive)));
        zip_discard(archive);
        return std::unexpected(e);
    }
    std::string out;
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) {
        return std::unexpected(zipError(zip_source_error(buffer), "reading archive"));
    }
    out.resize(std::size_t(st.size));
    const zip_int64_t n = zip_source_read(buffer, out.data(), st.size);
    zip_source_close(buffer);
    if (n < 0 || zip_uint64_t(n) != st.size)
        return std::unexpected(zipError(zip_source_error(buffer), "reading archive"));
    return out;
}

}  // namespace

Result<std::string> Translator::GetTranslationArchive(const std::vector<std::string>& skip) const {
    const fs::path dir =
        options_.dataPath.empty() ? fs::path(options_.translationsDir) : fs::path(options_.dataPath) / "Translations";
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errors::FromErrno(errno, "stat " + dir.string()));
    std::vector<ArchiveFile> files;
    if (S_ISDIR(st.st_mode)) {
        if (auto walked = collect(dir, skip, files); !walked) return std::unexpected(walked.error());
    }
    return buildZip(files);
}

std::unique_ptr<Translator> NewTranslator(Options options) {
    auto t = std::make_unique<Translator>(std::move(options));
    t->runFileWatcher();
    return t;
}

std::unique_ptr<Translator> NewTranslator(std::string translationsDir, std::string dataPath, std::string version) {
    Options o;
    o.translationsDir = std::move(translationsDir);
    o.dataPath = std::move(dataPath);
    o.build = std::move(version);
    return NewTranslator(std::move(o));
}

}  // namespace tavro::translator
