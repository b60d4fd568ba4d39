#include "tavro/pkg/event/event.h"

namespace tavro::event {

namespace {
std::chrono::steady_clock::rep now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
}  // namespace

EventConn::EventConn(std::string eventID, std::string fileName, std::shared_ptr<lib::qelbase::qelclient::QELClient> client)
    : eventID_(std::move(eventID)), fileName_(std::move(fileName)), client_(std::move(client)), lastUse_(now()) {}

bool EventConn::Connected() const { return client_ != nullptr && client_->Connected(); }

void EventConn::Acquire() {
    inUse_.fetch_add(1);
    lastUse_.store(now());
}

void EventConn::Release() {
    lastUse_.store(now());
    inUse_.fetch_sub(1);
}

std::chrono::steady_clock::time_point EventConn::LastUse() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastUse_.load()));
}

}  // namespace tavro::event
