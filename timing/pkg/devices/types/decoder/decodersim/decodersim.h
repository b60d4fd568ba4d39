// decodersim: a network decoder on loopback for tests of the decoder driver and of discovery. It
// answers each command line from a table (a decoder speaking protocol 3.4 by default), can answer
// late or never, push "#P;" lines, close the connection after some commands, send an over-long line,
// and send the UDP alive text. Not for production code.
//
//   decodersim::Simulator sim;                                    // 127.0.0.1, a free port
//   sim.SetAnswer("GETSTATUS", {"GETSTATUS;2024-06-01;10:00:00;1;1111;1;3;0;;1"});
//   auto dec = decoder::New("127.0.0.1", true, {.port = sim.Port()});
//   sim.Push("#P;18;KX1234;2024-06-01;10:00:01.25;0;3;80;;0");
//   EXPECT_EQ(sim.Commands().front(), "SETPROTOCOL;<=3.4");
//   sim.AddPassing("KX1;2024-06-01;10:00:01.250;0;3;80;;0");   // kept in its file, pushed when asked
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace timing::devices::types::decoder::decodersim {

class Simulator {
public:
    // Listens on host (a loopback address) at the port (0: a free one); throws std::runtime_error when
    // it cannot.
    explicit Simulator(std::string host = "127.0.0.1", int port = 0);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    int Port() const { return port_; }

    // Sets the lines answered to a command line (matched whole, without CR LF); no lines: never answers.
    void SetAnswer(const std::string& command, std::vector<std::string> lines);
    // Answers the command only after the delay.
    void SetDelay(const std::string& command, std::chrono::milliseconds delay);
    // Makes the default answers those of a decoder speaking this protocol version (3.4 at start;
    // below 2.3 "SETPROTOCOL;<=3.4" is answered with the version alone, 0 answers UNKNOWN_VERSION and
    // leaves the old way with GETPROTOCOL).
    void SetProtocol(float version);
    // Closes each connection after it has answered n more commands (0: never).
    void CloseAfter(int n);
    // Where the passings a connection asks for with "SETPUSHPASSINGS;1;<n>" go beside its answer:
    // after it (at start), before it, or split at a random point (seeded, so a run can be repeated).
    enum class Backlog { kAfterAnswer, kBeforeAnswer, kRandom };
    void SetBacklog(Backlog order, unsigned seed = 1);
    // Answers late, as a decoder does whose link backs up: when a command follows the one before it
    // within a second, the answer to that one comes (again) before its own. With kRandom above, one
    // answer in three is preceded so.
    void LateAnswers(bool on);
    // A decoder that cannot send a passing again: "SETPUSHPASSINGS;1;<n>" switches pushing on for what
    // it records from then on, whatever n is.
    void SetResend(bool on);
    // Delays every answer by a time drawn from 0 to max (seeded); 0: none. Pushed passings go on
    // meanwhile.
    void DelayAnswers(std::chrono::milliseconds max);
    // Returns the numbers of the passings AddPassing pushed on an open connection, in order.
    std::vector<std::int64_t> Sent() const;
    // Sends a line (LF added) on every open connection now.
    void Push(const std::string& line);
    // Sends bytes as they are on every open connection now.
    void SendRaw(const std::string& bytes);
    // Closes every open connection now.
    void DropConnections();
    // Closes every connection at once after accepting it while refusing is on.
    void Refuse(bool on);
    // Keeps the passing (its fields after the passing number) in the current file under the next
    // number and pushes it to the connections that asked for pushed passings; returns its number. A
    // connection asking "SETPUSHPASSINGS;1;<n>" gets the file's passings from n on first, and
    // "PASSINGS" is answered with the file's count.
    std::int64_t AddPassing(const std::string& fields);

    // Starts a new file (the current number plus one), empty: the passings added from then on are
    // numbered from 1 in it. From the first NewFile or Wipe on, GETSTATUS names the current file,
    // "PASSINGS" counts it, LISTFILES lists every file kept and "GETFILE;<n>;1;999999" sends one.
    void NewFile();
    // Power-cycles the decoder with its memory wiped: every file is gone, the current one keeps its
    // number and counts from 1 again, and the open connections are closed.
    void Wipe();
    // Returns the current file's number (3 at start).
    std::int64_t FileNumber() const;

    // Holds back the passings numbered from..to (inclusive): the file keeps them, but they are neither
    // pushed nor sent when a connection asks for the file, as by a decoder that skipped them, until
    // Release. One range at a time; a new one replaces the old.
    void HoldBack(std::int64_t from, std::int64_t to);
    // Pushes the held passings recorded so far to the connections that asked for pushed passings, and
    // sends them like any other from now on.
    void Release();
    // Returns the command lines received so far, in order (across connections).
    std::vector<std::string> Commands() const;
    // Returns how many received commands are exactly this line.
    int Count(const std::string& command) const;
    // Forgets the commands received so far.
    void ClearCommands();
    // Returns the number of connections accepted so far, and how many are open.
    int Connections() const { return accepted_.load(); }
    int OpenConnections() const;

    // Returns the answers a decoder speaking that protocol version gives, by command line (as
    // SetProtocol makes them the defaults).
    static std::map<std::string, std::vector<std::string>> DefaultAnswers(float version);
    // Returns the alive broadcast text of a decoder with that device ID.
    static std::string AliveText(const std::string& deviceID);
    // Sends the text as one UDP datagram from fromHost to 127.0.0.1:port.
    static void SendAlive(const std::string& text, int port, const std::string& fromHost = "127.0.0.1");

private:
    struct Conn;
    void acceptLoop(std::stop_token stop);
    void serve(std::shared_ptr<Conn> c);
    std::vector<std::string> answerFor(const std::string& command, std::chrono::milliseconds& delay);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    mutable std::mutex mu_;
    std::map<std::string, std::vector<std::string>> answers_;
    std::map<std::string, std::chrono::milliseconds> delays_;
    std::vector<std::string> commands_;
    std::vector<std::shared_ptr<Conn>> conns_;
    int closeAfter_ = 0;
    Backlog backlog_ = Backlog::kAfterAnswer;
    bool late_ = false;
    std::mt19937 rng_{1};
    bool refuse_ = false;
    bool resend_ = true;
    std::chrono::milliseconds delayMax_{0};
    std::vector<std::int64_t> sent_;
    std::vector<std::string> file_;                           // the passings added, "<n>;<fields>", n from 1
    std::int64_t fileNo_ = 3;                                 // the current file's number
    std::map<std::int64_t, std::vector<std::string>> older_;  // the files before it, by number
    bool files_ = false;                                      // answers follow the files (after NewFile or Wipe)
    // Returns the answer of a file command when the files are followed, else none (under mu_).
    std::optional<std::vector<std::string>> fileAnswer(const std::string& command) const;
    std::int64_t heldFrom_ = 0, heldTo_ = -1;  // the range held back; empty when from > to
    bool held(std::int64_t n) const { return heldFrom_ <= n && n <= heldTo_; }
    struct Server {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Server> servers_;
    std::jthread acceptor_;
};

}  // namespace timing::devices::types::decoder::decodersim
