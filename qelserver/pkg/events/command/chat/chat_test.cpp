#include "qelserver/pkg/events/command/chat/chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::chat {
namespace {

using eventmodel::variant::RString;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class ChatTest : public engine::enginetest::EventFixture {
protected:
    std::string Stored() { return E().Settings->GetValueNoError("ChatMessages").toString(); }
    std::vector<std::int64_t> IDs(std::int64_t minID) {
        auto messages = chat.GetMessages(minID);
        EXPECT_TRUE(messages) << messages.error().Text();
        std::vector<std::int64_t> ids;
        if (messages)
            for (const auto& m : *messages) ids.push_back(m.i);
        return ids;
    }

    Chat chat{E(), Clock()};
};

TEST_F(ChatTest, KeepsTheNewest500WithRisingNumbersAlsoAfterAReload) {
    for (int i = 1; i <= 501; ++i) ASSERT_TRUE(chat.PostMessage("Anna", "m" + std::to_string(i)));
    const auto ids = IDs(0);
    ASSERT_EQ(ids.size(), 500u);
    EXPECT_EQ(ids.front(), 2) << "the first message is gone";
    EXPECT_EQ(ids.back(), 501);
    EXPECT_THAT(IDs(500), ElementsAre(500, 501));
    EXPECT_TRUE(IDs(502).empty());

    Clock().Advance(kCacheTTL);
    chat.ReduceMem();
    ASSERT_FALSE(chat.IsLoaded());
    ASSERT_TRUE(chat.PostMessage("Bert", "after the reload"));
    EXPECT_EQ(IDs(0).back(), 502) << "numbers continue from the stored ones";

    auto messages = chat.GetMessages(502);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].u, "Bert");
    EXPECT_THAT((*messages)[0].d,
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[-+][0-9]{4}"));
}

TEST_F(ChatTest, LongTextsAreCutAtACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t kept;
    };
    const Case cases[] = {
        {std::string(10001, 'a'), 10000},       {std::string(10000, 'a'), 10000},
        {std::string(9999, 'a') + "ü", 9999},    // ü would end at byte 10001
        {std::string(9998, 'a') + "€", 9998},    // € (3 bytes) would end at byte 10001
        {std::string(9997, 'a') + "€b", 10000},  // € ends exactly at byte 10000
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(chat.PostMessage("Anna", c.text));
        auto messages = chat.GetMessages(0);
        ASSERT_TRUE(messages);
        EXPECT_EQ(messages->back().m, c.text.substr(0, c.kept)) << c.text.size() << " bytes";
    }
    // Every stored text reads back: the stored JSON is valid UTF-8.
    auto stored = eventmodel::ReadChatMessages(Stored());
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_EQ(stored->size(), std::size(cases));
}

TEST_F(ChatTest, StoredFormsAreReadAndTheNextPostWritesTheList) {
    struct Case {
        const char* name;
        std::string stored;
        std::vector<std::int64_t> ids;  // the messages read
    };
    const Case cases[] = {
        {"older XML form",
         "<msg><i>4</i><u>Bo</u><d>2024-05-01T14:03:09+0200</d><m>a &amp; b</m></msg>"
         "<msg><i>7</i><u>Cy</u><d>2024-05-01T14:04:00+0200</d><m>hi</m></msg>",
         {4, 7}},
        {"JSON list", R"([{"i":3,"u":"Bo","d":"","m":"x"}])", {3}},
        {"neither [ nor <", "hello", {}},
        {"broken JSON", R"([{"i":3,"u":)", {}},
        {"broken XML", "<msg><i>4</i>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSetting("ChatMessages", RString(c.stored));
        Chat fresh(E(), Clock());
        auto before = fresh.GetMessages(0);
        ASSERT_TRUE(before);
        std::vector<std::int64_t> ids;
        for (const auto& m : *before) ids.push_back(m.i);
        EXPECT_EQ(ids, c.ids);
        if (c.ids.size() == 2) {
            EXPECT_EQ((*before)[0].m, "a & b");
        }

        ASSERT_TRUE(fresh.PostMessage("Anna", "new"));
        auto stored = eventmodel::record::ListFromJSON<ChatMessage>(Stored());
        ASSERT_TRUE(stored) << Stored();
        ASSERT_EQ(stored->size(), c.ids.size() + 1);
        EXPECT_EQ(stored->back().i, c.ids.empty() ? 1 : c.ids.back() + 1);
        EXPECT_EQ(stored->back().m, "new");
    }
}

TEST_F(ChatTest, PresenceLastsSixtySeconds) {
    auto users = chat.GetUsers("Anna");
    ASSERT_TRUE(users);
    EXPECT_THAT(*users, ElementsAre("Anna")) << "a caller alone sees itself";

    Clock().Advance(std::chrono::seconds(30));
    ASSERT_TRUE(chat.GetUsers("Cleo"));
    Clock().Advance(std::chrono::seconds(30));
    users = chat.GetUsers("Bert");
    ASSERT_TRUE(users);
    EXPECT_THAT(*users, UnorderedElementsAre("Anna", "Bert", "Cleo")) << "Anna seen 60 s ago is still there";

    Clock().Advance(std::chrono::seconds(1));
    users = chat.GetUsers("Bert");
    ASSERT_TRUE(users);
    EXPECT_THAT(*users, UnorderedElementsAre("Bert", "Cleo")) << "Anna seen 61 s ago is gone";

    Clock().Advance(kCacheTTL);
    chat.ReduceMem();
    EXPECT_FALSE(chat.IsLoaded());
    users = chat.GetUsers("Dora");
    ASSERT_TRUE(users);
    EXPECT_THAT(*users, ElementsAre("Dora")) << "presence leaves memory with the chat";
}

// Records the pushed messages with the stored setting as it was when each arrived.
class Recorder final : public lib::qelbase::job::TriggerSender {
public:
    explicit Recorder(engine::enginetest::TestEvent& event) : event_(event) {}
    void SendTrigger(lib::qelbase::job::TriggerResult message) override {
        std::lock_guard lock(mu);
        sent.push_back(message);
        storedAtSend.push_back(event_.E().Settings->GetValueNoError("ChatMessages").toString());
    }
    std::mutex mu;
    std::vector<lib::qelbase::job::TriggerResult> sent;
    std::vector<std::string> storedAtSend;

private:
    engine::enginetest::TestEvent& event_;
};

TEST_F(ChatTest, APostGoesToChatTriggersBeforeItIsSaved) {
    auto recorder = std::make_shared<Recorder>(*this);
    eventmodel::TriggerSettings chatDef;
    chatDef.TriggerType = eventmodel::TriggerType::kNewChatMessage;
    eventmodel::TriggerSettings otherDef;
    otherDef.TriggerType = eventmodel::TriggerType::kNewParticipant;
    ASSERT_TRUE(E().Triggers->Create(otherDef, 1, recorder));
    const std::int64_t chatTrigger = E().Triggers->Create(chatDef, 1, recorder).value();

    ASSERT_TRUE(chat.PostMessage("Anna", "Start <5 min>"));
    std::lock_guard lock(recorder->mu);
    ASSERT_EQ(recorder->sent.size(), 1u) << "only the chat trigger fires";
    EXPECT_EQ(recorder->sent[0].TriggerID, chatTrigger);
    auto pushed = eventmodel::record::FromJSON<ChatMessage>(recorder->sent[0].Data);
    ASSERT_TRUE(pushed) << recorder->sent[0].Data;
    EXPECT_EQ(pushed->i, 1);
    EXPECT_EQ(pushed->u, "Anna");
    EXPECT_EQ(pushed->m, "Start <5 min>");
    EXPECT_EQ(recorder->storedAtSend[0], "") << "pushed before the save";
    EXPECT_NE(Stored().find("Start"), std::string::npos);
}

}  // namespace
}  // namespace qelserver::events::command::chat
