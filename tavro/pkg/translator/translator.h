// translator: the web server's translations. For now files are served untranslated; the translator
// with its translation files and translated copies replaces what is behind these calls.
//
//   auto tr = translator::NewTranslator(translationsDir, dataPath, version);
//   std::string served = tr->GetStaticFileTranslation("app/index.htm", "de");
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::translator {

using lib::log::errors::Result;

class Translator {
public:
    virtual ~Translator() = default;
    // Returns the path inside the web folder of the copy to serve for the language; never fails.
    virtual std::string GetStaticFileTranslation(std::string_view path, std::string_view lang) = 0;
    // Stops the reload task and deletes the translated copies; returns that deletion's error.
    virtual Result<void> Close() = 0;
};

// Returns the translator with the default language "en".
std::unique_ptr<Translator> NewTranslator(std::string translationsDir, std::string dataPath, std::string version);

}  // namespace tavro::translator
