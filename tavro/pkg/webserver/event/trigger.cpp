// The trigger WebSocket: one trigger subscription on the event server for the life of the socket.
#include <memory>

#include "eventmodel/record/record.h"
#include "lib/helpers/lists.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zvweb/websocket/websocket.h"
#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::event {

namespace websocket = lib::zvweb::websocket;
namespace triggers = lib::qelbase::qelclient::triggers;

namespace {
constexpr std::size_t kTriggerQueue = 10;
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
    auto queue = std::make_shared<triggers::Triggers::Queue>(kTriggerQueue);
    const auto& subs = conn.Triggers();
    auto id = subs ? subs->Create(queue, replayFrom, *settings) : lib::log::errors::Result<std::int64_t>(std::unexpected(
                                                                      lib::log::errors::New("no trigger subscriptions")));
    if (!id) return {};  // the browser sees the socket close
    const auto ended = websocket::PumpChannel(**ws, *queue, req.R->stop, pumpOptions,
                                              [](const lib::qelbase::job::TriggerResult& m) {
                                                  if (m.ContentLength == 0) return m.MarshalJSON();
                                                  auto out = m;  // the socket has no frames of its own
                                                  out.ContentLength = 0;
                                                  return out.MarshalJSON();
                                              });
    // A closed queue means the registry ended the subscription already.
    if (ended != websocket::Ended::kSourceClosed) (void)subs->Delete(*id);
    return {};
}

}  // namespace tavro::webserver::event
