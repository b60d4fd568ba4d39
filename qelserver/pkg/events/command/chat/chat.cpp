#include "qelserver/pkg/events/command/chat/chat.h"

#include <utility>

#include "eventmodel/zone/zone.h"
#include "lib/log/log.h"

namespace qelserver::events::command::chat {

namespace {

using memdb::gen::locked::ItemWriter;
using memdb::gen::locked::Ref;

constexpr std::string_view kSetting = "ChatMessages";

// Returns the stored messages; a text that does not read is logged and gives those none.
std::vector<ChatMessage> readStored(std::string_view stored) {
    if (stored.empty() || (stored.front() != '[' && stored.front() != '<')) return {};
    auto messages = eventmodel::ReadChatMessages(stored);
    if (messages) return std::move(*messages);
    lib::log::Info().Err(messages.error(), stored.front() == '[' ? "Error loading chat data from JSON"
                                                                 : "Error loading chat data from XML");
    return {};
}

}  // namespace

Chat::Chat(engine::Engine& engine, const memdb::gen::locked::Clock& clock)
    : item_([this] { return loader(); }, kCacheTTL, clock),
      settings_(*engine.Settings),
      triggers_(*engine.Triggers),
      clock_(clock) {}

Result<Ref<Data>> Chat::loader() {
    auto stored = settings_.GetValueExt(kSetting, 0, 0);
    if (!stored) return std::unexpected(std::move(stored).error());
    auto data = std::make_shared<Data>();
    data->items = std::make_shared<const std::vector<ChatMessage>>(readStored(stored->toString()));
    return data;
}

Result<std::vector<ChatMessage>> Chat::GetMessages(std::int64_t minID) {
    return item_.Read([&](const Ref<Data>& data) -> Result<std::vector<ChatMessage>> {
        std::vector<ChatMessage> out;
        for (const ChatMessage& m : *data->items) {
            if (m.i >= minID) out.push_back(m);
        }
        return out;
    });
}

Result<void> Chat::PostMessage(std::string_view userName, std::string_view text) {
    // Cut at a character boundary, so that the stored JSON stays valid UTF-8.
    ChatMessage message{.u = std::string(userName), .m = std::string(eventmodel::CutUTF8(text, ChatMessage::kMaxText))};
    return item_.Write([&](ItemWriter<Data>& wr) -> Result<void> {
        const auto wall = std::chrono::time_point_cast<std::chrono::seconds>(clock_.Wall());
        const std::int64_t now = wall.time_since_epoch().count();
        const eventmodel::record::Timestamp at{
            .seconds = now, .nanos = 0, .offsetSeconds = eventmodel::zone::Location::Local().OffsetAt(now)};

        auto items = std::make_shared<std::vector<ChatMessage>>(*wr.Get()->items);
        const ChatMessage& added = eventmodel::AddChatMessage(*items, std::move(message), at);
        auto next = std::make_shared<Data>();
        next->users = wr.Get()->users;
        next->items = items;
        // Held before it is sent or saved: a failed save keeps the message, as the triggers already have it.
        wr.Set(next);

        triggers_.NewChatMessage(added);
        auto saved =
            settings_.SaveValue(kSetting, eventmodel::variant::RString(eventmodel::record::ToJSON(*items)), 0, 0);
        if (!saved) return std::unexpected(std::move(saved).error());
        return {};
    });
}

Result<std::vector<std::string>> Chat::GetUsers(std::string_view userName) {
    return item_.Write([&](ItemWriter<Data>& wr) -> Result<std::vector<std::string>> {
        const std::int64_t now = clock_.Now();
        auto next = std::make_shared<Data>();
        next->items = wr.Get()->items;
        next->users = wr.Get()->users;
        next->users[std::string(userName)] = now;
        std::vector<std::string> present;
        for (auto it = next->users.begin(); it != next->users.end();) {
            if (now - it->second > kPresenceSeconds) {
                it = next->users.erase(it);
            } else {
                present.push_back(it->first);
                ++it;
            }
        }
        wr.Set(std::move(next));
        return present;
    });
}

}  // namespace qelserver::events::command::chat
