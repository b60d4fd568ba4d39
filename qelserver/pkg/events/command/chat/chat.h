// chat: the chat of one open event. Users post short messages, read those since a message number and see
// who else asked for the presence list in the last 60 s. The messages are the event setting
// "ChatMessages" (a JSON list; an older XML form is still read and replaced by the next post); presence
// lives only in memory. Chat holds both in an Item that loads on first use and drops them after 600 s of
// disuse. A post goes at once to the chat triggers and is then saved; it is no write job (nothing is
// counted or forwarded).
//
//   Chat chat(engine);                                   // engine::Engine&
//   chat.PostMessage("Anna", "Start delayed by 5 min");  // triggers, then the setting
//   auto messages = chat.GetMessages(0);                 // Result<std::vector<ChatMessage>>, oldest first
//   auto users = chat.GetUsers("Anna");                  // Anna and whoever asked within 60 s
//   chat.ReduceMem();                                    // from the event's memory saver
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eventmodel/history.h"
#include "lib/log/errors/errors.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/memdb/gen/locked/item.h"

namespace qelserver::events::command::chat {

using eventmodel::ChatMessage;
using lib::log::errors::Result;

inline constexpr std::chrono::seconds kCacheTTL{600};
inline constexpr std::int64_t kPresenceSeconds = 60;

// The chat held in memory. The messages are shared between versions, so that a presence request does
// not copy them.
struct Data {
    std::shared_ptr<const std::vector<ChatMessage>> items = std::make_shared<const std::vector<ChatMessage>>();
    std::unordered_map<std::string, std::int64_t> users;  // user name -> last presence request (Unix seconds)
};

class Chat {
public:
    // The chat of the engine's event; the clock gives posting times, presence and use of the data (tests
    // hand a manual one). The engine must outlive the object.
    explicit Chat(engine::Engine& engine, const memdb::gen::locked::Clock& clock = memdb::gen::locked::CoarseClock());
    Chat(const Chat&) = delete;
    Chat& operator=(const Chat&) = delete;

    // Returns the kept messages numbered minID or higher, oldest first.
    Result<std::vector<ChatMessage>> GetMessages(std::int64_t minID);
    // Adds the message (text cut to at most 10000 bytes at a character boundary; the oldest dropped beyond
    // 500), hands it to the chat triggers and saves the setting; returns the save's error, the message
    // staying in memory and sent.
    Result<void> PostMessage(std::string_view userName, std::string_view text);
    // Records the caller as present and returns every user present within the last 60 s, the caller
    // included, in no set order; users seen longer ago are forgotten.
    Result<std::vector<std::string>> GetUsers(std::string_view userName);

    // Return whether the chat is in memory / drop it, presence included, after 600 s of disuse.
    bool IsLoaded() const noexcept { return item_.IsLoaded(); }
    void ReduceMem() { item_.ReduceMem(); }

private:
    Result<memdb::gen::locked::Ref<Data>> loader();

    memdb::gen::locked::Item<Data> item_;
    engine::settings::Settings& settings_;
    engine::triggers::Triggers& triggers_;
    const memdb::gen::locked::Clock& clock_;
};

}  // namespace qelserver::events::command::chat
