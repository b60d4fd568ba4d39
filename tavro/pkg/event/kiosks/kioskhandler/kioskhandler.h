// kioskhandler: the engine of one check-in kiosk. For now it holds what it is made from; the kiosk
// engine replaces what is behind NewHandler (with its enabled window and the checked-out test).
//
//   auto engine = kioskhandler::NewHandler(kiosk, conn.QELClient(), conn.Pictures, conn.Certificates,
//                                          conn.EmailTemplates, translation);
#pragma once

#include <memory>
#include <utility>

#include "lib/log/errors/errors.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/kiosks/kiosks.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::kiosks::kioskhandler {

class Handler {
public:
    std::shared_ptr<const Kiosk> kiosk;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::shared_ptr<pictures::Command> pictures;
    std::shared_ptr<certificates::Command> certificates;
    std::shared_ptr<emailtemplates::Command> emailTemplates;
    std::shared_ptr<const translator::Translation> translation;
};

// Returns the engine of the kiosk. Errors (of the kiosk engine): 404 "kiosk not enabled", "kiosk not
// yet enabled", "kiosk not available anymore", "event is checked out, kiosk not available".
inline lib::log::errors::Result<std::shared_ptr<Handler>> NewHandler(
    std::shared_ptr<const Kiosk> kiosk, std::shared_ptr<lib::qelbase::qelclient::QELClient> client,
    std::shared_ptr<pictures::Command> pictures, std::shared_ptr<certificates::Command> certificates,
    std::shared_ptr<emailtemplates::Command> emailTemplates, std::shared_ptr<const translator::Translation> translation) {
    return std::make_shared<Handler>(Handler{std::move(kiosk), std::move(client), std::move(pictures),
                                             std::move(certificates), std::move(emailTemplates), std::move(translation)});
}

}  // namespace tavro::event::kiosks::kioskhandler
