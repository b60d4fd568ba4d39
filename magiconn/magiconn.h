// magiconn: a command/response channel over a byte connection that many tasks can share.
//
// A ConnAdapter queues every action on its connection (open, configure, a command and its answer
// lines, raw bytes, a caller's function, close) to one worker task, so commands never interleave on
// the wire. Answers are read as lines with a time-out per line. Pending input is discarded after
// opening and before each command, so an answer that comes too late is never read as the next one.
// In channel mode, while output queues are hooked, the adapter keeps the connection open and copies
// every line it reads to each of them.
//
//   magiconn::ConnAdapter adapter(openPort, configurePort, config);
//   if (auto err = adapter.Open(config)) return err;
//   auto answer = adapter.SendCmd("INFOGET;02");         // lines up to the first empty line
//   if (answer.err) ...                                    // "timeout on reading", lines so far kept
//   auto lines = std::make_shared<magiconn::LineQueue>(10);
//   adapter.Hook(lines);                                   // opens, reads, copies every line
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/cache/clock.h"

namespace magiconn {

namespace errors = lib::log::errors;
using Clock = lib::qelbase::qelclient::cache::Clock;

// A queue of received lines.
using LineQueue = lib::helpers::channel::Channel<std::string>;
// A queue of open-state changes.
using StatusQueue = lib::helpers::channel::Channel<bool>;

// The byte connection the adapter works on. Close must wake a Read or WaitReadable in progress.
class Conn {
public:
    virtual ~Conn() = default;
    // Closes the connection.
    virtual errors::Error Close() = 0;
    // Waits for input and reads what is there into buf; 0 means the input has ended.
    virtual errors::Result<std::size_t> Read(std::span<char> buf) = 0;
    // Writes the bytes (possibly a part of them); returns the count written.
    virtual errors::Result<std::size_t> Write(std::string_view bytes) = 0;
    // Waits up to limit (negative: no limit) until Read would return at once; false once it passed,
    // with nothing read.
    virtual errors::Result<bool> WaitReadable(std::chrono::nanoseconds limit) = 0;
    // Discards input received and not read yet.
    virtual errors::Error DiscardInput() = 0;
};

// The configuration value: the adapter only stores it and hands it to the caller's functions.
using ConfigParams = std::any;
// Opens a connection with the configuration.
using OpenFunc = std::function<errors::Result<std::shared_ptr<Conn>>(const ConfigParams&)>;
// Applies the configuration to an open connection.
using ConfigFunc = std::function<errors::Error(Conn&, const ConfigParams&)>;
// Anything a caller does with the connection while it has it to itself.
using SpecialFunction = std::function<errors::Result<std::any>(Conn&, const std::any&)>;

enum class ReadType : int {
    OneLine = 1,     // the first line of the answer
    Block = 2,       // lines up to an empty line, which is not delivered
    Continuous = 3,  // every line, empty ones too, no time-out, until the input ends
};

// How received bytes become lines.
struct ScanOptions {
    std::string lineTermRead{};  // the bytes that end a line; "" is a line feed, or a carriage return when no line feed
                                 // is there
    bool ignoreEmpty = false;    // OneLine skips empty lines instead of ending at them
    bool eofLine = false;        // at the end of input an unterminated rest is a last line
    bool trim = false;           // lines are delivered without white space around them
};

// The longest line, terminator included.
inline constexpr std::size_t kMaxLineLength = 65536;
// The time-out per answer line of SendCmd and SendCmdOL.
inline constexpr std::chrono::seconds kCmdTimeout{5};
// How long a worker waits without an action before it ends.
inline constexpr std::chrono::seconds kIdleLimit{60};

// One step of line splitting: how many bytes to consume and the line they hold, if any.
struct Split {
    std::size_t advance = 0;
    std::optional<std::string_view> line{};
};
using SplitFunc = std::function<Split(std::string_view data, bool atEOF)>;

// Returns the splitting rule: a line ends with the first term; failing that, with crFlag, with the
// first carriage return; with eofLine the rest at the end of input is a line, else it is dropped.
SplitFunc GetScanLines(std::string term, bool crFlag, bool eofLine);

// Takes one line; false stops the reading (the receiver is gone).
using LineSink = std::function<bool(std::string&&)>;
// ReadScan with a function in place of the output queue, called on the reading task for each line.
errors::Error ReadScanTo(Conn& r, ReadType readType, std::chrono::nanoseconds timeout, const ScanOptions& options,
                         std::string_view cmd, const LineSink& sink);

// Reads lines from r as the read type says and sends them to out, which it closes when it returns.
// Each line wait is limited by timeout (0: no limit; Continuous never has one). Returns no error at the
// end of input or of the answer, else "timeout on reading" or the read error with the fields
// category, cmd, commandBytes, answer and answerBytes.
errors::Error ReadScan(Conn& r, ReadType readType, LineQueue& out, std::chrono::nanoseconds timeout,
                       const ScanOptions& options, std::string_view cmd);

// The outcome of WriteToConn.
struct WriteOutcome {
    bool written = false;  // whether the command went out
    errors::Error err{};
};
// Discards pending input, writes cmd to c and reads the answer as ReadScan does (out is closed in
// every case).
WriteOutcome WriteToConn(Conn& c, std::string_view cmd, ReadType readType, LineQueue& out,
                         std::chrono::nanoseconds timeout, const ScanOptions& options);

// The answer of a command: the lines received, and the error that ended reading, if any.
struct Answer {
    std::vector<std::string> lines;
    errors::Error err{};
};

class ConnAdapter {
public:
    // Makes the adapter, closed, in request mode, commands ended by a line feed; clock times the
    // worker's idle end.
    ConnAdapter(OpenFunc openFunc, ConfigFunc configFunc, ConfigParams config,
                std::shared_ptr<const Clock> clock = lib::qelbase::qelclient::cache::SystemClock());
    // Closes the connection; actions still queued answer an error.
    ~ConnAdapter();
    ConnAdapter(const ConnAdapter&) = delete;
    ConnAdapter& operator=(const ConnAdapter&) = delete;

    // Stores the configuration, opens the connection unless it is open, and applies the
    // configuration. Refused in channel mode: "connection is already used in channel mode".
    errors::Error Open(ConfigParams config);
    // Stores the configuration and applies it to the open connection; returns the latter's error.
    errors::Error ChangeConfig(ConfigParams config);
    // Stores the configuration without applying it or waiting; returns the adapter.
    ConnAdapter& SetConfig(ConfigParams config);
    // Returns the stored configuration.
    ConfigParams GetConfig();
    // Makes conn the open connection; an empty one is refused: "ConnAdapter: conn cannot be nil".
    errors::Error SetConn(std::shared_ptr<Conn> conn);
    // Closes the connection (in channel mode at once, ending the reading); returns the close error.
    errors::Error Close();
    // Writes the bytes unchanged; a failure closes the connection.
    errors::Error Write(std::string_view bytes);

    // Sends the command and returns its answer lines up to an empty line, 5 s per line.
    Answer SendCmd(std::string_view cmd) { return SendCmdTimeout(cmd, kCmdTimeout); }
    // SendCmd with its own time-out per line.
    Answer SendCmdTimeout(std::string_view cmd, std::chrono::nanoseconds timeout);
    // Sends the command and returns its first answer line ("" when there is none), 5 s.
    errors::Result<std::string> SendCmdOL(std::string_view cmd) { return SendCmdOLTimeout(cmd, kCmdTimeout); }
    // SendCmdOL with its own time-out.
    errors::Result<std::string> SendCmdOLTimeout(std::string_view cmd, std::chrono::nanoseconds timeout);
    // Runs fn with the connection on the worker, no other action meanwhile; its failure is wrapped
    // "provided SpecialFunc returned an error".
    errors::Result<std::any> ExecSpecialFunc(std::any param, SpecialFunction fn);

    // Returns whether the connection is open.
    bool IsOpen() const;
    // Returns a new queue of the open state's changes (5 places; a full queue misses a change); the
    // subscription ends when the caller drops it.
    std::shared_ptr<StatusQueue> GetStatusChannel();

    // Options, meant to be set right after construction; a change applies from the next command on.
    void SetLineTermination(std::string term);
    void SetLineTerminationRead(std::string term);
    void EnableEOFLine();
    void SetIgnoreEmpty();
    void SetTrim();

    // Hooks the queue: from the first one on, the adapter reads continuously and copies every line to
    // each hooked queue. Returns the number of hooked queues.
    int Hook(std::shared_ptr<LineQueue> queue);
    // Closes and unhooks the queue (releasing a copy waiting on it); the last one closes the
    // connection. Returns the number left and whether the queue was hooked.
    std::pair<int, bool> Unhook(const std::shared_ptr<LineQueue>& queue);
    // Returns the number of hooked queues.
    int ConnCount() const;
    // Returns whether the connection is open and the number of hooked queues.
    std::pair<bool, int> Status() const;

    // Returns whether a worker task runs now, and how many were started so far (tests).
    bool WorkerRunning() const;
    int WorkersStarted() const;

private:
    struct Action;
    struct Reply;
    class OpenState;

    std::future<Reply> exec(Action action);
    void run();
    void carryOut(Action& action, Reply& reply);
    Answer sendCmd(std::string cmd, ReadType readType, std::chrono::nanoseconds timeout);
    std::shared_ptr<Conn> conn() const;
    void setConn(std::shared_ptr<Conn> conn);
    // Closes and drops the connection after a failure and marks the adapter closed.
    void dropConn();
    errors::Error checkRunning();
    errors::Error checkRunningLocked();
    errors::Error startChannelMode();
    void runReading(std::uint64_t gen);
    void unhookAll();
    void copyLine(const std::string& line);

    const OpenFunc openFunc_;
    const ConfigFunc configFunc_;
    const std::shared_ptr<const Clock> clock_;
    ConfigParams config_;  // the worker's

    mutable std::mutex connMu_;
    std::shared_ptr<Conn> conn_;
    std::unique_ptr<OpenState> isOpen_;

    // Set by owners, read for each command (a shared connection may get them while in use).
    mutable std::mutex optionsMu_;
    std::string lineTerm_ = "\n";
    ScanOptions scan_;
    ScanOptions scanOptions() const;

    // The action queue and the worker's life, under runMu_.
    mutable std::mutex runMu_;
    std::condition_variable_any actionReady_;
    std::condition_variable_any actionTaken_;
    std::deque<Action> actions_;
    bool running_ = false;
    bool stop_ = false;
    bool closing_ = false;
    int started_ = 0;
    std::jthread worker_;

    // Channel mode.
    std::atomic<bool> chanMode_{false};
    std::atomic<bool> closedByCaller_{false};
    std::mutex modeMu_;
    std::uint64_t readingGen_ = 0;  // under modeMu_
    mutable std::shared_mutex outsMu_;
    std::vector<std::shared_ptr<LineQueue>> outs_;
    std::mutex readersMu_;
    std::vector<std::pair<std::jthread, std::shared_ptr<std::atomic<bool>>>> readers_;
};

}  // namespace magiconn
