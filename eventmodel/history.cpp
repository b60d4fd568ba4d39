#include "eventmodel/history.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <pugixml.hpp>

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variantmap_codec.h"

namespace eventmodel {

using record::F;

std::string FormatChatTime(const record::Timestamp& t) {
    // The RFC 3339 text without fraction, with the offset's colon dropped ("Z" becomes "+0000").
    record::Timestamp whole = t;
    whole.nanos = 0;
    std::string text = record::FormatRFC3339(whole);
    if (text.ends_with('Z')) {
        text.pop_back();
        text.append("+0000");
    } else {
        text.erase(text.size() - 3, 1);
    }
    return text;
}

std::string_view CutUTF8(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t n = max;
    // Step back over continuation bytes to the start of the character that would be split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80 && max - n < 3) --n;
    return text.substr(0, n);
}

namespace {

record::Result<std::vector<ChatMessage>> ReadChatXML(std::string_view stored) {
    const std::string wrapped = "<messages>" + std::string(stored) + "</messages>";
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(wrapped.data(), wrapped.size());
    if (!parsed) {
        return std::unexpected(lib::log::errors::New(fmt::format("chat messages: {}", parsed.description())));
    }
    std::vector<ChatMessage> chat;
    for (pugi::xml_node node : doc.child("messages").children("msg")) {
        ChatMessage& msg = chat.emplace_back();
        const std::string_view id = node.child("i").text().as_string();
        if (!id.empty()) {
            const auto r = std::from_chars(id.data(), id.data() + id.size(), msg.i);
            if (r.ec != std::errc{} || r.ptr != id.data() + id.size()) {
                return std::unexpected(lib::log::errors::New(fmt::format("chat messages: bad message ID \"{}\"", id)));
            }
        }
        msg.u = node.child("u").text().as_string();
        msg.d = node.child("d").text().as_string();
        msg.m = node.child("m").text().as_string();
    }
    return chat;
}

}  // namespace

record::Result<std::vector<ChatMessage>> ReadChatMessages(std::string_view stored) {
    const std::size_t start = stored.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return std::vector<ChatMessage>{};
    if (stored[start] == '<') return ReadChatXML(stored);
    return record::ListFromJSON<ChatMessage>(stored);
}

const ChatMessage& AddChatMessage(std::vector<ChatMessage>& chat, ChatMessage msg, const record::Timestamp& at) {
    std::int64_t maxID = 0;
    for (const ChatMessage& c : chat) maxID = std::max(maxID, c.i);
    msg.i = maxID + 1;
    if (msg.d.empty()) msg.d = FormatChatTime(at);
    msg.m.resize(CutUTF8(msg.m, ChatMessage::kMaxText).size());
    chat.push_back(std::move(msg));
    if (chat.size() > kMaxChatMessages) chat.erase(chat.begin(), chat.end() - kMaxChatMessages);
    return chat.back();
}

const record::Table& JSONTable(const HistoryEntry*) {
    using T = HistoryEntry;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Bib>("Bib"),
        F<&T::PartID>("PartID"),
        F<&T::DateTime>("DateTime"),
        F<&T::FieldName>("FieldName"),
        F<&T::OldValue>("OldValue"),
        F<&T::NewValue>("NewValue"),
        F<&T::User>("User"),
        F<&T::Application>("Application"),
    };
    static constexpr record::Table kTable{"HistoryEntry", kFields};
    return kTable;
}

const record::Table& JSONTable(const HistoryCount*) {
    using T = HistoryCount;
    static constexpr record::Field kFields[] = {F<&T::PID>("PID"), F<&T::Count>("Count")};
    static constexpr record::Table kTable{"HistoryCount", kFields};
    return kTable;
}

const record::Table& JSONTable(const HistoryParticipantFilter*) {
    using T = HistoryParticipantFilter;
    static constexpr record::Field kFields[] = {F<&T::ID>("ID"), F<&T::Contest>("Contest"),
                                                F<&T::Expression>("Expression")};
    static constexpr record::Table kTable{"HistoryParticipantFilter", kFields};
    return kTable;
}

const record::Table& JSONTable(const HistoryFilter*) {
    using T = HistoryFilter;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Field>("Field"),
        F<&T::OldValue>("OldValue"),
        F<&T::NewValue>("NewValue"),
        F<&T::Application>("Application"),
        F<&T::User>("User"),
        F<&T::From>("From"),
        F<&T::To>("To"),
        F<&T::Participant>("Participant"),
    };
    static constexpr record::Table kTable{"HistoryFilter", kFields};
    return kTable;
}

const record::Table& JSONTable(const ChatMessage*) {
    using T = ChatMessage;
    static constexpr record::Field kFields[] = {
        F<&T::i>("i", {.xml = "i"}),
        F<&T::u>("u", {.xml = "u"}),
        F<&T::d>("d", {.xml = "d"}),
        F<&T::m>("m", {.xml = "m"}),
    };
    static constexpr record::Table kTable{"ChatMessage", kFields};
    return kTable;
}

}  // namespace eventmodel
