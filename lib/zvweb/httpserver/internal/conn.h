// conn: one client connection and everything the server keeps of it between and during exchanges:
// its buffer, its time limits, the body gathered before the handler runs and the answer bytes a slow
// client has not taken yet. A connection is in the hands of one thread at a time.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "lib/zvweb/httpserver/internal/budget.h"
#include "lib/zvweb/httpserver/internal/chunkscanner.h"
#include "lib/zvweb/httpserver/internal/pace.h"
#include "lib/zvweb/httpserver/internal/tlssession.h"

namespace lib::zvweb::httpserver::internal {

// How the body of the request at hand is read.
enum class BodyPlan : std::uint8_t {
    kNone,     // none, or one the exchange refuses: served at once
    kGather,   // of declared length: gathered before the exchange (in memory, or spooled)
    kChunked,  // chunked: gathered up to the spool's size
    kHandler,  // too long to gather: the handler reads it from the link, on a share of the threads
};

// One client connection: one descriptor, nothing else of the system's. Between exchanges it sits in
// the Waiter (or with the Pacer while an answer goes out); a pool thread has it for one exchange at a
// time, so its buffers are only ever used by one thread.
struct Conn {
    int fd = -1;
    std::mutex stopMu;  // guards stop: the exchanges take its token, the watcher and Close end it
    std::stop_source stop;
    std::atomic<bool> idle{true};
    // Watched for the client's end (Watcher): from its first exchange, until the client closes.
    std::atomic<bool> watched{false};
    std::uint64_t watchID = 0;  // (under the watcher's lock)
    boost::beast::flat_buffer buffer;
    std::string peer;
    std::string address;  // the peer without its port: the key of the per-address count
    bool loopback = false;
    // In the waiter's epoll set (armed only while it waits), and in its list of waiting connections.
    bool registered = false;
    bool waiting = false;
    std::atomic<bool> expired{false};  // its time ran out while it waited: it is closed, never served
    bool bodyPhase = false;            // (under the waiter's lock) it waits for a body
    // Counts the times it was armed: the thread that then takes it reads what the one that armed it
    // wrote (the epoll set orders the two, but not in the eyes of the thread checker).
    std::atomic<std::uint32_t> arms{0};
    // Held while it is armed, outside the waiter's lock: the thread that takes it may close it before
    // the arming call has returned, which the system allows, but it first waits for that call here.
    std::mutex armMu;
    Conn* prevWaiting = nullptr;
    Conn* nextWaiting = nullptr;
    // Waiting for the next request: when the wait ends, and how far the buffer was searched.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    bool headerStarted = false;  // the header limit runs
    // TLS: the buffer, the spool and the tail hold what the session opened, outgoing what it sealed.
    std::unique_ptr<TLSSession> tls;
    std::size_t scanned = 0;
    std::size_t headerEnd = 0;  // past the blank line of a whole header; 0 while it is incomplete
    // The body of the request at hand, gathered before the exchange: what is still to come of a
    // declared length, the chunks' end, the spool file and what of it the exchange has read, the bytes
    // that came after a spooled body (the next request's), and whether "100 Continue" went out.
    BodyPlan plan = BodyPlan::kNone;
    std::int64_t bodyLeft = 0;
    ChunkScanner chunks;
    Spooler* spooler = nullptr;
    lib::helpers::tempfile::TempFile spool;
    std::int64_t spoolReserved = 0;
    std::string tail;
    bool continued = false;
    Pace bodyPace, answerPace;
    // Answer bytes the client has not taken yet, sent by the pacer once the handler is done; then the
    // connection serves its next request or closes.
    std::string outgoing;
    Budget* answers = nullptr;  // what outgoing may take of all answers' memory
    std::int64_t outgoingReserved = 0;
    bool againAfterFlush = false;
    // A taken-over link's hold: the server's copy; the connection finishes when the last one goes.
    std::shared_ptr<void> held;

    ~Conn();
    // Gives back what the answer kept for the client.
    void EndAnswer();
    // Drops what was gathered of the last request's body; bytes after it wait for the next header.
    void EndBody();
};

}  // namespace lib::zvweb::httpserver::internal
