#include "tavro/pkg/event/simpleapi/simpleapi.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/httpparams.h"

namespace tavro::event::simpleapi {

namespace {

using nlohmann::json;

// The older form: key to [URL, label, "1" when disabled]; keys with fewer than two texts are dropped.
std::optional<Table> decodeLists(std::string_view text, const json& doc) {
    struct Found {
        std::size_t at;
        SimpleAPIItem item;
    };
    std::vector<Found> found;
    for (const auto& [key, value] : doc.items()) {
        if (value.is_null()) continue;
        if (!value.is_array()) return std::nullopt;
        std::vector<std::string> texts;
        for (const auto& v : value) {
            if (v.is_null()) {
                texts.emplace_back();
            } else if (v.is_string()) {
                texts.push_back(v.get<std::string>());
            } else {
                return std::nullopt;
            }
        }
        if (texts.size() < 2) continue;
        found.push_back({text.find(key),
                         {.Disabled = texts.size() > 2 && texts[2] == "1",
                          .Key = key,
                          .URL = std::move(texts[0]),
                          .Label = std::move(texts[1])}});
    }
    // The stored text's order: by where each key's text first occurs in it.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
    Table out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.item));
    return out;
}

// The oldest form: key to URL.
std::optional<Table> decodeTexts(const json& doc) {
    Table out;
    for (const auto& [key, value] : doc.items()) {
        if (!value.is_null() && !value.is_string()) return std::nullopt;
        out.push_back({.Key = key, .URL = value.is_string() ? value.get<std::string>() : std::string()});
    }
    return out;
}

}  // namespace

errors::Result<Table> Decode(std::string_view text) {
    if (text.empty()) return Table{};
    auto current = eventmodel::record::ListFromJSON<SimpleAPIItem>(text);
    if (current) return current;
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_object()) {
        if (auto t = decodeLists(text, doc)) return std::move(*t);
        if (auto t = decodeTexts(doc)) return std::move(*t);
        return std::unexpected(errors::New("simple API table: values are neither all lists of texts nor all texts"));
    }
    return std::unexpected(errors::Wrap(current.error()));
}

Command::Command(QELClientPtr qel) : qel_(std::move(qel)) {}

errors::Result<Table> Command::Get() {
    auto v = qel_->Settings().GetValue(kSetting);
    if (!v) return std::unexpected(v.error());
    return Decode(eventmodel::variant::ToString(*v));
}

errors::Result<Table> Command::getFresh() {
    auto answer = qel_->SettingsGetSettings({std::string(kSetting)});
    if (!answer) return std::unexpected(answer.error());
    const json doc = json::parse(*answer, nullptr, false);
    if (!doc.is_object()) return std::unexpected(errors::New("error parsing response in settings/getsettings"));
    std::string text;
    for (const auto& [name, value] : doc.items()) {
        if (eventmodel::record::EqualFoldASCII(name, kSetting)) {
            text = eventmodel::variant::ToString(eventmodel::variant::ToVariant2(value, false));
        }
    }
    return Decode(text);
}

errors::Result<std::optional<SimpleAPIItem>> Command::GetOne(std::string_view key) {
    auto table = Get();
    if (!table) return std::unexpected(table.error());
    for (auto& item : *table) {
        if (item.Key == key) return std::optional<SimpleAPIItem>(std::move(item));
    }
    return std::optional<SimpleAPIItem>();
}

errors::Error Command::Delete(std::string_view key) {
    std::lock_guard l(writeMu_);
    auto table = getFresh();
    if (!table) return table.error();
    std::erase_if(*table, [&](const SimpleAPIItem& item) { return item.Key == key; });
    return store(*table);
}

errors::Error Command::Save(const Table& items) {
    std::lock_guard l(writeMu_);
    auto table = getFresh();
    if (!table) return table.error();
    std::erase_if(*table, [&](const SimpleAPIItem& stored) {
        return std::any_of(items.begin(), items.end(), [&](const SimpleAPIItem& i) { return i.Key == stored.Key; });
    });
    table->insert(table->end(), items.begin(), items.end());
    return store(*table);
}

errors::Error Command::SaveAll(const Table& items) {
    std::lock_guard l(writeMu_);
    return store(items);
}

errors::Error Command::store(const Table& items) {
    return qel_->Settings().SaveValue(std::string(kSetting),
                                      eventmodel::variant::RString(eventmodel::record::ToJSON(items)));
}

std::string Command::CreateURL(const SimpleAPIItem& item, std::string_view eventID, std::string_view query) {
    std::string out = "/_";
    out.append(eventID).append("/api/").append(item.URL);
    if (query.empty()) return out;
    const std::size_t q = item.URL.find('?');
    lib::helpers::HTTPParams stored;
    if (q != std::string::npos) {
        std::string_view storedQuery = std::string_view(item.URL).substr(q + 1);
        storedQuery = storedQuery.substr(0, storedQuery.find('#'));
        stored.Parse(storedQuery, false);
    }
    // The entry's owner published its parameters: the caller may add others, never change these.
    char sep = q == std::string::npos ? '?' : '&';
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t amp = query.find('&', at);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view pair = query.substr(at, amp - at);
        at = amp + 1;
        if (pair.empty()) continue;
        const auto name = lib::helpers::QueryUnescape(pair.substr(0, pair.find('=')));
        if (!name || stored.Exists(*name)) continue;
        out.push_back(sep);
        out.append(pair);
        sep = '&';
    }
    return out;
}

}  // namespace tavro::event::simpleapi
