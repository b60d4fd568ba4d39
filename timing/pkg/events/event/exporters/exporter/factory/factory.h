// factory: turns an exporter definition's destination kind and destination into its Sender.
//
// Kinds are compared in lower case and must be on the allow-list of types::AllowedSenders. The
// senders of "tcpip" and "serial" are kept in a process-wide table under kind and destination (both
// lower-cased), so that every exporter writing to one address or port shares one connection.
//
//   if (auto shared = factory::GetSender("serial", dest)) use(*shared);
//   auto sender = factory::NewSender("tcp", "192.168.1.20:4000", webAddr, nullptr, "ab12", nullptr,
//                                    user, "HELLO\r\n");
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "timing/pkg/events/event/exporters/exporter/types/types.h"

namespace lib::zvbase::genapi {
class API;
}
namespace timing::lib::zv12token {
class Token;
}

namespace timing::events::event::exporters::exporter::factory {

using types::Result;
using types::Sender;

// Returns the sender of the kind for the destination; "unknown trigger destination type: <kind>" for
// a kind that is not allowed or not known, else the builder's error. A shared kind's sender is
// registered (replacing an older one of the same key).
Result<std::shared_ptr<Sender>> NewSender(std::string_view destType, std::string dest, std::string webAddr,
                                          std::shared_ptr<timing::lib::zv12token::Token> tokenForSMS,
                                          std::string eventID, std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
                                          std::shared_ptr<types::EventUser> eventUser, std::string connectString);

// Returns the registered sender of a shared kind ("tcpip", "serial") for the destination; nothing
// for other kinds or when none was made.
std::shared_ptr<Sender> GetSender(std::string_view destType, std::string_view dest);

}  // namespace timing::events::event::exporters::exporter::factory
