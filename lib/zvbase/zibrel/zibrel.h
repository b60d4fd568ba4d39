// zibrel: the records of the messaging service (an e-mail with its attachments, an SMS, an SMTP
// configuration and its check's result), the check of an e-mail before it is handed over, and the
// splitting of receiver lists.
//
//   zibrel::Email mail{.Sender = "office@club.example", .Receiver = "a@x.example; b@x.example", ...};
//   if (auto err = mail.CheckValid()) return err;          // "receiver invalid", code 400, ...
//   for (const std::string& to : mail.ReceiverArray()) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"

namespace lib::zvbase::zibrel {

using eventmodel::record::Bytes;
using eventmodel::record::List;
using lib::log::errors::Error;

struct EmailAttachment {
    std::string Name{};
    Bytes Content{};  // standard base64 in JSON
};
const eventmodel::record::Table& JSONTable(const EmailAttachment*);

struct Email {
    std::string Sender{};
    std::string SenderName{};
    std::string Receiver{};  // one or more addresses, separated by "," or ";"
    std::string ReplyTo{};
    std::string CC{};
    std::string BCC{};
    std::string Subject{};
    std::string Text{};
    List<EmailAttachment> Attachments{};
    std::string EventID{};
    List<std::int64_t> PIDs{};
    std::string SMTPServer{};  // empty: the service's own
    std::int64_t SMTPPort = 0;
    std::string SMTPUser{};
    std::string SMTPPassword{};
    std::string Status{};
    std::int64_t ID = 0;
    std::int64_t UserID = 0;

    // The first failed check in a fixed order ("no email given", "receiver invalid", ...), code 400;
    // the empty error when the e-mail may be sent. Texts are taken as they are, untrimmed.
    Error CheckValid() const;
    // The addresses of Receiver, CC and BCC (splitReceivers).
    std::vector<std::string> ReceiverArray() const;
    std::vector<std::string> CCArray() const;
    std::vector<std::string> BCCArray() const;
};
const eventmodel::record::Table& JSONTable(const Email*);

struct SMS {
    std::string EventID{};
    std::string Receiver{};  // mobile phone number
    std::string Text{};
    std::string SenderName{};
    List<std::int64_t> PIDs{};
};
const eventmodel::record::Table& JSONTable(const SMS*);

struct SMTPConfiguration {
    std::string Server{};
    std::int64_t Port = 0;
    std::string User{};
    std::string Password{};
};
const eventmodel::record::Table& JSONTable(const SMTPConfiguration*);

struct SMTPConfigurationCheckResult {
    bool Success = false;
    std::string Reason{};
};
const eventmodel::record::Table& JSONTable(const SMTPConfigurationCheckResult*);

// The addresses of a list separated by "," or ";", each trimmed, empty pieces left out.
std::vector<std::string> splitReceivers(std::string_view text);

}  // namespace lib::zvbase::zibrel
