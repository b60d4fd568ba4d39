// translator: every text of the web server in every language. A Translator keeps one Translation per
// cleaned language code ("de", "en", "en-fr": English, with the French texts of the keys English has),
// read from "<code>.translation" files in the translations folder and dropped when a file changes.
// A Translation gives the texts of keys, the field names of expressions in the user's language and back
// (TranslateField, TranslateFieldBack), and fills the language markers of static web files; the
// Translator keeps the translated copies of those files in "temp/<code>/" of the data folder, outside its
// web folder.
// Every language but English reads the English file first, so that a key its own file lacks shows
// the English text rather than none.
//
//   auto tr = translator::NewTranslator(translationsDir, dataPath, version);
//   auto t = tr->GetOrLoadTranslation(req.GetLang(), true);
//   t->GetItem("greeting");                        // "" when the key is missing
//   t->TranslateField("[Firstname] & [Lastname]"); // "[Vorname] & [Nachname]"
//   std::string copy = tr->GetStaticFileTranslation("/app/index.htm", "fr", fd);  // "temp/en-fr/app/index.htm"
//   tr->Close();                                   // stops the watch, deletes the copies
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/log/errors/errors.h"

namespace lib::helpers::dofrequently {
class DoFrequently;
}

namespace tavro::translator {

using lib::log::errors::Result;

// The time stamp of a line whose time cannot be read.
inline constexpr std::chrono::sys_seconds kZeroTime{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};

// One line of a translation file.
struct TranslationItem {
    std::string Key;  // upper case when read from a file
    std::string Value;
    std::string User;  // who added the line
    std::chrono::sys_seconds TimeStamp = kZeroTime;

    // Returns the line: time stamp, user, key and escaped text separated by TAB, ended by CR LF.
    std::string toString() const;
};

// Returns the item of a line (without its line break). Error "invalid line in translation file" when it
// has fewer than four TAB-separated fields; a time stamp that cannot be read gives kZeroTime.
Result<TranslationItem> newTranslationItemFromRecord(std::string_view line);

// The item as JSON: "Key", "Value", "User" and "TS" (RFC 3339).
void to_json(nlohmann::ordered_json& j, const TranslationItem& item);

namespace internal {
struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace internal

// The texts of one language code: filled once when loaded, never changed afterwards, so it is read
// without a lock.
class Translation {
public:
    using Items = std::unordered_map<std::string, std::string, internal::Hash, std::equal_to<>>;

    // An empty table of the code; the files of `dir` fill it when it is loaded.
    Translation(std::string dir, std::string dataPath, std::string lang);

    // Returns the text of the key (upper-cased first); "" when missing.
    std::string GetItem(std::string_view key) const;
    // Returns the text of a key that is already upper case, without copying; "" when missing.
    std::string_view Lookup(std::string_view upperKey) const;
    // Returns the items of the file of the table's own code in file order, invalid lines left out; an
    // empty list when the file cannot be opened, the read error when it cannot be read.
    Result<std::vector<TranslationItem>> GetTranslationFile() const;
    // Appends the line to the file of the table's own code (created 0644, its folder 0755) in one
    // write; the table itself is not changed. Keys and users holding TAB, CR or LF are refused (400).
    Result<void> AddTranslationItem(std::string_view key, std::string_view value, std::string_view user,
                                    std::chrono::system_clock::time_point time) const;
    // Returns the newest modification time among the files read; the zero time before loading.
    std::chrono::system_clock::time_point LastModified() const { return lastModified_; }
    // Returns the cleaned code ("de", "en-fr").
    const std::string& Name() const { return lang_; }
    // Returns the table's keys and texts.
    const Items& AllItems() const { return items_; }

    // Returns the stored field name or expression with its field names in this language
    // ("Rank1p" becomes "Platz1p", "[Contest.Name]" "[Wettbewerb.Name]"); the rest is copied.
    std::string TranslateField(std::string_view text) const;
    // Returns the expression written in this language with its field names in the stored form
    // (upper case: "[Vorname]" becomes "[FIRSTNAME]"); the rest is copied.
    std::string TranslateFieldBack(std::string_view text) const;

    // Returns the text with every language marker "[lang<form><sep>KEY]" replaced by the key's text
    // in the marker's form: "2" sanitised HTML, "3" a script string, "q" HTML in a script string, any
    // other character HTML with line breaks as "<br>".
    std::string ReplaceLangItems(std::string_view text) const;

private:
    friend class Translator;
    // Reads the files of the code: the English file when the base is another language, the base file,
    // then the overlays; then the back keys. Missing files are logged at debug level and skipped.
    void loadLanguage();
    Result<void> loadLangFile(std::string_view part, bool base);
    void createBackwardsTranslations();

    std::string dir_;
    std::string dataPath_;
    std::string lang_;
    Items items_;
    std::chrono::system_clock::time_point lastModified_{};
};

// A field translation bound to its table, as the handlers and features pass it around.
using FieldTranslator = std::function<std::string(std::string_view)>;
// Returns TranslateField and TranslateFieldBack of the table as function values (they keep it alive).
FieldTranslator BindTranslateField(std::shared_ptr<const Translation> t);
FieldTranslator BindTranslateFieldBack(std::shared_ptr<const Translation> t);

struct Options {
    std::string translationsDir;  // the translation files
    std::string dataPath;         // the web server's data folder ("Translations" there feeds the archive)
    std::string build;            // the version text put into static files for "[build]"
    std::chrono::nanoseconds watchInterval = std::chrono::seconds(5);
    // The clock of the static files' 10-second window; null is the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
    // Languages kept at once (their tables and their copies of the web files): the codes come from
    // clients, so past this the one used least lately goes, copies and all.
    std::size_t maxLanguages = 32;
};

class Translator {
public:
    // A translator without the watch task (NewTranslator starts it); default language "en".
    explicit Translator(Options options);
    virtual ~Translator();
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;

    // Returns the table of the language (the default language for ""), loaded on first use and kept
    // until the watch finds one of its files newer or Options::maxLanguages others were used since;
    // never fails (missing files give an empty table).
    virtual std::shared_ptr<const Translation> GetOrLoadTranslation(std::string_view lang, bool withDefault);
    // Returns the code lower-cased; longer than 7 bytes cut to 7; else, withDefault and not beginning
    // with "de" or "en", prefixed by the default language and "-"; then all but a-z and "-" removed.
    std::string cleanLang(std::string_view lang, bool withDefault) const;
    // Sets the default language to the code as cleanLang(code, true) gives it.
    void SetDefaultLang(std::string_view lang);
    std::string GetDefaultLang() const;
    const std::string& GetTranslationsDir() const { return options_.translationsDir; }

    // Returns a ZIP archive (Deflate) of the ".translation" files of "Translations" in the data folder
    // (the translations folder when there is no data folder), by base name, without the languages of
    // the skip list. Errors of reading the folder or a file.
    Result<std::string> GetTranslationArchive(const std::vector<std::string>& skip) const;

    // Returns the code whose copies serve the language (the default language's for "", or when the
    // code cleans to nothing): short, whatever the client sent.
    std::string StaticFileLang(std::string_view lang) const;
    // Returns the path in the data folder of the copy of the web file `path` ("/app/index.htm") for the
    // language, "temp/<code>/app/index.htm" (the folder deleted with the language's table when it goes
    // past Options::maxLanguages), made or renewed as needed from `source`: the open file,
    // which the caller found and checked, so that a copy only ever holds a web file's bytes. Empty when
    // there is no data folder or the copy cannot be made (the file is then served as it is).
    virtual std::string GetStaticFileTranslation(std::string_view path, std::string_view lang, int source);
    // Makes or renews the copy of the file for the cleaned code from the open source, written whole
    // or not at all.
    Result<void> translateStaticFile(std::string_view path, std::string_view code, int source);

    // Drops the tables one of whose files is newer than the table (what the watch task runs).
    void doCheckUpdated();
    // Starts the watch task (NewTranslator does).
    void runFileWatcher();
    // Stops the watch task and deletes the translated copies; returns that deletion's error.
    virtual Result<void> Close();

private:
    bool isExpired(const Translation& t) const;
    std::chrono::system_clock::time_point now() const;
    // Marks the language used now; returns its table, null when none is loaded.
    std::shared_ptr<const Translation> use(std::string_view code) const;
    // Under the write lock: drops the languages used least lately, with their copies, until one more fits.
    void makeRoom();

    // A language kept: its table (null once a file of it changed: loaded again on the next use) and
    // the tick of its last use (the tick moves with each language loaded), set under the read lock.
    struct Kept {
        std::shared_ptr<const Translation> table;
        mutable std::atomic<std::uint64_t> used{0};
    };
    Options options_;
    mutable std::shared_mutex translationsMux_;
    std::unordered_map<std::string, Kept, internal::Hash, std::equal_to<>> translations_;
    mutable std::atomic<std::uint64_t> tick_{0};
    std::string defaultLanguage_ = "en";  // guarded by translationsMux_
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> watch_;
};

// Returns the translator with the default language "en" and its watch task running.
std::unique_ptr<Translator> NewTranslator(std::string translationsDir, std::string dataPath, std::string version);
std::unique_ptr<Translator> NewTranslator(Options options);

}  // namespace tavro::translator
