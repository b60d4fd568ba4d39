#include "tavro/pkg/event/gen/gen.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/variant.h"

namespace tavro::event::gen {

namespace {

std::string_view groupPart(std::string_view name) {
    const auto bar = name.find('|');
    return bar != std::string_view::npos && bar > 0 ? name.substr(0, bar) : std::string_view{};
}

}  // namespace

std::vector<std::string>& SortItems(std::vector<std::string>& names, std::string_view order) {
    if (order.empty()) return names;
    std::unordered_map<std::string_view, std::int64_t> line;
    line.reserve(static_cast<std::size_t>(std::ranges::count(order, '\n')) + 1);
    std::int64_t n = 0;
    for (std::size_t start = 0;; ++n) {
        const auto lf = order.find('\n', start);
        const auto text = order.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!text.empty()) line.insert_or_assign(text, n);  // a repeated line counts at its last place
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    // Distinct upper-cased group parts numbered in byte order, so the sort moves small keys only.
    std::vector<std::string> groups;
    std::vector<std::uint32_t> groupOf(names.size());
    {
        std::unordered_map<std::string, std::uint32_t> ids;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto g = groupPart(names[i]);
            if (g.empty()) continue;
            const bool ascii = std::ranges::all_of(g, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            std::string up;
            if (ascii) {
                up.assign(g);
                for (char& c : up)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            } else {
                up = eventmodel::collate::ToUpper(g);
            }
            const auto [it, added] = ids.try_emplace(std::move(up), static_cast<std::uint32_t>(groups.size()) + 1);
            if (added) groups.push_back(it->first);
            groupOf[i] = it->second;
        }
        std::vector<std::uint32_t> rankOf(groups.size() + 1, 0);  // 0: no group part, first
        std::vector<std::uint32_t> byBytes(groups.size());
        for (std::uint32_t k = 0; k < byBytes.size(); ++k) byBytes[k] = k;
        std::ranges::sort(byBytes, [&](std::uint32_t a, std::uint32_t b) { return groups[a] < groups[b]; });
        for (std::uint32_t r = 0; r < byBytes.size(); ++r) rankOf[byBytes[r] + 1] = r + 1;
        for (auto& g : groupOf) g = rankOf[g];
    }
    struct Key {
        std::uint32_t group;
        std::uint32_t pos;
        std::int64_t rank;  // unlisted names after all listed ones of their group
    };
    std::vector<Key> keys(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto it = line.find(names[i]);
        keys[i] = {groupOf[i], static_cast<std::uint32_t>(i), it == line.end() ? INT64_MAX : it->second};
    }
    std::ranges::stable_sort(
        keys, [](const Key& a, const Key& b) { return a.group != b.group ? a.group < b.group : a.rank < b.rank; });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const auto& k : keys) sorted.push_back(std::move(names[k.pos]));
    names = std::move(sorted);
    return names;
}

errors::Error Fail(std::string text, std::int64_t code) {
    return errors::WithErrNo(errors::New(std::move(text)), code);
}

errors::Result<eventmodel::zone::Location> EventZone(lib::qelbase::qelclient::QELClient& qel) {
    auto name = qel.Settings().GetValue("EventTimeZone");
    if (!name) return std::unexpected(name.error());
    auto loc = eventmodel::zone::Location::Load(eventmodel::variant::ToString(*name));
    return loc ? *loc : eventmodel::zone::Location::Local();
}

bool EqualName(std::string_view a, std::string_view b) { return eventmodel::collate::EqualFold(a, b); }

PictureLoader NoPictures() {
    return [](const std::string& name) -> errors::Result<std::string> {
        return std::unexpected(Fail("picture " + name + " not found", 404));
    };
}

bool LetterPaper(lib::qelbase::qelclient::QELClient& qel) {
    auto country = qel.Settings().GetValue("EventCountry");
    return country && country->toInt() == 840;
}

errors::Result<std::vector<std::string>> Store::Names() const {
    auto names = qel_->Settings().NamesByPrefix(kind_.prefix);
    if (!names) return names;
    std::erase_if(*names, [](const std::string& n) { return n.empty(); });
    return Sort(std::move(*names));
}

errors::Result<bool> Store::Exists(std::string_view name) const {
    auto names = Names();
    if (!names) return false;
    return std::ranges::any_of(*names, [&](const std::string& n) { return EqualName(n, name); });
}

errors::Result<std::vector<std::string>> Store::Sort(std::vector<std::string> names) const {
    auto order = qel_->Settings().GetValue(std::string(kind_.order));
    if (!order) return std::unexpected(order.error());
    SortItems(names, eventmodel::variant::ToString(*order));
    return names;
}

errors::Result<std::string> Store::GetText(std::string_view name) const {
    if (name.empty()) return std::unexpected(Fail("no name given", 400));
    auto v = qel_->Settings().GetValue(std::string(kind_.prefix) + std::string(name));
    if (!v) return std::unexpected(v.error());
    std::string text = eventmodel::variant::ToString(*v);
    if (text.empty())
        return std::unexpected(Fail(std::string(kind_.word) + " " + std::string(name) + " not found", 404));
    return text;
}

errors::Error Store::SaveText(std::string_view name, std::string text) const {
    return qel_->Settings().Save({{std::string(kind_.prefix) + std::string(name), eventmodel::variant::RString(text)}});
}

errors::Error Store::Delete(std::string_view name) const {
    if (name.empty()) return Fail("no name given", 400);
    return qel_->Settings().Delete(std::string(kind_.prefix) + std::string(name));
}

errors::Error Store::newNameTaken(std::string_view newName) const {
    if (!kind_.newTaken.empty()) return Fail(std::string(kind_.newTaken), 400);
    return Fail(std::string(kind_.word) + " " + std::string(newName) + " already existing", 400);
}

errors::Error Store::CheckNew(std::string_view name) const {
    if (name.empty()) return Fail("no name given", 400);
    if (*Exists(name)) {
        if (!kind_.taken.empty()) return Fail(std::string(kind_.taken), 400);
        return Fail(std::string(kind_.word) + " " + std::string(name) + " already existing", 400);
    }
    return {};
}

errors::Error Store::CheckRename(std::string_view name, std::string_view newName) const {
    if (name.empty()) return Fail("no name given", 400);
    if (newName.empty()) return Fail("no newname given", 400);
    if (!EqualName(name, newName) && *Exists(newName)) return newNameTaken(newName);
    return {};
}

errors::Error Store::CheckCopy(std::string_view name, std::string_view newName) const {
    if (name.empty()) return Fail("no name given", 400);
    if (newName.empty()) return Fail("no newname given", 400);
    if (*Exists(newName)) return newNameTaken(newName);
    return {};
}

}  // namespace tavro::event::gen
