// presenters: the live presenter screens of an event. A presenter definition is a named settings object
// (tavro/pkg/event/gen): the setting "Presenter_" + name ordered by "PresentersOrder", holding its
// record (eventmodel/presenter) as JSON, its time window read in the event's zone. The Command also
// hands out the live Handler of a presenter, one per name for the life of the event connection, which
// answers the audience's browsers: the configuration with the event's global style sheet and the
// content of one window by its item type. Identical window requests that arrive while one is being
// computed share that one computation.
//
//   presenters::Command presenters(client, lists, statistics, "4711");
//   auto live = presenters.GetHandler("Finish", key);   // 403 "key invalid", 404 not enabled ...
//   auto shown = (*live)->Window(0, 1, "", "", translation);
//   if (shown) body = (*shown)->JSON;                    // tag with ModJobID when (*shown)->useETag
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/list/list.h"
#include "eventmodel/presenter/presenter.h"
#include "eventmodel/variant/variant.h"
#include "eventmodel/zone/zone.h"
#include "lib/helpers/channel/channel.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zvweb/websocket/websocket.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/event/presenters/internal/loader.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::lists {
class Command;
struct ListJSONExtV2;
}  // namespace tavro::event::lists
namespace tavro::event::statistics {
class Command;
}
namespace tavro::event::certificates {
class Command;
}

namespace tavro::event::presenters {

namespace errors = lib::log::errors;
using eventmodel::presenter::Presenter;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;
// The current time; injected by tests.
using NowFunc = std::function<eventmodel::zone::Time()>;

// Keys of presenters: this many of the 62 letters and digits.
inline constexpr std::size_t kKeyLength = 12;

// The answer of the configuration route: the presenter's keys, then "GlobalCSS".
struct Config : Presenter {
    std::string GlobalCSS{};
};

// What a window shows: its content as JSON, shared by every caller that waited for it, and whether the
// answer may carry the event's change counter as entity tag.
struct WindowContent {
    std::string JSON{};
    bool useETag = false;
};
using SharedContent = std::shared_ptr<const WindowContent>;

// A window of the presenter current when it was looked up; the presenter stays alive with it.
struct WindowRef {
    std::shared_ptr<const Presenter> presenter;
    const eventmodel::presenter::Window* window = nullptr;
    const eventmodel::presenter::Window& operator*() const { return *window; }
    const eventmodel::presenter::Window* operator->() const { return window; }
};

class Handler;
namespace internal {
class windowTrigger;
}

// One live message of a window: the JSON array of the values a browser updates with, as the
// WebSocket text frame made once for every browser that watches (websocket::TextOf reads the JSON).
using Message = lib::zvweb::websocket::Frame;

// The live messages of one window for one browser. The consumer takes messages from Ch (waiting with
// Done(), which fires once the channel is cancelled: by Cancel or because it fell kCapacity messages
// behind) and calls Cancel when its socket ends.
//
//   auto [ch, err] = handler->MessageChannel(0, 2, lang);
//   if (err) { ch->Cancel(); return err; }
//   while (auto m = ch->Ch.Receive(ch->Done())) socket.QueueFrames({&*m, 1}, limits);
//   ch->Cancel();
class MessageChannel {
public:
    static constexpr std::size_t kCapacity = 100;

    explicit MessageChannel(std::weak_ptr<internal::windowTrigger> parent) : parent_(std::move(parent)) {}
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Leaves the window and ends the channel; calling it twice is harmless.
    void Cancel();
    // Returns the signal that fires once the channel is cancelled.
    std::stop_token Done() const { return ctx_.get_token(); }

    lib::helpers::channel::Channel<Message> Ch{kCapacity};

private:
    friend class internal::windowTrigger;
    std::weak_ptr<internal::windowTrigger> parent_;
    std::stop_source ctx_;
};

// The live presenter of one name: shared by every request of the event connection.
class Handler {
public:
    // Without statistics feature "statistics" windows answer 501; without certificates feature
    // certificate windows do.
    Handler(std::shared_ptr<const Presenter> config, QELClientPtr qel, std::shared_ptr<lists::Command> lists,
            std::shared_ptr<statistics::Command> statistics, std::string eventID,
            std::shared_ptr<certificates::Command> certificates = nullptr);
    virtual ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // Returns the current presenter; one that was replaced stays valid for whoever holds it.
    std::shared_ptr<const Presenter> Config() const;
    // Replaces the current presenter whole.
    void updateConfig(std::shared_ptr<const Presenter> config);
    // Returns the current presenter with the setting "PresenterGlobalCSS" (empty when unset).
    errors::Result<presenters::Config> ConfigWithGlobalSettings() const;

    // Returns the content of the window: one computation for all concurrent callers of the same
    // screen, window, group filter, selector and language; a failure reaches all of them.
    errors::Result<SharedContent> Window(std::int64_t screen, std::int64_t window, std::string_view groupFilter,
                                         std::string_view selector, const TranslationPtr& lang);

    // Returns the window of the current presenter: 400 "screenIndex invalid", "screen is disabled",
    // "windowIndex invalid".
    errors::Result<WindowRef> getWindow(std::int64_t screen, std::int64_t window) const;
    // Returns the window's filter with its contests as an inRange term; for "list" windows compiled
    // with the list's own filters.
    errors::Result<std::string> getFilter(std::int64_t screen, std::int64_t window, const TranslationPtr& lang) const;
    // Returns the expressions a live window asks for: "ID", the list's columns, its dynamic formats;
    // none for "list" windows.
    errors::Result<std::vector<std::string>> getListFields(std::int64_t screen, std::int64_t window,
                                                           const TranslationPtr& lang) const;
    // Returns the built-in list of last reads (6 columns for the chip check, else 8), labels in the
    // language.
    static eventmodel::list::List getDefaultLastReadsList(const TranslationPtr& lang, bool chipCheck);

    // Returns the rows of the participants of a "chipcheck" window (else 400) that the scanned value
    // names: a whole number is a bib, anything else a chip code (always a chip code from a scanner
    // when "ChipFileBibToBib" is 1 or 2); values in the order of the window's list fields.
    errors::Result<std::vector<std::vector<eventmodel::variant::Variant>>> ChipCheck(std::int64_t screen,
                                                                                     std::int64_t window,
                                                                                     std::string_view value,
                                                                                     bool fromScanner,
                                                                                     const TranslationPtr& lang) const;
    // Returns the list of a "searchlist" window (else 400) with the rows matching every word of the
    // text in some column, within the window's filter; no rows for an empty text.
    errors::Result<lists::ListJSONExtV2> Search(std::int64_t screen, std::int64_t window, std::string_view text,
                                                const TranslationPtr& lang) const;
    // Returns the list of a "detailslist" window (else 400) for the one participant within the
    // window's filter.
    errors::Result<lists::ListJSONExtV2> DetailsList(std::int64_t screen, std::int64_t window, std::int64_t pid,
                                                     const TranslationPtr& lang) const;
    // Returns the certificate of a "detailscertificate" window (else 400) for a participant within the
    // window's filter and contests (else 404 "record not found") as HTML, its pictures loaded through
    // the presenter's picture route.
    errors::Result<std::string> DetailsCertificate(std::int64_t screen, std::int64_t window, std::int64_t pid,
                                                   const TranslationPtr& lang) const;
    // Returns whether the presenter uses the picture: as a screen background or image window, in a
    // certificate of a certificate window, or as an image reference in a list of a list window (for
    // any selector value). A name once found stays allowed for the handler's life.
    errors::Result<bool> HasPicture(std::string_view name, const TranslationPtr& lang);

    // Returns a channel of the live messages of a "list" or "lastreads" window (else 400 "window does
    // not support websocket"). The first channel of a window subscribes its triggers on the event
    // server; the error of that is returned with the channel, which the caller then cancels.
    std::pair<std::shared_ptr<presenters::MessageChannel>, errors::Error> MessageChannel(std::int64_t screen,
                                                                                         std::int64_t window,
                                                                                         const TranslationPtr& lang);
    // How often a live window looks for changes of its definition.
    std::chrono::milliseconds liveCheckInterval{10000};

    // The event server's current time for clocks (the client's cached server time by default).
    std::function<errors::Result<eventmodel::zone::Time>()> serverTime;

    // Returns the number of window keys being computed now.
    std::size_t loadsInFlight() const { return loaders_.InFlight(); }
    // Returns the number of callers waiting for a window key computed now by another.
    std::size_t loadsWaiting() const { return loaders_.Waiting(); }

protected:
    // For stand-ins in tests of the routes: nothing works on it.
    Handler() = default;

private:
    errors::Result<WindowContent> window(std::int64_t screen, std::int64_t window, std::string_view groupFilter,
                                         std::string_view selector, const TranslationPtr& lang) const;
    errors::Result<WindowContent> clock(const eventmodel::presenter::Window& w) const;
    errors::Result<WindowContent> eventOverview(std::int64_t screen, std::int64_t window,
                                                const TranslationPtr& lang) const;
    errors::Result<WindowContent> listDefinition(const eventmodel::presenter::Window& w, std::int64_t screen,
                                                 std::int64_t window, const TranslationPtr& lang) const;

    errors::Result<bool> searchPicture(std::string_view name, const TranslationPtr& lang) const;
    friend class internal::windowTrigger;

    QELClientPtr qel_;
    std::shared_ptr<lists::Command> lists_;
    std::shared_ptr<statistics::Command> statistics_;
    std::shared_ptr<certificates::Command> certificates_;
    std::string eventID_;
    mutable std::shared_mutex configMux_;
    std::shared_ptr<const Presenter> config_;
    internal::Loader<errors::Result<SharedContent>> loaders_;
    std::shared_mutex allowedPicturesMux_;
    std::set<std::string, std::less<>> allowedPictures_;
    std::shared_mutex windowTriggersMux_;
    std::map<std::string, std::shared_ptr<internal::windowTrigger>, std::less<>> windowTriggers_;
};

// The presenters of one event: the operations of gen::Named ("presenter NAME not found", ordered by
// "PresentersOrder"; read with the time window in the event's zone); Rename keeps the key, Copy draws
// a new one.
class Command : public gen::Named<Presenter> {
public:
    Command(QELClientPtr qel, std::shared_ptr<lists::Command> lists, std::shared_ptr<statistics::Command> statistics,
            std::string eventID, NowFunc now = {}, std::shared_ptr<certificates::Command> certificates = nullptr);
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    // New presenters come from NewPresenter, which draws their key.
    errors::Result<Presenter> New(std::string_view name) const = delete;

    // Returns the live presenter of the name (exactly as given) when the key is its key byte for byte
    // (403 "key invalid") and it is enabled now (404 "presenter not enabled", "presenter not yet
    // enabled", "presenter not available anymore"); the kept handler gets the definition just read.
    virtual errors::Result<std::shared_ptr<Handler>> GetHandler(std::string_view name, std::string_view key);

protected:
    // For stand-ins of GetHandler in tests of the routes: no client, every other call fails.
    Command();

private:
    QELClientPtr qel_;
    std::shared_ptr<lists::Command> lists_;
    std::shared_ptr<statistics::Command> statistics_;
    std::shared_ptr<certificates::Command> certificates_;
    std::string eventID_;
    NowFunc now_;
    std::shared_mutex handlersMux_;
    std::map<std::string, std::shared_ptr<Handler>, std::less<>> handlers_;
};

// Returns a new presenter of the name: the name as title, a fresh key, switched off, enabled from
// 1900-01-01 00:00:00 to 2100-12-31 23:59:59 (no zone), no screens. Fails only when no random key can
// be drawn.
errors::Result<Presenter> NewPresenter(std::string_view name);

const eventmodel::record::Table& JSONTable(const presenters::Config*);

}  // namespace tavro::event::presenters
