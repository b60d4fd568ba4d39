#include "tavro/pkg/translator/translator.h"

namespace tavro::translator {

namespace {

class Untranslated final : public Translator {
public:
    std::string GetStaticFileTranslation(std::string_view path, std::string_view) override { return std::string(path); }
    Result<void> Close() override { return {}; }
};

}  // namespace

std::unique_ptr<Translator> NewTranslator(std::string, std::string, std::string) { return std::make_unique<Untranslated>(); }

}  // namespace tavro::translator
