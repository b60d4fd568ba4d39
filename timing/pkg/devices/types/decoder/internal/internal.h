// internal: what the decoder driver builds on and no other package uses: the text-to-number readers
// with the decoder's rules, the TCP line connection, and the hand-over of answer lines from the reader
// task to the command that waits for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace timing::devices::types::decoder::internal {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// Streams need this protocol or a later one.
inline constexpr float kMinStreamProtocol = 1.9f;
inline constexpr std::string_view kOldProtocol = "Protocol version not supported, please update your decoder";

// ---- numbers ----
// An empty text is 0 in all of them, without a message.

// Reads a 32-bit float (sign, decimal or exponent form, "inf", "nan"); NaN counts 0. The error reads
// "error parsing string '<s>': <reason>".
Result<float> parseFloatErr(std::string_view s);
// As parseFloatErr, but a failure is logged at error level and counts 0.
float parseFloat(std::string_view s);
// Reads a 64-bit float the same way; failures logged, NaN 0.
double parseFloat64(std::string_view s);
// Reads a signed 64-bit decimal integer (sign allowed, no blanks); failures logged and 0.
std::int64_t parseIntGeneral(std::string_view s);
// parseIntGeneral, with the plain digits of nearly every field read inline.
[[gnu::always_inline]] inline std::int64_t parseInt(std::string_view s) {
    // Inline for the fields of every pushed passing: a few plain digits.
    if (!s.empty() && s.size() <= 18) {
        std::int64_t v = 0;
        for (const char c : s) {
            const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
            if (d > 9) return parseIntGeneral(s);
            v = v * 10 + d;
        }
        return v;
    }
    return parseIntGeneral(s);
}
// Reads an unsigned 32-bit decimal integer; failures logged and 0.
std::uint32_t parseUInt32(std::string_view s);
// Reads a signed decimal integer, with the reader's error text ("strconv.Atoi: parsing ...").
Result<std::int64_t> atoi(std::string_view s);
// Reads a signed decimal integer as atoi does; none when it does not read (no error is made).
std::optional<std::int64_t> tryInt(std::string_view s);

// Returns the ";"-separated fields of a line.
std::vector<std::string_view> splitFields(std::string_view line, char sep = ';');

// Returns whether a line the decoder sent is the answer to the command line: the answer names its
// command in its first field (letter case aside), and a GETCONFIG answer also its section and key.
bool answers(std::string_view command, std::string_view line);

// ---- TCP line connection ----

// One TCP connection to a decoder: writes with a deadline, and a blocking line reader for one task.
// Shutdown may come from any task and ends a waiting read; the socket closes with the object.
class LineConn {
public:
    // Connects to host:port within the limit (IPv4, IPv6 or a name).
    static Result<std::shared_ptr<LineConn>> Dial(const std::string& host, int port, std::chrono::nanoseconds limit);
    ~LineConn();
    LineConn(const LineConn&) = delete;
    LineConn& operator=(const LineConn&) = delete;

    // Writes all bytes before the deadline.
    Error Write(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
    // Reads the next line without its LF (and a CR before it). Errors: "EOF" (errors::Foreign) at the end
    // of the stream, "line too long" past maxLine bytes, or the socket's error.
    Result<std::string> ReadLine(std::size_t maxLine);
    // Returns whether a whole line has been received and not yet read, so ReadLine returns at once.
    bool HasLine() const { return buf_.find('\n', start_) != std::string::npos; }
    // Ends the connection for both directions; a waiting ReadLine returns.
    void Shutdown();
    // Returns whether the reader has ended on this connection.
    bool Ended() const { return ended_.load(); }
    void SetEnded() { ended_.store(true); }

    // Returns whether err is the end of the stream.
    static bool IsEOF(const Error& err);

private:
    explicit LineConn(int fd) : fd_(fd) {}
    int fd_;
    std::string buf_;
    std::size_t start_ = 0;
    std::atomic<bool> ended_{false};
};

// ---- answer hand-over ----

// A hand-over without a buffer: the reader offers one line at a time and waits a while for a taker;
// the command waits for a line until its deadline. Each line carries the tag of the command it
// answers, and a command takes only lines of its own tag: a line the reader matched to a command that
// has given up meanwhile never answers the next one.
class Rendezvous {
public:
    // Offers the line for up to wait; returns whether the command of that tag took it (the line is
    // then moved out; otherwise it is left as it was).
    bool Offer(std::string& line, std::uint64_t tag, std::chrono::nanoseconds wait);
    // Takes the line offered with the tag, waiting until the deadline or until conn has ended (then
    // none); lines of other tags offered meanwhile are dropped.
    std::optional<std::string> Take(std::chrono::steady_clock::time_point deadline, const LineConn& conn,
                                    std::uint64_t tag);
    // Drops lines being offered now, until none is.
    void Discard();
    // Ends the waits of Offer for the command of that tag and every earlier one: they take nothing more.
    void Abandon(std::uint64_t tag);
    // Wakes waiting takers (their connection ended).
    void Wake();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::string> offered_;
    std::uint64_t offeredTag_ = 0;   // of the line in offered_
    std::uint64_t offerSeq_ = 0;     // of the line in offered_
    std::uint64_t takenSeq_ = 0;     // the last line taken or dropped
    std::uint64_t rejectedSeq_ = 0;  // the last line a taker of another tag turned down
    std::uint64_t abandoned_ = 0;    // the last command done: tags grow, one command at a time
    std::string rejected_;
    std::uint64_t waitingTag_ = 0;  // of the taker inside Take; 0 while none waits
};

}  // namespace timing::devices::types::decoder::internal
