// jsonparse: JSON from outside (a request, a job, a file, a service's answer) parsed with a bound on
// its nesting, so that no reader of the result (a copy, a dump, a converter of ours) recurses deeper
// than kMaxJSONDepth. Holds nlohmann/json: include it from sources only.
//
//   const auto doc = lib::helpers::ParseJSON(body);   // discarded when malformed or too deep
//   if (!doc.is_object()) return badRequest();
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/helpers/jsontext.h"

namespace lib::helpers {

// Returns the parsed text, or a discarded value when it is not JSON or nests deeper than maxDepth.
template <class Json = nlohmann::json>
Json ParseJSON(std::string_view text, std::size_t maxDepth = kMaxJSONDepth) {
    if (!JSONDepthWithin(text, maxDepth)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

}  // namespace lib::helpers
