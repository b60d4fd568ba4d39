#include "eventmodel/emailtemplate/emailtemplate.h"

#include "eventmodel/record/fields.h"

namespace eventmodel::record {

// The older XML form names the attachment type: "file", "url" (any case), anything else is a certificate.
template <>
struct XMLCodec<emailtemplate::AttachmentType> {
    static bool Read(std::string_view text, emailtemplate::AttachmentType& v, std::string&) {
        using emailtemplate::AttachmentType;
        v = EqualFoldASCII(text, "file")  ? AttachmentType::kFile
            : EqualFoldASCII(text, "url") ? AttachmentType::kURL
                                          : AttachmentType::kCertificate;
        return true;
    }
};

}  // namespace eventmodel::record

namespace eventmodel::emailtemplate {

using record::F;

const record::Table& JSONTable(const HTTPHeader*) {
    using T = HTTPHeader;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name", {.xml = "Name"}),
        F<&T::Value>("Value", {.xml = "Value"}),
    };
    static constexpr record::Table kTable{"HTTPHeader", kFields};
    return kTable;
}

const record::Table& JSONTable(const Attachment*) {
    using T = Attachment;
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type", {.xml = "type"}),          F<&T::Name>("Name", {.xml = "name"}),
        F<&T::Label>("Label", {.xml = "label"}),       F<&T::Filter>("Filter", {.xml = "filter"}),
        F<&T::SendFor>("SendFor", {.xml = "sendFor"}),
    };
    static constexpr record::Table kTable{"Attachment", kFields};
    return kTable;
}

const record::Table& JSONTable(const EmailTemplate*) {
    using T = EmailTemplate;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name", {.xml = "Name"}),
        F<&T::Type>("Type", {.xml = "Type"}),
        F<&T::Sender>("Sender", {.xml = "Sender"}),
        F<&T::SenderName>("SenderName", {.xml = "SenderName"}),
        F<&T::ReplyTo>("ReplyTo", {.xml = "ReplyTo"}),
        F<&T::CC>("CC", {.xml = "CC"}),
        F<&T::BCC>("BCC", {.xml = "BCC"}),
        F<&T::ReceiverField>("ReceiverField", {.xml = "ReceiverField"}),
        F<&T::HTML>("HTML", {.xml = "HTML"}),
        F<&T::Method>("Method", {.xml = "Method"}),
        F<&T::Subject>("Subject", {.xml = "Subject"}),
        F<&T::Text>("Text", {.xml = "Text"}),
        F<&T::Header>("Header", {.xml = "Header"}),
        F<&T::Footer>("Footer", {.xml = "Footer"}),
        F<&T::DefaultFilter>("DefaultFilter", {.xml = "DefaultFilter"}),
        F<&T::SetCustomFieldAfterSending>("SetCustomFieldAfterSending", {.xml = "SetCustomFieldAfterSending"}),
        F<&T::SaveResultIn>("SaveResultIn", {.xml = "SaveResultIn"}),
        F<&T::Attachments>("Attachments", {.xml = "attachment"}),
        F<&T::HTTPHeaders>("HTTPHeaders", {.xml = "HTTPHeaders"}),
    };
    static constexpr record::Table kTable{"EmailTemplate", kFields};
    return kTable;
}

const record::Table& JSONTable(const PreviewAttachment*) {
    using T = PreviewAttachment;
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type"), F<&T::Name>("Name"), F<&T::Label>("Label"), F<&T::Bib>("Bib"), F<&T::PID>("PID"),
    };
    static constexpr record::Table kTable{"PreviewAttachment", kFields};
    return kTable;
}

const record::Table& JSONTable(const Preview*) {
    using T = Preview;
    static constexpr record::FieldOptions kOmitEmpty{.omitEmpty = true};
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type"),
        F<&T::Bibs>("Bibs"),
        F<&T::PIDs>("PIDs"),
        F<&T::Sender>("Sender", kOmitEmpty),
        F<&T::SenderName>("SenderName", kOmitEmpty),
        F<&T::ReplyTo>("ReplyTo", kOmitEmpty),
        F<&T::CC>("CC", kOmitEmpty),
        F<&T::BCC>("BCC", kOmitEmpty),
        F<&T::CellPhone>("CellPhone", kOmitEmpty),
        F<&T::Email>("Email", kOmitEmpty),
        F<&T::Subject>("Subject", kOmitEmpty),
        F<&T::Text>("Text", kOmitEmpty),
        F<&T::HTML>("HTML", kOmitEmpty),
        F<&T::URL>("URL", kOmitEmpty),
        F<&T::Method>("Method", kOmitEmpty),
        F<&T::Attachments>("Attachments", kOmitEmpty),
        F<&T::HTTPHeaders>("HTTPHeaders", kOmitEmpty),
        F<&T::Errors>("Errors", kOmitEmpty),
    };
    static constexpr record::Table kTable{"Preview", kFields};
    return kTable;
}

}  // namespace eventmodel::emailtemplate
