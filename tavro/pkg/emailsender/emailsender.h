// emailsender: the web server's background e-mail job runner. For now it runs no jobs; the runner that
// resumes this instance's jobs and cleans up old ones replaces what is behind these calls.
//
//   auto mail = emailsender::NewEmailSender(translator, db, adminSession, instanceID);
//   mail->Close();
#pragma once

#include <memory>
#include <string>

#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::emailsender {

class EmailSender {
public:
    virtual ~EmailSender() = default;
    // Stops the job runner and its clean-up task, waiting for a job in progress.
    virtual void Close() = 0;
};

// Returns the runner; it resumes jobs only with a database, a session and an instance name.
std::unique_ptr<EmailSender> NewEmailSender(translator::Translator& translator, std::shared_ptr<tavrodb::DB> db,
                                            std::shared_ptr<sessions::Session> session, std::string instance);

}  // namespace tavro::emailsender
