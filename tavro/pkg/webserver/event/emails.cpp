// The message-template routes: previews, sending, the event's SMTP account (its password encrypted
// with the deployment's key and checked only against the account it belongs to) and the e-mail jobs.
#include <string>

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/record.h"
#include "lib/helpers/crypt.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zvbase/zibrel/zibrel.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/internal/bodies.h"
#include "tavro/pkg/webserver/event/internal/documents.h"
#include "tavro/pkg/webserver/event/internal/transfer.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
namespace emailtemplate = eventmodel::emailtemplate;
using lib::log::errors::Result;

namespace {

// The optional body of a job start.
struct JobStartBody {
    std::optional<lib::zvbase::auth::Token> ChargeToken{};
};
const eventmodel::record::Table& JSONTable(const JobStartBody*) {
    static constexpr eventmodel::record::Field kFields[] = {
        eventmodel::record::F<&JobStartBody::ChargeToken>("ChargeToken")};
    static constexpr eventmodel::record::Table kTable{"JobStartBody", kFields};
    return kTable;
}

Error noKey() { return errors::New("SMTP password key not configured", errors::ErrNo{503}); }
Error noID() { return errors::New("no id given", errors::ErrNo{400}); }

Error bodyError(const Error& err) { return errors::Wrap(err, errors::Msg{"could not read body"}, errors::ErrNo{400}); }

// The text of an event setting; "" when it has none.
Result<std::string> settingText(tavro::event::EventConn& conn, std::string_view name) {
    auto v = conn.Settings().GetValue(name);
    if (!v) return std::unexpected(v.error());
    return variant::ToString(*v);
}

// The request's session as the jobs keep it, beyond the request: the frame lends the handler only a
// reference, so it is looked up once more.
Result<std::shared_ptr<sessions::Session>> sessionOf(sessions::Sessions* sessions, request::Request& req,
                                                     tavro::event::EventConn& conn) {
    if (!sessions) return std::unexpected(errors::New("no sessions"));
    return sessions->GetSessionFromWR(req, {conn.EventID()});
}

}  // namespace

Error API::HandleEmailTemplatesPreview(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto mail = conn.EmailTemplates.Load();
    if (!mail) return internal::Unavailable("email templates");
    std::string filter = req.QryString("filter");
    const bool compact = req.QryBool("compact");
    const std::int64_t pid = req.QryInt("pid");
    auto t = mail->Get(req.QryString("name"));
    if (!t) return t.error();
    if (pid != 0) {
        if (!filter.empty()) return errors::New("filter and pid given", errors::ErrNo{400});
        std::string field;
        if (t->Type == emailtemplate::Type::kEmailPerReceiver)
            field = t->ReceiverField.empty() ? "Email" : t->ReceiverField;
        if (t->Type == emailtemplate::Type::kEmailPerGroup) field = "GroupID";
        if (field.empty()) {
            filter = "[ID]=" + std::to_string(pid);
        } else {
            // The participant's whole group: everybody with the same value of the group field.
            auto v = conn.Participants().GetField("pid", pid, field);
            if (!v) return v.error();
            filter = "[" + field + "]=\"";
            for (const char c : variant::ToString(*v)) {
                filter += c;
                if (c == '"') filter += '"';
            }
            filter += '"';
        }
    }
    return internal::WriteResultJSON(req, mail->CreatePreviews(*t, filter, 0, compact));
}

Error API::HandleEmailTemplatesSendPreview(request::Request& req, tavro::event::EventConn& conn,
                                           sessions::Session&) const {
    const auto mail = conn.EmailTemplates.Load();
    if (!mail) return internal::Unavailable("email templates");
    const std::string name = req.QryString("name");
    auto body = req.ReadBody();
    if (!body) return bodyError(body.error());
    emailtemplate::EmailTemplate t;  // no name: an empty e-mail template
    if (!name.empty()) {
        auto got = mail->Get(name);
        if (!got) return got.error();
        t = std::move(*got);
    }
    auto message = internal::Unmarshalled(eventmodel::record::FromJSON<emailtemplate::Preview>(*body), "preview");
    if (!message) return message.error();
    auto sent = mail->SendPreview(t, internal::TranslationOf(translator, req), "", "", *message);
    if (!sent) return sent.error();
    return internal::WriteDocument(req, "", *sent);
}

Error API::HandleEmailTemplatesSend(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto mail = conn.EmailTemplates.Load();
    if (!mail) return internal::Unavailable("email templates");
    const std::string name = req.QryString("name");
    const std::string filter = req.QryString("filter");
    const std::string chargeToken = req.QryString("chargeToken");
    const std::int64_t limit = req.QryInt("limit");
    auto t = mail->Get(name);
    if (!t) return t.error();
    const std::string report = "Sending email template \"" + name + "\" failed for: " + filter;
    return mail->Send(*t, filter, limit, internal::TranslationOf(translator, req), chargeToken, report);
}

Error API::HandleEmailTemplatesEncryptPW(request::Request& req, tavro::event::EventConn&, sessions::Session&) const {
    auto body = req.ReadBody();
    if (!body) return bodyError(body.error());
    if (smtpPasswordKey.empty()) return noKey();
    auto sealed = lib::helpers::StringEncrypt(*body, smtpPasswordKey);
    if (!sealed) return sealed.error();
    return internal::WriteDocument(req, "", *sealed);
}

Error API::HandleEmailTemplatesSMTPConfigurationCheck(request::Request& req, tavro::event::EventConn& conn,
                                                      sessions::Session&) const {
    const auto mail = conn.EmailTemplates.Load();
    if (!mail) return internal::Unavailable("email templates");
    lib::zvbase::zibrel::SMTPConfiguration c;
    if (auto parsed = req.ParseBody(c); !parsed) return parsed.error();
    if (!c.Password.empty()) {
        // An encrypted password is the event's own: it goes to no server and user but those it is
        // stored for.
        auto server = settingText(conn, "SMTP_Server");
        if (!server) return server.error();
        auto user = settingText(conn, "SMTP_User");
        if (!user) return user.error();
        if (!eventmodel::collate::EqualFold(c.Server, *server) || c.User != *user) {
            return errors::New("the stored SMTP password is only checked with the event's own SMTP server and user",
                               errors::ErrNo{400});
        }
        if (smtpPasswordKey.empty()) return noKey();
        auto plain = lib::helpers::StringDecrypt(c.Password, smtpPasswordKey);
        if (!plain) return errors::Wrap(plain.error(), errors::Msg{"error decrypting password"}, errors::ErrNo{400});
        c.Password = std::move(*plain);
    }
    return internal::WriteResultJSON(req, mail->CheckSMTPConfiguration(c.Server, c.Port, c.User, c.Password));
}

Error API::HandleEmailTemplatesJobsStart(request::Request& req, tavro::event::EventConn& conn,
                                         sessions::Session&) const {
    if (!emailSender) return internal::Unavailable("email jobs");
    const std::string name = req.QryString("name");
    const std::string filter = req.QryString("filter");
    const std::string lang = req.GetLang();
    const std::int64_t limit = req.QryInt("limit");
    auto body = req.ReadBody();
    if (!body) return body.error();
    JobStartBody start;
    if (!body->empty()) {
        auto decoded = internal::Unmarshalled(eventmodel::record::FromJSON<JobStartBody>(*body), "job");
        if (!decoded) return decoded.error();
        start = std::move(*decoded);
    }
    auto session = sessionOf(sessions, req, conn);
    if (!session) return session.error();
    return internal::WriteResultJSON(
        req, emailSender->CreateJob(conn, *session, name, filter, std::move(start.ChargeToken), lang, limit));
}

Error API::HandleEmailTemplatesJobsGet(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    if (!emailSender) return internal::Unavailable("email jobs");
    auto jobs = emailSender->StatiByEvent(conn.EventID());
    if (!jobs) return jobs.error();
    // Jobs kept in memory answer null for none, those of the database [].
    eventmodel::record::List<emailsender::JobStatus> list;
    if (!jobs->empty() || emailSender->HasDatabase()) list = std::move(*jobs);
    if (auto w = req.WriteJSONStream(list); !w) return w.error();
    return {};
}

Error API::HandleEmailTemplatesJobsPause(request::Request& req, tavro::event::EventConn& conn,
                                         sessions::Session&) const {
    if (!emailSender) return internal::Unavailable("email jobs");
    const std::string id = req.QryString("id");
    if (id.empty()) return noID();
    return emailSender->Pause(id, conn);
}

Error API::HandleEmailTemplatesJobsResume(request::Request& req, tavro::event::EventConn& conn,
                                          sessions::Session&) const {
    if (!emailSender) return internal::Unavailable("email jobs");
    const std::string id = req.QryString("id");
    if (id.empty()) return noID();
    auto session = sessionOf(sessions, req, conn);
    if (!session) return session.error();
    return emailSender->Resume(id, conn, *session);
}

Error API::HandleEmailTemplatesJobsStop(request::Request& req, tavro::event::EventConn& conn,
                                        sessions::Session&) const {
    if (!emailSender) return internal::Unavailable("email jobs");
    const std::string id = req.QryString("id");
    if (id.empty()) return noID();
    return emailSender->Stop(id, conn);
}

Error API::HandleEmailTemplatesJobsResults(request::Request& req, tavro::event::EventConn& conn,
                                           sessions::Session&) const {
    if (!emailSender) return internal::Unavailable("email jobs");
    const std::string id = req.QryString("id");
    if (id.empty()) return noID();
    return internal::WriteResultJSON(req, emailSender->JobResults(id, req.QryInt("from"), conn));
}

Error API::HandleEmailTemplatesJobsMessage(request::Request& req, tavro::event::EventConn& conn,
                                           sessions::Session&) const {
    if (!emailSender) return internal::Unavailable("email jobs");
    const std::string id = req.QryString("id");
    if (id.empty()) return noID();
    return internal::WriteResultJSON(req, emailSender->JobMessage(id, req.QryInt("msgIndex"), conn));
}

}  // namespace tavro::webserver::event
