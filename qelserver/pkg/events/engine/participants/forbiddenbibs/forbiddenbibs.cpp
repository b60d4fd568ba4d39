#include "qelserver/pkg/events/engine/participants/forbiddenbibs/forbiddenbibs.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"

namespace qelserver::events::engine::participants::forbiddenbibs {
namespace {

// A whole decimal number, blanks around it and a leading "+" allowed.
std::optional<std::int64_t> readBib(std::string_view piece) {
    piece = lib::helpers::TrimSpace(piece);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '-' || piece.front() == '+') return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return v;
}

template <class Fn>
void splitAt(std::string_view text, char sep, Fn&& fn) {
    for (;;) {
        const auto at = text.find(sep);
        fn(text.substr(0, at));
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

std::vector<Interval> ParseForbiddenBibs(std::string_view text) {
    std::string unified(text);
    std::replace_if(
        unified.begin(), unified.end(), [](char c) { return c == ';' || c == '\r' || c == '\n'; }, ',');
    std::vector<Interval> out;
    splitAt(unified, ',', [&](std::string_view piece) {
        std::vector<std::string_view> parts;
        splitAt(piece, '-', [&](std::string_view p) { parts.push_back(p); });
        const auto from = readBib(parts[0]);
        if (parts.size() == 1) {
            if (from) out.emplace_back(*from, *from);
            return;
        }
        // Parts after the second are ignored: "1-2-3" is 1 to 2.
        const auto to = readBib(parts[1]);
        if (from && to && *from <= *to) out.emplace_back(*from, *to);
    });
    std::sort(out.begin(), out.end());
    std::vector<Interval> merged;
    for (const auto& iv : out) {
        if (!merged.empty() && (merged.back().second == INT64_MAX || iv.first <= merged.back().second + 1)) {
            merged.back().second = std::max(merged.back().second, iv.second);
        } else {
            merged.push_back(iv);
        }
    }
    return merged;
}

ForbiddenBibs::ForbiddenBibs(settings::Settings& settings, Dependencies* graph)
    : settings_(settings), dependencies_(graph) {
    if (dependencies_) dependencies_->Listeners().AddSettingChangedListener(this);
}

ForbiddenBibs::~ForbiddenBibs() {
    if (dependencies_) dependencies_->Listeners().RemoveSettingChangedListener(this);
}

void ForbiddenBibs::fillMap() {
    if (isLoaded_.load(std::memory_order_acquire)) return;
    std::unique_lock write(localMux_);
    if (isLoaded_.load(std::memory_order_acquire)) return;
    items_ = ParseForbiddenBibs(eventmodel::variant::ToString(settings_.GetValueNoError("ForbiddenBibs")));
    isLoaded_.store(true, std::memory_order_release);
}

bool ForbiddenBibs::IsForbidden(std::int64_t bib) {
    fillMap();
    std::shared_lock read(localMux_);
    // The first interval that starts after the bib; the one before it may hold the bib.
    auto it = std::upper_bound(items_.begin(), items_.end(), bib,
                               [](std::int64_t b, const Interval& iv) { return b < iv.first; });
    return it != items_.begin() && bib <= std::prev(it)->second;
}

Result<std::vector<std::int64_t>> ForbiddenBibs::Get() {
    fillMap();
    std::shared_lock read(localMux_);
    std::int64_t count = 0;
    for (const auto& [from, to] : items_) {
        if (to - from >= kMaxListed - count) {
            return std::unexpected(
                lib::log::errors::WithErrNo(lib::log::errors::New("too many forbidden bibs to list"), -400));
        }
        count += to - from + 1;
    }
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(count));
    for (const auto& [from, to] : items_) {
        for (std::int64_t b = from; b <= to; ++b) out.push_back(b);
    }
    return out;
}

std::vector<Interval> ForbiddenBibs::Intervals() {
    fillMap();
    std::shared_lock read(localMux_);
    return items_;
}

void ForbiddenBibs::UnsetForbiddenBibs(std::vector<bool>& list) {
    fillMap();
    std::shared_lock read(localMux_);
    const auto end = static_cast<std::int64_t>(list.size());
    for (const auto& [from, to] : items_) {
        if (from >= end) break;
        for (std::int64_t b = std::max<std::int64_t>(from, 1); b <= to && b < end; ++b)
            list[static_cast<std::size_t>(b)] = false;
    }
}

Result<void> ForbiddenBibs::OnSettingChanged(std::string_view name, std::int64_t foreignID) {
    if (foreignID == 0 && name == "FORBIDDENBIBS") isLoaded_.store(false, std::memory_order_release);
    return {};
}

}  // namespace qelserver::events::engine::participants::forbiddenbibs
