// The window's texts: the log and job lines, the table cells, the status bar texts, the refresh
// schedule of the tables and the window's own translations. Pure functions but for the process figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/connections/connections.h"

namespace qelserver::gui::internal {

// Message and parameter lists are cut after this many bytes, with " [...]" appended.
inline constexpr std::size_t kCut = 400;

// Appends the log pane's line for one JSON log record (time of day, event ID, context, message, CRLF);
// returns false and appends nothing when the record is not a JSON object.
bool AppendLogEntry(std::string& buffer, std::string_view record);
// Appends the jobs pane's line for one job: "17:\t21/1 \t" and the parameters joined with ", ", with
// token-like values masked, then CRLF.
void AppendJobEntry(std::string& buffer, const lib::qelbase::job::QELJob& job);
// Removes every NUL byte.
void RemoveNUL(std::string& text);

enum class Refresh { Files, Connections, Status, Nothing };
// Returns what the status updater refreshes at its step c (1, 2, ...): every 4th step of a cycle of 4
// steps while shown, of 100 while hidden.
Refresh RefreshStep(std::int64_t step, bool visible);

// Returns "2006-01-02 15:04:05" in local time.
std::string ClockText(std::chrono::system_clock::time_point t);
// Returns "Memory Usage: N MB" with N the bytes in whole MiB.
std::string MemoryText(std::uint64_t bytes);
// Returns "N routines".
std::string TasksText(std::int64_t tasks);
// Returns the memory the process holds (resident bytes) and its number of threads (at least 1).
std::uint64_t ProcessMemory();
std::int64_t ProcessTasks();

// Returns the text of a cell of the events (connections) table; "" for a column that does not exist.
std::string FileCell(const events::FileItem& row, std::size_t column);
std::string ConnectionCell(const server::connections::ConnectionData& row, std::size_t column);

// The embedded translation files by name ("translation/de.json", "translation/en.json").
const std::map<std::string, std::string, std::less<>>& TranslationFiles();
// Returns the translations of the language ("de", "en") parsed from its file, or the parse error.
lib::log::errors::Result<std::map<std::string, std::string, std::less<>>> LoadTranslations(std::string_view language);
// Returns the language of the environment's locale ("de" for a German one, else "en").
std::string LocaleLanguage();

}  // namespace qelserver::gui::internal
