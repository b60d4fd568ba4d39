// html: text made safe to stand in HTML content and in quoted attribute values.
//
//   std::string attr = " style=\"" + lib::helpers::HTMLEscape(css) + "\"";
#pragma once

#include <string>
#include <string_view>

namespace lib::helpers {

// The text with & ' < > and the double quote written as the entities &amp; &#39; &lt; &gt; &#34;.
std::string HTMLEscape(std::string_view text);
// Appends HTMLEscape(text) to out.
void AppendHTMLEscaped(std::string& out, std::string_view text);

}  // namespace lib::helpers
