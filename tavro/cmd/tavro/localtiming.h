// localtiming: the local timing service of the desktop program: the hosts entry of the timing API's
// host name, the exporter kinds, the timing events, the device layer, the timing API on a plain and a
// TLS port (of 127.0.0.1 unless the settings open it), and the watch task that closes timing events of "localhost"
// whose event is no longer open in the local session. Device registrations and links are saved with their positions
// whenever they move, and restored at the next start once their event file is open again.
//
//   auto timing = startLocalTiming(sessions->GetLocalSession(), LocalTimingOptions::FromSettings(version));
//   ... timing->Events()->ConnectionCount() ...        // the window's busy check
//   timing->Stop();                                    // listeners and watch task ended and joined
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "lib/zvweb/accesskey/accesskey.h"
#include "tavro/pkg/sessions/sessions.h"
#include "timing/pkg/events/events.h"
#include "timing/pkg/lib/zvcert/zvcert.h"

namespace tavro::cmd::tavro {

// The exporter kinds the local timing service may create.
inline constexpr std::string_view kExporterKinds[] = {"http",  "httpget",  "tcp",      "tcpip", "tracking",
                                                      "mysql", "mssql",    "postgres", "file",  "serial",
                                                      "odbc",  "template", "print"};

struct LocalTimingOptions {
    std::string version;                      // reported by the timing API
    std::string timingHost;                   // pointed at 127.0.0.1 in the hosts file; empty: no entry
    std::string certChainAddress;             // where the TLS certificate's chain is downloaded from
    std::string deviceProxyHost;              // the device proxy, on port 8111
    std::string listenAddress = "127.0.0.1";  // another address serves other computers (with a login)
    std::vector<std::string> origins;         // pages besides this computer's that may use the API
    std::string saveFolder;                   // below the data folder; empty: "saved"
    std::string certDomain;                   // the published chain file's name
    // The folder of the saved device registrations and links ("links.json") and of the passing
    // journals ("journal"); empty: nothing outlives the process.
    std::string stateDir;
    std::size_t journalLimit = 1000000;
    int plainPort = 35401;
    int tlsPort = 35402;
    std::chrono::milliseconds watchInterval{5000};
    // The organiser's access key: its session cookie counts as a login from another computer.
    std::shared_ptr<lib::zvweb::accesskey::AccessKey> organiserKey;
    // The hosts entry and the certificate; empty: hosts::Add and zvcert::GetCert.
    std::function<Result<void>(std::string_view ip, std::string_view host)> addHostsEntry;
    std::function<Result<timing::lib::zvcert::Certificate>(const std::string& address)> getCert;

    // Returns the options from the settings of this process (lib::zvbase) with the version.
    static LocalTimingOptions FromSettings(std::string version);
};

class LocalTiming {
public:
    virtual ~LocalTiming() = default;
    // Returns the timing events.
    virtual const std::shared_ptr<timing::events::Events>& Events() const = 0;
    // Returns the port of the plain listener (0 when it could not listen).
    virtual int PlainPort() const = 0;
    // Returns the port of the TLS listener once it listens (0 before, and for good without certificate).
    virtual int TLSPort() const = 0;
    // Returns whether the TLS listener's set-up is over (listening or given up).
    virtual bool TLSSettled() const = 0;
    // Returns a text for each saved link that could not be restored (the saved file damaged) and whose
    // device is not connected to its event again: what the window's status bar shows.
    virtual std::vector<std::string> Unrestored() const = 0;
    // Ends the watch task and both listeners, waiting for them, then stops the timing events.
    virtual void Stop() = 0;
};

// Starts the local timing service with the local session and returns at once; the TLS listener gets
// its certificate, and the watch task waits, in tasks of their own.
std::unique_ptr<LocalTiming> startLocalTiming(std::shared_ptr<sessions::Session> local, LocalTimingOptions options);

// Returns the refusal cause of each device link of the timing events ("passing journal full", "disk
// full"; "" for a link that reads), and "link to <device> unstable" for each link whose driver's link
// to its device is unstable now: what the window's status bar shows.
std::vector<std::string> linkRefusals(const timing::events::Events& events);

// Runs one pass of the watch task: closes each timing event of "localhost" (any letter case) whose
// event the session reports as not open; other failures (its event server away) are logged and the
// event kept; the writers of an event that answers send what waits at once.
void watchLocalEvents(sessions::Session& local, timing::events::Events& events);

}  // namespace tavro::cmd::tavro
