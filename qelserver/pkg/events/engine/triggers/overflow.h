// overflow: what a connection's trigger sender offers besides queueing messages, so that the triggers
// of an event can bound what waits for all its connections together.
//
//   class ConnectionTriggerSender : public job::TriggerSender, public triggers::Overflowing { ... };
#pragma once

#include <string_view>

namespace qelserver::events::engine::triggers {

class Overflowing {
public:
    virtual ~Overflowing() = default;
    // Ends the connection at once, dropping what waits for it: the messages waiting for the connections
    // of its event together passed their bound (why says by how much), and this one holds most of them.
    virtual void Overflow(std::string_view why) = 0;
};

}  // namespace qelserver::events::engine::triggers
