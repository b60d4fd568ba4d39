#include "tavro/pkg/emailsender/emailsender.h"

namespace tavro::emailsender {

namespace {

class NoJobs final : public EmailSender {
public:
    void Close() override {}
};

}  // namespace

std::unique_ptr<EmailSender> NewEmailSender(translator::Translator&, std::shared_ptr<tavrodb::DB>,
                                            std::shared_ptr<sessions::Session>, std::string) {
    return std::make_unique<NoJobs>();
}

}  // namespace tavro::emailsender
