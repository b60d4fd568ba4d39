// request: the two halves of a request text "path?query": the lower-cased path that picks the
// handler, and the parameters of the query.
#pragma once

#include <string>
#include <string_view>

#include "lib/helpers/httpparams.h"

namespace qelserver::events::api::internal {

// Where a lower-cased path is made: on the stack for short ASCII paths, else on the heap.
struct PathBuffer {
    static constexpr std::size_t kShort = 64;
    char shortPath[kShort];
    std::string longPath;
};

// Returns the text before the first "?", lower-cased; nothing else is changed (no trimming, a
// leading "/" stays). The view lives in buf or in request.
std::string_view RequestPath(std::string_view request, PathBuffer& buf);
// Returns whether the request has a query, and parses it into params: the text after the first
// "?" up to a second one, values converted from Windows-1252 when asked.
bool RequestQuery(std::string_view request, bool windows1252, lib::helpers::HTTPParams& params);

}  // namespace qelserver::events::api::internal
