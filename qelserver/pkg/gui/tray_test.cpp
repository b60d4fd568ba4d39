#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>

#include "lib/testsupport/desktop.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/gui/gui.h"
#include "qelserver/pkg/gui/internal/lines.h"
#include "qelserver/pkg/gui/internal/logo.h"
#include "qelserver/pkg/gui/internal/sni.h"

namespace qelserver::gui {
namespace {

using namespace std::chrono_literals;

TEST(Logo, DecodesToTheIconSizes) {
    auto logo = internal::Logo();
    ASSERT_TRUE(logo) << logo.error().Text();
    EXPECT_EQ(logo->width, 64);
    EXPECT_EQ(logo->height, 64);
    ASSERT_EQ(logo->rgba.size(), 64u * 64u * 4u);
    const auto argb = internal::ToARGB(*logo);
    // The middle pixel: opaque, the same colour moved one byte on.
    const std::size_t mid = (32 * 64 + 32) * 4;
    EXPECT_EQ(argb[mid], logo->rgba[mid + 3]);
    EXPECT_EQ(argb[mid + 1], logo->rgba[mid]);
    EXPECT_EQ(argb[mid + 3], logo->rgba[mid + 2]);
}

// The desktop's side of the tray: a watcher that takes the items that register, on a bus of its own.
class WatcherStandIn {
public:
    WatcherStandIn() {
        if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("no session bus");
        if (sd_bus_add_object_vtable(bus_, &slot_, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", kTable,
                                     this) < 0 ||
            sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) < 0) {
            throw std::runtime_error("cannot offer the watcher");
        }
        threads_.Start([this](std::stop_token st) {
            while (!st.stop_requested()) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 20000);
            }
        });
    }
    ~WatcherStandIn() {
        threads_.StopAndJoin();
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    std::string Service() {
        std::lock_guard lock(mu_);
        return service_;
    }

private:
    static int registerItem(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<WatcherStandIn*>(userdata);
        const char* service = nullptr;
        if (int r = sd_bus_message_read(m, "s", &service); r < 0) return r;
        {
            std::lock_guard lock(self->mu_);
            self->service_ = service;
        }
        return sd_bus_reply_method_return(m, "");
    }
    static int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }
    static constexpr sd_bus_vtable kTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", hostRegistered, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::mutex mu_;
    std::string service_;
    lib::testsupport::Threads threads_;
};

// What a tray host does with an item: reads it and clicks its menu.
class Host {
public:
    explicit Host(std::string service) : service_(std::move(service)) {
        if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("no session bus");
    }
    ~Host() { sd_bus_flush_close_unref(bus_); }

    // Returns the menu's entries in order, label to ID.
    std::vector<std::pair<std::string, int>> Menu() {
        std::vector<std::pair<std::string, int>> out;
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(bus_, service_.c_str(), internal::kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                   &err, &reply, "iias", 0, -1, 0);
        sd_bus_error_free(&err);
        if (r < 0) return out;
        std::uint32_t revision = 0;
        int root = -1;
        r = sd_bus_message_read(reply, "u", &revision);
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        if (r >= 0) r = sd_bus_message_read(reply, "i", &root);
        if (r >= 0) r = sd_bus_message_skip(reply, "a{sv}");
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "v");
        while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)")) > 0) {
            int id = 0;
            std::string label;
            r = sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
            if (r >= 0) r = sd_bus_message_read(reply, "i", &id);
            if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "{sv}");
            while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
                const char* key = nullptr;
                r = sd_bus_message_read(reply, "s", &key);
                if (r >= 0 && std::string_view(key) == "label") {
                    const char* text = nullptr;
                    r = sd_bus_message_read(reply, "v", "s", &text);
                    if (r >= 0) label = text;
                } else if (r >= 0) {
                    r = sd_bus_message_skip(reply, "v");
                }
                if (r >= 0) r = sd_bus_message_exit_container(reply);
            }
            if (r >= 0) r = sd_bus_message_exit_container(reply);  // a{sv}
            if (r >= 0) r = sd_bus_message_skip(reply, "av");
            if (r >= 0) r = sd_bus_message_exit_container(reply);  // r
            if (r >= 0) r = sd_bus_message_exit_container(reply);  // v
            if (r >= 0) out.emplace_back(label, id);
        }
        sd_bus_message_unref(reply);
        return out;
    }

    // Returns the width, height and byte count of the item's first icon, or nothing.
    std::tuple<int, int, std::size_t> Icon() {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int w = 0, h = 0;
        const void* bytes = nullptr;
        std::size_t size = 0;
        int r = sd_bus_get_property(bus_, service_.c_str(), internal::kItemPath, "org.kde.StatusNotifierItem",
                                    "IconPixmap", &err, &reply, "a(iiay)");
        sd_bus_error_free(&err);
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "(iiay)");
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_read(reply, "ii", &w, &h);
        if (r >= 0) r = sd_bus_message_read_array(reply, 'y', &bytes, &size);
        sd_bus_message_unref(reply);
        return {w, h, size};
    }

    // Clicks the menu entry; returns false when the item refused.
    bool Click(int id) {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, service_.c_str(), internal::kMenuPath, "com.canonical.dbusmenu", "Event",
                                         &err, nullptr, "isvu", id, "clicked", "i", 0, 0u);
        sd_bus_error_free(&err);
        return r >= 0;
    }

    // Returns whether the item's name is still on the bus.
    bool Present() {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int has = 0;
        int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &err, &reply, "s", service_.c_str());
        sd_bus_error_free(&err);
        if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        return r >= 0 && has;
    }

private:
    std::string service_;
    sd_bus* bus_ = nullptr;
};

// Answers the quit question from a list and counts the questions.
class CountingBox final : public MessageBox {
public:
    explicit CountingBox(std::deque<bool> answers) : answers_(std::move(answers)) {}
    bool AskYesNo(std::string_view, std::string_view question) override {
        std::lock_guard lock(mu_);
        EXPECT_EQ(question, kQuitQuestion);
        ++asked_;
        if (answers_.empty()) return true;
        const bool a = answers_.front();
        answers_.pop_front();
        return a;
    }
    int Asked() {
        std::lock_guard lock(mu_);
        return asked_;
    }

private:
    std::mutex mu_;
    std::deque<bool> answers_;
    int asked_ = 0;
};

// Run by TrayOnADesktop in a child process with a display and a private session bus.
TEST(Tray, DISABLED_ItemOnTheDesktop) {
    WatcherStandIn watcher;
    events::Registry registry;
    server::connections::Connections connections{{.port = 0}, registry};
    auto log = std::make_shared<lib::helpers::logwriter::ChannelWriter>();
    lib::helpers::channel::Channel<int> signals{4};
    auto event = registry.GetOrCreateEvent("/nowhere/open.qel", "", nullptr);
    ASSERT_TRUE(event);
    auto box = std::make_shared<CountingBox>(std::deque<bool>{false, true});
    qelWindow window({.messageBox = box, .quitDelay = 10ms, .startDelay = 1ms, .statusStep = 5ms, .listTick = 10ms});
    ASSERT_TRUE(window.Init(log, connections, registry, "dev"));
    std::promise<void> ended;
    auto done = ended.get_future();
    lib::testsupport::Threads threads;
    threads.Start([&] {
        window.RunGUI(signals);
        ended.set_value();
    });

    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return !watcher.Service().empty(); }, "the item registering"));
    Host host(watcher.Service());
    const std::string show = internal::LoadTranslations(internal::LocaleLanguage())->at("Show");
    std::vector<std::pair<std::string, int>> menu;
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return (menu = host.Menu()).size() == 2; }, "the tray menu"));
    EXPECT_EQ(menu[0].first, show);
    EXPECT_EQ(menu[1].first, "Quit");
    EXPECT_EQ(host.Icon(), std::make_tuple(64, 64, std::size_t(64 * 64 * 4)));
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return window.Frames() >= 3; }, "frames drawn"));
    EXPECT_FALSE(window.IsVisible()) << "with a tray the window starts hidden";

    ASSERT_TRUE(host.Click(menu[0].second));
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return window.IsVisible(); }, "Show showing the window"));
    window.HideMainWindow();
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return !window.IsVisible(); }, "the window hidden again"));

    // An event is open: Quit asks first; No keeps the program, Yes ends it and the item goes.
    EXPECT_FALSE(host.Click(99));
    ASSERT_TRUE(host.Click(menu[1].second));
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return box->Asked() == 1; }, "the quit question"));
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
    // A click that lands while the first answer is still being handled is dropped: click again, but
    // only once the last click had time to be taken, so no click is left over after Yes.
    bool askedAgain = false;
    for (int i = 0; i < 10 && !askedAgain; ++i) {
        (void)host.Click(menu[1].second);
        askedAgain = lib::testsupport::WaitUntil([&] { return box->Asked() >= 2; }, "the second question", 3s);
    }
    ASSERT_TRUE(askedAgain) << "no second question after ten clicks";
    ASSERT_TRUE(lib::testsupport::WaitFor(done, "RunGUI returning after Yes"));
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return !host.Present(); }, "the item leaving the bus"));
    registry.Release(event, 0, true);
}

// A virtual display and a private session bus, with or without a watcher on it: with one the item
// registers and the window starts hidden; without one the window keeps its menu and starts shown.
TEST(Tray, TrayOnADesktop) {
    using lib::testsupport::SessionBus;
    using lib::testsupport::VirtualDisplay;
    ZV_REQUIRE_OR_SKIP(VirtualDisplay::Available() && SessionBus::Available(), "Xvfb or dbus-daemon is not installed");
    VirtualDisplay x;
    ASSERT_TRUE(x.Started()) << x.Error();
    SessionBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon printed no address";
    for (const char* filter : {"Tray.DISABLED_ItemOnTheDesktop", "Window.DISABLED_OnTheDisplay"}) {
        EXPECT_TRUE(lib::testsupport::RunTestInChild(
            filter, {{"DISPLAY", x.Display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}));
    }
}

}  // namespace
}  // namespace qelserver::gui
