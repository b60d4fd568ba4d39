// The trigger WebSocket: one trigger subscription on the event server for the life of the socket,
// shared with the alike sockets; the socket runs on the I/O pool without a thread of its own.
#include <memory>

#include "lib/helpers/pool/growing.h"

#include "eventmodel/record/record.h"
#include "lib/helpers/lists.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zvweb/websocket/websocket.h"
#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::event {

namespace websocket = lib::zvweb::websocket;
namespace triggers = lib::qelbase::qelclient::triggers;

namespace {

// The browser's form of a message: its JSON, the body inside (the socket has no frames of its own).
triggers::Frame browserFrame(const lib::qelbase::job::TriggerResult& m) {
    if (m.ContentLength == 0) return websocket::TextFrame(m.MarshalJSON());
    auto out = m;
    out.ContentLength = 0;
    return websocket::TextFrame(out.MarshalJSON());
}

// One socket's share of a trigger: the frames go straight to its link, bounded by the pump options;
// the end of the share closes the socket.
class SocketSink final : public triggers::Sink {
public:
    SocketSink(std::unique_ptr<websocket::Socket> s, const websocket::PumpOptions& o)
        : socket(std::move(s)), limits_(o.Limits()) {}
    bool Take(const triggers::Burst& frames) override { return socket->QueueBurst(frames, limits_); }
    void End() override { socket->Close(); }

    const std::unique_ptr<websocket::Socket> socket;

private:
    const websocket::SendLimits limits_;
};

}  // namespace

lib::log::errors::Result<eventmodel::TriggerSettings> TriggerSettingsOf(request::Request& req) {
    eventmodel::TriggerSettings s;
    s.TriggerType = eventmodel::TriggerType(req.QryInt("type"));
    s.ResultID = req.QryIntList("result");
    s.ContestID = req.QryIntList("contest");
    s.SplitName.emplace();
    if (std::string split = req.QryString("splitname"); !split.empty()) s.SplitName->push_back(std::move(split));
    s.SettingNames = lib::helpers::SplitFieldList(req.QryString("names"));
    s.Filter = req.QryString("filter");
    if (const std::string rd = req.QryString("rdFilter"); !rd.empty()) {
        auto f = eventmodel::record::FromJSON<eventmodel::RawDataFilter>(rd);
        if (!f) return std::unexpected(f.error());
        s.RawDataFilter = std::move(*f);
    }
    s.ReturnFields = lib::helpers::SplitFieldList(req.QryString("fields"));
    return s;
}

Error API::HandleTriggerWebSocket(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    auto settings = TriggerSettingsOf(req);
    if (!settings) return settings.error();
    const std::int64_t replayFrom = req.QryInt("replayFrom");
    auto ws = websocket::Upgrade(*req.W, *req.R, {.allowedOrigins = allowedOrigins});
    // Whatever happened, the connection is no HTTP exchange any more: nothing else may be written.
    req.OnBeforeWrite = nullptr;
    if (!ws) return {};  // answered (403, 400) by the upgrade
    std::shared_ptr<triggers::Triggers> subs = conn.Triggers();
    if (!subs) return {};  // the browser sees the socket close
    auto sink = std::make_shared<SocketSink>(std::move(*ws), pumpOptions);
    auto id = subs->Share(sink, replayFrom, *settings, browserFrame);
    if (!id) return {};
    // From here the socket lives on the I/O pool; its end leaves the trigger, on a thread that may
    // wait for the event server (the last one leaving deletes the trigger there).
    sink->socket->Serve(pumpOptions, [subs = std::move(subs), id = *id, sink](websocket::Ended) mutable {
        auto leave = [subs = std::move(subs), id, sink = std::move(sink)] { subs->Leave(id, sink); };
        if (!lib::helpers::pool::GrowingPool::Default().Post(leave)) leave();
    });
    return {};
}

}  // namespace tavro::webserver::event
