// htmlsanitize: organiser-written HTML made safe to show to the public. The text is parsed as an HTML
// fragment in a "div", the CSS of its "style" elements is scoped under a prefix selector, and the tree is
// filtered through an allow-list policy for user content and written once. PrefixCSS scopes a whole
// style sheet on its own. Every function may be called from any thread.
//
//   auto html = zvshared::htmlsanitize::SanitizeUGCCached(form.Text, ".ZVReg");
//   if (!html) return std::unexpected(html.error());      // "parsing html: …"
//   // <script> gone, <a href="javascript:…"> unwrapped, "p{color:red}" became ".ZVReg p{color:red;}"
//   std::string css = zvshared::htmlsanitize::PrefixCSS(form.CSS, ".ZVReg");
//
// The policy, the CSS tokenizer and the writer live in internal/.
#pragma once

#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace zvshared::htmlsanitize {

using lib::log::errors::Result;

// Returns SanitizeUGC(input, cssPrefix), served from a process-wide cache for inputs of 1 to 4096
// bytes, keyed by the input and the prefix as given; errors are passed on and never cached.
Result<std::string> SanitizeUGCCached(std::string_view input, std::string_view cssPrefix);

// Returns the input made safe: style blocks scoped under the trimmed prefix (left as they are when it
// is blank), only allowed elements and attributes, links with rel="nofollow". Empty input gives "".
Result<std::string> SanitizeUGC(std::string_view input, std::string_view cssPrefix);

// Returns the style sheet written anew with every selector under prefix ("p, a:hover" becomes
// ".ZVReg p, .ZVReg a:hover"); comments, @import rules and malformed parts are dropped. Never fails.
std::string PrefixCSS(std::string_view css, std::string_view prefix);

}  // namespace zvshared::htmlsanitize
