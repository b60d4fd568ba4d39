#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient::internal {

errors::Result<std::string> ReadText(lib::qelbase::qelconn::Answer a) {
  if (a.Err) return std::unexpected(a.Err);
  if (!a.Body) return std::string();
  auto text = lib::qelbase::job::ReadAll(*a.Body);
  if (!text) return std::unexpected(errors::Wrap(text.error()));
  return text;
}

std::string JSONNames(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    eventmodel::record::AppendJSONString(out, names[i]);
  }
  out += ']';
  return out;
}

}  // namespace lib::qelbase::qelclient::internal
