// smtp: an e-mail delivered straight to the event's own SMTP server over libcurl.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "eventmodel/variant/variant.h"
#include "lib/log/errors/errors.h"
#include "lib/zvbase/zibrel/zibrel.h"

namespace tavro::event::emailtemplates::internal {

// The names of the event settings that say how the event's e-mails go out.
inline constexpr std::string_view kSMTPSettings[] = {"SMTP_Mode", "SMTP_Server", "SMTP_Port",
                                                     "SMTP_User", "SMTP_PW",     "SMTP_PWEncrypted"};

// The event's own SMTP account; server empty when its e-mails go through the messaging service.
struct SMTPAccount {
    std::string server, user, password;
    std::int64_t port = 0;
    bool plainPassword = false;  // taken from the setting that keeps it in clear text
};

// The account of the settings: mode "own" (any letter case) selects it, port 0 or none is 587, and
// an encrypted password is used before a plain one. An encrypted password that the key (hexadecimal;
// empty: none) cannot open fails: "cannot decrypt SMTP password".
lib::log::errors::Result<SMTPAccount> ReadSMTPAccount(
    const std::map<std::string, eventmodel::variant::Variant>& settings, std::string_view key);

// Sends the e-mail through its SMTPServer and SMTPPort (465: TLS from the start; otherwise STARTTLS,
// required whenever a user logs in, so that the password never travels in the clear). The text is
// HTML when html. Receivers, CC and BCC get it; names and subject are encoded, so no value can add a
// header. Errors: the e-mail's check (400), or the server's refusal and curl's reason.
lib::log::errors::Error SendSMTP(const lib::zvbase::zibrel::Email& mail, bool html, std::chrono::milliseconds timeout);

}  // namespace tavro::event::emailtemplates::internal
