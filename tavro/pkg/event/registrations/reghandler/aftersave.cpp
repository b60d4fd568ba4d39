// The actions that follow a saved registration: copied values, new bibs, invoices, certificates kept
// or printed, and messages from the event's templates sent by a task of their own.
#include <thread>

#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "tavro/pkg/emailsender/emailsender.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler::internal {

namespace aftersave {

using eventmodel::emailtemplate::EmailTemplate;
using eventmodel::registration::AfterSave;
using Rows = std::vector<VariantMap>;

// "inrange([ID]; "1;2")" with the separator the receiving request expects.
std::string idFilter(const std::vector<std::int64_t>& ids, char sep) {
    std::string out = "inrange([ID]; \"";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += sep;
        out += std::to_string(ids[i]);
    }
    return out + "\")";
}

const Variant* field(const VariantMap& row, const std::string& name) {
    const auto it = row.find(name);
    return it == row.end() ? nullptr : &it->second;
}

// The rows the action applies to: all without Filter, else those whose Filter value is true.
std::vector<const VariantMap*> rowsOf(const Rows& rows, const AfterSave& a) {
    std::vector<const VariantMap*> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        if (a.Filter.empty()) {
            out.push_back(&r);
        } else if (const Variant* v = field(r, a.Filter); v && v->toBool()) {
            out.push_back(&r);
        }
    }
    return out;
}

std::int64_t idOf(const VariantMap& row) {
    const Variant* v = field(row, "ID");
    return v ? v->toInt() : 0;
}

std::vector<std::int64_t> idsOf(const Rows& rows, const AfterSave& a) {
    std::vector<std::int64_t> ids;
    for (const VariantMap* r : rowsOf(rows, a)) ids.push_back(idOf(*r));
    return ids;
}

errors::Error notAvailable(std::string_view feature) {
    return errors::New(std::string(feature) + " not available", errors::ErrNo{501});
}

// The e-mail jobs' sending through the event's message-template feature: every message of the
// filter, the first failure ends it.
errors::Error defaultSender(event::EventConn* conn, const EmailTemplate& t, std::string_view filter, std::int64_t limit,
                            const Translation& translation, std::string_view token, std::string_view description) {
    if (!conn) return notAvailable("email templates");
    auto templates = emailsender::EventTemplates()(*conn);
    if (!templates) return notAvailable("email templates");
    auto messages = templates->CreatePreviews(t, filter, limit, false);
    if (!messages) return messages.error();
    for (const auto& m : *messages) {
        if (auto sent = templates->SendPreview(t, translation, token, description, m); !sent) return sent.error();
    }
    return {};
}

struct SendTask {
    Handler h;
    std::shared_ptr<const Rows> rows;
    std::shared_ptr<const Translation> translation;
    std::string chargeToken;
    AfterSave action;
    EmailTemplate tmpl;

    void failed(std::int64_t pid, const errors::Error& err) const {
        auto entry = errors::No(err) / 100 == 4 ? lib::log::Info() : lib::log::Warn();
        entry.Err(err, "error sending email asynchronously in AfterSave actions");
        h.reportError(pid, err);
    }

    void send(event::EventConn* conn) const {
        const auto& sender = h.templateSender ? h.templateSender : defaultSender;
        const std::string prefix = "AfterSave actions of registration \"" + h.form->Name + "\", ID ";
        const auto ids = idsOf(*rows, action);
        const auto type = tmpl.Type;
        if (type == eventmodel::emailtemplate::Type::kEmailPerReceiver ||
            type == eventmodel::emailtemplate::Type::kEmailPerGroup) {
            if (ids.empty()) return;
            const std::string description = prefix + std::to_string(ids.front());
            if (auto err = sender(conn, tmpl, idFilter(ids, ';'), 0, *translation, chargeToken, description)) {
                failed(ids.front(), err);
            }
            return;
        }
        for (const std::int64_t id : ids) {
            const std::string description = prefix + std::to_string(id);
            if (auto err =
                    sender(conn, tmpl, "[ID]=" + std::to_string(id), 1, *translation, chargeToken, description)) {
                failed(id, err);
            }
        }
    }

    // Keeps the event connection of the session's pool in use until the messages are sent.
    void run() const {
        if (!h.session) {
            send(nullptr);
            return;
        }
        auto err = h.session->WithEventConn(h.eventID, h.client->GetConnName(), [this](event::EventConn& conn) {
            send(&conn);
            return errors::Error{};
        });
        if (err) {
            const auto ids = idsOf(*rows, action);
            failed(ids.empty() ? 0 : ids.front(), err);
        }
    }
};

errors::Error saveValues(const Handler& h, const std::vector<eventmodel::SaveValueArrayItem>& items, bool change) {
    if (items.empty()) return {};
    if (auto err = h.client->Participants().SaveValueArray(items, !change)) {
        return errors::WithMsg(err, "error saving value array in AfterSave actions");
    }
    return {};
}

errors::Result<std::string> certificatePDF(const Handler& h, const AfterSave& a, std::int64_t pid,
                                           const std::shared_ptr<const Translation>& translation) {
    if (!h.certificates) return std::unexpected(notAvailable("certificates"));
    return h.certificates->CreatePDF(a.Value, "pid", pid, translation);
}

}  // namespace aftersave

errors::Error afterSaveActions(const Handler& h, Response& resp, const std::vector<std::int64_t>& ids, bool change,
                               const std::optional<eventmodel::invoice::PaymentTerms>& terms,
                               const Translation* translation) {
    using namespace aftersave;
    const auto& actions = h.form->AfterSave;
    if (!actions || actions->empty()) return {};
    // The features take the translation shared; the exchange's owner keeps it for the sending tasks.
    std::shared_ptr<const Translation> lang =
        resp.translationOwner && resp.translationOwner.get() == translation
            ? resp.translationOwner
            : (translation ? std::make_shared<const Translation>(*translation) : nullptr);

    // Participant rows.
    std::vector<std::string> fields = {"ID"};
    for (const auto& a : *actions) {
        if (!a.Filter.empty()) fields.push_back(a.Filter);
        if (a.Type == "SaveValue" && !a.Value.empty()) fields.push_back(a.Value);
    }
    auto rows = std::make_shared<Rows>();
    if (fields.size() > 1) {
        auto got = h.client->Data().GetMaps(fields, idFilter(ids, ';'), {}, {}, 0, 0, "", {});
        if (!got) return errors::WithMsg(got.error(), "error loading data in AfterSave actions");
        rows->reserve(got->size());
        for (auto& r : *got) rows->emplace_back(std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
    } else {
        for (const std::int64_t id : ids) rows->push_back({{"ID", eventmodel::variant::RInt(id)}});
    }

    // First pass: bibs and invoices.
    for (const auto& a : *actions) {
        if (a.Type == "ReassignBibs" && change) {
            const auto pids = idsOf(*rows, a);
            if (pids.empty()) continue;
            auto proposal = h.client->Settings().GetValue("BibProposal");
            if (!proposal) return errors::WithMsg(proposal.error(), "error loading bib proposal");
            if (auto err = h.client->Participants().ReassignBibs(idFilter(pids, ','), proposal->toInt() == 1, false)) {
                return errors::WithMsg(err, "error reassign bibs in AfterSave actions");
            }
        } else if (a.Type == "CreateInvoice") {
            const auto pids = idsOf(*rows, a);
            if (pids.empty()) continue;
            if (!h.invoices) return notAvailable("invoices");
            auto settings = h.invoices->GetSettingsWithDefaults(lang);
            if (!settings) return settings.error();
            if (terms) settings->PaymentTerms = *terms;
            if (auto err = h.client->Invoices().Create(idFilter(pids, ','), *settings)) {
                return errors::WithMsg(err, "error creating invoice in AfterSave actions");
            }
        }
    }

    // Second pass: values, certificates and messages.
    for (const auto& a : *actions) {
        if (a.Type == "SaveCert") {
            std::vector<eventmodel::SaveValueArrayItem> items;
            for (const VariantMap* r : rowsOf(*rows, a)) {
                const std::int64_t pid = idOf(*r);
                auto pdf = certificatePDF(h, a, pid, lang);
                if (!pdf) return pdf.error();
                if (!h.pictures) return notAvailable("pictures");
                auto url = h.pictures->AddUpload(lib::helpers::ValidFileName(a.Value + ".pdf"), *pdf);
                if (!url) return url.error();
                items.push_back(
                    {.Bib = 0, .PID = pid, .FieldName = a.Destination, .Value = eventmodel::variant::RString(*url)});
            }
            if (auto err = saveValues(h, items, change)) return err;
        } else if (a.Type == "PrintCert") {
            for (const VariantMap* r : rowsOf(*rows, a)) {
                auto pdf = certificatePDF(h, a, idOf(*r), lang);
                if (!pdf) return pdf.error();
                resp.Confirmation.ActionPrint.emplace_back(std::in_place, pdf->begin(), pdf->end());
            }
        } else if (a.Type == "SaveValue") {
            std::vector<eventmodel::SaveValueArrayItem> items;
            for (const VariantMap* r : rowsOf(*rows, a)) {
                const Variant* v = a.Value.empty() ? nullptr : field(*r, a.Value);
                items.push_back({.Bib = 0, .PID = idOf(*r), .FieldName = a.Destination, .Value = v ? *v : Variant{}});
            }
            if (auto err = saveValues(h, items, change)) return err;
        } else if (a.Type == "SendTemplate") {
            if (!h.emailTemplates)
                return errors::WithMsg(notAvailable("email templates"),
                                       "error getting email template in AfterSave actions");
            auto t = h.emailTemplates->Get(a.Value);
            if (!t) return errors::WithMsg(t.error(), "error getting email template in AfterSave actions");
            if (t->Type != eventmodel::emailtemplate::Type::kSMS &&
                t->Type != eventmodel::emailtemplate::Type::kWebService) {
                auto canSend = h.emailTemplates->CanSendEmail();
                if (!canSend)
                    return errors::WithMsg(canSend.error(), "error reading the mail settings in AfterSave actions");
                // Nothing could go out: the participant is told so, and no sending is tried.
                if (!*canSend) {
                    lib::log::Info().EventID(h.eventID).Msgf(
                        "registration \"%s\", ID %d: no e-mail \"%s\" sent, as no mail service is set up (an SMTP "
                        "server in the event's settings, or ZV_MESSAGING_SERVER)",
                        h.form->Name, ids.empty() ? 0 : ids.front(), a.Value);
                    if (lang) resp.Confirmation.Errors.push_back(lang->GetItem("REGISTRATION_CONFIRMATION_NOMAIL"));
                    continue;
                }
            }
            std::string chargeToken;
            if (h.session && h.session->SessID() != "0" && t->Type != eventmodel::emailtemplate::Type::kSMS) {
                auto token = h.session->AuthToken();
                if (!token) return token.error();
                chargeToken = token->TokenType + " " + token->AccessToken;
            }
            if (!lang) return errors::New("no translation for sending messages");
            std::thread([task = SendTask{h, rows, lang, std::move(chargeToken), a, std::move(*t)}] {
                task.run();
            }).detach();
        } else if (a.Type != "ReassignBibs" && a.Type != "CreateInvoice") {
            return errors::New("unknown AfterSave type \"" + a.Type + "\"");
        }
    }
    return {};
}

}  // namespace tavro::event::registrations::reghandler::internal
