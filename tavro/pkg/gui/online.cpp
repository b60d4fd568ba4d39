#include "tavro/pkg/gui/online.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/compare.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/qelbase/job/job.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/websites/websites.h"
#include "tavro/pkg/gui/fileactions.h"
#include "tavro/pkg/gui/files.h"
#include "tavro/pkg/gui/gui.h"

namespace tavro::gui {

namespace selecteventwnd {
// The online event list's entries, read by field name in any letter case.
const eventmodel::record::Table& JSONTable(const Event*) {
    using T = Event;
    namespace record = eventmodel::record;
    static constexpr record::Field kFields[] = {
        record::F<&T::ID>("ID"),
        record::F<&T::UserID>("UserID"),
        record::F<&T::UserName>("UserName"),
        record::F<&T::CheckedOut>("CheckedOut"),
        record::F<&T::EventName>("EventName"),
        record::F<&T::EventDate>("EventDate"),
    };
    static constexpr record::Table kTable{"Event", kFields};
    return kTable;
}
}  // namespace selecteventwnd

namespace {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;
namespace variant = eventmodel::variant;
namespace qelclient = lib::qelbase::qelclient;
using Error = errors::Error;
using Token = lib::zvbase::auth::Token;

constexpr std::int64_t kCheckoutRefused = -54;
constexpr std::int64_t kCheckoutLocked = -423;
constexpr auto kPoll = std::chrono::milliseconds(250);

std::string authorization(const Token& t) { return t.TokenType + " " + t.AccessToken; }

// The error with the token's secrets blanked out of its text: a server may echo what it was sent.
Error withoutToken(Error err, const Token& t) {
    if (!err) return err;
    std::string text = err.Text();
    bool changed = false;
    for (const std::string* secret : {&t.AccessToken, &t.RefreshToken}) {
        if (secret->empty() || text.find(*secret) == std::string::npos) continue;
        text = lib::helpers::ReplaceAll(std::move(text), *secret, "***");
        changed = true;
    }
    return changed ? errors::New(std::move(text), errors::ErrNo{errors::No(err)}) : err;
}

qelclient::Token forwardingToken(const Token& t) {
    qelclient::Token out{
        .AccessToken = t.AccessToken, .TokenType = t.TokenType, .RefreshToken = t.RefreshToken, .Expiry = {}};
    if (!t.Expiry.IsZero()) {
        out.Expiry = qelclient::WallTime(
            std::chrono::duration_cast<qelclient::WallTime::duration>(t.Expiry.ToSysTime().time_since_epoch()));
    }
    return out;
}

// Returns the answer's body as text ("" without one).
errors::Result<std::string> bodyText(lib::qelbase::job::JobResultReader& r) {
    if (!r.Data) return std::string();
    return lib::qelbase::job::ReadAll(*r.Data);
}

// Returns the whole text as a decimal integer; 0 when it is none.
std::int64_t decimalOrZero(std::string_view s) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}

// Closes the online client when the operation ends, unless handed on.
struct closeOnExit {
    std::shared_ptr<qelclient::QELClient> client;
    ~closeOnExit() {
        if (client) (void)client->Close();
    }
};

// A new file beside the target, renamed over it only once it is complete.
class replacement {
public:
    explicit replacement(const std::string& target) : target_(target) {
        const fs::path p(target);
        std::string tmpl = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);  // 0600
        if (fd_ < 0) {
            err_ = errors::FromErrno(errno, "creating " + tmpl);
            return;
        }
        tmp_ = tmpl;
    }
    ~replacement() {
        if (fd_ >= 0) ::close(fd_);
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
    }
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;

    const Error& Err() const { return err_; }
    Error Write(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errors::FromErrno(errno, "writing " + target_);
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return {};
    }
    // Puts the file in the target's place.
    Error Commit() {
        if (::fsync(fd_) != 0) return errors::FromErrno(errno, "writing " + target_);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return errors::FromErrno(errno, "writing " + target_);
        if (::rename(tmp_.c_str(), target_.c_str()) != 0) return errors::FromErrno(errno, "replacing " + target_);
        tmp_.clear();
        return {};
    }

private:
    std::string target_, tmp_;
    int fd_ = -1;
    Error err_;
};

// How unpacking a check-out went.
struct unpacked {
    enum Stage { kDone, kStart, kRead, kWrite } stage = kDone;
    Error err{};
};

// Inflates the zlib stream into the file piece by piece.
unpacked inflateInto(std::string_view in, replacement& out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return {unpacked::kStart, errors::New(zs.msg ? zs.msg : "zlib could not start")};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    std::size_t fed = 0;
    char buf[1 << 16];
    int rc = Z_OK;
    unpacked r;
    for (;;) {
        if (zs.avail_in == 0 && fed < in.size()) {
            const std::size_t piece = std::min<std::size_t>(in.size() - fed, std::size_t(1) << 30);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
            zs.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = sizeof buf - zs.avail_out;
        if (got > 0) {
            if (auto err = out.Write(buf, got)) {
                r = {unpacked::kWrite, err};
                break;
            }
        }
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && !(zs.avail_in == 0 && fed == in.size())) continue;
        // A stream whose header does not read never started; anything later broke while reading.
        const bool header = zs.total_in <= 2 && zs.total_out == 0;
        std::string cause = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "unexpected end of data" : "invalid data");
        r = {header ? unpacked::kStart : unpacked::kRead, errors::New(std::move(cause))};
        break;
    }
    if (inflateEnd(&zs) != Z_OK) lib::log::Error().Msg("error closing zlib reader");
    return r;
}

}  // namespace

std::string DefaultOnlineHost() { return lib::zvbase::Current().OnlineHost; }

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

errors::Result<std::int64_t> sendUpload(qelclient::QELClient& qel, bool copy, std::string_view body,
                                        const std::function<void(int percent)>& progress) {
    std::promise<errors::Result<lib::qelbase::job::JobResultReader>> done;
    auto finished = done.get_future();
    // Counted before the job goes out: every byte written from here on is the upload's.
    const std::uint32_t c0 = qel.BytesSent();
    std::jthread sender([&] {
        done.set_value(
            qel.ExecCommandWithTimeout(16, copy ? 1 : 2, {"2"}, body, lib::qelbase::qelconn::QELConn::kJobTimeout));
    });
    const std::uint64_t size = body.size();
    while (finished.wait_for(kPoll) != std::future_status::ready) {
        const std::uint32_t sent = qel.BytesSent() - c0;  // modulo 2^32
        const std::int64_t left = static_cast<std::int64_t>(size) - static_cast<std::int64_t>(sent);
        lib::log::Info().Msgf("%d bytes left", left);
        if (left > 0) {
            if (const int p = uploadPercent(size, sent); p >= 0 && progress) progress(p);
        }
    }
    auto answer = finished.get();
    if (!answer) return std::unexpected(answer.error());
    return answer->Result;
}

onlineActions::onlineActions(Options o) : o_(std::move(o)) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    if (!o_.lang) o_.lang = [] { return std::string("en"); };
    if (!o_.run) o_.run = [](std::function<void()> fn) { fn(); };
}

onlineActions::Conn onlineActions::selected() const {
    if (!o_.table) return nullptr;
    const int i = o_.table->SelectIndex();
    const auto list = o_.table->EventList();
    if (i < 0 || static_cast<std::size_t>(i) >= list.size()) return nullptr;
    return list[static_cast<std::size_t>(i)];
}

void onlineActions::error(const Error& err) {
    if (o_.dialogs) o_.dialogs->Error(o_.text("YVK_MAIN_CAPTION"), err.Text());
}
void onlineActions::info(const std::string& message) {
    if (o_.dialogs) o_.dialogs->Info(o_.text("YVK_MAIN_CAPTION"), message);
}
bool onlineActions::question(const std::string& message) {
    return o_.dialogs && o_.dialogs->Question(o_.text("YVK_MAIN_CAPTION"), message);
}

onlineActions::loginData onlineActions::askLogin() {
    if (!o_.showLogin) return {};
    auto answer = std::make_shared<std::promise<loginData>>();
    auto got = answer->get_future();
    auto once = std::make_shared<std::once_flag>();
    o_.showLogin({
        .text = o_.text,
        .store = o_.settings,
        .key = {},
        .info = [this](const std::string& m) { info(m); },
        .run = {},
        .callback =
            [answer, once](std::string user, std::optional<Token> token, bool ok) {
                std::call_once(*once, [&] {
                    answer->set_value(
                        {.user = std::move(user), .authToken = token.value_or(Token{}), .ok = ok && token.has_value()});
                });
            },
    });
    // A dialog dropped unanswered (the window went away) counts as cancelled.
    try {
        return got.get();
    } catch (const std::future_error&) {
        return {};
    }
}

std::shared_ptr<qelclient::QELClient> onlineActions::connect(Error& err) {
    auto qel = qelclient::NewQELClient();
    if (!o_.trustedRootsPEM.empty()) qel->AddTrustedRootPEM(o_.trustedRootsPEM);
    if (auto e = qel->ConnectTLS(o_.server, o_.port)) {
        lib::log::Warn().Err(e, "error connecting to the online event server");
        (void)qel->Close();
        err = errors::New(o_.text("GEN_MSG_COULDNOTCONNECT"));
        return nullptr;
    }
    return qel;
}

Error onlineActions::login(qelclient::QELClient& qel, const Token& token) {
    if (auto e = qel.LoginAuthToken(authorization(token), "")) {
        return errors::WithMsg(withoutToken(std::move(e), token), o_.text("CON_LOGINFAILED"));
    }
    return {};
}

errors::Result<std::shared_ptr<onlineEvent>> onlineActions::getOnlineClient() {
    if (o_.server.empty()) return std::unexpected(errors::New(std::string(kOnlineNotConfigured)));
    const loginData answer = askLogin();
    if (!answer.ok) return nullptr;
    Error err;
    auto qel = connect(err);
    if (!qel) return std::unexpected(err);
    qel->SetConnName("YV Transfer");
    if (auto e = login(*qel, answer.authToken)) {
        (void)qel->Close();
        return std::unexpected(e);
    }
    return std::make_shared<onlineEvent>(
        onlineEvent{.authToken = answer.authToken, .eventID = 0, .qel = std::move(qel)});
}

errors::Result<std::pair<bool, std::shared_ptr<onlineEvent>>> onlineActions::getEventOnline(const Conn& local) {
    using Out = std::pair<bool, std::shared_ptr<onlineEvent>>;
    auto got = getOnlineClient();
    if (!got) return std::unexpected(got.error());
    if (!*got) return Out{false, nullptr};
    std::shared_ptr<onlineEvent> oe = *got;
    closeOnExit guard{oe->qel};
    auto& qel = *oe->qel;
    auto fail = [&](Error e) -> errors::Result<Out> {
        return std::unexpected(withoutToken(std::move(e), oe->authToken));
    };

    auto portal = local->Settings().GetValue("PortalID");
    if (!portal) return fail(portal.error());
    const std::int64_t portalID = variant::ToInt(*portal);
    if (portalID > 0) {
        if (auto e = qel.FileOpenByEventID(std::to_string(portalID))) return fail(e);
        auto check = qel.ExecCommand(16, 4, {}, {});
        if (!check) return fail(check.error());
        if (check->Result != 1) return fail(errors::New(o_.text("YVK_TRA_MSG5")));
        oe->eventID = portalID;
        guard.client = nullptr;
        return Out{false, oe};
    }

    if (!question(o_.text("YVK_MSG_CREATEONLINE"))) return Out{false, nullptr};
    auto created = qel.ExecCommand(1, 8, {}, {});
    if (!created) return fail(created.error());
    auto body = bodyText(*created);
    if (!body) return fail(body.error());
    // Only a positive number names an event: anything else (an error answer too) is no ID.
    const std::int64_t id = decimalOrZero(*body);
    if (id <= 0) return fail(errors::New(o_.text("YVK_TRA_MSG2")));
    if (auto r = qel.ExecCommand(16, 13, {}, {}); !r) return fail(r.error());
    if (auto e = local->Settings().SaveValue("PortalID", variant::RInt(id))) return fail(e);
    auto date = local->Settings().GetValue("EventDate");
    if (!date) return fail(date.error());
    if (auto e = qel.Settings().SaveValue("EventDate", *date)) return fail(e);
    oe->eventID = id;
    guard.client = nullptr;
    return Out{true, oe};
}

errors::Result<std::pair<bool, std::int64_t>> onlineActions::uploadFile(bool copy) {
    using Out = std::pair<bool, std::int64_t>;
    const Conn local = selected();
    if (!local) return Out{false, 0};
    auto got = getEventOnline(local);
    if (!got) return std::unexpected(got.error());
    const auto [created, oe] = *got;
    if (!oe) return Out{false, 0};
    closeOnExit guard{oe->qel};
    auto& qel = *oe->qel;
    auto fail = [&](Error e) -> errors::Result<Out> {
        return std::unexpected(withoutToken(std::move(e), oe->authToken));
    };

    if (!created) {
        auto here = local->Settings().GetValue("EventDate");
        if (!here) return fail(here.error());
        auto there = qel.Settings().GetValue("EventDate");
        if (!there) return fail(there.error());
        if (!variant::Equals(*here, *there, true) && !question(o_.text("YVK_MSG_DATECHANGED"))) return Out{false, 0};
    }
    if (local->Forwarding().IsStarted()) {
        (void)local->Forwarding().Stop();
        if (o_.table) o_.table->update(false);
    }
    auto versions = qel.ExecHTTP("settings/ExternalSettingsVersionIDs", {});
    if (!versions) return fail(versions.error());
    auto v = bodyText(*versions);
    if (!v) return fail(v.error());

    auto progress = [this](int n) {
        if (o_.table) o_.table->SetSendProgress(n);
    };
    progress(0);
    struct restoreHeading {
        std::function<void(int)> set;
        ~restoreHeading() { set(-1); }
    } restore{progress};

    auto packed = local->File().GetFile(true, true, *v);
    if (!packed) return fail(packed.error());
    auto body = lib::qelbase::job::ReadAll(**packed);
    if (!body) return fail(body.error());
    packed->reset();

    auto result = sendUpload(qel, copy, *body, progress);
    progress(-1);
    if (!result) return fail(result.error());
    if (*result != 0)
        return fail(
            errors::New(lib::helpers::ReplaceAll(o_.text("YVK_TRA_MSG4"), "[Errorcode]", std::to_string(*result))));

    if (created && local->Websites) {
        auto site = local->Websites->Get("default");
        if (!site) {
            lib::log::Error().Err(site.error(), "error unpublish website after checkin");
        } else {
            site->Publish = false;
            if (auto saved = local->Websites->Save(*site); !saved) {
                lib::log::Error().Err(saved.error(), "error unpublish website after checkin");
            }
            const std::string json = eventmodel::record::ToJSON(*site);
            if (auto e = qel.Settings().SaveValue("Website_Default", variant::RString(json))) {
                lib::log::Error().Err(withoutToken(e, oe->authToken),
                                      "error saving Website_Default on qel setting after checkin");
            }
        }
    }
    if (!copy) {
        if (auto e = local->Settings().SaveValue("CheckedIn", variant::RBool(true))) {
            lib::log::Error().Err(e, "error saving checkedIn setting after checkin");
        }
        if (o_.actions) o_.actions->closeEventConn(local);
    }
    return Out{true, oe->eventID};
}

void onlineActions::OnlineCheckinFile() {
    o_.run([this] { upload(false); });
}
void onlineActions::UploadCopy() {
    o_.run([this] { upload(true); });
}

void onlineActions::upload(bool copy) {
    auto r = uploadFile(copy);
    if (!r) {
        lib::log::Error().Err(r.error(), "error uploading event");
        error(r.error());
        return;
    }
    if (!r->first) return;
    info(o_.text(copy ? "YVK_TRA_MSG11" : "YVK_TRA_MSG3") + " [" + std::to_string(r->second) + "]");
}

void onlineActions::OnlineForwardingStart() {
    o_.run([this] { onlineForwardingStart(); });
}

void onlineActions::onlineForwardingStart() {
    const Conn local = selected();
    if (!local) return;
    auto got = getEventOnline(local);
    if (!got) {
        error(got.error());
        return;
    }
    const auto oe = got->second;
    if (!oe) return;
    closeOnExit guard{oe->qel};
    if (auto e = local->Forwarding().Start(o_.server, oe->eventID, forwardingToken(oe->authToken))) {
        error(errors::WithMsg(withoutToken(std::move(e), oe->authToken), o_.text("YVK_MSG_FORWARDINGNOTSTARTED")));
        return;
    }
    if (o_.table) o_.table->update(false);
    info(o_.text("YVK_MSG_FORWARDINGSTARTED"));
}

void onlineActions::OnlineForwardingStop() {
    o_.run([this] {
        const Conn local = selected();
        if (!local) return;
        if (auto e = local->Forwarding().Stop()) {
            error(e);
            return;
        }
        if (o_.table) o_.table->update(false);
    });
}

void onlineActions::RemoveOnlineLink() {
    o_.run([this] {
        const Conn local = selected();
        if (!local) return;
        if (!question(o_.text("YVK_TRA_MSG1"))) return;
        if (auto e = local->Settings().Save({{"PortalID", variant::RInt(0)}, {"CheckedIn", variant::RBool(false)}}))
            error(e);
        if (o_.table) o_.table->update(false);
    });
}

void onlineActions::OnlineCheckoutFile() {
    o_.run([this] {
        if (o_.newVersion) {
            const UpdateCheck r = o_.newVersion();  // a failed check is no reason to stop
            if (!r.err && r.newer) {
                if (question(lib::helpers::ReplaceAll(o_.text("YVK_MSG_UPDATE"), "[v]", r.version))) {
                    if (auto e = o_.openDownload ? o_.openDownload() : Error()) {
                        error(e);
                    } else if (o_.closeWindow) {
                        o_.closeWindow();
                    }
                    return;
                }
            }
        }
        onlineCheckoutFile();
    });
}

void onlineActions::onlineCheckoutFile() {
    if (o_.server.empty()) {
        error(errors::New(std::string(kOnlineNotConfigured)));
        return;
    }
    const loginData answer = askLogin();
    if (!answer.ok) return;
    Error err;
    auto qel = connect(err);
    if (!qel) {
        error(err);
        return;
    }
    closeOnExit guard{qel};
    const Token& token = answer.authToken;
    auto show = [&](Error e) { error(withoutToken(std::move(e), token)); };
    if (auto e = login(*qel, token)) {
        show(e);
        return;
    }

    auto listed = qel->ExecHTTP("public/eventlist?addSettings=EventName,EventDate", {});
    if (!listed) {
        show(listed.error());
        return;
    }
    if (listed->Result < 0) {
        show(errors::New("unexpected result loading event list"));
        return;
    }
    auto text = bodyText(*listed);
    if (!text) {
        show(text.error());
        return;
    }
    auto events = eventmodel::record::ListFromJSON<selecteventwnd::Event>(*text);
    if (!events) {
        show(errors::WithMsg(events.error(), "error parsing event list"));
        return;
    }
    const auto picks = pickList(*events, answer.user);

    std::string chosen;
    {
        auto picked = std::make_shared<std::promise<std::pair<std::string, bool>>>();
        auto got = picked->get_future();
        auto once = std::make_shared<std::once_flag>();
        if (!o_.selectEvent) return;
        o_.selectEvent({.title = o_.text("CON_CAPTION"),
                        .text = o_.text,
                        .lang = o_.lang(),
                        .events = picks,
                        .callback = [picked, once](std::string id, bool ok) {
                            std::call_once(*once, [&] { picked->set_value({std::move(id), ok}); });
                        }});
        std::pair<std::string, bool> a;
        try {
            a = got.get();
        } catch (const std::future_error&) {
            return;
        }
        if (!a.second) return;
        chosen = std::move(a.first);
    }
    lib::log::Debug().Msgf("Selected event %s", chosen);

    if (auto e = qel->FileOpenByEventID(chosen)) {
        show(errors::WithMsg(e, "error opening event"));
        return;
    }
    std::string name;
    for (const auto& ev : picks) {
        if (ev.ID == chosen) {
            name = ev.EventName;
            break;
        }
    }
    if (!o_.actions) return;
    const FileChoice file = o_.actions->getFileNameFromDialog(true, name);
    if (!file.ok) return;

    // The download goes into a new file beside the target, which replaces the old one only once it
    // is complete: a refused or broken check-out leaves what was there.
    std::error_code ec;
    const bool isDir = fs::is_directory(file.path, ec);
    replacement out(file.path);
    if (isDir || out.Err()) {
        if (out.Err()) lib::log::Error().Err(out.Err(), "error preparing the checked-out file");
        show(errors::New(lib::helpers::ReplaceAll(o_.text("YVK_TRA_MSG8"), "[FileName]", file.path)));
        return;
    }

    auto checkout = qel->ExecCommand(16, 3, {"2"}, {});
    if (!checkout) {
        show(checkout.error());
        return;
    }
    if (checkout->Result == kCheckoutRefused || checkout->Result == kCheckoutLocked) {
        show(errors::New(o_.text("YVK_TRA_MSG7")));
        return;
    }
    auto body = bodyText(*checkout);
    if (!body) {
        show(body.error());
        return;
    }
    if (checkout->Result < 0 || body->empty()) {
        show(errors::New(o_.text("YVK_TRA_MSG9")));
        return;
    }
    lib::log::Info().Msgf("Job result received, length: %d", body->size());

    const unpacked u = inflateInto(*body, out);
    body->clear();
    if (u.stage == unpacked::kStart || u.stage == unpacked::kRead) {
        lib::log::Error().Err(u.err,
                              u.stage == unpacked::kStart ? "error creating zlib reader" : "error reading zlib reader");
        if (auto e = qel->Synchronization().SetCheckedIn())
            lib::log::Warn().Err(withoutToken(e, token), "error undoing the check-out");
        show(errors::WithMsg(u.err, "unzip failed"));
        return;
    }
    Error saved = u.stage == unpacked::kWrite ? u.err : out.Commit();
    if (saved) {
        show(errors::WithMsg(saved, "error saving file"));
        return;
    }
    o_.actions->FileOpenByName(file.path, true);
}

}  // namespace tavro::gui
