// The tray item on a Linux desktop: a StatusNotifierItem with a com.canonical.dbusmenu menu on the
// session D-Bus, registered with the desktop's org.kde.StatusNotifierWatcher. Without a session bus
// or a watcher that answers there is no tray, and the window keeps its menu.
//
//   auto tray = internal::NewStatusNotifierTray(logo, [&] { window.ShowMainWindow(); });
//   if (tray) tray->SetMenu("Quelvane", {{"Show", show}, {"Quit", quit, true}});
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "qelserver/pkg/gui/gui.h"
#include "qelserver/pkg/gui/internal/logo.h"

namespace qelserver::gui::internal {

// The object paths of the item and of its menu.
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

// Returns a tray whose item shows icon and is registered with the watcher of the session bus
// (DBUS_SESSION_BUS_ADDRESS); null when none answers within wait. A click on the item itself runs
// onActivate, a click on a menu entry its OnClick, both on the tray's own task.
std::shared_ptr<Tray> NewStatusNotifierTray(const Image& icon, std::function<void()> onActivate,
                                            std::chrono::milliseconds wait = std::chrono::seconds(3));

}  // namespace qelserver::gui::internal
