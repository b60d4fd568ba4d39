#include "qelserver/pkg/gui/internal/lines.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

namespace qelserver::gui::internal {

namespace {

void appendCut(std::string& out, std::string_view text) {
    if (text.size() <= kCut) {
        out += text;
        return;
    }
    out += text.substr(0, kCut);
    out += " [...]";
}

// The text of a string value, the JSON form of any other.
std::string valueText(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::string field(const nlohmann::json& rec, const char* key) {
    const auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) return {};
    return valueText(*it);
}

}  // namespace

bool AppendLogEntry(std::string& out, std::string_view record) {
    const nlohmann::json rec = nlohmann::json::parse(record, nullptr, false);
    if (rec.is_discarded() || !rec.is_object()) return false;
    const std::string ts = field(rec, "log_timestamp");
    // The writer's form "2006-01-02T15:04:05.000000+01:00": the time of day with five decimals.
    if (ts.size() > 11) out += std::string_view(ts).substr(11, 14);
    out += '\t';
    if (const std::string id = field(rec, "eventID"); !id.empty()) {
        out += id;
        out += '\t';
    }
    if (const std::string env = field(rec, "env"); !env.empty()) {
        out += env;
        if (env.size() < 30) {
            out.append(30 - env.size(), ' ');
            out += '\t';
        }
        out += '\t';
    }
    appendCut(out, field(rec, "msg"));
    out += "\r\n";
    return true;
}

void AppendJobEntry(std::string& out, const lib::qelbase::job::QELJob& job) {
    out += std::to_string(job.ID);
    out += ":\t";
    out += std::to_string(job.Category);
    out += '/';
    out += std::to_string(job.SubCategory);
    out += " \t";
    std::string params;
    for (std::size_t i = 0; i < job.Param.size(); ++i) {
        if (i) params += ", ";
        params += job.MaskedParam(i);
    }
    appendCut(out, params);
    out += "\r\n";
}

void RemoveNUL(std::string& text) { std::erase(text, '\0'); }

Refresh RefreshStep(std::int64_t step, bool visible) {
    switch (step % (visible ? 4 : 100)) {
        case 0:
            return Refresh::Files;
        case 1:
        case 3:
            return Refresh::Connections;
        case 2:
            return Refresh::Status;
        default:
            return Refresh::Nothing;
    }
}

std::string ClockText(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string MemoryText(std::uint64_t bytes) { return "Memory Usage: " + std::to_string(bytes / 1048576) + " MB"; }

std::string TasksText(std::int64_t tasks) { return std::to_string(tasks) + " routines"; }

std::uint64_t ProcessMemory() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * std::uint64_t(sysconf(_SC_PAGESIZE));
}

std::int64_t ProcessTasks() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) return std::max<std::int64_t>(1, std::atoll(line.c_str() + 8));
    }
    return 1;
}

std::string FileCell(const events::FileItem& row, std::size_t column) {
    switch (column) {
        case 0:
            return row.EventID;
        case 1:
            return row.OpenSince;
        case 2:
            return row.EventName;
        case 3:
            return row.FileName;
        case 4:
            return row.FilePath;
        default:
            return {};
    }
}

std::string ConnectionCell(const server::connections::ConnectionData& row, std::size_t column) {
    switch (column) {
        case 0:
            return std::to_string(row.ID);
        case 1:
            return row.Host;
        case 2:
            return row.Name;
        case 3:
            return row.JobsFormatted();
        case 4:
            return row.OpenSinceFormatted();
        case 5:
            return row.EventID;
        default:
            return {};
    }
}

const std::map<std::string, std::string, std::less<>>& TranslationFiles() {
    static const std::map<std::string, std::string, std::less<>> files = {
        {"translation/de.json", R"({"Show": "Zeigen"})"},
        {"translation/en.json", R"({"Show": "Show"})"},
    };
    return files;
}

lib::log::errors::Result<std::map<std::string, std::string, std::less<>>> LoadTranslations(std::string_view language) {
    const std::string name = "translation/" + std::string(language) + ".json";
    const auto it = TranslationFiles().find(name);
    if (it == TranslationFiles().end()) return std::unexpected(lib::log::errors::New("no translation file " + name));
    const nlohmann::json j = nlohmann::json::parse(it->second, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::unexpected(lib::log::errors::New(name + " is not a JSON object"));
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& [key, value] : j.items()) {
        if (value.is_string()) out[key] = value.get<std::string>();
    }
    return out;
}

std::string LocaleLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v == nullptr || *v == 0) continue;
        return std::string_view(v).starts_with("de") ? "de" : "en";
    }
    return "en";
}

}  // namespace qelserver::gui::internal
