#include "timing/pkg/webserver/api/api.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <random>
#include <thread>

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/fields.h"
#include "lib/helpers/channel/channel.h"
#include "lib/helpers/resources/resources.h"
#include "lib/zvbase/authapi/authapi.h"
#include "lib/zvweb/websocket/websocket.h"
#include "timing/pkg/devices/types/serialline/serialline.h"
#include "timing/pkg/devices/types/usbbox/hwserial/hwserial.h"
#include "timing/pkg/lib/docprinter/docprinter.h"
#include "timing/pkg/lib/zv12token/zv12token.h"

namespace timing::webserver::api {

namespace errors = ::lib::log::errors;
namespace record = eventmodel::record;
namespace zone = eventmodel::zone;
namespace resources = ::lib::helpers::resources;
namespace websocket = ::lib::zvweb::websocket;
namespace types = timing::devices::types;
namespace hwserial = timing::devices::types::usbbox::hwserial;
using ::lib::log::errors::Result;
using timing::events::event::EventUser;

const record::Table& JSONTable(const SerialData*) {
    using T = SerialData;
    static constexpr record::Field kFields[] = {
        record::F<&T::Time>("time", {.omitEmpty = true}),
        record::F<&T::Bib>("bib", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"SerialData", kFields};
    return kTable;
}

namespace {

// The answer of the device files route.
struct FileList {
    std::vector<::devices::File> FileList;
};
const record::Table& JSONTable(const FileList*) {
    static constexpr record::Field kFields[] = {record::F<&FileList::FileList>("FileList")};
    static constexpr record::Table kTable{"FileList", kFields};
    return kTable;
}

// The file endings SaveFile writes, compared exactly.
constexpr std::string_view kSaveEndings[] = {".pdf",  ".csv", ".txt",  ".xml", ".xls", ".html",
                                             ".json", ".jpg", ".jpeg", ".png", ".gif"};

// Passings waiting between the device and its socket; behind them the stream holds what comes.
constexpr std::size_t kSocketQueue = 10;

Error refused(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{400}); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

// Returns the text as a decimal integer (an optional sign, digits only), 0 when it is none.
std::int64_t toInt(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && end == s.data() + s.size() ? v : 0;
}

std::int64_t pathInt(request::Request& req, std::string_view name) { return toInt(req.P.ByName(name)); }

Error writeJSONText(request::Request& req, std::string_view json) {
    req.W->Headers().Set("Content-Type", "application/json");
    auto r = req.WriteBytes(json);
    return r ? Error{} : r.error();
}

template <class T>
Error writeJSON(request::Request& req, const T& v) {
    auto r = req.WriteJSONStream(v);
    return r ? Error{} : r.error();
}

// The event server and event of a request under "/events/:event/".
struct Address {
    std::string eventID;
    std::string host;
    int port = 0;
};

Error needEventID(request::Request& req) {
    return req.P.ByName("event").empty() ? refused("no eventID given") : Error{};
}

Result<Address> address(const API& api, request::Request& req) {
    Address a{std::string(req.P.ByName("event")), api.defaultEventHost, api.defaultEventPort};
    if (api.allowOtherHosts) {
        if (auto h = req.QryString("host"); !h.empty()) a.host = std::move(h);
        if (const std::int64_t p = req.QryInt("port"); p != 0) {
            if (p < 0 || p > 65535) return std::unexpected(refused("invalid port"));
            a.port = int(p);
        }
    }
    return a;
}

// The event address steps from the user on: the caller's user number, the timing event, its user.
Result<std::shared_ptr<EventUser>> eventUser(const API& api, request::Request& req, const Address& a) {
    std::int64_t userID = 0;
    if (auto u = req.GetUserFromAuth("zv12")) userID = u->UserID;
    auto ev = api.events->Get(a.host, a.port, a.eventID);
    return ev->GetUser(userID, req.AuthHeader());
}

Result<std::shared_ptr<EventUser>> eventUser(const API& api, request::Request& req) {
    auto a = address(api, req);
    if (!a) return std::unexpected(a.error());
    return eventUser(api, req, *a);
}

// The device of the path's "name" among the devices of the event's customers.
Result<std::shared_ptr<types::Device>> eventDevice(const API& api, request::Request& req, EventUser& user) {
    auto s = user.GetSettings();
    if (!s) return std::unexpected(s.error());
    const auto users = timing::devices::users::FromCustMD5s(s->CustMD5s);
    return api.devices->Get(req.P.ByName("name"), users);
}

// A device route: "name", the event ID and the handler's own checks, then user and device.
template <class Op>
Error withDevice(const API& api, request::Request& req, const std::function<Error()>& checks, Op op) {
    if (req.P.ByName("name").empty()) return refused("no name given");
    if (auto err = needEventID(req)) return err;
    if (checks) {
        if (auto err = checks()) return err;
    }
    auto user = eventUser(api, req);
    if (!user) return user.error();
    auto device = eventDevice(api, req, **user);
    if (!device) return device.error();
    return op(**user, *device);
}

// A connection or exporter route: the event ID, the path's "id", then the user's operation.
Error byID(const API& api, request::Request& req, const std::function<Error(EventUser&, std::int64_t)>& op) {
    if (auto err = needEventID(req)) return err;
    const std::int64_t id = pathInt(req, "id");
    if (id == 0) return refused("no id given");
    auto user = eventUser(api, req);
    if (!user) return user.error();
    return op(**user, id);
}

// Runs the WebSocket of a started stream until the link, the client or the stream ends; closes the
// stream (a waiting Recv ends with it) and the socket, whichever ended first.
void streamToSocket(const API& api, request::Request& req, const std::shared_ptr<types::PassingStream>& stream,
                    zone::Location loc, const websocket::PumpOptions& options,
                    const std::function<std::string(const eventmodel::Passing&)>& encode) {
    // The chain has refused pages that may not call; a listed page of another origin is let in here.
    websocket::UpgradeOptions uo;
    if (const std::string_view origin = req.R->header.Get("Origin"); api.access.Listed(origin)) {
        uo.allowedOrigins.emplace_back(origin);
    }
    auto ws = websocket::Upgrade(*req.W, *req.R, uo);
    if (!ws) {
        (void)stream->Close();
        return;  // answered already
    }
    ::lib::helpers::channel::Channel<std::string> queue(kSocketQueue);
    std::jthread receiver([&](std::stop_token stop) {
        while (auto p = stream->Recv(loc)) {
            if (!queue.Send(encode(*p), stop)) break;
        }
        queue.Close();
    });
    const auto ended =
        websocket::PumpChannel(**ws, queue, req.R->stop, options, [](const std::string& s) { return s; });
    if (ended == websocket::Ended::kSendFailed) {
        ::lib::log::Warn().Msgf("passing socket %s closed: the browser took nothing for %d s", req.R->target,
                                int(std::chrono::duration_cast<std::chrono::seconds>(options.writeDeadline).count()));
    }
    (void)stream->Close();
    receiver.request_stop();
    receiver.join();
    (*ws)->Close();
}

// A socket needs the page's origin (the upgrade refuses it without); checked before the stream starts,
// so that a refused socket opens nothing.
Error needOrigin(request::Request& req) {
    return req.R->header.Get("Origin").empty() ? errors::New("Forbidden", errors::ErrNo{403}) : Error{};
}

// Returns the name relative to the folder with "." and ".." resolved; none when it is absolute or
// climbs above the folder.
std::optional<std::string> cleanRelative(std::string_view name) {
    if (name.starts_with('/')) return std::nullopt;
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out.push_back('/');
        out.append(p);
    }
    return out;
}

std::uint64_t random63() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    return gen() >> 1;
}

int clampInt(std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

// ---- access ----

bool Access::Listed(std::string_view origin) const {
    if (origin.empty()) return false;
    auto trimmed = [](std::string_view s) { return s.ends_with('/') ? s.substr(0, s.size() - 1) : s; };
    for (const auto& o : origins) {
        if (!o.empty() && equalFold(trimmed(o), trimmed(origin))) return true;
    }
    const auto sep = origin.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view scheme = origin.substr(0, sep);
    if (!equalFold(scheme, "http") && !equalFold(scheme, "https")) return false;
    const std::string_view hostPort = origin.substr(sep + 3);
    if (hostPort.empty() || hostPort.find_first_of("/?#@ \\") != std::string_view::npos) return false;
    std::string_view host = hostPort, port;
    if (hostPort.starts_with('[')) {
        const auto close = hostPort.find(']');
        if (close == std::string_view::npos) return false;
        host = hostPort.substr(0, close + 1);
        port = hostPort.substr(close + 1);
    } else if (const auto colon = hostPort.find(':'); colon != std::string_view::npos) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon);
    }
    if (!port.empty() && (port.size() < 2 || port[0] != ':' ||
                          !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
        return false;
    }
    return equalFold(host, "localhost") || host == "127.0.0.1" || host == "[::1]" ||
           (!timingHost.empty() && equalFold(host, timingHost));
}

bool Access::Foreign(const httpserver::Request& r) const {
    if (const std::string_view origin = r.header.Get("Origin"); !origin.empty()) return !Listed(origin);
    const std::string_view site = r.header.Get("Sec-Fetch-Site");
    return !site.empty() && site != "same-origin" && site != "none";
}

// ---- events routes ----

Error API::EventDevices(request::Request& req) const {
    auto a = address(*this, req);
    if (!a) return a.error();
    auto ev = events->Get(a->host, a->port, a->eventID);
    std::optional<timing::events::event::settings::EventSettings> s;
    auto user = eventUser(*this, req, *a);
    if (user) {
        auto fresh = (*user)->GetSettings();
        if (fresh) {
            s = std::move(*fresh);
        } else {
            user = std::unexpected(fresh.error());
        }
    }
    if (!user) {
        // With its event server away, an event whose links run here still shows them, from memory.
        const bool away = user.error().Text().starts_with("error dialing");
        if (!away || ev->UserCount() == 0) return user.error();
        s = ev->CachedSettings().value_or(timing::events::event::settings::EventSettings{});
    }
    const auto users = timing::devices::users::FromCustMD5s(s->CustMD5s);
    types::DeviceMap list = devices->List(users, s->StartDate, s->Timezone);
    const auto& conns = ev->Connections();
    std::erase_if(list, [&](const auto& e) { return !e.second.Connected && !conns->HasDevice(e.first); });
    std::string out = "{\"Devices\":";
    types::AppendJSON(out, list, types::SystemClock()->Now());
    out += ",\"Links\":";
    conns->AppendJSON(out);
    if (const auto lost = unrestored ? unrestored(a->host, a->port, a->eventID) : std::vector<UnrestoredLink>{};
        !lost.empty()) {
        out += ",\"Unrestored\":[";
        for (std::size_t i = 0; i < lost.size(); ++i) {
            out += i == 0 ? "{\"LinkID\":" : ",{\"LinkID\":";
            out += std::to_string(lost[i].LinkID);
            out += ",\"DeviceID\":";
            record::AppendJSONString(out, lost[i].DeviceID);
            out += '}';
        }
        out += ']';
    }
    if (const std::string damaged = savedLinksDamaged ? savedLinksDamaged() : std::string(); !damaged.empty()) {
        out += ",\"SavedLinksDamaged\":";
        record::AppendJSONString(out, damaged);
    }
    out += '}';
    return writeJSONText(req, out);
}

// A link's timing point must be one of the event's, compared as the event server compares them (case
// ignored): passings at a point the event lacks are stored and start no runner. Empty leaves the point
// to the event's timing-point rules.
Error knownTimingPoint(EventUser& u, const std::string& name) {
    if (name.empty()) return {};
    auto qel = u.GetQEL();
    if (!qel) return qel.error();
    auto points = (*qel)->TimingPoints().GetAll();
    if (!points) return points.error();
    const std::string key = eventmodel::collate::ToUpper(name);
    std::string names;
    for (const auto& p : *points) {
        if (eventmodel::collate::ToUpper(p.Name) == key) return {};
        names.append(names.empty() ? "\"" : ", \"").append(p.Name).append("\"");
    }
    return refused(
        "timing point \"" + name + "\" not found: " +
        (names.empty() ? std::string("the event has no timing points") : "the event's timing points are " + names));
}

Error API::DevicesConnect(request::Request& req) const {
    return withDevice(*this, req, nullptr, [&](EventUser& u, const std::shared_ptr<types::Device>& d) -> Error {
        if (auto err = knownTimingPoint(u, req.QryString("timingpoint"))) return err;
        std::vector<std::int64_t> replaced;
        auto id = u.ConnectDevice(d, req.QryString("timingpoint"), req.QryDecimal("offset"),
                                  req.QryDecimal("ignoreBefore"), req.QryDecimal("ignoreAfter"), &replaced);
        if (!id) return id.error();
        // The answer stays the bare new ID; the link it ended is named beside it.
        if (!replaced.empty()) {
            std::string ids;
            for (const std::int64_t r : replaced) ids.append(ids.empty() ? "" : ",").append(std::to_string(r));
            req.W->Headers().Set("X-Replaced-Connections", ids);
        }
        return writeJSON(req, *id);
    });
}

Error API::DevicesCommand(request::Request& req) const {
    const auto checks = [&]() -> Error {
        return req.QryString("command").empty() ? refused("no command given") : Error{};
    };
    return withDevice(*this, req, checks, [&](EventUser&, const std::shared_ptr<types::Device>& d) -> Error {
        auto answer = d->Command(req.QryString("command"), req.QryString("value"));
        if (!answer) return answer.error();
        if (!*answer) return writeJSONText(req, "null");
        return writeJSON(req, **answer);
    });
}

Error API::DevicesFiles(request::Request& req) const {
    return withDevice(*this, req, nullptr, [&](EventUser&, const std::shared_ptr<types::Device>& d) -> Error {
        auto files = d->Files();
        if (!files) return files.error();
        return writeJSON(req, FileList{std::move(*files)});
    });
}

Error API::DevicesFilesGet(request::Request& req) const {
    const auto checks = [&]() -> Error { return pathInt(req, "fileid") < 1 ? refused("no fileid given") : Error{}; };
    return withDevice(*this, req, checks, [&](EventUser&, const std::shared_ptr<types::Device>& d) -> Error {
        auto file = d->File(pathInt(req, "fileid"));
        if (!file) return file.error();
        req.W->Headers().Set("Content-Type", "text/plain; charset=utf-8");
        auto r = req.WriteBytes(*file);
        return r ? Error{} : r.error();
    });
}

Error API::DevicesRemoveLoopBox(request::Request& req) const {
    const auto checks = [&]() -> Error { return req.QryInt("boxid") < 1 ? refused("no boxID given") : Error{}; };
    return withDevice(*this, req, checks, [&](EventUser&, const std::shared_ptr<types::Device>& d) -> Error {
        auto* receiver = dynamic_cast<types::LoopBoxReceiverDevice*>(d.get());
        if (receiver == nullptr) return refused(std::string(types::kNotSupported));
        receiver->RemoveLoopBox(req.QryInt("boxid"));
        return {};
    });
}

Error API::ConnectionsStop(request::Request& req) const {
    return byID(*this, req, [&](EventUser& u, std::int64_t id) {
        auto err = u.CloseConnection(id);
        if (!err || !forgetUnrestored || u.Connections()->Get(id)) return err;
        // A link the devices answer names as unrestored is removed by its stop.
        auto a = address(*this, req);
        return a && forgetUnrestored(a->host, a->port, a->eventID, id) ? Error{} : err;
    });
}
Error API::ConnectionsPause(request::Request& req) const {
    return byID(*this, req, [](EventUser& u, std::int64_t id) { return u.PauseConnection(id); });
}
Error API::ConnectionsResume(request::Request& req) const {
    return byID(*this, req, [](EventUser& u, std::int64_t id) { return u.ResumeConnection(id); });
}
Error API::ConnectionsReplay(request::Request& req) const {
    return byID(*this, req, [](EventUser& u, std::int64_t id) { return u.ReplayConnection(id); });
}
Error API::ConnectionsUpdate(request::Request& req) const {
    return byID(*this, req, [&](EventUser& u, std::int64_t id) {
        if (auto err = knownTimingPoint(u, req.QryString("timingpoint"))) return err;
        return u.UpdateConnection(id, req.QryString("timingpoint"), req.QryDecimal("offset"),
                                  req.QryDecimal("ignoreBefore"), req.QryDecimal("ignoreAfter"));
    });
}

Error API::Exporters(request::Request& req) const {
    if (auto err = needEventID(req)) return err;
    auto user = eventUser(*this, req);
    if (!user) return user.error();
    return writeJSONText(req, (*user)->Exporters()->MarshalJSON());
}

Error API::ExportersStart(request::Request& req) const {
    if (auto err = needEventID(req)) return err;
    auto a = address(*this, req);
    if (!a) return a.error();
    std::string webAddr = req.QryString("webaddr");
    const std::int64_t id = pathInt(req, "id");
    if (id == 0) return refused("no id given");
    if (req.R->method == "POST") {
        // A login form: a few fields, never a document.
        req.R->maxBodyBytes = std::min(req.R->maxBodyBytes, kMaxFormBytes);
        if (auto parsed = req.ParseForm(); !parsed) return parsed.error();
    }
    const std::string userName = req.FormValue("user");
    std::shared_ptr<timing::lib::zv12token::Token> token;
    if (!userName.empty()) {
        const std::string signInAs = req.FormValue("signinas");
        auto made = timing::lib::zv12token::New(userName, req.FormValue("pw"), req.FormValue("totp"), signInAs);
        if (!made) return made.error();
        token = std::move(*made);
        if (signInAs.empty()) {
            auto auth = token->AuthString();
            if (!auth) return auth.error();
            auto api = ::lib::zvbase::authapi::NewAPI({::lib::zvbase::genapi::WithToken(*auth)});
            auto options = api.SignInAsOptions();
            if (!options) return options.error();
            if (!options->empty()) {
                // The caller asks the user which account to use and sends the request again.
                req.W->WriteHeader(300);
                auto w = req.W->Write(record::ToJSON(*options));
                return w ? Error{} : w.error();
            }
        }
    }
    auto user = eventUser(*this, req, *a);
    if (!user) return user.error();
    return (*user)->StartExporter(id, std::move(webAddr), std::move(token));
}

Error API::ExportersStop(request::Request& req) const {
    return byID(*this, req, [](EventUser& u, std::int64_t id) { return u.StopExporter(id); });
}
Error API::ExportersPause(request::Request& req) const {
    return byID(*this, req, [](EventUser& u, std::int64_t id) { return u.PauseExporter(id); });
}
Error API::ExportersResume(request::Request& req) const {
    return byID(*this, req, [](EventUser& u, std::int64_t id) { return u.ResumeExporter(id); });
}
Error API::ExportersReplay(request::Request& req) const {
    return byID(*this, req, [](EventUser& u, std::int64_t id) { return u.ReplayExporter(id); });
}

// ---- device registry ----

Error API::Devices(request::Request& req) const {
    std::vector<timing::devices::users::Data> users;
    if (const std::string key = req.QryString("custmd5"); !key.empty()) {
        if (auto u = timing::devices::users::FromCustMD5(key)) users.push_back(std::move(*u));
    }
    const types::DeviceMap list = devices->List(users, std::nullopt, zone::Location::Local());
    std::string out;
    types::AppendJSON(out, list, types::SystemClock()->Now());
    return writeJSONText(req, out);
}

Error API::DevicesRegister(request::Request& req) const {
    const std::string ip = req.QryString("ip");
    if (ip.empty()) return refused("no ip given");
    return devices->Register(ip);
}

Error API::DevicesStream(request::Request& req) const {
    const std::string_view name = req.P.ByName("name");
    if (name.empty()) return refused("no name given");
    auto device = devices->Get(name, {});
    if (!device) return device.error();
    if (auto err = needOrigin(req)) return err;
    auto stream = (*device)->GetPassingsStream();
    if (auto err = stream->Start()) {
        (void)stream->Close();
        return err;
    }
    streamToSocket(*this, req, stream, zone::Location::Local(),
                   {.keepAlive = socketQuiet, .writeDeadline = socketQuiet, .waitForLink = true},
                   [](const eventmodel::Passing& p) { return record::ToJSON(p); });
    return {};
}

Error API::SerialSocket(request::Request& req) const {
    const std::string name(req.P.ByName("name"));
    std::shared_ptr<types::Device> device;
    if (auto known = devices->Get(name, {})) {
        device = std::move(*known);
    } else {
        // Only a port the system lists is opened: any other path could be a device node of another kind.
        auto ports = hwserial::ListPorts();
        if (!ports) return ports.error();
        const auto port = std::find_if(ports->begin(), ports->end(),
                                       [&](const std::string& p) { return hwserial::PortName(p) == name; });
        if (name.empty() || port == ports->end()) return refused("serial port not found: " + name);
        device = types::serialline::New(*port, req.QryInt("baud"));
    }
    if (auto err = needOrigin(req)) return err;
    auto stream = device->GetPassingsStream();
    if (auto err = stream->Start()) {
        (void)stream->Close();
        return err;
    }
    // No keep-alive: the page reads bibs and times only.
    streamToSocket(
        *this, req, stream, zone::Location::UTC(),
        {.keepAlive = std::chrono::hours(24 * 365), .writeDeadline = socketQuiet, .waitForLink = true},
        [](const eventmodel::Passing& p) {
            const auto since = types::DayZeroTime(std::nullopt, types::TimeOf(p.UTCTime));
            return record::ToJSON(SerialData{eventmodel::decimal::FromDuration(since), toInt(p.Transponder)});
        });
    return {};
}

// ---- desktop ----

Error API::PrinterNames(request::Request& req) const {
    auto names = timing::lib::docprinter::GetPrinters();
    if (!names) return names.error();
    return writeJSON(req, *names);
}

Error API::PrintPDF(request::Request& req) const {
    std::string printer = req.QryString("printer");
    if (printer.empty()) {
        auto def = timing::lib::docprinter::GetDefault();
        if (!def) return def.error();
        printer = std::move(*def);
    }
    const int toPage = clampInt(req.QryInt("toPage")), scaling = clampInt(req.QryInt("pageScaling")),
              rotate = clampInt(req.QryInt("autoRotate"));
    req.R->maxBodyBytes = std::min(req.R->maxBodyBytes, maxDocumentBytes);
    auto body = req.ReadBody();
    if (!body) return body.error();
    const std::string name = "print_pdf_" + std::to_string(random63()) + ".pdf";
    if (auto w = resources::Write(name, *body); !w) return w.error();
    const Error err =
        timing::lib::docprinter::New(printer).PrintDoc(resources::DynamicDir() + "/" + name, toPage, scaling, rotate);
    (void)resources::Remove(name);
    return err;
}

Error API::SaveFile(request::Request& req) const {
    const std::string filename = req.QryString("filename");
    if (filename.empty()) return refused("no filename given");
    const bool recreate = req.QryBool("recreate");
    req.R->maxBodyBytes = std::min(req.R->maxBodyBytes, maxDocumentBytes);
    auto body = req.ReadBody();
    if (!body) return body.error();
    const std::string_view last = std::string_view(filename).substr(filename.rfind('/') + 1);
    const auto dot = last.rfind('.');
    const std::string_view ending = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
    if (std::find(std::begin(kSaveEndings), std::end(kSaveEndings), ending) == std::end(kSaveEndings)) {
        return errors::New("File ending is not permitted");
    }
    const auto clean = cleanRelative(filename);
    if (!clean || clean->empty()) return refused("file name leaves the data folder");
    const std::string name = (saveFolder.empty() ? std::string("saved") : saveFolder) + "/" + *clean;
    if (resources::Stat(name) && !recreate) return refused("file existing");
    if (auto w = resources::Write(name, *body); !w) return w.error();
    return {};
}

Error API::SerialPorts(request::Request& req) const {
    auto ports = hwserial::ListPorts();
    if (!ports) return ports.error();
    std::map<std::string, std::string> out;
    for (const auto& path : *ports) {
        auto d = devices->Get(hwserial::PortName(path), {});
        out[path] = d ? (*d)->DeviceID() : "undetected";
    }
    return writeJSON(req, out);
}

Error API::Version(request::Request& req) const {
    auto r = req.W->Write(version);
    return r ? Error{} : r.error();
}

Error API::DebugConnections(request::Request& req) const {
    std::string out = "{";
    for (const auto& [id, conns] : events->ConnectionsAll()) {
        if (out.size() > 1) out += ',';
        record::AppendJSONString(out, id);
        out += ":[";
        for (std::size_t i = 0; i < conns.size(); ++i) {
            if (i != 0) out += ',';
            conns[i]->AppendJSON(out);
        }
        out += ']';
    }
    if (const std::string damaged = savedLinksDamaged ? savedLinksDamaged() : std::string(); !damaged.empty()) {
        out += ",\"SavedLinksDamaged\":";
        record::AppendJSONString(out, damaged);
    }
    out += '}';
    return writeJSONText(req, out);
}

}  // namespace timing::webserver::api
