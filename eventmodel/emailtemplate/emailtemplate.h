// emailtemplate: the message template of an event (an e-mail per participant or per group, an SMS, or a
// web-service call) and Preview, one message made from a template for concrete participants.
//
// JSON: the record codec's form (eventmodel/record). A template writes every key; a preview always writes
// "Type", "Bibs" and "PIDs" and the other keys only when not empty. Templates stored as XML by older
// versions are read by record::FromXML (eventmodel/record/xml.h): the attachments as repeated "attachment"
// elements with lower-case names inside, the attachment type as a word ("file", "url", anything else a
// certificate). XML is never written. What the texts name (fields, addresses, files) is checked where
// the messages are made.
//
//   auto t = record::FromJSON<emailtemplate::EmailTemplate>(setting);
//   emailtemplate::Preview p{.Type = t->Type, .Bibs = std::vector<std::int64_t>{7}, .Email = "a@example.org"};
//   std::string json = record::ToJSON(p);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eventmodel/record/record.h"

namespace eventmodel::emailtemplate {

// Kind of template.
enum class Type : std::int64_t {
    kEmail = 0,             // one e-mail per participant
    kEmailPerReceiver = 1,  // participants with the same ReceiverField value share one e-mail
    kSMS = 2,
    kWebService = 3,     // one HTTP request per participant
    kEmailPerGroup = 4,  // participants with the same "GroupID" share one e-mail
};

// What an attachment is.
enum class AttachmentType : std::int64_t {
    kFile = 0,         // Name is a file name
    kCertificate = 1,  // Name is a certificate layout, attached as PDF
    kURL = 2,          // Name is an address whose content is attached
    kInvoices = 3,     // the participant's invoices
};

// For a message covering several participants: with which of them an attachment goes (others act as 2).
enum class AttachmentSendForType : std::int64_t {
    kLastRecord = 0,
    kFirstRecord = 1,
    kEveryRecord = 2,
    kFirstMatching = 3,  // the first record for which the filter holds, once per group
};

// One header of a web-service call.
struct HTTPHeader {
    std::string Name{};
    std::string Value{};
};

// One attachment of a template; XML names are lower case ("type", "name", ...).
struct Attachment {
    AttachmentType Type{};
    std::string Name{};
    std::string Label{};   // file name shown; empty for the default of the type
    std::string Filter{};  // condition on the participant
    AttachmentSendForType SendFor{};
};

// The template.
struct EmailTemplate {
    std::string Name{};
    emailtemplate::Type Type{};
    std::string Sender{};
    std::string SenderName{};
    std::string ReplyTo{};
    std::string CC{};
    std::string BCC{};
    std::string ReceiverField{};  // gives the receiver; for type 1 also the grouping
    bool HTML = false;
    std::string Method{};  // web service: "GET" or "POST"
    std::string Subject{};
    std::string Text{};
    std::string Header{};  // shared messages: before the participants' texts
    std::string Footer{};  // shared messages: after them
    std::string DefaultFilter{};
    std::string SetCustomFieldAfterSending{};
    std::string SaveResultIn{};
    record::List<Attachment> Attachments{};  // XML "attachment"
    record::List<HTTPHeader> HTTPHeaders{};
};

// One attachment of a preview; every key always written.
struct PreviewAttachment {
    AttachmentType Type{};
    std::string Name{};
    std::string Label{};
    std::int64_t Bib = 0;
    std::int64_t PID = 0;
};

// One message made from a template; all but Type, Bibs and PIDs left out of the JSON when empty.
struct Preview {
    emailtemplate::Type Type{};
    record::List<std::int64_t> Bibs{};
    record::List<std::int64_t> PIDs{};
    std::string Sender{};
    std::string SenderName{};
    std::string ReplyTo{};
    std::string CC{};
    std::string BCC{};
    std::string CellPhone{};  // SMS receiver
    std::string Email{};      // e-mail receiver
    std::string Subject{};
    std::string Text{};
    bool HTML = false;
    std::string URL{};
    std::string Method{};
    record::List<PreviewAttachment> Attachments{};
    record::List<HTTPHeader> HTTPHeaders{};
    record::List<std::string> Errors{};
};

// The tables; AttachmentType has its XML word codec next to them, in emailtemplate.cpp.
const record::Table& JSONTable(const HTTPHeader*);
const record::Table& JSONTable(const Attachment*);
const record::Table& JSONTable(const EmailTemplate*);
const record::Table& JSONTable(const PreviewAttachment*);
const record::Table& JSONTable(const Preview*);

}  // namespace eventmodel::emailtemplate
