#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <thread>

#include "eventmodel/record/record.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/webserver/event/eventtest.h"
#include "tavro/pkg/webserver/event/publictest.h"
#include "tavro/pkg/webserver/presenter/presenter.h"

namespace tavro::webserver::presenter {
namespace {

namespace errors = lib::log::errors;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ep = eventmodel::presenter;
using namespace std::chrono_literals;

constexpr std::int64_t kRawTrigger = 104;

// Pictures from memory: what was loaded, thumbnails by their bounds.
class Pictures final : public tavro::event::pictures::Command {
public:
    explicit Pictures(std::shared_ptr<lib::qelbase::qelclient::QELClient> c) : Command(std::move(c), {}) {}
    lib::log::errors::Result<tavro::event::pictures::Picture> OpenPicture(std::string_view name) override {
        loaded.push_back(std::string(name));
        auto bytes = std::make_shared<const std::string>("bytes of " + std::string(name));
        const std::uint64_t size = bytes->size();
        return tavro::event::pictures::Picture{.bytes = std::move(bytes), .size = size};
    }
    lib::log::errors::Result<std::string> GetThumbnail(std::string_view name, std::int64_t w, std::int64_t h) override {
        loaded.push_back(std::string(name));
        return "thumbnail " + std::to_string(w) + "x" + std::to_string(h);
    }
    lib::log::errors::Result<std::string> GetPictureEtag(std::string_view) override { return std::string("T1"); }
    std::vector<std::string> loaded;
};

// "Finish": one screen with the background "bg.png" and the windows text, last reads and image.
class Routes : public testing::Test {
protected:
    Routes() {
        ep::Presenter p{.Name = "Finish", .Key = "Key123Key123", .Enabled = true};
        ep::Screen s{.BackgroundImage = "bg.png"};
        s.Windows = std::vector<ep::Window>{{.ItemType = "html", .ItemName = "<p>Hi</p>"},
                                            {.ItemType = "lastreads"},
                                            {.ItemType = "image", .ItemName = "Logo.PDF"}};
        p.Screens = std::vector<ep::Screen>{s};
        pub.ev.SetSetting("Presenter_Finish", eventmodel::variant::RString(eventmodel::record::ToJSON(p)));
        pub.ev.AnswerData("trigger/create", "\"TriggerType\":7", {.Code = 1, .Body = "107"});
        pub.ev.AnswerData("trigger/create", "\"TriggerType\":0", {.Code = 1, .Body = "100"});
        pub.ev.AnswerData("trigger/create", "\"TriggerType\":4", {.Code = 1, .Body = std::to_string(kRawTrigger)});
        pub.ev.AnswerData("trigger/delete", "", {.Code = 1, .Body = ""});
        pub.conn->Pictures = pictures;
    }
    eventtest::Served serve(std::string_view handler) {
        return eventtest::Served(api.HandleWithPresenterConn(api.HandlerOf(handler)));
    }
    static std::string q(std::string_view route, std::string_view more = "") {
        return "/api/presenter/" + std::string(route) + "?eventid=ev1&name=Finish&key=Key123Key123" + std::string(more);
    }
    std::string counter() { return std::to_string(pub.ev.Client()->ModJobID()); }

    publictest::Event pub;
    std::shared_ptr<Pictures> pictures = std::make_shared<Pictures>(pub.ev.Client());
    API api{.sessions = pub.sessions.get()};
};

TEST_F(Routes, ChangeCounterBeforeTheWindowCheck) {
    auto s = serve("Window");
    const std::string tag = counter();
    ASSERT_TRUE(pub.ev.Client()->ModJobIDsLive());
    struct Case {
        std::string more;
        std::vector<std::string> headers;
        long status;
        std::string body;  // prefix
        std::string etag;
    };
    const Case cases[] = {
        {"&screen=-1", {"If-None-Match: " + tag}, 304, "", tag},
        {"&screen=-1", {}, 400, R"({"error":"screen invalid"})", ""},
        {"&screen=0&index=-2", {}, 400, R"({"error":"index invalid"})", ""},
        {"&screen=3", {}, 400, R"({"error":"screenIndex invalid"})", ""},
        {"&screen=0&index=1", {"If-None-Match: \"" + tag + "\""}, 200, "{", tag},
        {"", {}, 200, "", tag},  // the first window
    };
    for (const auto& c : cases) {
        const auto r = s.Get(q("window", c.more), c.headers);
        EXPECT_EQ(r.status, c.status) << c.more;
        EXPECT_TRUE(r.body.starts_with(c.body)) << c.more << ": " << r.body;
        EXPECT_EQ(r.Header("Etag"), c.etag) << c.more;
    }

    auto details = serve("DetailsList");
    for (const char* pid : {"", "&pid=0", "&pid=-3"}) {
        const auto r = details.Get(q("detailslist", std::string("&screen=0&index=1") + pid));
        EXPECT_EQ(r.status, 400) << pid;
        EXPECT_EQ(r.body, R"({"error":"no pid given"})") << pid;
    }
    EXPECT_EQ(details.Get(q("detailslist", "&screen=-1&pid=4"), {"If-None-Match: " + tag}).status, 304);

    auto chips = serve("ChipCheck");
    EXPECT_EQ(chips.Get(q("chipcheck", "&screen=0&index=1")).body, R"({"error":"no value given"})");
    EXPECT_EQ(chips.Get(q("chipcheck", "&screen=-1&value=7")).body, R"({"error":"screen invalid"})");
    EXPECT_EQ(chips.Get(q("chipcheck", "&screen=0&index=1&value=7"), {"If-None-Match: " + tag}).status, 400)
        << "no cached answers of chip checks";

    auto config = serve("Config");
    const std::string settingsTag = std::to_string(pub.ev.Client()->ModJobIDSettings());
    const auto full = config.Get(q("config"));
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.Header("Etag"), settingsTag);
    EXPECT_NE(full.body.find(R"("GlobalCSS":"")"), std::string::npos) << full.body;
    const auto held = config.Get(q("config"), {"If-None-Match: " + settingsTag});
    EXPECT_EQ(held.status, 304);
    EXPECT_EQ(held.body, "");
}

TEST_F(Routes, PicturesOnlyOfThePresenterAndNoTagBeforeTheCheck) {
    auto s = serve("Picture");
    struct Case {
        std::string more;
        std::vector<std::string> headers;
        long status;
        std::string body;
        std::vector<std::string> loaded;
    };
    const Case cases[] = {
        {"", {}, 400, R"({"error":"no picname given"})", {}},
        {"&picname=other.png", {"If-None-Match: T1"}, 404, R"({"error":"not found"})", {}},
        {"&picname=bg.png", {"If-None-Match: T1"}, 304, "", {}},
        {"&picname=bg.png", {}, 200, "bytes of bg.png", {"bg.png"}},
        {"&picname=Logo.PDF", {}, 200, "thumbnail 1024x1024", {"Logo.PDF"}},
    };
    for (const auto& c : cases) {
        pictures->loaded.clear();
        const auto r = s.Get(q("picture", c.more), c.headers);
        EXPECT_EQ(r.status, c.status) << c.more;
        EXPECT_EQ(r.body, c.body) << c.more;
        EXPECT_EQ(pictures->loaded, c.loaded) << c.more;
        if (c.status != 404 && c.status != 400) {
            EXPECT_EQ(r.Header("Etag"), "T1");
            EXPECT_EQ(r.Header("Cache-Control"), "max-age=120, must-revalidate");
        }
    }
}

// A WebSocket client of the presenter socket.
struct Socket {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws{io};
    // Returns the handshake's error.
    boost::system::error_code open(int port, const std::string& target, const std::string& origin) {
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        ws.set_option(beast::websocket::stream_base::decorator([origin](beast::websocket::request_type& req) {
            if (!origin.empty()) req.set(beast::http::field::origin, origin);
        }));
        boost::system::error_code ec;
        ws.handshake("127.0.0.1:" + std::to_string(port), target, ec);
        return ec;
    }
    std::string read() {
        beast::flat_buffer b;
        ws.read(b);
        return beast::buffers_to_string(b.data());
    }
};

// The socket route served on a port of its own.
struct SocketServer {
    explicit SocketServer(request::Handle h)
        : srv({}, [h = std::move(h)](lib::zvweb::httpserver::ResponseWriter& w, lib::zvweb::httpserver::Request& r) {
              h(w, r, {});
          }) {
        EXPECT_TRUE(srv.Listen());
        run = std::jthread([this] { (void)srv.Run(); });
    }
    ~SocketServer() { srv.Close(); }
    lib::zvweb::httpserver::Server srv;
    std::jthread run;
};

template <class F>
bool eventually(F f) {
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(Routes, SocketCarriesTheWindowsUpdatesAndKeepAlive) {
    api.pumpOptions.keepAlive = 300ms;
    auto http = serve("HandleWebSocket");
    const auto text = http.Get(q("websocket", "&screen=0&index=0"));
    EXPECT_EQ(text.status, 400);
    EXPECT_EQ(text.body, R"({"error":"window does not support websocket"})") << "answered before any upgrade";
    EXPECT_EQ(http.Get(q("websocket", "&index=-1")).body, R"({"error":"index invalid"})");

    SocketServer s(api.HandleWithPresenterConn(api.HandlerOf("HandleWebSocket")));
    {
        Socket noOrigin;
        EXPECT_TRUE(noOrigin.open(s.srv.Port(), q("websocket", "&screen=0&index=1"), "")) << "no origin, no socket";
    }
    ASSERT_TRUE(eventually([&] { return pub.ev.Client()->Triggers()->Count() == 0; }))
        << "the refused socket leaves the window";

    Socket c;
    ASSERT_FALSE(c.open(s.srv.Port(), q("websocket", "&screen=0&index=1"), "https://screens.example"))
        << "a page of any site may show the presenter";
    ASSERT_TRUE(eventually([&] { return pub.ev.Client()->Triggers()->Count() > 0; }));
    ASSERT_TRUE(pub.ev.Server().Push({.TriggerID = kRawTrigger, .Data = "[0,1,2,3,4,5,6,7,8,9,10]"}));
    EXPECT_EQ(c.read(), "[2,3,4,5,6,7,8,9,10]");
    EXPECT_EQ(c.read(), "null") << "keep-alive after a quiet interval";
    c.ws.write(asio::buffer(std::string("bye")));
    EXPECT_TRUE(eventually([&] { return pub.ev.Client()->Triggers()->Count() == 0; }))
        << "a message of the browser ends the socket and its triggers";
}

TEST_F(Routes, StalledClientIsCut) {
    struct Case {
        std::string name;
        lib::zvweb::websocket::PumpOptions options;
    };
    const Case cases[] = {
        {"a send misses its deadline", {.keepAlive = 60s, .writeDeadline = 200ms}},
        {"too much waits", {.keepAlive = 60s, .writeDeadline = 60s, .maxPendingBytes = 1 << 20}},
    };
    for (const auto& c : cases) {
        api.pumpOptions = c.options;
        SocketServer s(api.HandleWithPresenterConn(api.HandlerOf("HandleWebSocket")));
        Socket client;  // reads nothing
        ASSERT_FALSE(client.open(s.srv.Port(), q("websocket", "&screen=0&index=1"), "http://127.0.0.1")) << c.name;
        ASSERT_TRUE(eventually([&] { return pub.ev.Client()->Triggers()->Count() > 0; })) << c.name;
        const std::string big = "[\"" + std::string(256 * 1024, 'x') + "\"]";
        bool cut = false;
        for (int i = 0; i < 200 && !cut; ++i) {
            (void)pub.ev.Server().Push({.TriggerID = kRawTrigger, .Data = big});
            cut = pub.ev.Client()->Triggers()->Count() == 0;
            if (!cut) std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(eventually([&] { return pub.ev.Client()->Triggers()->Count() == 0; })) << c.name;
    }
}

}  // namespace
}  // namespace tavro::webserver::presenter
