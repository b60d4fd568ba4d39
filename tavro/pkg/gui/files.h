// files: the window's file table: a heading line and a six-column table of the event files open in
// the local session (event name, date, online ID, forwarding state, file name, folder), oldest first.
// update rebuilds the rows from the event server's data on the calling task (the updater's, or an
// action's) and hands a finished snapshot to the UI thread; the list of connections the actions
// index with the selected row is that of the rows shown, changed with them under one lock. While it
// rebuilds it watches started forwardings: the bytes sent, a restart (at most every 30 s, with the
// last token or a refreshed one) when the reconnect option is on, else a stop, reported once.
//
//   gui::files table({.connections = [&] { return session->GetEventConns(); }, .ui = &ui, ...});
//   auto area = table.create();            // once, on the UI thread
//   table.update(true);                    // from any task: rebuild, select the newest row
//   if (auto conn = table.Selected()) conn->FileName();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/desktop/desktop.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/forwarding.h"
#include "tavro/pkg/gui/widgets/table.h"

namespace tavro::event {
class EventConn;
}
namespace lib::qelbase::qelclient {
class QELClient;
}

namespace tavro::gui {

// One row of the table; every field is the text shown.
struct fileModel {
    std::string EventName, EventDate, Online, Forwarding, FileName, FilePath;
    friend bool operator==(const fileModel&, const fileModel&) = default;
};

// Returns the text of column col of the row: the event name with every line feed as a blank, the
// other fields as they are; "" for any other column.
std::string cellText(const fileModel& row, std::int64_t col);
// Returns the header key of column col ("YVK_GRDFILESHEAD0" ... "YVK_GRDFILESHEAD4",
// "YVK_GRDFILESHEAD6"); "" for any other column.
std::string_view headerKey(std::int64_t col);
// Returns the bytes sent as shown: below 1,048,576 whole KB ("1023 KB"), else MB with one decimal.
std::string sentText(std::int64_t bytes);

class files {
public:
    using Conns = std::vector<std::shared_ptr<event::EventConn>>;
    struct Options {
        // The local session's event connections, in any order.
        std::function<Conns()> connections;
        // The text of a translation key, and the window language's code.
        std::function<std::string(std::string_view key)> text;
        std::function<std::string()> lang;
        // Whether a dropped forwarding is to be restarted (the menu's reconnect option).
        std::function<bool()> reconnect;
        // Shows an error with the caption as title; must not wait for the user.
        std::function<void(const std::string& message)> showError;
        // The wall clock; null: the system's.
        std::function<std::chrono::system_clock::time_point()> now;
        // Renews a token from its refresh token; null: the authentication service.
        std::function<lib::log::errors::Result<lib::qelbase::qelclient::Token>(const std::string& refreshToken)>
            refresh;
        lib::desktop::UIThread* ui = nullptr;  // where the table is refreshed
    };

    explicit files(Options options);
    files(const files&) = delete;
    files& operator=(const files&) = delete;

    // Returns the area's widgets: the heading above a card with the table. Once, on the UI thread.
    lib::desktop::WidgetPtr create();
    // Makes and wires the table (create calls it).
    std::shared_ptr<widgets::Table> createTV();
    // Rebuilds the rows and the connection list; selectLast selects the newest row. Any task.
    void update(bool selectLast);
    // Takes the texts of the current language again.
    void setLabels();
    // Shows upload progress in the heading: -1 the normal heading, 0 the preparation, else n %.
    void SetSendProgress(int n);

    // Returns the selected row's connection (row 0's while none was chosen); null without rows.
    std::shared_ptr<event::EventConn> Selected() const;
    // Return the selected row (-1: none), the rows and the connections of the last update.
    int SelectIndex() const;
    std::vector<fileModel> Rows() const;
    Conns EventList() const;
    // Returns the heading's text; on the UI thread.
    std::string Heading() const;
    const std::shared_ptr<widgets::Table>& Table() const { return table_; }

private:
    struct Snapshot {
        std::vector<fileModel> rows;
        Conns conns;
    };
    // Returns the forwarding cell of the client, restarting or stopping a dropped forwarding.
    std::string forwarding(lib::qelbase::qelclient::QELClient& client);
    void selected(std::int64_t row);      // the user chose a row (UI thread)
    void onUI(std::function<void()> fn);  // at once on the UI thread, else posted there

    Options o_;
    std::mutex updateMu_;                   // one update at a time; reported_ below
    std::map<const void*, bool> reported_;  // clients whose dropped forwarding was reported

    mutable std::mutex mu_;  // snapshot_ and selectIndex_
    std::shared_ptr<const Snapshot> snapshot_;
    int selectIndex_ = -1;

    // UI thread only.
    std::shared_ptr<const Snapshot> shown_;
    std::shared_ptr<widgets::Table> table_;
    std::shared_ptr<lib::desktop::Label> lblHead_;
};

}  // namespace tavro::gui
