// setting: one event setting as the settings store holds it in memory, the type codes of its row in
// the event file, and the files of the settings folder that keep picture values outside the event file.
//
// This file holds:
//   - the type codes (`kTypeText` … `kTypeExternal`) and the byte limits of texts and held values;
//   - `Setting`, the immutable in-memory row: the file row, whether its value is held, its value read
//     by its type code, and the time of its last read;
//   - `Encode` / `Decode` between a Variant and a row's type code and text;
//   - `SaveExternal` / `GetExternal` / `OpenExternal`: a text in the file named after its MD5 inside
//     the settings folder.
//
//   auto key = setting::SaveExternal("/var/lib/qel/settings", pictureText);   // Result<std::string>
//   auto text = setting::GetExternal("/var/lib/qel/settings", *key);          // the text again
//   setting::Encoded e = setting::Encode(RInt(5));                            // {kTypeNumber, "5"}
//   Variant v = setting::Decode(e.type, e.text);                              // the Decimal 5
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"

namespace qelserver::events::memdb::settings::setting {

using eventmodel::variant::Variant;
using lib::log::errors::Error;
using lib::log::errors::Result;

// The type codes of a row of the table settings.
inline constexpr std::int64_t kTypeText = 0;      // text under kLongTextBytes bytes, or the empty value
inline constexpr std::int64_t kTypeLongText = 1;  // longer text
inline constexpr std::int64_t kTypeNumber = 2;    // Decimal text
inline constexpr std::int64_t kTypeBool = 3;      // "1" or "0"
inline constexpr std::int64_t kTypeDateTime = 4;  // DateTime text
inline constexpr std::int64_t kTypeExternal = 8;  // the MD5 key of a file in the settings folder

// A text of this many bytes or more is a long text.
inline constexpr std::size_t kLongTextBytes = 256;
// Values up to this many bytes are held from the load on; longer ones are read when used.
inline constexpr std::size_t kMaxHeldBytes = 1024;
// Values up to this many bytes are held once saved or read, until they go unused for a while; longer
// ones (pictures) are never held: they are read from the file each time.
inline constexpr std::size_t kMaxKeptBytes = std::size_t(1) << 20;

// A row's type code and text.
struct Encoded {
    std::int64_t type = kTypeText;
    std::string text;
};

// Returns the type code and text of a value: empty → code 0 and "", Boolean → 3, text → 0 or 1 by its
// length, numbers → 2, dates and date-times → 4 (a date as a date-time at midnight). A kind without a
// code is a programming error: throws std::logic_error "New type not implemented".
Encoded Encode(const Variant& value);

// Returns the value of a row's text by its type code: 0 and 1 text, 2 Decimal (0 when the text does not
// read), 3 Boolean ("1" only is true), 4 date-time (the zero date-time when it does not read); 8 and
// unknown codes give the empty value (a type-8 text is read with GetExternal).
Variant Decode(std::int64_t type, std::string_view text);

// The in-memory row. Never changed once stored but for lastUse, which readers stamp atomically.
class Setting {
public:
    // A held row (isLoaded) keeps data.Value and its decoded value; a row not held has an empty Value.
    Setting(database::dbmodel::Setting data, bool isLoaded, std::int32_t lastUse);

    // Returns the file row.
    const database::dbmodel::Setting& Data() const noexcept { return data_; }
    // Returns true when the row holds its value.
    bool IsLoaded() const noexcept { return isLoaded_; }
    // Returns the decoded value of a held row (empty for type 8 and for rows not held).
    const Variant& Value() const noexcept { return value_; }

    // Returns the Unix second of the last read.
    std::int32_t LastUse() const noexcept { return lastUse_.load(std::memory_order_relaxed); }
    // Stamps a read; written only when the second changed, so readers on many cores share the line.
    void Touch(std::int32_t now) const noexcept {
        if (lastUse_.load(std::memory_order_relaxed) != now) lastUse_.store(now, std::memory_order_relaxed);
    }

private:
    database::dbmodel::Setting data_;
    Variant value_;
    bool isLoaded_;
    mutable std::atomic<std::int32_t> lastUse_;
};

// Returns true for a key of the settings folder: exactly 32 lower-case hexadecimal digits.
bool IsExternalKey(std::string_view key);

// Returns true when the text survives Windows-1252, the encoding of the settings folder's files.
bool FitsWindows1252(std::string_view text);

// Stores the text in its file of the settings folder, `dir`/<first two digits of key>/<key>.dat, as
// Windows-1252 bytes; returns the key, the MD5 of the text's UTF-8 bytes in lower-case hex. An existing
// file is left alone (the same key means the same content); a new one is written whole or not at all,
// with mode 0600 in folders of mode 0700. Fails for a text Windows-1252 cannot hold and on any file error.
Result<std::string> SaveExternal(std::string_view dir, std::string_view text);

// Returns the text of the key's file in the settings folder `dir`. Refuses anything but a key of 32
// lower-case hex digits with "md5 hash value invalid"; a missing or unreadable file gives the system's error.
Result<std::string> GetExternal(std::string_view dir, std::string_view key);

// The key's file opened for reading, its byte count, and whether it holds ASCII alone (then its bytes
// are the text as they are; else each is a Windows-1252 character).
struct ExternalFile {
    lib::qelbase::job::SharedFd fd;
    std::uint64_t size = 0;
    bool ascii = true;
};
// Returns the key's file opened, looked through a piece at a time: GetExternal without reading the
// text into memory. The same refusals and errors.
Result<ExternalFile> OpenExternal(std::string_view dir, std::string_view key);

}  // namespace qelserver::events::memdb::settings::setting
