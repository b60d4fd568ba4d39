#include "tavro/pkg/event/emailtemplates/internal/smtp.h"

#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/crypt.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/random.h"
#include "lib/helpers/text.h"

namespace tavro::event::emailtemplates::internal {

namespace errors = lib::log::errors;
namespace zibrel = lib::zvbase::zibrel;

namespace {

bool plainHeaderText(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
    }
    return true;
}

// The text as a header value: as it stands when it is printable ASCII, else as UTF-8 encoded words
// (whole characters in each) on folded lines, so that line breaks in it cannot start a new header.
std::string headerText(std::string_view s) {
    if (plainHeaderText(s) && s.size() <= 900) return std::string(s);
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t end = std::min(s.size(), i + 45);
        while (end < s.size() && end > i + 1 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + lib::helpers::EncodeBase64(s.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string mailbox(std::string_view name, std::string_view address) {
    if (name.empty()) return "<" + std::string(address) + ">";
    return headerText(name) + " <" + std::string(address) + ">";
}

std::string joined(const std::vector<std::string>& addresses) {
    std::string out;
    for (const std::string& a : addresses) {
        if (!out.empty()) out += ", ";
        out += a;
    }
    return out;
}

// A file name that cannot end its header field or its quotes.
std::string safeFileName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\0' || c == '"' || c == '\\') c = '_';
    }
    return out.empty() ? "attachment" : out;
}

const char* contentType(std::string_view name) {
    auto ends = [&](std::string_view ext) {
        if (name.size() < ext.size()) return false;
        for (std::size_t i = 0; i < ext.size(); ++i) {
            const char c = name[name.size() - ext.size() + i];
            if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != ext[i]) return false;
        }
        return true;
    };
    if (ends(".pdf")) return "application/pdf";
    if (ends(".png")) return "image/png";
    if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
    if (ends(".gif")) return "image/gif";
    if (ends(".txt")) return "text/plain";
    return "application/octet-stream";
}

std::string rfc5322Date() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

errors::Error refused(std::string text) { return errors::New(std::move(text), errors::ErrNo{400}); }

}  // namespace

errors::Result<SMTPAccount> ReadSMTPAccount(const std::map<std::string, eventmodel::variant::Variant>& settings,
                                            std::string_view key) {
    auto value = [&](const char* name) -> const eventmodel::variant::Variant* {
        const auto it = settings.find(name);
        return it == settings.end() ? nullptr : &it->second;
    };
    auto text = [&](const char* name) {
        const auto* v = value(name);
        return v == nullptr ? std::string() : eventmodel::variant::ToString(*v);
    };
    SMTPAccount a;
    if (lib::helpers::ToLower(text("SMTP_Mode")) != "own") return a;
    a.server = std::string(lib::helpers::TrimSpace(text("SMTP_Server")));
    a.port = value("SMTP_Port") == nullptr ? 0 : eventmodel::variant::ToInt(*value("SMTP_Port"));
    if (a.port == 0) a.port = 587;
    a.user = text("SMTP_User");
    if (const std::string sealed = text("SMTP_PWEncrypted"); !sealed.empty()) {
        // A password that cannot be read is no reason to try the account without one.
        auto plain = key.empty() ? errors::Result<std::string>(std::unexpected(errors::New("no key")))
                                 : lib::helpers::StringDecrypt(sealed, key);
        if (!plain) return std::unexpected(errors::New("cannot decrypt SMTP password"));
        a.password = std::move(*plain);
    } else {
        a.password = text("SMTP_PW");
        a.plainPassword = !a.password.empty();
    }
    return a;
}

errors::Error SendSMTP(const zibrel::Email& mail, bool html, std::chrono::milliseconds timeout) {
    if (auto err = mail.CheckValid()) return err;
    if (!mail.ReplyTo.empty() && !lib::helpers::IsEmailValid(mail.ReplyTo)) return refused("reply-to invalid");
    if (mail.SMTPServer.empty() || !plainHeaderText(mail.SMTPServer) ||
        mail.SMTPServer.find_first_of("/@?#") != std::string::npos) {
        return refused("SMTP server invalid");
    }
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return errors::New("curl initialisation failed");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return errors::New("curl initialisation failed");
    CURL* c = curl.get();

    const std::vector<std::string> to = mail.ReceiverArray(), cc = mail.CCArray(), bcc = mail.BCCArray();
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt(nullptr, curl_slist_free_all);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    auto add = [](std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>& list, const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    bool ok = true;
    for (const auto* group : {&to, &cc, &bcc}) {
        for (const std::string& a : *group) ok = ok && add(rcpt, "<" + a + ">");
    }
    const std::string sender = std::string(lib::helpers::TrimSpace(mail.Sender));
    const auto at = sender.rfind('@');
    auto id = lib::helpers::RandomStringWithCharset(24, "abcdefghijklmnopqrstuvwxyz0123456789");
    if (!id) return id.error();
    ok = ok && add(headers, "Date: " + rfc5322Date());
    ok = ok && add(headers, "From: " + mailbox(mail.SenderName, sender));
    ok = ok && add(headers, "To: " + joined(to));
    if (!cc.empty()) ok = ok && add(headers, "Cc: " + joined(cc));
    if (!mail.ReplyTo.empty()) ok = ok && add(headers, "Reply-To: " + mail.ReplyTo);
    ok = ok && add(headers, "Subject: " + headerText(mail.Subject));
    ok = ok && add(headers, "Message-ID: <" + *id + sender.substr(at == std::string::npos ? sender.size() : at) + ">");
    if (!ok) return errors::New("out of memory");

    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(c), curl_mime_free);
    curl_mimepart* text = curl_mime_addpart(mime.get());
    curl_mime_data(text, mail.Text.data(), mail.Text.size());
    curl_mime_type(text, html ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
    curl_mime_encoder(text, "quoted-printable");
    static const std::vector<zibrel::EmailAttachment> none;
    for (const zibrel::EmailAttachment& a : mail.Attachments ? *mail.Attachments : none) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (a.Content)
            curl_mime_data(part, reinterpret_cast<const char*>(a.Content->data()), a.Content->size());
        else
            curl_mime_data(part, "", 0);
        const std::string name = safeFileName(a.Name);
        curl_mime_filename(part, name.c_str());
        curl_mime_type(part, contentType(name));
        curl_mime_encoder(part, "base64");
    }

    const bool tls = mail.SMTPPort == 465;
    const std::string url =
        std::string(tls ? "smtps://" : "smtp://") + mail.SMTPServer + ":" + std::to_string(mail.SMTPPort);
    const std::string from = "<" + sender + ">";
    char message[CURL_ERROR_SIZE];
    message[0] = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    if (!mail.SMTPUser.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, mail.SMTPUser.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, mail.SMTPPassword.c_str());
        if (!tls) curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    } else if (!tls) {
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    }
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        return errors::New("error sending email via " + mail.SMTPServer + ": " +
                           (message[0] != 0 ? std::string(message) : std::string(curl_easy_strerror(rc))));
    }
    return {};
}

}  // namespace tavro::event::emailtemplates::internal
