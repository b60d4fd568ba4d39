// Sending the messages of a template: e-mails through the messaging service or the event's own SMTP
// server, SMS through the messaging service, and calls of a web service.
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/participant.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/zvbase/settings.h"
#include "lib/zvbase/zibrelapi/zibrelapi.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/emailtemplates/internal/smtp.h"

namespace tavro::event::emailtemplates {

namespace et = eventmodel::emailtemplate;
namespace variant = eventmodel::variant;
namespace urlcheck = lib::helpers::urlcheck;
namespace zibrel = lib::zvbase::zibrel;
namespace genapi = lib::zvbase::genapi;
namespace log = lib::log;

namespace {

errors::Error bad(std::string text) { return errors::New(std::move(text), errors::ErrNo{400}); }

std::string trimmed(std::string_view s) { return std::string(lib::helpers::TrimSpace(s)); }

bool equalASCIIFold(std::string_view a, std::string_view b) {
    return lib::helpers::ToLower(a) == lib::helpers::ToLower(b);
}

// An HTTP token (RFC 9110): the only text that may name a header or a method.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// "content-TYPE" as "Content-Type": upper case at the start and after each "-", lower case elsewhere.
std::string canonicalName(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = char(c - 32);
        if (!upper && c >= 'A' && c <= 'Z') c = char(c + 32);
        upper = c == '-';
    }
    return out;
}

// The longest start of s within max bytes that ends after a whole UTF-8 character.
std::string_view cutUTF8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

void logError(const errors::Error& err, std::string_view msg) {
    log::Error().String("error", err.Text()).Msg(std::string(msg));
}

}  // namespace

errors::Result<std::string> Command::SendPreview(const EmailTemplate& t, const TranslationPtr& lang,
                                                 std::string_view chargeToken, std::string_view errorReport,
                                                 const Preview& message) const {
    errors::Result<std::string> sent;
    switch (t.Type) {
        case et::Type::kSMS:
            sent = sendSMS(message, chargeToken, errorReport);
            break;
        case et::Type::kWebService:
            sent = callWebService(t, message);
            break;
        default:
            sent = sendEmail(message, lang, chargeToken, errorReport);
            break;
    }
    if (!sent) return sent;
    if (!t.SetCustomFieldAfterSending.empty() && message.PIDs && !message.PIDs->empty()) {
        std::vector<eventmodel::SaveValueArrayItem> items;
        items.reserve(message.PIDs->size());
        for (const std::int64_t pid : *message.PIDs) {
            items.push_back(
                {.Bib = 0, .PID = pid, .FieldName = t.SetCustomFieldAfterSending, .Value = variant::RBool(true)});
        }
        if (auto err = qel_->Participants().SaveValueArray(items, false)) {
            logError(err, "error saving custom field after sending template");
        }
    }
    return sent;
}

errors::Error Command::Send(const EmailTemplate& t, std::string_view filter, std::int64_t limit,
                            const TranslationPtr& lang, std::string_view chargeToken,
                            std::string_view errorReport) const {
    auto messages = CreatePreviews(t, filter, limit, false);
    if (!messages) return messages.error();
    for (const Preview& p : *messages) {
        if (auto sent = SendPreview(t, lang, chargeToken, errorReport, p); !sent) return sent.error();
    }
    return {};
}

namespace {

// The event's settings of its own SMTP account.
auto smtpSettings(lib::qelbase::qelclient::QELClient& qel) {
    return qel.Settings().Get(
        std::vector<std::string>(std::begin(internal::kSMTPSettings), std::end(internal::kSMTPSettings)));
}

}  // namespace

errors::Result<bool> Command::CanSendEmail() const {
    const auto& settings = lib::zvbase::Current();
    if (!settings.Messaging.Address.empty()) return true;
    auto smtp = smtpSettings(*qel_);
    if (!smtp) return std::unexpected(smtp.error());
    auto account = internal::ReadSMTPAccount(*smtp, settings.SMTPPasswordKey);
    // An account set up with a password that cannot be opened is one to send through: its error is
    // the sending's to report.
    return !account || !account->server.empty();
}

errors::Result<std::string> Command::sendEmail(const Preview& p, const TranslationPtr& lang, std::string_view token,
                                               std::string_view errorReport) const {
    auto owner = qel_->File().UserID();
    if (!owner) return std::unexpected(owner.error());
    zibrel::Email mail{.Sender = trimmed(p.Sender),
                       .SenderName = trimmed(p.SenderName),
                       .Receiver = trimmed(p.Email),
                       .ReplyTo = trimmed(p.ReplyTo),
                       .CC = trimmed(p.CC),
                       .BCC = trimmed(p.BCC),
                       .Subject = p.Subject,
                       .Text = p.Text,
                       .EventID = eventID_,
                       .PIDs = p.PIDs ? *p.PIDs : std::vector<std::int64_t>{}};
    auto files = LoadAttachments(p, lang);
    if (!files) return std::unexpected(files.error());
    mail.Attachments = std::move(files->files);

    auto smtp = smtpSettings(*qel_);
    if (!smtp) return std::unexpected(smtp.error());
    const auto& settings = lib::zvbase::Current();
    auto account = internal::ReadSMTPAccount(*smtp, settings.SMTPPasswordKey);
    if (!account) return std::unexpected(account.error());
    mail.SMTPServer = std::move(account->server);
    mail.SMTPPort = account->port;
    mail.SMTPUser = std::move(account->user);
    mail.SMTPPassword = std::move(account->password);
    if (account->plainPassword) {
        log::Warn().EventID(eventID_).Msg("SMTP password kept in plain text: enter it again to keep it encrypted");
    }

    const std::string noReply = settings.MessagingNoReply;
    const std::string domain = "@" + lib::helpers::ToLower(settings.MessagingMailDomain);
    const std::string sender = lib::helpers::ToLower(mail.Sender);
    if (!equalASCIIFold(mail.Sender, noReply) && mail.SMTPServer.empty() && domain.size() > 1 &&
        sender.size() >= domain.size() && sender.compare(sender.size() - domain.size(), domain.size(), domain) == 0) {
        if (mail.ReplyTo.empty()) mail.ReplyTo = mail.Sender;
        mail.Sender = noReply;
    }

    std::int64_t number = 0;
    if (!mail.SMTPServer.empty()) {
        if (auto err = internal::SendSMTP(mail, p.HTML, options_.smtpTimeout)) return std::unexpected(err);
    } else {
        mail.UserID = *owner;
        auto api = lib::zvbase::zibrelapi::NewAPI({genapi::WithToken(std::string(token))});
        auto n = api.EmailsSend(true, errorReport, mail);
        if (!n) return std::unexpected(n.error());
        number = *n;
    }
    // The e-mail is out: a failed marking must not make callers send it again.
    if (auto err = MarkSent(files->invoices)) logError(err, "error marking invoices as sent after sending email");
    return "OK: " + std::to_string(number);
}

errors::Result<std::string> Command::sendSMS(const Preview& p, std::string_view token,
                                             std::string_view errorReport) const {
    if (p.CellPhone.empty()) return std::unexpected(bad("no cellphone given"));
    if (p.Text.empty()) return std::unexpected(bad("no text given"));
    if (token.empty()) return std::unexpected(bad("no Auth given"));
    std::vector<std::string> numbers;
    for (std::size_t start = 0; start <= p.CellPhone.size();) {
        std::size_t end = p.CellPhone.find(';', start);
        if (end == std::string::npos) end = p.CellPhone.size();
        if (auto n = trimmed(std::string_view(p.CellPhone).substr(start, end - start)); !n.empty()) {
            numbers.push_back(std::move(n));
        }
        start = end + 1;
    }
    if (numbers.empty()) return std::unexpected(bad("no cellphone given"));
    const std::vector<std::int64_t> pids = p.PIDs ? *p.PIDs : std::vector<std::int64_t>{};
    std::string out = "OK: ";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        auto api = lib::zvbase::zibrelapi::NewAPI({genapi::WithToken(std::string(token))});
        auto n = api.SMSSend(eventID_, numbers[i], p.Text, p.Sender, pids, errorReport);
        if (!n) return std::unexpected(n.error());
        if (i > 0) out += ',';
        out += std::to_string(*n);
    }
    return out;
}

errors::Result<std::string> Command::callWebService(const EmailTemplate& t, const Preview& p) const {
    if (p.URL.empty()) return std::unexpected(bad("no url given"));
    std::string url = p.URL;
    for (char& c : url) {
        if (c == ' ') c = '+';
    }
    urlcheck::FetchOptions o = options_.webService;
    if (auto ok = o.check ? o.check(url) : urlcheck::checkURL(url); !ok) {
        return std::unexpected(errors::Wrap(ok.error(), errors::Msg{"url not allowed"}, errors::ErrNo{422}));
    }
    if (!p.Method.empty() && !isToken(p.Method)) return std::unexpected(bad("invalid method"));
    o.method = p.Method;
    o.body = p.Text;
    bool contentType = false;
    if (p.HTTPHeaders) {
        for (const et::HTTPHeader& h : *p.HTTPHeaders) {
            if (!isToken(h.Name) || h.Value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
                return std::unexpected(bad("invalid header"));
            }
            const std::string name = canonicalName(h.Name);
            contentType = contentType || name == "Content-Type";
            // curl drops a header written "Name:"; "Name;" sends it empty.
            o.headers.push_back(h.Value.empty() ? name + ";" : name + ": " + h.Value);
        }
    }
    // curl would label a body as a form; the template says what it is.
    if (!o.body.empty() && !contentType) o.headers.emplace_back("Content-Type:");
    auto got = urlcheck::Fetch(std::move(url), o);
    if (!got) return std::unexpected(got.error());
    if (got->status < 200 || got->status > 299) {
        return std::unexpected(
            errors::New("Unexpected response code " + std::to_string(got->status), errors::ErrNo{422}));
    }
    if (!t.SaveResultIn.empty()) {
        if (!p.PIDs || p.PIDs->empty()) {
            log::Warn().EventID(eventID_).Msg("no participant to save the result of the webservice in");
        } else if (auto err = qel_->Participants().SaveValue("pid", p.PIDs->front(), t.SaveResultIn,
                                                             variant::RString(cutUTF8(got->body, 255)), false)) {
            logError(err, "error saving result after calling webservice");
        }
    }
    return std::move(got->body);
}

errors::Result<zibrel::SMTPConfigurationCheckResult> Command::CheckSMTPConfiguration(std::string_view server,
                                                                                     std::int64_t port,
                                                                                     std::string_view user,
                                                                                     std::string_view password) const {
    const zibrel::SMTPConfiguration c{
        .Server = std::string(server), .Port = port, .User = std::string(user), .Password = std::string(password)};
    auto api = lib::zvbase::zibrelapi::NewAPI();
    zibrel::SMTPConfigurationCheckResult r;
    auto ok = api.Generic().RequestObject("POST", "/emails/smtpconfigurationcheck", {}, genapi::Body(c), r);
    if (!ok) return std::unexpected(ok.error());
    return r;
}

}  // namespace tavro::event::emailtemplates
