#include "tavro/pkg/gui/online.h"

#include <utility>

#include "lib/helpers/text.h"
#include "tavro/pkg/gui/fileactions.h"
#include "tavro/pkg/gui/files.h"
#include "tavro/pkg/gui/gui.h"

#ifndef ZV_ONLINE_HOST
#define ZV_ONLINE_HOST "online.zelvar.com"
#endif

namespace tavro::gui {

std::string DefaultOnlineHost() { return ZV_ONLINE_HOST; }

int uploadPercent(std::uint64_t size, std::uint32_t sent) {
    if (size < 100) return -1;
    const std::uint64_t p = std::uint64_t{sent} * 100 / size;
    return p > 100 ? 100 : static_cast<int>(p);
}

std::string onlineUserFilter(const std::string& user) {
    const std::size_t at = user.find("@@");
    if (at == std::string::npos || at == 0) return user;
    return user.substr(at + 2);
}

std::vector<selecteventwnd::Event> pickList(const std::vector<selecteventwnd::Event>& list, const std::string& user) {
    const std::string u = onlineUserFilter(user);
    const std::string lower = lib::helpers::ToLower(u);
    std::vector<selecteventwnd::Event> out;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->CheckedOut) continue;
        if (std::to_string(it->UserID) == u || lib::helpers::ToLower(it->UserName) == lower) out.push_back(*it);
    }
    return out;
}

onlineActions::onlineActions(Options o) : o_(std::move(o)) {}

onlineActions::Conn onlineActions::selected() const { return nullptr; }

void onlineActions::OnlineCheckoutFile() {}
void onlineActions::OnlineCheckinFile() {}
void onlineActions::UploadCopy() {}
void onlineActions::OnlineForwardingStart() {}
void onlineActions::OnlineForwardingStop() {}
void onlineActions::RemoveOnlineLink() {}

lib::log::errors::Result<std::shared_ptr<onlineEvent>> onlineActions::getOnlineClient() { return nullptr; }

lib::log::errors::Result<std::pair<bool, std::shared_ptr<onlineEvent>>> onlineActions::getEventOnline(const Conn&) {
    return std::pair<bool, std::shared_ptr<onlineEvent>>{false, nullptr};
}

lib::log::errors::Result<std::pair<bool, std::int64_t>> onlineActions::uploadFile(bool) {
    return std::pair<bool, std::int64_t>{false, 0};
}

void onlineActions::onlineCheckoutFile() {}
void onlineActions::onlineForwardingStart() {}

}  // namespace tavro::gui
