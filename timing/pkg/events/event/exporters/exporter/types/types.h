// types: what the exporter of a timing event needs of the destination it writes to.
//
// A Sender delivers one exporter message at a time to its destination (a TCP peer, a serial port, a
// file, an HTTP endpoint, a database, ...). Its Send either succeeds with the text the exporter shows
// as its last data, or fails: an ordinary failure keeps the message for a later retry, a failure
// marked Final ends it (the destination refused it and would refuse it again). A sender that holds a
// resource is also a Closer; the TCP client, whose peer may command the exporter, is a Listener.
// The kinds of destination an exporter may use are on a process-wide allow-list.
//
//   types::AllowedSenders({"http", "tcp"});                   // once, at start-up
//   if (auto ok = types::CheckSenderKind(def.DestType); !ok) return ok;
//   auto shown = sender->Send(message);
//   if (!shown && types::IsFinal(shown.error())) dropWithError(shown.error());
//   else if (!shown) retryLater(message);
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/triggers/triggers.h"

namespace lib::qelbase::qelclient {
class QELClient;
}

namespace timing::events::event::exporters::exporter::types {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;
using ::lib::qelbase::qelclient::triggers::ExporterMessage;
template <class T>
using Channel = ::lib::helpers::channel::Channel<T>;

// The destination of an exporter. Every call may come from several sending tasks at once.
class Sender {
public:
    virtual ~Sender() = default;
    // Makes sure the destination is reachable, connecting when needed.
    virtual Error CheckConn() = 0;
    // Returns how many messages of one exporter may be sent at the same time.
    virtual int MaxParallel() const = 0;
    // Delivers the message; returns the text shown as the exporter's last data, or the error (see
    // IsFinal for whether the message may be tried again).
    virtual Result<std::string> Send(const ExporterMessage& message) = 0;
};

// A sender that holds a resource (a connection, a port, a file).
class Closer {
public:
    virtual ~Closer() = default;
    // Releases the resource; a later Send takes it again.
    virtual Error Close() = 0;
};

// A sender whose destination talks back: its lines are remote commands for the exporter.
class Listener {
public:
    virtual ~Listener() = default;
    // Returns a new subscription to the connection state: true on connect, false on loss. Keep it:
    // subscriptions are never removed.
    virtual std::shared_ptr<Channel<bool>> ConnStatus() = 0;
    // Returns the queue of lines received from the destination, without their line ending.
    virtual std::shared_ptr<Channel<std::string>> Listen() = 0;
    // Writes the bytes (a command answer); returns the count written.
    virtual Result<std::size_t> Write(std::string_view bytes) = 0;
};

// The timing-event user that started an exporter.
class EventUser {
public:
    virtual ~EventUser() = default;
    // Returns the Authorization value of the user's latest request.
    virtual std::string GetAuth() const = 0;
    // Returns the user's event-server client, connected, or the error.
    virtual Result<std::shared_ptr<::lib::qelbase::qelclient::QELClient>> GetQEL() = 0;
};

// Returns a new error with the text (and a stack), marked as a final failure: the message counts as
// not written and is not sent again. Augmenters added later keep the mark.
Error NewFinal(std::string text);
// Returns whether err (or one of its causes) is marked final.
bool IsFinal(const Error& err);

// Adds the kinds (lower-cased) to the set of allowed destination kinds; nothing removes one.
void AllowedSenders(const std::vector<std::string>& kinds);
// Returns success when an exporter of the kind may be made, else the error
// "unknown trigger destination type: <kind in lower case>".
Result<void> CheckSenderKind(std::string_view kind);
// Returns the allowed kinds in the order they were added.
std::vector<std::string> AllowedKinds();

// Returns "no address given" (code 400) for an empty TCP address or one without host (":port").
Error CheckAddress(std::string_view address);

}  // namespace timing::events::event::exporters::exporter::types
