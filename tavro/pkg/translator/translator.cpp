#include "tavro/pkg/translator/translator.h"

namespace tavro::translator {

namespace {

constexpr std::string_view kDefaultLanguage = "en";

class Untranslated final : public Translator {
public:
    std::string GetStaticFileTranslation(std::string_view path, std::string_view) override { return std::string(path); }
    Result<void> Close() override { return {}; }
};

}  // namespace

std::string CleanLanguage(std::string_view lang, bool fallback) {
    std::string l(lang.substr(0, 7));
    for (char& c : l) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (fallback && !l.starts_with("de") && !l.starts_with("en")) l = std::string(kDefaultLanguage) + "-" + l;
    std::erase_if(l, [](char c) { return !((c >= 'a' && c <= 'z') || c == '-'); });
    return l;
}

std::shared_ptr<const Translation> Translator::GetOrLoadTranslation(std::string_view lang, bool fallback) {
    const std::string l = CleanLanguage(lang, fallback);
    std::lock_guard lock(mu_);
    auto& t = loaded_[l];
    if (!t) t = std::make_shared<const Translation>(Translation{l});
    return t;
}

std::unique_ptr<Translator> NewTranslator(std::string, std::string, std::string) { return std::make_unique<Untranslated>(); }

}  // namespace tavro::translator
