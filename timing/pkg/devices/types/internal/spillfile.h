// spillfile: the file of one pushed stream that holds the passings its memory has no room for, read
// back in the order they were written. Each record is framed by its length and a CRC-32 of its bytes,
// so a record cut short (a full disk, a crash while writing) is found and never read back as a passing;
// a failed write is cut off again at once. The file has no name: it goes with the stream, and a
// crash leaves nothing behind.
//
//   internal::SpillFile spill(dir, 1 << 30);
//   if (!spill.Append(p)) ...               // past the bound, or the disk said no: not written
//   std::vector<eventmodel::Passing> out;
//   spill.ReadSome(4 << 20, out);           // the oldest records first
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eventmodel/timing.h"
#include "lib/helpers/tempfile/tempfile.h"
#include "lib/log/errors/errors.h"

namespace timing::devices::types::internal {

class SpillFile {
public:
    // dir: where the file is made (empty: the system's temp directory); limit: the most bytes it holds.
    SpillFile(std::string dir, std::uint64_t limit);
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Appends the passing; an error when it would pass the bound or could not be written, nothing
    // written then. Makes the file on the first call.
    ::lib::log::errors::Error Append(const eventmodel::Passing& p);
    // Moves records not read yet, in order, into out, about maxBytes of them (at least one); once all
    // are read the file is emptied for reuse. An error for a record that does not read back whole.
    ::lib::log::errors::Error ReadSome(std::size_t maxBytes, std::vector<eventmodel::Passing>& out);
    // Returns whether every record written has been read.
    bool Empty() const { return readAt_ == file_.Size(); }
    // Returns the bytes written and not yet read.
    std::uint64_t Unread() const { return file_.Size() - readAt_; }
    // Forgets every record.
    void Clear();

private:
    const std::string dir_;
    const std::uint64_t limit_;
    ::lib::helpers::tempfile::TempFile file_;  // its Size() is where the next record goes
    std::uint64_t readAt_ = 0;                 // the first record not read
    std::string scratch_;                      // the record being written, kept to spare allocations
    std::string reading_;                      // the bytes being read back
};

// Appends the bytes of a passing to out; DecodePassing reads them back. False: the bytes are not a
// whole passing.
void EncodePassing(const eventmodel::Passing& p, std::string& out);
bool DecodePassing(const char* at, std::size_t size, eventmodel::Passing& p);

}  // namespace timing::devices::types::internal
