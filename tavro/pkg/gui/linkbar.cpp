#include "tavro/pkg/gui/linkbar.h"

#include <arpa/inet.h>
#include <imgui.h>
#include <netinet/in.h>

#include <algorithm>

namespace tavro::gui {

namespace desktop = lib::desktop;
using widgets::TapLabel;

namespace {

constexpr int kLinks = 4;

std::string portSuffix(int port) { return port == 80 ? std::string() : ":" + std::to_string(port); }

// An image of the bar: the texture scaled into 32 × 32, nothing without one.
class Icon final : public desktop::Widget {
public:
    explicit Icon(std::uintptr_t texture) : texture_(texture) {}
    desktop::Size MinSize() const override { return {32, 32}; }
    void Draw(desktop::Pos at, desktop::Size size) override {
        if (texture_ == 0) return;
        const float s = std::min(size.W, size.H);
        const float x = at.X + (size.W - s) / 2, y = at.Y + (size.H - s) / 2;
        ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(texture_), {x, y}, {x + s, y + s});
    }

private:
    std::uintptr_t texture_;
};

// Objects side by side at their minimum widths, centred in the height; stretch, when set, gets the
// width left and centres its own object in it.
class Row final : public desktop::Widget {
public:
    Row(std::vector<desktop::WidgetPtr> objects, float spacing, int stretch)
        : objects_(std::move(objects)), spacing_(spacing), stretch_(stretch) {}
    desktop::Size MinSize() const override {
        desktop::Size m;
        for (const auto& o : objects_) {
            if (!desktop::Shown(o)) continue;
            const desktop::Size s = o->MinSize();
            m = {m.W + s.W + (m.W > 0 ? spacing_ : 0), std::max(m.H, s.H)};
        }
        return m;
    }
    void Draw(desktop::Pos at, desktop::Size size) override {
        float used = 0;
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            if (!desktop::Shown(objects_[i])) continue;
            mins_[i] = objects_[i]->MinSize();  // once per frame: the objects below measure again
            used += mins_[i].W + spacing_;
        }
        const float spare = std::max(0.0f, size.W - used);
        float x = at.X;
        for (int i = 0; i < int(objects_.size()); ++i) {
            const auto& o = objects_[std::size_t(i)];
            if (!desktop::Shown(o)) continue;
            const desktop::Size s = mins_[std::size_t(i)];
            float w = s.W;
            if (i == stretch_) {
                x += spare / 2;  // centred between two stretching spacers
            }
            o->Draw({x, at.Y + (size.H - s.H) / 2}, {w, s.H});
            x += w + spacing_;
            if (i == stretch_) x += spare / 2;
        }
    }

private:
    std::vector<desktop::WidgetPtr> objects_;
    float spacing_;
    int stretch_;
    std::vector<desktop::Size> mins_ = std::vector<desktop::Size>(objects_.size());
};

std::shared_ptr<TapLabel> newLabel(bool bold, const char* colour, const char* size, float innerPadding,
                                   const std::function<lib::log::errors::Error(const std::string&)>& open) {
    auto l = std::make_shared<TapLabel>();
    l->Bold = bold;
    l->SetColorName(colour);
    l->SizeName = size;
    l->SetInnerPadding(innerPadding);
    l->Open = open;
    return l;
}

}  // namespace

std::string parseInterfaceName(std::string_view name) {
    if (name.starts_with("en")) return "Ethernet " + std::string(name.substr(2));
    if (name.starts_with("wlan")) return "Wi-Fi " + std::string(name.substr(4));
    if (name.starts_with("awdl")) return "Apple Wireless Direct Link";
    if (name.starts_with("utun")) return "VPN Tunnel " + std::string(name.substr(4));
    if (name == "lo0") return "Loopback";
    return std::string(name);
}

bool servesOthers(std::string_view listen) {
    if (listen == "localhost" || listen == "::1" || listen == "[::1]") return false;
    in_addr a{};
    if (::inet_pton(AF_INET, std::string(listen).c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) != 127;
    return true;
}

std::vector<netConn> getNetConnsFrom(const ifaddrs* list, int port, bool others) {
    std::vector<netConn> out;
    if (!others) {
        out.push_back({"http://localhost" + portSuffix(port), "localhost"});
        return out;
    }
    for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        // By number, not by text: 127.0.0.0/8 and 169.254.0.0/16 stay out, 169.50.1.2 stays in.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
        const std::uint32_t a = ntohl(in->sin_addr.s_addr);
        if ((a >> 24) == 127 || (a >> 16) == 0xA9FE) continue;
        char host[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host) == nullptr) continue;
        out.push_back(
            {"http://" + std::string(host) + portSuffix(port), parseInterfaceName(p->ifa_name ? p->ifa_name : "")});
    }
    return out;
}

std::vector<netConn> getNetConns(int port, bool others) {
    if (!others) return getNetConnsFrom(nullptr, port, false);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    auto out = getNetConnsFrom(list, port, true);
    ::freeifaddrs(list);
    return out;
}

linkBar::linkBar(Options options) : o_(std::move(options)) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    if (!o_.netConns) o_.netConns = getNetConns;
    if (!o_.openURL) o_.openURL = widgets::OpenURL;
}

void linkBar::onUI(std::function<void()> fn) {
    if (o_.ui && !o_.ui->OnUIThread()) {
        o_.ui->Post(std::move(fn));
    } else {
        fn();
    }
}

std::shared_ptr<widgets::Group> linkBar::create() {
    std::vector<desktop::WidgetPtr> boxes;
    for (int i = 0; i < kLinks; ++i) {
        ipLinks_.push_back(newLabel(true, "hyperlink", "subHeadingText", 0, o_.openURL));
        ipOrigins_.push_back(newLabel(false, "gray", "SizeNameSmallText", 0, o_.openURL));
        linkContainers_.push_back(
            std::make_shared<desktop::VBox>(std::vector<desktop::WidgetPtr>{ipLinks_.back(), ipOrigins_.back()}));
        boxes.push_back(linkContainers_.back());
    }
    // VBox gives its last object the rest of the height: an empty last one keeps the boxes at their size.
    boxes.push_back(std::make_shared<desktop::VBox>(std::vector<desktop::WidgetPtr>{}));
    labelOpenEvent_ = newLabel(true, "hyperlink", "subHeadingText", 6, o_.openURL);
    labelOpenEvent_->SetOnTapped([this] {
        if (o_.openEvent) o_.openEvent();
    });
    openEventContainer_ = std::make_shared<Row>(
        std::vector<desktop::WidgetPtr>{std::make_shared<Icon>(o_.eventImage), labelOpenEvent_}, 0, -1);
    auto links = std::make_shared<desktop::VBox>(boxes);
    auto row = std::make_shared<Row>(
        std::vector<desktop::WidgetPtr>{std::make_shared<Icon>(o_.browserImage), links, openEventContainer_}, 2, 2);
    group_ = std::make_shared<widgets::Group>();
    group_->Content = desktop::NewPadded(row, -4, 4, 0, 4);
    group_->innerPadding = 2;
    setLabels();
    return group_;
}

void linkBar::update() {
    std::vector<netConn> conns = o_.netConns(o_.port, o_.servesOthers);
    if (const std::string key = o_.servesOthers && o_.accessKey ? o_.accessKey() : std::string(); !key.empty()) {
        for (netConn& c : conns) c.Link += "/?key=" + key;
    }
    const std::size_t n = std::min<std::size_t>(conns.size(), kLinks);
    for (std::size_t i = 0; i < n && i < ipLinks_.size(); ++i) {
        ipLinks_[i]->SetText(conns[i].Link);
        ipLinks_[i]->SetURL(conns[i].Link);
        ipOrigins_[i]->SetText(conns[i].Name);
        ipOrigins_[i]->SetURL(conns[i].Link);
    }
    onUI([this, n] {
        for (std::size_t i = 0; i < linkContainers_.size(); ++i) linkContainers_[i]->Visible = i < n;
    });
}

void linkBar::setLabels() {
    onUI([this] {
        if (labelOpenEvent_) labelOpenEvent_->SetText(o_.text("YVK_LBLCOMMAND0"));
        if (group_) group_->SetTitle(o_.text("YVK_FRAFRAME0"));
    });
}

void linkBar::enableControls(bool enable) {
    onUI([this, enable] {
        if (openEventContainer_) openEventContainer_->Visible = enable;
    });
}

bool linkBar::linkShown(int i) const { return linkContainers_[std::size_t(i)]->Visible; }
bool linkBar::openEventShown() const { return openEventContainer_ && openEventContainer_->Visible; }

}  // namespace tavro::gui
