#include "lib/zvweb/httpserver/internal/conn.h"

#include <unistd.h>

#include <cstring>

namespace lib::zvweb::httpserver::internal {

Conn::~Conn() {
    EndBody();
    EndAnswer();
}

void Conn::EndAnswer() {
    outgoing.clear();
    if (answers != nullptr && outgoingReserved > 0) answers->Release(outgoingReserved);
    outgoingReserved = 0;
}

void Conn::EndBody() {
    spool.Close();
    if (spooler != nullptr && spoolReserved > 0) spooler->Release(spoolReserved);
    spoolReserved = 0;
    if (!tail.empty()) {
        auto space = buffer.prepare(tail.size());
        std::memcpy(space.data(), tail.data(), tail.size());
        buffer.commit(tail.size());
        tail.clear();
    }
    plan = BodyPlan::kNone;
    bodyLeft = 0;
    chunks.Reset();
    continued = false;
}

}  // namespace lib::zvweb::httpserver::internal
