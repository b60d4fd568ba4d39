// The writer table and one writer: the sink wrapped by its format, the output level and the record
// heads with the fixed fields.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log/writers.h"

namespace lib::log::internal {

inline constexpr std::size_t kMaxWriters = 8;

class LevelWriter {
public:
    explicit LevelWriter(const WriterOptions& options);
    Level OutputLevel() const { return outputLevel_; }
    // {"log_level":"<name>",<fixed fields>,"level":<n>
    std::string_view Head(Level l) const { return heads_[std::size_t(int(l) + 1)]; }
    // Hands the record to the sink; a failure is reported on standard error and the record is lost.
    void Write(std::string_view record) const;

private:
    Level outputLevel_;
    std::shared_ptr<ByteSink> sink_;
    std::array<std::string, 7> heads_;
};

// Calls fn for each registered writer (no lock: the table is filled at start-up).
template <class F>
void ForEachWriter(F&& fn);

struct WriterTable {
    std::array<std::atomic<const LevelWriter*>, kMaxWriters> writers{};
    std::array<std::string, kMaxWriters> names;
    std::atomic<std::size_t> count{0};
};
WriterTable& Table();

template <class F>
void ForEachWriter(F&& fn) {
    WriterTable& t = Table();
    const std::size_t n = t.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) fn(*t.writers[i].load(std::memory_order_acquire));
}

// Removes every writer but "default", which gets the initial options again (tests).
void ResetWritersForTest();

// The table's writers by name, as a test found them.
struct WriterTableState {
    std::vector<std::pair<std::string, const LevelWriter*>> writers;
};
// Returns the writers of the table now.
WriterTableState SaveWritersForTest();
// Puts exactly the saved writers back; writers set since are retired (a task may still be using one).
void RestoreWritersForTest(const WriterTableState& state);

// The formats that parse each record again.
std::shared_ptr<ByteSink> NewConsoleSink(std::shared_ptr<ByteSink> out, bool colour);
std::shared_ptr<ByteSink> NewGELFSink(std::shared_ptr<ByteSink> out, std::string host);

}  // namespace lib::log::internal
