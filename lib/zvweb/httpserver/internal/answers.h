// answers: the short plain-text answers the server itself sends before it closes a connection.
#pragma once

#include <string>
#include <string_view>

namespace lib::zvweb::httpserver::internal {

// Returns a whole answer of the text that closes the connection, for refusals.
std::string plainAnswer(int status, std::string_view text, std::string_view extra = {});

// The answer to a body that came too slowly.
std::string tooSlow();

}  // namespace lib::zvweb::httpserver::internal
