// history: the recorded changes of participant values with their selection, and the event's chat.
//
// The chat is kept as one text in the event setting "ChatMessages": a JSON array of at most the last
// kMaxChatMessages messages. An older stored form beginning with "<" holds the messages as "msg" elements
// (with children "i", "u", "d", "m"); it is still read, and written back as JSON.
//
//   auto chat = eventmodel::ReadChatMessages(setting);     // JSON or the older XML form
//   eventmodel::AddChatMessage(*chat, {.u = "Anna", .m = text}, record::Timestamp::Now());
//   setting = record::ToJSON(*chat);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"

namespace eventmodel {

using datetime::DateTime;

// One recorded change of a participant value ("history/get").
struct HistoryEntry {
    std::int64_t ID = 0;
    std::int64_t Bib = 0;
    std::int64_t PartID = 0;
    record::Timestamp DateTime{};  // in the event's time zone
    std::string FieldName{};       // a field's name, or "DecimalTime" + result ID
    variant::Variant OldValue{};   // in the field's kind
    variant::Variant NewValue{};
    std::string User{};
    std::string Application{};  // name of the connection
};
const record::Table& JSONTable(const HistoryEntry*);

struct HistoryCount {
    std::int64_t PID = 0;
    std::int64_t Count = 0;
};
const record::Table& JSONTable(const HistoryCount*);

// Participants whose entries are selected; an empty list or text selects nothing away.
struct HistoryParticipantFilter {
    record::List<std::int64_t> ID{};
    record::List<std::int64_t> Contest{};
    std::string Expression{};
};
const record::Table& JSONTable(const HistoryParticipantFilter*);

// Selection of history entries (the body of "history/get").
struct HistoryFilter {
    record::List<std::int64_t> ID{};
    record::List<std::string> Field{};
    record::List<std::string> OldValue{};
    record::List<std::string> NewValue{};
    record::List<std::string> Application{};
    record::List<std::string> User{};
    datetime::DateTime From{};  // zero: none
    datetime::DateTime To{};    // zero: none
    HistoryParticipantFilter Participant{};
};
const record::Table& JSONTable(const HistoryFilter*);

// One message of the event's chat; keys and XML names are single letters.
struct ChatMessage {
    static constexpr std::size_t kMaxText = 10000;  // bytes of "m" kept

    std::int64_t i = 0;  // message ID
    std::string u{};     // user
    std::string d{};     // time of posting, "2024-05-17T10:20:30+0200"
    std::string m{};     // the message
};
const record::Table& JSONTable(const ChatMessage*);

inline constexpr std::size_t kMaxChatMessages = 500;

// Returns t as a chat message's time: "YYYY-MM-DDTHH:MM:SS" and the offset as sign and four digits.
std::string FormatChatTime(const record::Timestamp& t);
// Returns text cut to at most max bytes, at the last UTF-8 character boundary at or below max.
std::string_view CutUTF8(std::string_view text, std::size_t max);
// Returns the stored chat messages: "" gives none, a text beginning with "<" is read in the older XML form,
// anything else as a JSON array; an error when the text does not read.
record::Result<std::vector<ChatMessage>> ReadChatMessages(std::string_view stored);
// Appends msg to chat with the ID one above the highest so far, "d" from at (when msg.d is empty) and "m" cut
// by CutUTF8 to ChatMessage::kMaxText; drops the oldest messages beyond kMaxChatMessages. Returns the added one.
const ChatMessage& AddChatMessage(std::vector<ChatMessage>& chat, ChatMessage msg, const record::Timestamp& at);

}  // namespace eventmodel
