// translator: the web server's translations. For now files are served untranslated; the translator
// with its translation files and translated copies replaces what is behind these calls.
//
//   auto tr = translator::NewTranslator(translationsDir, dataPath, version);
//   std::string served = tr->GetStaticFileTranslation("app/index.htm", "de");
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::translator {

using lib::log::errors::Result;

// The texts of one language.
struct Translation {
    std::string Lang;  // the cleaned language code
};

class Translator {
public:
    virtual ~Translator() = default;
    // Returns the translation of the language, loaded on first use and kept. The language is
    // lower-cased and cut to 7 characters; with fallback, a code beginning with neither "de" nor "en"
    // gets the default language and "-" in front; then all but a-z and "-" is removed.
    virtual std::shared_ptr<const Translation> GetOrLoadTranslation(std::string_view lang, bool fallback);
    // Returns the path inside the web folder of the copy to serve for the language; never fails.
    virtual std::string GetStaticFileTranslation(std::string_view path, std::string_view lang) = 0;
    // Stops the reload task and deletes the translated copies; returns that deletion's error.
    virtual Result<void> Close() = 0;

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<const Translation>, std::less<>> loaded_;
};

// Returns the language as GetOrLoadTranslation cleans it.
std::string CleanLanguage(std::string_view lang, bool fallback);

// Returns the translator with the default language "en".
std::unique_ptr<Translator> NewTranslator(std::string translationsDir, std::string dataPath, std::string version);

}  // namespace tavro::translator
