#include "qelserver/pkg/events/engine/fields/family.h"

#include "eventmodel/collate/collate.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::fields {

std::optional<std::string> FamilyName(std::string_view text, std::size_t minLength, std::size_t maxLength) {
  if (text.size() < minLength || text.size() > maxLength) return std::nullopt;
  return eventmodel::collate::ToUpperSimple(text);
}

bool HasPrefixFold(std::string_view text, std::string_view upperPrefix) noexcept {
  if (text.size() < upperPrefix.size()) return false;
  for (std::size_t i = 0; i < upperPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperPrefix[i]) return false;
  }
  return true;
}

void FamilyReadWarning(const memdb::gen::LogAugmentor& log, const lib::log::errors::Error& err, std::string_view text) {
  auto e = lib::log::Warn();
  log.AugmentLog(e).Err(err, text);
}

}  // namespace qelserver::events::engine::fields
