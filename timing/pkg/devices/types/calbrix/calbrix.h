// calbrix: the driver of a calbrix timing system reached directly on the network, over gRPC with TLS.
//
// This file holds:
//   - Detect and New, which make a Decoder for an address (from a status broadcast or typed in by hand);
//   - Decoder, one device address: the TLS link whose server certificate must chain to the pinned CA
//     (its common name is the device's ID), the status task that keeps the status stream open and the
//     status record current, the device commands, expiry, the list entry and the loop boxes;
//   - Stream, one passing stream of the device, which reconnects by itself after a break and resumes
//     behind the last passing received;
//   - ExtStatus, the status record as the device list shows it;
//   - PinnedRoots, the CA certificate named by the setting ZV_CALBRIX_CA.
// The gRPC headers stay in the .cpp files; callers see only the device contract of "types.h".
//
//   auto dec = calbrix::Detect("192.168.1.30", datagram);    // null unless the payload is a Status
//   auto stream = dec->GetPassingsStream();
//   if (!stream->Start()) while (auto p = stream->Recv(eventZone)) Handle(*p);
//   stream->Close();
//   dec->Close();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devices/activebox/activebox.h"
#include "devices/calbrix/calbrix.h"
#include "timing/pkg/devices/types/clock.h"
#include "timing/pkg/devices/types/pushedstream.h"
#include "timing/pkg/devices/types/types.h"

namespace zelvar::calbrix {
class Status;
class PassingResponse;
}  // namespace zelvar::calbrix

namespace timing::devices::types::calbrix {

namespace internal {
struct Link;
struct PassingCall;
class Roots;
}  // namespace internal

// The status record as a device list entry shows it: the device's status, then "DayZeroTime".
struct ExtStatus : ::devices::calbrix::StatusData {
    ::devices::Duration DayZeroTime{};
};
const record::Table& JSONTable(const ExtStatus*);

// Returns the PEM text of the CA certificate that the setting ZV_CALBRIX_CA names, read through the
// program's resources; an error naming the setting when it is not set or the file cannot be read.
Result<std::string> PinnedRoots();

// How a Decoder reaches its device and how long it waits; tests shorten the waits and pass the port
// and the CA of their stand-in device. The defaults are the protocol's.
struct Options {
    int port = 443;
    // PEM of the trusted root certificates; empty: PinnedRoots().
    std::string roots{};
    std::shared_ptr<const Clock> clock = SystemClock();
    std::chrono::nanoseconds probeTimeout = std::chrono::seconds(5);    // the TCP probe of Detect
    std::chrono::nanoseconds statusWait = std::chrono::seconds(1);      // before each status run
    std::chrono::nanoseconds statusPause = std::chrono::seconds(1);     // after each status run
    std::chrono::nanoseconds reconnectPause = std::chrono::seconds(5);  // before each reconnection
    std::chrono::nanoseconds manualExpiry = std::chrono::seconds(120);
    std::chrono::nanoseconds boxConnected = std::chrono::seconds(30);  // a box heard this recently
    // Where a stream whose reader falls behind spills what memory cannot hold; empty: the system's temp
    // directory.
    std::string spillDir{};
};

class Decoder;
class Stream;

// Returns the dial target of an address: an IP address with port ("[fe80::1]:443"), else the text,
// a colon and the port.
std::string createAddr(std::string_view ip, int port = 443);

// Returns a driver for a status broadcast (payload a binary Status) or, for an empty payload, a
// manually added one when a TCP connection to the address opens within the probe limit; null when
// the payload does not decode, nothing answers, or New fails.
std::shared_ptr<Decoder> Detect(const std::string& ip, std::string_view payload, Options options = {});
// Returns a driver for the address, its channel connecting in the background and its status task
// started; an error when the trusted roots are missing or do not read.
Result<std::shared_ptr<Decoder>> New(std::string ip, bool manuallyAdded, Options options = {});

class Decoder final : public LoopBoxReceiverDevice, public std::enable_shared_from_this<Decoder> {
public:
    ~Decoder() override;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // ---- Device ----
    // Ends the life of the driver: every call is cancelled, the status task stops, streams stop
    // reconnecting, and the channel is let go.
    void Close() override;
    // Runs one of the commands "newfile", "presskey", "getscreen", "getsettings", "setsettings"; a failed
    // call is an answer with Success false and the call's error text. Errors: an unknown name or a value
    // that does not read.
    Result<std::optional<CommandResponse>> Command(std::string_view command, std::string_view value) override;
    std::string CustMD5() const override { return {}; }
    std::int64_t CustNo() const override { return 0; }
    types::DeviceEntryData DeviceEntryData(std::optional<zone::Time> startDay,
                                           std::optional<zone::Location> loc) override;
    // Returns the common name of the device's certificate; empty before the first handshake.
    std::string DeviceID() const override;
    ::devices::DeviceType DeviceType() const override { return ::devices::DeviceType(::devices::kCalbrix); }
    // Return "implement me": the device's files are not read over this link.
    Result<std::string> File(std::int64_t fileNo) override;
    Result<std::vector<::devices::File>> Files() override;
    std::shared_ptr<PassingStream> GetPassingsStream() override;
    // False while a stream is open or the channel is ready; else true for a broadcast device, and for a
    // manually added one once its last status (or its creation) is older than the expiry time.
    bool IsExpired() override;
    std::string Name() const override { return ip_; }
    std::int64_t StreamCount() override;
    // Returns the device's clock at its last status plus the time since, in the computer's zone.
    zone::Time Time(zone::Location loc) override;
    // Removes the first box with that ID from both box lists of the status and from the boxes heard.
    void RemoveLoopBox(std::int64_t boxID) override;
    // The status stream, which runs while the driver lives: its breaks count as drops, each new
    // stream after one as a reconnect.
    types::LinkState Link() const override { return linkState_.State(); }

    // ---- the driver's own ----
    // Return the device name, the current file number and the number of its newest passing.
    std::string DeviceName() const;
    std::int64_t FileNumber() const;
    std::int64_t FileSize() const;
    // Returns a copy of the status record.
    ::devices::calbrix::StatusData Status() const;

    // Checks the certificates a device presents in a handshake (PEM, leaf first): each must parse and
    // the leaf must chain to the trusted roots for server use (no host name); its common name becomes
    // the DeviceID. Returns the reason of a refusal.
    Error verifyPeerCertificate(std::string_view chainPEM);
    // Applies one status message to the status record under the status lock.
    void processNewStatusInfo(const ::zelvar::calbrix::Status& st);
    // Runs one status run: opens the status stream, asks for a status every 10 s and applies each
    // until the stream ends; returns why it ended.
    Error listenToStatus();

private:
    friend class Stream;
    friend Result<std::shared_ptr<Decoder>> New(std::string, bool, Options);
    Decoder(std::string ip, bool manuallyAdded, Options options, std::shared_ptr<const internal::Roots> roots);

    void listenToStatusLoop(std::stop_token st);
    // Waits d; false once the driver is closed.
    bool pause(std::chrono::nanoseconds d);
    std::shared_ptr<internal::Link> link() const;
    void addStream(Stream* s);
    void removeStream(Stream* s);

    const std::string ip_;
    const bool manuallyAdded_;
    const Options opt_;
    const std::shared_ptr<const internal::Roots> roots_;

    mutable std::mutex linkMu_;             // guards link_
    std::shared_ptr<internal::Link> link_;  // channel and client; null after Close
    std::stop_source life_;                 // the life of the driver; Close ends it
    LinkMonitor linkState_{ip_};

    mutable std::shared_mutex statusMux_;
    ::devices::calbrix::StatusData status_;
    zone::Reading received_{};
    zone::Time firstStreamStart_{};
    std::vector<::devices::activebox::Beacon> boxesBuffer_;
    struct PassiveElement {
        std::int64_t String = 0;
        std::int64_t Position = 0;
        std::int64_t Status = 0;
    };
    std::map<std::uint32_t, PassiveElement> elementsBuffer_;

    mutable std::shared_mutex streamListMux_;
    std::vector<Stream*> streamList_;

    std::mutex waitMu_;
    std::condition_variable_any waitCv_;
    std::jthread statusTask_;
};

// One passing stream of a Decoder; made by GetPassingsStream. A task of its own reads the call and
// offers each passing to the stream's core (types::PushedStream: what it is owed, held for Recv).
class Stream final : public PassingStream {
public:
    explicit Stream(std::shared_ptr<Decoder> device);
    ~Stream() override;

    // Cancels the call (a waiting Recv returns none), takes the stream out of the device's list and
    // waits for its task.
    Error Close() override;
    // Opens the stream from the passing after passingNo of file fileNo.
    Error Continue(std::int64_t fileNo, std::int64_t passingNo) override;
    types::FileIndex FileIndex() override { return core_.Delivered(); }
    std::optional<types::FileIndex> ResumeLimit() override { return core_.ResumeLimit(); }
    // Returns the next passing; the task reconnects after a break. None once closed, after the device's
    // error or an unexpected answer (and what came before it), or once the device is closed.
    std::optional<eventmodel::Passing> Recv(zone::Location loc) override;
    // Asks the device for its current file again from the start, on the open stream.
    Error Replay() override;
    // Opens the stream from now on; the place is the newest passing of the device's last status. A stream
    // whose request cannot be sent is not listed with the device (Start or Continue may be tried again).
    Error Start() override;
    // Returns how many passings the stream had no room for, in memory or its spill file.
    std::int64_t Dropped() const override { return core_.Counters().refused; }
    std::int64_t Missing() const override { return core_.Missing(); }

    // Returns the passing of a received answer, with this stream's device as its source.
    eventmodel::Passing convert(const ::zelvar::calbrix::PassingResponse& resp) const;

private:
    Result<std::shared_ptr<internal::PassingCall>> createNewStream();
    Error send(const std::shared_ptr<internal::PassingCall>& call, bool replay, std::int64_t fileNo,
               std::int64_t passingNo, bool fromNow);
    // Opens a call and sends its first request after setting the position; unlisted when that fails.
    Error open(types::FileIndex at, bool fromNow);
    // Drops a call whose first request failed: the stream is as new again and leaves the device's list.
    void unlist(const std::shared_ptr<internal::PassingCall>& call);
    bool reconnect();
    std::shared_ptr<internal::PassingCall> current() const;
    // Starts the reading task unless it runs.
    void ensureReader();
    void readLoop();
    // Ends the task after the call failed or ended, and with it the core, unless a new call was opened
    // meanwhile (false: read that one).
    bool stopReading(const std::shared_ptr<internal::PassingCall>& call);
    // Offers the passing to the core; asks the device again for a gap on the call, at most every
    // kAskPause.
    void take(eventmodel::Passing&& p, const std::shared_ptr<internal::PassingCall>& call);
    // Asks again from the position, after the reader took all a full stream held.
    void askAgain();
    // Asks for a gap, or again for passings given up, when that is due while no passing comes.
    void askLoop(std::stop_token stop);

    const std::shared_ptr<Decoder> device_;
    PushedStream core_;
    mutable std::shared_mutex psMux_;  // guards ps_, listed_, closed_, reading_, reader_ and asker_
    std::shared_ptr<internal::PassingCall> ps_;
    bool listed_ = false;  // in the device's stream list
    bool closed_ = false;
    bool reading_ = false;  // the task runs
    std::jthread reader_;
    std::jthread asker_;                                        // runs askLoop from the first open to Close
    std::unique_ptr<::zelvar::calbrix::PassingResponse> resp_;  // the task's
    std::mutex waitMu_;
    std::condition_variable_any waitCv_;
};

}  // namespace timing::devices::types::calbrix
