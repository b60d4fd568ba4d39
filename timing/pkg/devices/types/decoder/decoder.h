// decoder: the driver of network decoders, reached over TCP with their line protocol.
//
// This file holds:
//   - Detect and New, which make a Decoder for an address (from an alive broadcast or typed in by hand);
//   - Decoder, one decoder address: its connection with protocol negotiation, the command path that
//     waits for one answer at a time, the status poll that keeps its status record, its files, its
//     clock, and its streams, which its reader task hands pushed passings;
//   - Stream, one reader of the decoder's pushed passings;
//   - ExtStatus, the status record as the device list shows it;
//   - parseTime and setTimeZone, the reading of the decoder's clock texts.
// Where Decoder is written:
//   - decoder.cpp: the connection, the reader task and the command path, commands, files and clock;
//   - status.cpp: the status poll and the status record;
//   - stream.cpp: push mode, the decoder's one push position and its streams (Stream), the pushed lines;
//   - resume.cpp: where a link resumes when the decoder moved on while it was away (a new file, whose
//     predecessors' rest is fetched from its files, or a wiped memory counting from 1 again);
//   - internal/: the number readers, the line connection, the hand-over of answers.
// Commands are ASCII lines ended by CR LF; the decoder answers each with a line ended by LF that names
// the command in its first field, and pushes passings as lines beginning "#P;" while push mode is on.
// An answer reaches only the command it names, on the connection it was written to; late answers of
// commands given up, and passings while no stream is listed, are dropped, counted and logged once.
// The decoder keeps one push position per connection: it is asked to push from the lowest number any
// listed stream is still owed (a stream that wants only new passings filters the older ones itself).
// The reader task never waits for a stream: each stream holds what it takes (types::PushedStream: what
// it is owed, in any order the decoder sends it, in memory and then a spill file) and is asked for
// again what it could not hold.
//
//   auto dec = decoder::New("192.168.1.20", true);          // connects, negotiates, starts the poll
//   auto answer = dec->Command("GETSTATUS", "");           // {Data: "GETSTATUS;...", Success: true}
//   auto stream = dec->GetPassingsStream();
//   if (!stream->Start()) while (auto p = stream->Recv(eventZone)) Handle(*p);
//   dec->Close();
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devices/decoder/decoder.h"
#include "timing/pkg/devices/types/clock.h"
#include "timing/pkg/devices/types/pushedstream.h"
#include "timing/pkg/devices/types/types.h"

namespace lib::helpers::dofrequently {
class DoFrequently;
}

namespace timing::devices::types::decoder {

namespace internal {
class LineConn;
class Rendezvous;
}  // namespace internal

// The status record as a device list entry shows it: the decoder status, then "DayZeroTime".
struct ExtStatus : ::devices::decoder::Status {
    ::devices::Duration DayZeroTime{};
};
const record::Table& JSONTable(const ExtStatus*);

// How a Decoder reaches its decoder and how long it waits; tests shorten the limits and pass the
// port of their simulator. The defaults are the protocol's.
struct Options {
    int port = 3601;
    std::chrono::nanoseconds commandTimeout = std::chrono::seconds(7);    // write and answer of a command
    std::chrono::nanoseconds fileLineTimeout = std::chrono::seconds(60);  // each line of a file download
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(5);    // probe and every connect
    std::chrono::nanoseconds pollInterval = std::chrono::seconds(4);
    std::chrono::nanoseconds idlePause = std::chrono::seconds(5);  // after an idle poll closed the link
    std::chrono::nanoseconds manualExpiry = std::chrono::seconds(120);
    std::shared_ptr<const Clock> clock = SystemClock();
    // Waits the idle pause; it returns early when the decoder closes. Empty: a real wait.
    std::function<void(std::chrono::nanoseconds)> pause{};
    // Times the link's drops (how long it stays unstable). Empty: the steady clock.
    LinkMonitor::Clock linkClock{};
    // Where a stream whose reader falls behind spills what memory cannot hold; empty: the system's temp
    // directory.
    std::string spillDir{};
    // What a stream holds in memory before it spills.
    std::size_t pushMemoryBytes = types::kPushBufferBytes;
};

class Decoder;
class Stream;

// A pushed line as the reader task reads it, once for every stream: the passing with the decoder's
// clock reading in UTCTime (date and time of day, as if in UTC), which each stream's Recv places in its
// own zone, and how many answers to "SETPUSHPASSINGS;1;<n>" the reader had read before this line:
// whether the decoder pushed it before or after it took an ask.
using types::PushedPassing;

// Pushed lines the reader task reads before it hands them on together: a burst (a replayed file)
// reaches the streams in a few wake-ups rather than one per line.
inline constexpr std::size_t kPushBatch = 1024;

// Returns a decoder for an alive broadcast (text beginning "#ZV;ALIVE;ZVSYS0") or, for an empty text,
// a manually added one when a TCP connection to the address succeeds within the connect limit; null
// otherwise.
std::shared_ptr<Decoder> Detect(const std::string& ip, std::string_view text, Options options = {});
// Returns a decoder for the address after one brief status update (its error is ignored), with its
// status poll running.
std::shared_ptr<Decoder> New(std::string ip, bool manuallyAdded, Options options = {});

class Decoder final : public LoopBoxReceiverDevice, public std::enable_shared_from_this<Decoder> {
public:
    ~Decoder() override;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // ---- Device ----
    void Close() override;
    // Passes a user's command line through; never fails itself (Success false with the error's text).
    // The value of SETCONFIG;GENERAL;BOXNAME is cleaned, SETGPSTIME is cut to what the protocol knows.
    Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) override;
    std::string CustMD5() const override { return {}; }
    std::int64_t CustNo() const override { return 0; }
    types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                           std::optional<zone::Location> loc) override;
    std::string DeviceID() const override;
    ::devices::DeviceType DeviceType() const override { return ::devices::DeviceType(::devices::kDecoder); }
    // Returns the passing lines of a file (GETFILE), each ended by CR LF, without the header line.
    Result<std::string> File(std::int64_t fileNo) override;
    // Returns the files the decoder keeps (LISTFILES).
    Result<std::vector<::devices::File>> Files() override;
    std::shared_ptr<PassingStream> GetPassingsStream() override;
    // True when no stream is registered, the link is down, and the decoder came by broadcast or a
    // manually added one has not answered a status for the expiry time.
    bool IsExpired() override;
    std::string Name() const override { return ip_; }
    std::int64_t StreamCount() override;
    // Returns the decoder's clock now: its last reading plus the time since, read in loc's wall clock.
    zone::Time Time(zone::Location loc) override;
    // Removes the first loop box with that ID from the status.
    void RemoveLoopBox(std::int64_t boxID) override;
    // The TCP link: drops the decoder or the network caused (not the idle closes between polls), the
    // reconnects after them, the lines nobody took.
    types::LinkState Link() const override { return link_.State(); }

    // ---- the driver's own ----
    // Returns the device name, the current file number, its passing count and the position of the status.
    std::string DeviceName() const;
    std::int64_t FileNumber() const;
    std::int64_t FileSize() const;
    ::devices::Position Position() const;
    // Returns the agreed protocol version (0 before the first negotiation).
    float Protocol() const { return protocol_.load(); }
    // Returns the link state: connected after a successful connect, not after a failure.
    ::devices::ConnectionStatus ConnStatus() const { return connStatus_.Get(); }
    // Returns whether the TCP connection is open.
    bool ConnOpen() const { return connOpen_.load(); }
    // Returns a copy of the status record.
    ::devices::decoder::Status Status() const;

    // Sends one command line (CR LF is added) and returns its answer: one line, or in multi-line mode the
    // lines up to an empty one, each followed by CR LF; the limit applies to each line. Connects first.
    Result<std::string> executeExt(std::string_view command, std::chrono::nanoseconds limit, bool multiLine);
    // Reads the status: brief (GETSTATUS and the box name) or full (every status command); the first
    // error ends it, values read before stay.
    Error updateStatus(bool full);
    // Closes the connection once; a later command connects anew.
    void closeConn();

    // Why the reader dropped a line the decoder sent.
    enum class Dropped {
        kNoCommand,          // an answer while no command waits
        kOtherCommand,       // an answer that names another command than the one waiting
        kEarlierConnection,  // an answer read from a connection given up since
        kNotTaken,           // an answer the waiting command did not take in time
        kNoStream,           // a pushed passing while no stream is listed
        kFarAhead,           // a pushed passing numbered far past the decoder's count
        kCount
    };
    // Returns how many lines were dropped for that reason.
    std::int64_t DroppedLines(Dropped why) const { return dropped_[static_cast<std::size_t>(why)].count.load(); }

private:
    friend class Stream;
    friend std::shared_ptr<Decoder> New(std::string, bool, Options);
    Decoder(std::string ip, bool manuallyAdded, Options options);

    std::chrono::steady_clock::time_point deadlineIn(std::chrono::nanoseconds d) const;
    Error openConn();
    Error setProtocol();
    Error setProtocolOld();
    void responseReader(std::shared_ptr<internal::LineConn> conn);
    // Hands an answer line read from conn to the command it answers, or drops it.
    void routeAnswer(const internal::LineConn* conn, std::string& line);
    // Counts a dropped line (n of them); the first of each reason is logged, later ones at most once a
    // minute with the count since.
    void noteDropped(Dropped why, std::string_view line, std::int64_t n = 1);
    // Closes conn when it is the current one; markDown: a failure (why says which), counted as a drop.
    void closeConnOf(const std::shared_ptr<internal::LineConn>& conn, bool markDown, std::string_view why = {});
    std::shared_ptr<internal::LineConn> currentConn() const;

    // status
    void pollStatus();
    std::string lastStatusError_;  // the cause pollStatus logged last; only its task
    Error applyDecoderStatus(std::string_view answer);
    Error getDeviceID();
    Error getBeacons();
    Error getUHFInfo();
    Error getInterfaces();
    Error getTimeLocation();
    Result<std::vector<std::string>> commandFields(std::string_view command);

    // streams (stream.cpp)
    // Asks the decoder to push from startNo; the gaps of the streams not asked for yet count as asked by it.
    Error startPushMode(std::int64_t startNo);
    Error stopPushMode();
    // Lists the stream at its position, then asks the decoder to push from the lowest number any listed
    // stream is owed (0 for a stream alone that wants new passings only); unlists it when that fails.
    // owed: passings of earlier files (fetched from the decoder's files) taken before it is listed.
    Error addStream(Stream& s, FileIndex at, std::optional<std::int64_t> want,
                    std::vector<eventmodel::Passing> owed = {});
    // Unlists the stream; close: for good, ending a waiting Recv (else it may start again).
    Error removeStream(Stream& s, bool close);
    void stopAllStreams();
    // Returns the lowest passing number of the current file that a listed stream is still owed (the
    // decoder's one push position); want joins them when given. Under streamsMu_.
    std::int64_t owedFrom(std::optional<std::int64_t> want);
    // Returns the soonest time a stream asks again for passings it gave up (under streamsMu_).
    std::optional<std::chrono::steady_clock::time_point> retryAt() const;
    // Returns where a reconnect asks the decoder to push from.
    std::int64_t resumeFrom();
    // Hands the passings of pushed lines read together to every listed stream, each taking what it is
    // owed (the last one moves them out of the batch); an implausible number is set aside.
    void distribute(std::vector<PushedPassing>& batch);
    // Wakes the task that asks the decoder again for passings a stream is owed.
    void wantAsk();
    void askLoop(std::stop_token stop);
    // Returns the passing of a pushed line (without "#P;"), or none when the line is too short or its
    // passing or file number lies outside 0 to 2^31-1 (why then says which, to be followed by the line).
    // A line without a file number is of fileNo, or of the current file when fileNo is negative.
    std::optional<PushedPassing> parsePushed(std::string_view line, std::string_view* why = nullptr,
                                             std::int64_t fileNo = -1);

    // Returns the decoder's current file (GETSTATUS) and the passings it counts in it (PASSINGS), read now.
    Result<FileIndex> currentPlace();
    // Returns the file and the count PASSINGS answers (the current file when it names none) and keeps the
    // count in the status.
    Result<FileIndex> readCount();
    // resume (resume.cpp)
    // What the files before the current one still owe a link saved at a place in one of them.
    struct Owed {
        std::vector<eventmodel::Passing> passings;  // after the place, by file, then number
        bool savedFileListed = false;               // the saved place's file is still on the decoder
        std::int64_t files = 0;                     // files fetched
    };
    // Fetches (LISTFILES, GETFILE) the passings after `after` of the files up to the one before current.
    Result<Owed> owedByFiles(FileIndex after, std::int64_t current);
    // On a reconnect, before push mode is on again: a listed stream whose place lies past what the
    // decoder counts in that file (its memory wiped, counting from 1 again) starts that file again from
    // its first passing; streams in an earlier file than the decoder's (it
    // started a new one while the link was down) are given what the earlier files hold after their place. Each is
    // logged.
    void catchUp();

    // The listed streams with what the status poll reads of them.
    class StreamRoll {
    public:
        std::size_t Count() const { return count_.load(); }
        zone::Reading Since() const {
            std::lock_guard lock(mu_);
            return since_;
        }
        void NoteRequest(const zone::Reading& now) {
            std::lock_guard lock(mu_);
            if (count_.load() == 0) since_ = now;
        }
        void Set(std::size_t n) { count_.store(n); }

    private:
        std::atomic<std::size_t> count_{0};
        mutable std::mutex mu_;
        zone::Reading since_{};
    };

    const std::string ip_;
    const bool manuallyAdded_;
    const Options opt_;

    mutable std::mutex connPtrMu_;  // guards conn_ and readers_
    std::shared_ptr<internal::LineConn> conn_;
    struct Reader {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Reader> readers_;  // one per opened connection until it has ended and been joined
    std::atomic<float> protocol_{0};
    // The UTC offset (seconds) the decoder reports for its clock; kClockZoneUnknown until it did.
    static constexpr std::int64_t kClockZoneUnknown = INT64_MIN;
    std::atomic<std::int64_t> clockOffset_{kClockZoneUnknown};
    std::unique_ptr<internal::Rendezvous> chResponse_;
    // The command that waits for its answer, which the reader matches each answer line to.
    struct Expected {
        std::string command;
        const internal::LineConn* conn = nullptr;  // the connection it was written to
        bool multiLine = false;
        bool inBody = false;  // multi-line: its first line came, the lines up to an empty one follow
        std::uint64_t tag = 0;
        std::chrono::nanoseconds limit{};  // the reader holds its answer for it this long at most
    };
    std::mutex answerMu_;  // guards expect_ and lastTag_
    std::optional<Expected> expect_;
    std::uint64_t lastTag_ = 0;
    struct DropCount {
        std::atomic<std::int64_t> count{0};
    };
    std::array<DropCount, static_cast<std::size_t>(Dropped::kCount)> dropped_;
    LinkMonitor link_;
    std::atomic<bool> connOpen_{false};
    std::mutex connectMutex_;
    ::devices::ConnStatus connStatus_;
    std::mutex executeMux_;
    std::shared_ptr<::lib::helpers::dofrequently::DoFrequently> intPollStatus_;

    mutable std::shared_mutex statusMux_;
    ::devices::decoder::Status status_;
    zone::Reading received_{};  // when the last GETSTATUS answer arrived, with the steady clock

    std::atomic<std::uint64_t> pushAnswers_{0};  // answers to SETPUSHPASSINGS;1;<n> read; the reader's
    StreamRoll streamList_;
    mutable std::mutex streamsMu_;   // guards streams_, askInFlight_, highest*_, askWanted_, askerUntil_, listed_
    std::vector<Stream*> streams_;   // listed; a stream unlists itself before it goes
    std::uint64_t askInFlight_ = 0;  // the answer number of the ask on its way; 0: none
    std::int64_t highestFile_ = 0, highestNo_ = 0;  // of the passings taken
    bool askWanted_ = false;
    // Until when the asker sleeps unless woken; the time point's maximum while it waits for no retry.
    std::chrono::steady_clock::time_point askerUntil_ = std::chrono::steady_clock::time_point::max();
    std::condition_variable_any askCv_;
    std::jthread asker_;  // asks again for what the streams are owed

    std::mutex closeMu_;
    std::condition_variable closeCv_;
    bool closed_ = false;
};

// One reader of a decoder's pushed passings; made by GetPassingsStream. The decoder's reader task
// offers each passing to the stream's core, which takes what the stream is owed; Recv hands it out.
class Stream final : public PassingStream, public std::enable_shared_from_this<Stream> {
public:
    explicit Stream(std::shared_ptr<Decoder> device);
    ~Stream() override;

    // Takes the stream out of the decoder's list (switching push mode off after the last one while
    // connected) and ends a waiting Recv; returns the error of switching push mode off.
    Error Close() override;
    // Starts after the given passing (protocol 1.9 or higher). Where the decoder stands is read first:
    // when it has started a new file since, what the earlier files hold after the place is fetched from
    // them and handed out first, then the current file from its first passing; when it counts fewer
    // passings in that file than the place (or is in an earlier file), it started again and the current
    // file is taken from its first passing. Each is logged once.
    Error Continue(std::int64_t fileNo, std::int64_t passingNo) override;
    // Returns the position of the last passing Recv handed out (or the start position).
    types::FileIndex FileIndex() override;
    std::optional<types::FileIndex> ResumeLimit() override;
    // Waits for the next passing the stream is owed; none once closed.
    std::optional<eventmodel::Passing> Recv(zone::Location loc) override;
    // Asks the decoder to push its current file again from passing 1; another stream's position is
    // never moved by it.
    Error Replay() override;
    // Starts with the passings recorded from now on (protocol 1.9 or higher).
    Error Start() override;
    // Returns how many passings the stream had no room for, in memory or its spill file.
    std::int64_t Dropped() const override { return core_.Counters().refused; }
    std::int64_t Missing() const override { return core_.Missing(); }

private:
    friend class Decoder;
    Error begin(types::FileIndex at, std::optional<std::int64_t> want, std::vector<eventmodel::Passing> owed = {});
    // Places the decoder's clock reading the passing holds in loc (under zoneMu_).
    void placeIn(eventmodel::Passing& p, zone::Location loc);

    std::shared_ptr<Decoder> device_;
    PushedStream core_;
    bool listed_ = false;  // under the decoder's streamsMu_

    std::mutex zoneMu_;  // guards the clock zone
    // The zone of the decoder's clock as last reported, made once per change of it or of the stream's
    // zone: the stream's own zone when that has the reported offset now.
    std::int64_t clockOffset_ = Decoder::kClockZoneUnknown;
    zone::Location clockFor_ = zone::Location::UTC();  // the stream's zone clockZone_ was made for
    zone::Location clockZone_ = zone::Location::UTC();
};

// Returns the command line of a user's command word and value: the word, then ";" and the value when
// it is not empty. The value of SETCONFIG;GENERAL;BOXNAME keeps its printable characters with ";" made
// "_"; SETGPSTIME keeps the fields the protocol knows (1 below 1.4, 2 below 2.4, 3 below 2.9, else 4).
std::string CommandLine(std::string_view command, std::string_view value, float protocol);
// Returns whether a decoder passing is a marker: one hit, no order ID, RSSI 0 and a code that reads as
// a decimal integer above 0.
bool IsMarker(const eventmodel::Passing& p);
// IsMarker of a passing's parts.
bool isMarker(std::int64_t hits, std::int64_t orderID, std::int64_t rssi, std::string_view transponder);

// Returns the decoder clock reading "date" and "time" in UTC: year-month-day and h:mm:ss[.fraction]
// ("," also marks the fraction). A date "0000-00-N" counts N days from 1 January of year 1; a text
// that does not read gives the zero time.
zone::Time parseTime(std::string_view date, std::string_view time);
// Returns t's wall clock (date, time of day, nanoseconds) read in loc.
zone::Time setTimeZone(const zone::Time& t, zone::Location loc);

}  // namespace timing::devices::types::decoder
