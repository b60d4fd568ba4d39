// unixutils: the close pipe and the readiness wait under the serial port's Read.
//
// A Pipe is a plain operating-system pipe whose write end wakes a task waiting on the read end;
// Select waits until a descriptor of the given sets is ready (poll underneath, so no descriptor
// number limit).
//
//   unixutils::Pipe pipe;
//   if (auto err = pipe.Open()) return err;
//   auto ready = unixutils::Select(unixutils::NewFDSet({fd, pipe.ReadFD()}), std::nullopt,
//                                  unixutils::NewFDSet({fd, pipe.ReadFD()}), std::chrono::milliseconds(-1));
//   if (ready && ready->IsReadable(pipe.ReadFD())) ...   // woken by the pipe
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace serialio::unixutils {

namespace errors = lib::log::errors;

// A set of file descriptors.
using FDSet = std::set<int>;

// Returns a set holding the descriptors.
FDSet NewFDSet(std::initializer_list<int> fds);

// The sets a wait returns: each holds the ready descriptors of the set the caller passed, and is
// absent when the caller passed none.
struct FDResultSets {
    std::optional<FDSet> readable;
    std::optional<FDSet> writeable;
    std::optional<FDSet> errors;

    // Returns whether fd is in the readable result set.
    bool IsReadable(int fd) const { return readable && readable->contains(fd); }
};

// Waits until a descriptor of one of the given sets is ready (read, write, exceptional condition),
// or the time-out passes (negative: no limit). Returns the ready descriptors, or the wait's error;
// a time-out gives empty sets.
errors::Result<FDResultSets> Select(const std::optional<FDSet>& read, const std::optional<FDSet>& write,
                                    const std::optional<FDSet>& errs, std::chrono::nanoseconds timeout);

// An operating-system pipe; Read, Write and Close of a pipe that is not open fail "Pipe not opened".
class Pipe {
public:
    Pipe() = default;
    ~Pipe() { (void)Close(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Creates the pipe; the pipe call's error as it comes.
    errors::Error Open();
    // Returns the read end, or -1 when the pipe is not open.
    int ReadFD() const { return opened_ ? rd_ : -1; }
    // Returns the write end, or -1 when the pipe is not open.
    int WriteFD() const { return opened_ ? wr_ : -1; }
    // Reads from the read end; returns the count.
    errors::Result<std::size_t> Read(char* buf, std::size_t n);
    // Writes to the write end; returns the count.
    errors::Result<std::size_t> Write(std::string_view bytes);
    // Closes the read end, then the write end; returns the first error.
    errors::Error Close();

private:
    bool opened_ = false;
    int rd_ = -1;
    int wr_ = -1;
};

}  // namespace serialio::unixutils
