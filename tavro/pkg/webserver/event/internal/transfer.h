// What the import and export routes share; this package only.
#pragma once

#include <memory>
#include <string_view>

#include "lib/zvweb/request/request.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::webserver::event::internal {

inline constexpr std::string_view kUTF8BOM = "\xEF\xBB\xBF";

// Returns the translation of the request's language; an empty one without translator.
std::shared_ptr<const translator::Translation> TranslationOf(translator::Translator* tr,
                                                             lib::zvweb::request::Request& req);

}  // namespace tavro::webserver::event::internal
