#include "eventmodel/trigger.h"

#include <algorithm>

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variantmap_codec.h"
#include "lib/utf8/utf8.h"

namespace eventmodel {

using record::F;

std::vector<std::string> WebHook::MessageFields() const {
    if (Fields && !Fields->empty()) return *Fields;
    switch (Type) {
        case WebHookType::kParticipantAdded:
        case WebHookType::kParticipantChanged:
            return {"Bib"};
        case WebHookType::kRawDataAdded:
            return {"ID"};
        case WebHookType::kChangeCounter:
        case WebHookType::kSettingsChangeCounter:
            return {"ModJobID", "ModJobIDSettings"};
    }
    return {};
}

void AssignWebHookNumbers(std::span<const WebHook> list, WebHook& saved) {
    std::int64_t maxID = 0, maxOrder = 0;
    for (const WebHook& h : list) {
        maxID = std::max(maxID, h.ID);
        maxOrder = std::max(maxOrder, h.OrderPos);
    }
    if (saved.ID <= 0) saved.ID = maxID + 1;
    if (saved.OrderPos <= 0) saved.OrderPos = maxOrder + 1;
}

std::string_view Exporter::LineEndingText() const {
    if (record::EqualFoldASCII(LineEnding, "CR")) return "\r";
    if (record::EqualFoldASCII(LineEnding, "LF")) return "\n";
    if (record::EqualFoldASCII(LineEnding, "CRLF")) return "\r\n";
    if (record::EqualFoldASCII(LineEnding, "TAB")) return "\t";
    return {};
}

std::string Exporter::Encode(std::string_view text) const {
    if (!record::EqualFoldASCII(Encoding, "ASCII")) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const lib::utf8::Rune r = lib::utf8::Decode(text, i);
        out.push_back(r.cp > 0xFF ? '?' : static_cast<char>(r.cp));
        i += r.size;
    }
    return out;
}

const record::Table& JSONTable(const TriggerSettings*) {
    using T = TriggerSettings;
    static constexpr record::Field kFields[] = {
        F<&T::TriggerType>("TriggerType"),     F<&T::PID>("PID"),
        F<&T::ResultID>("ResultID"),           F<&T::ContestID>("ContestID"),
        F<&T::SplitName>("SplitName"),         F<&T::ExporterID>("ExporterID"),
        F<&T::SettingNames>("SettingNames"),   F<&T::Filter>("Filter"),
        F<&T::RawDataFilter>("RawDataFilter"), F<&T::ReturnFields>("ReturnFields"),
    };
    static constexpr record::Table kTable{"TriggerSettings", kFields};
    return kTable;
}

const record::Table& JSONTable(const WebHook*) {
    using T = WebHook;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),   F<&T::Disabled>("Disabled"), F<&T::Name>("Name"),     F<&T::Type>("Type"),
        F<&T::URL>("URL"), F<&T::Fields>("Fields"),     F<&T::Filter>("Filter"), F<&T::OrderPos>("OrderPos"),
    };
    static constexpr record::Table kTable{"WebHook", kFields};
    return kTable;
}

const record::Table& JSONTable(const WebHookMessage*) {
    using T = WebHookMessage;
    static constexpr record::Field kFields[] = {
        F<&T::EventID>("EventID"),
        F<&T::WebHookID>("WebHookID"),
        F<&T::TimeStamp>("TimeStamp"),
        F<&T::Values>("Values"),
    };
    static constexpr record::Table kTable{"WebHookMessage", kFields};
    return kTable;
}

const record::Table& JSONTable(const Exporter*) {
    using T = Exporter;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Name>("Name"),
        F<&T::Filter>("Filter"),
        F<&T::TriggerTimingPoint>("TriggerTimingPoint"),
        F<&T::TriggerSplit>("TriggerSplit"),
        F<&T::TriggerResultID>("TriggerResultID"),
        F<&T::DestinationType>("DestinationType"),
        F<&T::Destination>("Destination"),
        F<&T::Data>("Data"),
        F<&T::MTB>("MTB"),
        F<&T::MQL>("MQL"),
        F<&T::ProcessingDelay>("ProcessingDelay"),
        F<&T::LineEnding>("LineEnding"),
        F<&T::StartPaused>("StartPaused"),
        F<&T::IgnoreBefore>("IgnoreBefore"),
        F<&T::IgnoreAfter>("IgnoreAfter"),
        F<&T::Encoding>("Encoding"),
        F<&T::ConnectMsg>("ConnectMsg"),
        F<&T::OrderPos>("OrderPos"),
    };
    static constexpr record::Table kTable{"Exporter", kFields};
    return kTable;
}

}  // namespace eventmodel
