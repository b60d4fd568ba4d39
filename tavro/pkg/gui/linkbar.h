// linkbar: the framed bar under the file table with the addresses under which other computers reach
// the browser interface (at most four, each with its interface's name beneath; with the organiser's
// access key, which lets the browser that opens one work as the organiser), and the link that opens
// the selected event. The addresses are the IPv4 addresses of the network interfaces, loopback
// (127.0.0.0/8) and link-local (169.254.0.0/16) left out; while the web server serves loopback only
// the bar shows the one address that works, http://localhost with the port.
//
//   auto conns = gui::getNetConns(4880, true);        // {{"http://192.168.1.20:4880", "Ethernet 0"}, ...}
//   gui::linkBar bar({.port = 4880, .servesOthers = true, .openURL = open, .openEvent = [&] { ... }});
//   auto group = bar.create();                          // on the UI thread
//   bar.update();                                       // any task
#pragma once

#include <ifaddrs.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/desktop/desktop.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/gui/widgets/taplabel.h"
#include "tavro/pkg/gui/widgets/widgets.h"

namespace tavro::gui {

// One address of the bar: the link ("http://" host[:port]) and the interface's readable name.
struct netConn {
    std::string Link, Name;
    friend bool operator==(const netConn&, const netConn&) = default;
};

// Returns the readable name of a system interface name: "en…" "Ethernet …", "wlan…" "Wi-Fi …",
// "awdl…" "Apple Wireless Direct Link", "utun…" "VPN Tunnel …", "lo0" "Loopback", others unchanged.
std::string parseInterfaceName(std::string_view name);

// Returns the addresses of the computer's interfaces in system order (getifaddrs): IPv4 only, without
// loopback and link-local; ":port" unless the port is 80. servesOthers false (the web server listens on
// loopback only): the one link http://localhost[:port]. An unreadable list gives none.
std::vector<netConn> getNetConns(int port, bool servesOthers);
// getNetConns over the given interface list (what getifaddrs returned).
std::vector<netConn> getNetConnsFrom(const ifaddrs* list, int port, bool servesOthers);

// Returns whether a server listening on the address (the start-up's listen option) can be reached
// from other computers: every address but loopback ones and "localhost".
bool servesOthers(std::string_view listen);

class linkBar {
public:
    struct Options {
        int port = 0;
        bool servesOthers = false;
        std::function<std::string(std::string_view key)> text;
        std::function<lib::log::errors::Error(const std::string& url)> openURL;     // the links' opener
        std::function<void()> openEvent;                                            // the open-event link
        std::function<std::vector<netConn>(int port, bool servesOthers)> netConns;  // null: getNetConns
        lib::desktop::UIThread* ui = nullptr;
        std::uintptr_t browserImage = 0, eventImage = 0;  // ImGui textures; 0: none
        // The organiser's access key, which the links of other computers carry ("/?key=…"); null or
        // "": none.
        std::function<std::string()> accessKey{};
    };
    explicit linkBar(Options options);

    // Builds the bar and returns its group. Once, on the UI thread.
    std::shared_ptr<widgets::Group> create();
    // Reads the addresses and fills the link boxes: those beyond the list are hidden. Any task.
    void update();
    // Takes the open-event text and the title of the current language.
    void setLabels();
    // Shows the open-event box (a row is selected) or hides it.
    void enableControls(bool enable);

    // For tests: the address and name labels of position i, and the open-event label.
    const std::shared_ptr<widgets::TapLabel>& ipLink(int i) const { return ipLinks_[std::size_t(i)]; }
    const std::shared_ptr<widgets::TapLabel>& ipOrigin(int i) const { return ipOrigins_[std::size_t(i)]; }
    bool linkShown(int i) const;
    bool openEventShown() const;

private:
    void onUI(std::function<void()> fn);
    Options o_;
    std::shared_ptr<widgets::Group> group_;
    std::vector<std::shared_ptr<widgets::TapLabel>> ipLinks_, ipOrigins_;
    std::vector<lib::desktop::WidgetPtr> linkContainers_;
    std::shared_ptr<widgets::TapLabel> labelOpenEvent_;
    lib::desktop::WidgetPtr openEventContainer_;
};

}  // namespace tavro::gui
