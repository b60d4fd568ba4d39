#include "qelserver/pkg/events/command/archives/internal/names.h"

#include <cstring>

#include "eventmodel/collate/collate.h"

namespace qelserver::events::command::archives::internal {

void Names::Build(const eventmodel::archives::Archive& archive) {
    bytes_.clear();
    entries_.clear();
    if (!archive.Participants) return;
    entries_.reserve(archive.Participants->size());
    for (const auto& p : *archive.Participants) {
        Entry e;
        e.offset = bytes_.size();
        bytes_ += eventmodel::collate::FoldCase(p.Lastname);
        e.lastLen = static_cast<std::uint32_t>(bytes_.size() - e.offset);
        bytes_ += kSeparator;
        bytes_ += eventmodel::collate::FoldCase(p.Firstname);
        e.fullLen = static_cast<std::uint32_t>(bytes_.size() - e.offset);
        entries_.push_back(e);
    }
}

std::size_t Names::Next(std::string_view want, std::size_t from) const noexcept {
    const char* base = bytes_.data();
    for (std::size_t i = from; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        // Up to the last name's length only the last name counts; beyond it the whole "last, first".
        if (want.size() > e.fullLen) continue;
        if (std::memcmp(base + e.offset, want.data(), want.size()) == 0) return i;
    }
    return entries_.size();
}

}  // namespace qelserver::events::command::archives::internal
