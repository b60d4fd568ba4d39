// Names: the case-folded names of the archived persons, packed in one buffer, so that a name search is
// one pass over bytes without folding or allocating per person.
//
//   Names names;
//   names.Build(archive);
//   for (std::size_t i = names.Next(want, 0); i < names.Size(); i = names.Next(want, i + 1)) hit(i);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/archives/archives.h"

namespace qelserver::events::command::archives::internal {

class Names {
public:
    // Folds the names of every archived person, in archive order.
    void Build(const eventmodel::archives::Archive& archive);

    // Returns the number of persons.
    std::size_t Size() const noexcept { return entries_.size(); }
    // Returns the index of the first person at or after from whose folded last name begins with want,
    // or, when want is longer than the last name, whose "last, first" does; Size() when none.
    std::size_t Next(std::string_view want, std::size_t from) const noexcept;
    // Return person i's folded last and first name.
    std::string_view Last(std::size_t i) const noexcept {
        return {bytes_.data() + entries_[i].offset, entries_[i].lastLen};
    }
    std::string_view First(std::size_t i) const noexcept {
        const Entry& e = entries_[i];
        return {bytes_.data() + e.offset + e.lastLen + kSeparator.size(), e.fullLen - e.lastLen - kSeparator.size()};
    }

private:
    static constexpr std::string_view kSeparator = ", ";
    struct Entry {
        std::size_t offset = 0;
        std::uint32_t lastLen = 0;
        std::uint32_t fullLen = 0;  // last, separator, first
    };

    std::string bytes_;
    std::vector<Entry> entries_;
};

}  // namespace qelserver::events::command::archives::internal
