#include "qelserver/pkg/gui/internal/sni.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"

namespace qelserver::gui::internal {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

class StatusNotifierTray final : public Tray {
public:
    StatusNotifierTray(const Image& icon, std::function<void()> onActivate)
        : width_(icon.width), height_(icon.height), argb_(ToARGB(icon)), onActivate_(std::move(onActivate)) {}
    ~StatusNotifierTray() override { Quit(); }

    // Connects to the session bus and offers the item and its menu; false when there is no bus.
    bool Offer();
    // Runs the bus until Quit, first asking the watcher to take the item; registered learns whether it did.
    void Run(std::shared_ptr<std::promise<bool>> registered);
    void Start(std::shared_ptr<std::promise<bool>> registered) {
        loop_ = std::jthread([this, registered] { Run(registered); });
    }

    void SetMenu(std::string title, std::vector<Item> items) override {
        std::lock_guard lock(mu_);
        title_ = std::move(title);
        items_ = std::move(items);
        ++revision_;
        layoutChanged_ = true;
        wake();
    }
    void SetTooltip(std::string tooltip) override {
        std::lock_guard lock(mu_);
        tooltip_ = std::move(tooltip);
        tooltipChanged_ = true;
        wake();
    }
    void Quit() override {
        stop_ = true;
        wake();
        if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
        if (loop_.joinable()) return;  // asked from the bus task itself: the bus goes with the object
        std::lock_guard lock(busMu_);
        if (bus_ != nullptr) {
            for (auto* s : slots_) sd_bus_slot_unref(s);
            slots_.clear();
            bus_ = sd_bus_flush_close_unref(bus_);
        }
        if (wake_ >= 0) {
            ::close(wake_);
            wake_ = -1;
        }
    }

private:
    void wake() {
        if (wake_ >= 0) (void)!::eventfd_write(wake_, 1);
    }

    static StatusNotifierTray& self(void* userdata) { return *static_cast<StatusNotifierTray*>(userdata); }

    // ---- the item ----

    static int itemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
        auto& t = self(userdata);
        const std::string_view p = property;
        std::lock_guard lock(t.mu_);
        if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
        if (p == "Id") return sd_bus_message_append(reply, "s", "quelvane");
        if (p == "Title") return sd_bus_message_append(reply, "s", t.title_.c_str());
        if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
        if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
        if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
        if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
        if (p == "IconPixmap") return t.appendIcon(reply);
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return sd_bus_message_append(reply, "a(iiay)", 0);
        if (p == "ToolTip") {
            int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
            if (r >= 0) r = sd_bus_message_append(reply, "sa(iiay)ss", "", 0, t.tooltip_.c_str(), "");
            if (r >= 0) r = sd_bus_message_close_container(reply);
            return r;
        }
        return sd_bus_message_append(reply, "s", "");  // the icon names: the pixmap is the icon
    }

    int appendIcon(sd_bus_message* reply) const {
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        if (r >= 0 && !argb_.empty()) {
            r = sd_bus_message_open_container(reply, 'r', "iiay");
            if (r >= 0) r = sd_bus_message_append(reply, "ii", width_, height_);
            if (r >= 0) r = sd_bus_message_append_array(reply, 'y', argb_.data(), argb_.size());
            if (r >= 0) r = sd_bus_message_close_container(reply);
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }

    static int activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
        if (self(userdata).onActivate_) self(userdata).onActivate_();
        return sd_bus_reply_method_return(m, "");
    }
    static int ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

    // ---- the menu: the root (ID 0) with one entry per item, IDs from 1 ----

    // Appends the properties of the entry (0: the root).
    int appendProperties(sd_bus_message* m, int id) const {
        int r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r < 0) return r;
        if (id == 0) {
            r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
        } else {
            const Item& item = items_[std::size_t(id - 1)];
            r = sd_bus_message_append(m, "{sv}{sv}{sv}", "label", "s", item.Label.c_str(), "enabled", "b", 1, "visible",
                                      "b", 1);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    }

    // Appends the layout (ia{sv}av) of the entry, with its entries when depth allows.
    int appendLayout(sd_bus_message* m, int id, int depth) const {
        int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
        if (r >= 0) r = sd_bus_message_append(m, "i", id);
        if (r >= 0) r = appendProperties(m, id);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
        if (id == 0 && depth != 0) {
            for (std::size_t i = 0; r >= 0 && i < items_.size(); ++i) {
                r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
                if (r >= 0) r = appendLayout(m, int(i + 1), depth - 1);
                if (r >= 0) r = sd_bus_message_close_container(m);
            }
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    }

    bool known(int id) const { return id >= 0 && std::size_t(id) <= items_.size(); }

    static int getLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto& t = self(userdata);
        int parent = 0, depth = -1;
        int r = sd_bus_message_read(m, "ii", &parent, &depth);
        if (r < 0) return r;
        std::lock_guard lock(t.mu_);
        if (!t.known(parent)) return sd_bus_error_set(error, kInvalidArgs, "no such menu entry");
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_append(reply, "u", t.revision_);
        if (r >= 0) r = t.appendLayout(reply, parent, depth);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int getGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto& t = self(userdata);
        const void* ids = nullptr;
        std::size_t size = 0;
        int r = sd_bus_message_read_array(m, 'i', &ids, &size);
        if (r < 0) return r;
        std::vector<int> wanted(static_cast<const int*>(ids), static_cast<const int*>(ids) + size / sizeof(int));
        std::lock_guard lock(t.mu_);
        if (wanted.empty()) {
            for (std::size_t i = 0; i <= t.items_.size(); ++i) wanted.push_back(int(i));
        }
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
        for (int id : wanted) {
            if (r < 0) break;
            if (!t.known(id)) continue;
            r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
            if (r >= 0) r = sd_bus_message_append(reply, "i", id);
            if (r >= 0) r = t.appendProperties(reply, id);
            if (r >= 0) r = sd_bus_message_close_container(reply);
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int getProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto& t = self(userdata);
        int id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &name);
        if (r < 0) return r;
        std::lock_guard lock(t.mu_);
        if (!t.known(id) || id == 0 || std::string_view(name) != "label") {
            return sd_bus_error_set(error, kInvalidArgs, "no such menu property");
        }
        return sd_bus_reply_method_return(m, "v", "s", t.items_[std::size_t(id - 1)].Label.c_str());
    }

    // Runs the entry's action for a "clicked" event; returns false for an unknown entry.
    bool clicked(int id, std::string_view event) {
        std::function<void()> action;
        {
            std::lock_guard lock(mu_);
            if (!known(id)) return false;
            if (id > 0 && event == "clicked") action = items_[std::size_t(id - 1)].OnClick;
        }
        if (action) action();
        return true;
    }

    static int event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        int id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &name);
        if (r < 0) return r;
        if (!self(userdata).clicked(id, name)) return sd_bus_error_set(error, kInvalidArgs, "no such menu entry");
        return sd_bus_reply_method_return(m, "");
    }

    static int eventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
        std::vector<int> unknown;
        int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
        while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
            int id = 0;
            const char* name = nullptr;
            r = sd_bus_message_read(m, "is", &id, &name);
            if (r >= 0) r = sd_bus_message_skip(m, "vu");
            if (r >= 0) r = sd_bus_message_exit_container(m);
            if (r >= 0 && !self(userdata).clicked(id, name)) unknown.push_back(id);
        }
        if (r < 0) return r;
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int));
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int aboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }
    static int aboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "aiai", 0, 0);
    }

    static int menuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                            sd_bus_error*) {
        const std::string_view p = property;
        if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
        if (p == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
        if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
        return sd_bus_message_append(reply, "s", "normal");  // Status
    }

    static int onRegistered(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* registered = static_cast<std::promise<bool>*>(userdata);
        if (sd_bus_message_is_method_error(m, nullptr)) {
            const sd_bus_error* e = sd_bus_message_get_error(m);
            lib::log::Debug().Msgf("No tray: %s", e && e->message ? e->message : "the watcher refused the item");
            registered->set_value(false);
        } else {
            registered->set_value(true);
        }
        return 1;
    }

    // Sends the signals of what changed since the last round.
    void announce() {
        bool layout = false, tooltip = false;
        std::uint32_t revision = 0;
        {
            std::lock_guard lock(mu_);
            std::swap(layout, layoutChanged_);
            std::swap(tooltip, tooltipChanged_);
            revision = revision_;
        }
        if (layout) {
            (void)sd_bus_emit_signal(bus_, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision, 0);
            (void)sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewTitle", "");
        }
        if (tooltip) (void)sd_bus_emit_signal(bus_, kItemPath, kItemInterface, "NewToolTip", "");
    }

    static const sd_bus_vtable kItemTable[];
    static const sd_bus_vtable kMenuTable[];

    const int width_, height_;
    const std::vector<std::uint8_t> argb_;
    const std::function<void()> onActivate_;

    std::mutex mu_;  // the menu and the tooltip
    std::string title_, tooltip_;
    std::vector<Item> items_;
    std::uint32_t revision_ = 1;
    bool layoutChanged_ = false, tooltipChanged_ = false;

    std::mutex busMu_;  // closing the bus
    sd_bus* bus_ = nullptr;
    std::vector<sd_bus_slot*> slots_;
    int wake_ = -1;
    std::atomic<bool> stop_{false};
    std::jthread loop_;
};

const sd_bus_vtable StatusNotifierTray::kItemTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("Status", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", itemProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", itemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable StatusNotifierTray::kMenuTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

bool StatusNotifierTray::Offer() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == 0) return false;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0 || sd_bus_open_user(&bus_) < 0) return false;
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    sd_bus_slot* item = nullptr;
    sd_bus_slot* menu = nullptr;
    if (sd_bus_add_object_vtable(bus_, &item, kItemPath, kItemInterface, kItemTable, this) < 0) return false;
    slots_.push_back(item);
    if (sd_bus_add_object_vtable(bus_, &menu, kMenuPath, kMenuInterface, kMenuTable, this) < 0) return false;
    slots_.push_back(menu);
    return sd_bus_request_name(bus_, name.c_str(), 0) >= 0;
}

void StatusNotifierTray::Run(std::shared_ptr<std::promise<bool>> registered) {
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    sd_bus_slot* call = nullptr;
    if (sd_bus_call_method_async(bus_, &call, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                 "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", onRegistered,
                                 registered.get(), "s", name.c_str()) < 0) {
        registered->set_value(false);
        return;
    }
    while (!stop_) {
        announce();
        int r = 0;
        while ((r = sd_bus_process(bus_, nullptr)) > 0 && !stop_) {
        }
        if (r < 0 || stop_) break;
        std::uint64_t until = 0;
        int timeout = -1;
        if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
            timeout = until <= nowUs ? 0 : int((until - nowUs + 999) / 1000);
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            eventfd_t ignored = 0;
            (void)::eventfd_read(wake_, &ignored);
        }
    }
    // The answer may not have come: the promise must not outlive its call.
    sd_bus_slot_unref(call);
}

}  // namespace

std::shared_ptr<Tray> NewStatusNotifierTray(const Image& icon, std::function<void()> onActivate,
                                            std::chrono::milliseconds wait) {
    auto tray = std::make_shared<StatusNotifierTray>(icon, std::move(onActivate));
    if (!tray->Offer()) return nullptr;
    auto registered = std::make_shared<std::promise<bool>>();
    auto answer = registered->get_future();
    tray->Start(registered);
    if (answer.wait_for(wait) != std::future_status::ready || !answer.get()) return nullptr;  // Quit on the way out
    return tray;
}

}  // namespace qelserver::gui::internal
