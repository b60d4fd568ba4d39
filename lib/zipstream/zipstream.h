// zipstream: a ZIP archive written front to back into a sink, for answers that stream an archive
// while it is being made. Each entry is compressed in memory (raw deflate, CRC-32 from zlib) before
// its local header goes out, so the archive needs no data descriptors and holds one entry's bytes at
// a time; Close writes the central directory. Entry names are made safe first (SafeEntryName): no
// entry of an archive written here can climb out of the folder it is unpacked into.
//
//   zipstream::Writer zip([&](std::string_view b) { return out.Write(b); });
//   for (const auto& [name, bytes] : files) {
//       if (auto err = zip.Add(name, bytes)) return err;   // the sink's error, or a size limit
//   }
//   return zip.Close();
//
// A Writer belongs to one task. A failed Add or write leaves the archive unfinished: Close still
// writes a central directory of the entries written whole, so a reader gets those.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace lib::zipstream {

using lib::log::errors::Error;

// Takes the next bytes of the archive; its error ends the archive.
using Sink = std::function<Error(std::string_view bytes)>;

// Returns the name as an entry name that stays inside the unpacking folder: a drive letter ("C:")
// and leading "/" or "\" removed, every other "/" and "\" replaced by "_", every ".." removed;
// "_" when nothing is left.
std::string SafeEntryName(std::string_view name);

// Returns the time (local) as the MS-DOS date (high 16 bits) and time (low 16 bits) of an entry.
std::uint32_t DOSTime(std::time_t t);

class Writer {
public:
    // Entries get the modification time now unless Add names one.
    explicit Writer(Sink sink);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Writes one deflated entry of the bytes under SafeEntryName(name). Returns the sink's error,
    // 413 "archive too large" beyond the limits of a ZIP without its 64-bit extension (4 GiB, 65535
    // entries), or zlib's.
    Error Add(std::string_view name, std::string_view bytes, std::time_t modified = 0);
    // Writes the central directory of the entries written whole; returns the sink's error. Close
    // twice does nothing more.
    Error Close();

    // Returns the number of archive bytes given to the sink so far.
    std::uint64_t Written() const { return written_; }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc, compressed, size, dosTime, offset;
    };
    Error write(std::string_view bytes);

    Sink sink_;
    struct Deflater;
    std::unique_ptr<Deflater> deflater_;
    std::string out_;  // the compressed bytes of the entry being written, kept for the next
    std::vector<Entry> entries_;
    std::uint64_t written_ = 0;
    std::uint32_t now_;
    bool closed_ = false;
};

}  // namespace lib::zipstream
