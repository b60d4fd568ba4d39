#include "lib/zvbase/zibrel/zibrel.h"

#include "eventmodel/record/fields.h"
#include "lib/helpers/text.h"

namespace lib::zvbase::zibrel {

namespace record = eventmodel::record;
namespace errors = lib::log::errors;

const record::Table& JSONTable(const EmailAttachment*) {
    static constexpr record::Field kFields[] = {
        record::F<&EmailAttachment::Name>("Name"),
        record::F<&EmailAttachment::Content>("Content"),
    };
    static constexpr record::Table kTable{"EmailAttachment", kFields};
    return kTable;
}

const record::Table& JSONTable(const Email*) {
    static constexpr record::Field kFields[] = {
        record::F<&Email::Sender>("Sender"),
        record::F<&Email::SenderName>("SenderName"),
        record::F<&Email::Receiver>("Receiver"),
        record::F<&Email::ReplyTo>("ReplyTo"),
        record::F<&Email::CC>("CC"),
        record::F<&Email::BCC>("BCC"),
        record::F<&Email::Subject>("Subject"),
        record::F<&Email::Text>("Text"),
        record::F<&Email::Attachments>("Attachments"),
        record::F<&Email::EventID>("EventID"),
        record::F<&Email::PIDs>("PIDs"),
        record::F<&Email::SMTPServer>("SMTPServer"),
        record::F<&Email::SMTPPort>("SMTPPort"),
        record::F<&Email::SMTPUser>("SMTPUser"),
        record::F<&Email::SMTPPassword>("SMTPPassword"),
        record::F<&Email::Status>("Status"),
        record::F<&Email::ID>("ID"),
        record::F<&Email::UserID>("UserID"),
    };
    static constexpr record::Table kTable{"Email", kFields};
    return kTable;
}

const record::Table& JSONTable(const SMS*) {
    static constexpr record::Field kFields[] = {
        record::F<&SMS::EventID>("EventID"),       record::F<&SMS::Receiver>("Receiver"), record::F<&SMS::Text>("Text"),
        record::F<&SMS::SenderName>("SenderName"), record::F<&SMS::PIDs>("PIDs"),
    };
    static constexpr record::Table kTable{"SMS", kFields};
    return kTable;
}

const record::Table& JSONTable(const SMTPConfiguration*) {
    static constexpr record::Field kFields[] = {
        record::F<&SMTPConfiguration::Server>("Server"),
        record::F<&SMTPConfiguration::Port>("Port"),
        record::F<&SMTPConfiguration::User>("User"),
        record::F<&SMTPConfiguration::Password>("Password"),
    };
    static constexpr record::Table kTable{"SMTPConfiguration", kFields};
    return kTable;
}

const record::Table& JSONTable(const SMTPConfigurationCheckResult*) {
    static constexpr record::Field kFields[] = {
        record::F<&SMTPConfigurationCheckResult::Success>("Success"),
        record::F<&SMTPConfigurationCheckResult::Reason>("Reason"),
    };
    static constexpr record::Table kTable{"SMTPConfigurationCheckResult", kFields};
    return kTable;
}

std::vector<std::string> splitReceivers(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t end = text.find_first_of(",;");
        const std::string_view piece = helpers::TrimSpace(text.substr(0, end));
        if (!piece.empty()) out.emplace_back(piece);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

namespace {

bool allValid(std::string_view list) {
    for (const std::string& a : splitReceivers(list)) {
        if (!helpers::IsEmailValid(a)) return false;
    }
    return true;
}

Error invalid(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{400}); }

}  // namespace

Error Email::CheckValid() const {
    if (Receiver.empty()) return invalid("no email given");
    if (!allValid(Receiver)) return invalid("receiver invalid");
    if (Subject.empty()) return invalid("no subject given");
    if (Text.empty()) return invalid("no text given");
    if (Sender.empty()) return invalid("no sender given");
    if (!helpers::IsEmailValid(Sender)) return invalid("sender email invalid");
    if (!allValid(CC)) return invalid("cc invalid");
    if (!allValid(BCC)) return invalid("bcc invalid");
    if (!SMTPServer.empty() && SMTPPort <= 0) return invalid("SMTP Port invalid");
    return {};
}

std::vector<std::string> Email::ReceiverArray() const { return splitReceivers(Receiver); }
std::vector<std::string> Email::CCArray() const { return splitReceivers(CC); }
std::vector<std::string> Email::BCCArray() const { return splitReceivers(BCC); }

}  // namespace lib::zvbase::zibrel
