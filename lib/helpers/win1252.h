// win1252: the system's own conversion between UTF-8 text and the Windows-1252 code page, in which the
// event server keeps setting files and accepts query strings.
//
//   std::string bytes = lib::helpers::StringToWindows1252("Grüße €");   // one byte per character
//   std::string text  = lib::helpers::Windows1252ToString(bytes);        // back to UTF-8
#pragma once

#include <string>
#include <string_view>

namespace lib::helpers {

// The UTF-8 text of Windows-1252 bytes. The five bytes the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the code points of the same value, as do all bytes below 0x80 and from 0xA0.
std::string Windows1252ToString(std::string_view bytes);

// The Windows-1252 bytes of a UTF-8 text, one byte per character. A character the code page cannot hold
// (and each byte that is not valid UTF-8) is written as "?", never as some other character.
std::string StringToWindows1252(std::string_view text);

}  // namespace lib::helpers
