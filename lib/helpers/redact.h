// redact: addresses made fit for log lines and error texts. The values of the query parameters that
// carry secrets (tokens, passwords, keys, session IDs), the password of the user information and the
// tracking-map token at the end of a path are replaced by "REDACTED"; the rest stays as it was.
//
//   lib::helpers::RedactURL("https://s.example/token?apikey=k1&x=2");   // ".../token?apikey=REDACTED&x=2"
#pragma once

#include <string>
#include <string_view>

namespace lib::helpers {

// The address or request URI with its secrets replaced (see above).
std::string RedactURL(std::string_view url);

// True when a query parameter or form field of this name (letter case ignored) carries a secret.
bool IsSecretName(std::string_view name);

}  // namespace lib::helpers
