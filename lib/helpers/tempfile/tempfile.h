// tempfile: a temporary file that no name reaches, for bytes too many to hold in memory (a request
// body as it arrives, an uploaded file, the copy of a long setting). It is made in a folder (the
// given one, else $TMPDIR, else /tmp) as an unnamed file where the file system has them, otherwise
// under a fresh name that is removed at once, so it is gone when closed, also after a crash. Bytes
// are appended at its end, read back at any offset or streamed from the start, and cut back to a
// size; a full disk is an error that matches ErrDiskFull().
//
//   auto file = tempfile::TempFile::Create("", "jobbody");
//   if (!file) return std::unexpected(file.error());     // "create a temporary file in /tmp: ..."
//   if (auto w = file->Append(piece); !w)                 // errors::Is(w.error(), tempfile::ErrDiskFull())
//       ...;
//   char buf[65536];
//   while (auto n = file->Read(buf)) { if (*n == 0) break; ... }   // from the start to Size()
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::helpers::tempfile {

using lib::log::errors::Error;
using lib::log::errors::Result;

// The error a write to a full disk (or past the disk quota) matches, for errors::Is.
const Error& ErrDiskFull();

// Returns the folder temporary files go to by default: $TMPDIR when set and not empty, else "/tmp".
std::string DefaultFolder();

// An open temporary file without a name; closed (and so gone) with the object. A default-made one
// holds no file.
class TempFile {
public:
    TempFile() = default;
    TempFile(TempFile&& o) noexcept;
    TempFile& operator=(TempFile&& o) noexcept;
    ~TempFile();

    // Returns a new empty file in the folder (empty: DefaultFolder()); where the file system has no
    // unnamed files, its short life's name begins with prefix. The error names the folder.
    static Result<TempFile> Create(std::string_view folder = {}, std::string_view prefix = "tmp");

    // Returns whether the object holds a file.
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Returns the file's descriptor (-1 for none); the object still owns it.
    int Fd() const noexcept { return fd_; }
    // Returns the bytes appended so far.
    std::uint64_t Size() const noexcept { return size_; }

    // Writes the bytes at the end of the file; returns the system's error, ErrDiskFull() for a full
    // disk. On an error Size() stays as it was: what part of the bytes got written does not count.
    Result<void> Append(std::string_view bytes);
    // Reads up to out.size() bytes at the offset (of the file as it is, appended or written through
    // Fd()); returns the count, 0 at the end.
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<char> out) const;
    // Reads exactly out.size() bytes at the offset; a file that ends before is an error.
    Result<void> ReadFullAt(std::uint64_t offset, std::span<char> out) const;
    // Streams the appended bytes back: reads the next of them from where the last Read ended (the
    // start at first); returns the count, 0 once Size() bytes were read.
    Result<std::size_t> Read(std::span<char> out);
    // Returns the bytes Read has given so far.
    std::uint64_t ReadSoFar() const noexcept { return read_; }
    // Cuts the file to its first size bytes (at most Size()), also dropping what a failed Append left
    // past Size(), so the disk gets that room back; Size() is then size, and Read goes on from no
    // further than it. The error is the system's; Size() and Read's place are moved even then.
    Result<void> Truncate(std::uint64_t size);
    // Closes the file now; the object then holds none.
    void Close() noexcept;

private:
    explicit TempFile(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t read_ = 0;
};

}  // namespace lib::helpers::tempfile
