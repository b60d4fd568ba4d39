#include "timing/pkg/dbtiming/dbtiming.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "eventmodel/record/fields.h"
#include "lib/helpers/crypt.h"

namespace timing::dbtiming {

namespace record = eventmodel::record;
namespace errors = lib::log::errors;
using errors::Result;

const record::Table& JSONTable(const Connection*) {
    using T = Connection;
    static constexpr record::Field kFields[] = {
        record::F<&T::Host>("Host"),
        record::F<&T::Port>("Port"),
        record::F<&T::EventID>("EventID"),
        record::F<&T::ConnID>("ConnID"),
        record::F<&T::UserID>("UserID"),
        record::F<&T::CustMD5>("CustMD5"),
        record::F<&T::DeviceType>("DeviceType"),
        record::F<&T::DeviceID>("DeviceID"),
        record::F<&T::TimingPoint>("TimingPoint"),
        record::F<&T::Offset>("Offset", {.db = "`Offset`"}),  // a keyword of the server
        record::F<&T::IgnoreBefore>("IgnoreBefore"),
        record::F<&T::IgnoreAfter>("IgnoreAfter"),
        record::F<&T::LastFileNo>("LastFileNo"),
        record::F<&T::LastPassingNo>("LastPassingNo"),
        record::F<&T::Paused>("Paused"),
        record::F<&T::Info>("Info"),
    };
    static constexpr record::Table kTable{"Connection", kFields};
    return kTable;
}

const record::Table& JSONTable(const Saved*) {
    using T = Saved;
    static constexpr record::Field kFields[] = {
        record::F<&T::Registrations>("Registrations"),
        record::F<&T::Connections>("Connections"),
        record::F<&T::Exporters>("Exporters"),
    };
    static constexpr record::Table kTable{"Saved", kFields};
    return kTable;
}

namespace {

// Flushes the folder, so that a file renamed into it is there after a crash.
void syncDir(const std::string& dir) {
    const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    (void)::fsync(d);
    ::close(d);
}

// Returns where the JSON value starting at text[at] ends (one past it), or npos when it is cut off.
std::size_t valueEnd(std::string_view text, std::size_t at) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                if (depth == 0) return i + 1;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
            if (depth < 0) return std::string_view::npos;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n')) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Reads the list under the key from the start, element by element, up to the first that does not
// read; nothing when the key is not there.
template <class T>
record::List<T> salvageList(std::string_view text, std::string_view key, record::List<T> Saved::*list) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    auto at = text.find(quoted);
    if (at == std::string_view::npos) return {};
    at = text.find_first_not_of(" \t\r\n", at + quoted.size());
    if (at == std::string_view::npos || text[at] != ':') return {};
    at = text.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || text[at] != '[') return {};
    std::vector<T> out;
    for (++at;;) {
        at = text.find_first_not_of(" \t\r\n,", at);
        if (at == std::string_view::npos || text[at] == ']') break;
        const std::size_t end = valueEnd(text, at);
        if (end == std::string_view::npos) break;
        // One element alone, read as the state with a list of one.
        Saved one;
        const std::string alone = "{" + quoted + ":[" + std::string(text.substr(at, end - at)) + "]}";
        if (!record::ReadJSON(alone, one) || !(one.*list) || (one.*list)->size() != 1) break;
        out.push_back(std::move((one.*list)->front()));
        at = end;
    }
    return out;
}

}  // namespace

Result<void> SaveFile(const std::string& path, const Saved& saved) {
    const std::string text = record::ToJSON(saved);
    const std::string tmp = path + ".tmp";
    const std::string dir = std::filesystem::path(path).parent_path().string();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "saving " + path));
    auto fail = [&](int err) -> Result<void> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(errors::FromErrno(err, "saving " + path));
    };
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // On the disk before it replaces the old state: a crash never leaves an empty file in its place.
    if (::fsync(fd) != 0) return fail(errno);
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(errors::FromErrno(err, "saving " + path));
    }
    syncDir(dir);
    return {};
}

Result<Saved> LoadFile(const std::string& path, std::string* damagedAs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && !ec) return Saved{};
        return std::unexpected(errors::FromErrno(errno ? errno : EACCES, "reading " + path));
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(errors::New("reading " + path));
    Saved saved;
    if (text.empty()) return saved;
    if (record::ReadJSON(text, saved)) return saved;
    // Kept as it is for a person to look at; the next save writes what could be read, not less.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string aside = path + ".damaged-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        return std::unexpected(errors::FromErrno(errno, "moving the damaged " + path + " aside"));
    }
    syncDir(std::filesystem::path(path).parent_path().string());
    if (damagedAs) *damagedAs = aside;
    Saved salvaged;
    salvaged.Registrations = salvageList(text, "Registrations", &Saved::Registrations);
    salvaged.Connections = salvageList(text, "Connections", &Saved::Connections);
    salvaged.Exporters = salvageList(text, "Exporters", &Saved::Exporters);
    return salvaged;
}

FolderLock::~FolderLock() { ::close(fd_); }

Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = dir + "/lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "locking " + dir));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        char pid[32] = {};
        const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        if (err != EWOULDBLOCK) return std::unexpected(errors::FromErrno(err, "locking " + dir));
        std::string holder(pid, n > 0 ? static_cast<std::size_t>(n) : 0);
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        return std::unexpected(errors::New(dir + " in use by process " + (holder.empty() ? "?" : holder),
                                           errors::Fields{{"pid", holder}}));
    }
    const std::string self = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, self.data(), self.size(), 0) < 0) {
        // The lock holds all the same; only the holder's name is missing for the next one.
    }
    return std::make_unique<FolderLock>(fd);
}

const record::Table& JSONTable(const Exporter*) {
    using T = Exporter;
    static constexpr record::Field kFields[] = {
        record::F<&T::Host>("Host"),
        record::F<&T::Port>("Port"),
        record::F<&T::EventID>("EventID"),
        record::F<&T::ExporterID>("ExporterID"),
        record::F<&T::UserID>("UserID"),
        record::F<&T::WebAddr>("WebAddr"),
        record::F<&T::TokenForSMS>("TokenForSMS"),
        record::F<&T::Paused>("Paused"),
        record::F<&T::Disconnected>("Disconnected"),
        record::F<&T::LastData>("LastData"),
        record::F<&T::LastError>("LastError"),
        record::F<&T::CountReceived>("CountReceived"),
        record::F<&T::CountWritten>("CountWritten"),
        record::F<&T::LastRawDataID>("LastRawDataID"),
    };
    static constexpr record::Table kTable{"Exporter", kFields};
    return kTable;
}

namespace {

// The first fields of both records (Host, Port, EventID and the connection's or exporter's ID) form,
// with Instance, the unique key of their table.
constexpr std::size_t kKeyFields = 4;
// A prepared statement takes at most 65,535 placeholders; larger sets go in several upserts.
constexpr std::size_t kMaxPlaceholders = 65535;
constexpr std::size_t kMaxRowsPerStatement = 1000;

void AppendQuoted(std::string& s, std::string_view name) {
    s.push_back('`');
    s.append(name);
    s.push_back('`');
}

// The field's column as the reads name it: its tag (already quoted) or its name.
void AppendColumn(std::string& s, const record::Field& f) {
    if (f.db.empty()) {
        AppendQuoted(s, f.MemberName());
    } else {
        s.append(f.db);
    }
}

// "INSERT INTO t (Instance,<fields>,LastUpdate) VALUES (?,..),.. ON DUPLICATE KEY UPDATE <non-key>=VALUES(..)"
std::string UpsertText(const record::Table& t, std::string_view table, std::size_t rows) {
    std::string s = "INSERT INTO ";
    AppendQuoted(s, table);
    s.append(" (`Instance`");
    for (const record::Field& f : t.fields) {
        s.push_back(',');
        AppendColumn(s, f);
    }
    s.append(",`LastUpdate`) VALUES ");
    std::string group = "(?";
    for (std::size_t i = 0; i < t.fields.size() + 1; ++i) group.append(",?");
    group.push_back(')');
    for (std::size_t r = 0; r < rows; ++r) {
        if (r != 0) s.push_back(',');
        s.append(group);
    }
    s.append(" ON DUPLICATE KEY UPDATE ");
    for (std::size_t i = kKeyFields; i < t.fields.size(); ++i) {
        AppendColumn(s, t.fields[i]);
        s.append("=VALUES(");
        AppendColumn(s, t.fields[i]);
        s.append("),");
    }
    s.append("`LastUpdate`=VALUES(`LastUpdate`)");
    return s;
}

// Writes every record stamped with t, then deletes the instance's rows older than t − 1 s.
template <class T>
Result<void> Replace(const lib::mariadb::DB& db, std::string_view table, std::int64_t instance,
                     const std::vector<T>& list, std::chrono::system_clock::time_point t) {
    const record::Table& tab = JSONTable(static_cast<const T*>(nullptr));
    const eventmodel::sqlvalue::TimePoint stamp{std::chrono::time_point_cast<std::chrono::nanoseconds>(t), 0};
    const std::size_t perRow = tab.fields.size() + 2;
    const std::size_t chunk = std::min(kMaxRowsPerStatement, kMaxPlaceholders / perRow);
    for (std::size_t first = 0; first < list.size(); first += chunk) {
        const std::size_t n = std::min(chunk, list.size() - first);
        lib::mariadb::Args args;
        args.reserve(n * perRow);
        for (std::size_t r = first; r < first + n; ++r) {
            void* rec = const_cast<T*>(&list[r]);
            args.emplace_back(instance);
            for (const record::Field& f : tab.fields) args.push_back(f.sql->get(f.member(rec)));
            args.emplace_back(stamp);
        }
        if (auto done = db.Exec(UpsertText(tab, table, n), args); !done) return std::unexpected(done.error());
    }
    std::string del = "DELETE FROM ";
    AppendQuoted(del, table);
    del.append(" WHERE `Instance`=? AND `LastUpdate`<?");
    const eventmodel::sqlvalue::TimePoint cut{stamp.instant - std::chrono::seconds(1), 0};
    if (auto done = db.Exec(del, {instance, cut}); !done) return std::unexpected(done.error());
    return {};
}

template <class T>
Result<std::vector<T>> ReadAll(const lib::mariadb::DB& db, std::string_view table, std::int64_t instance) {
    std::vector<T> out;
    T row;
    auto read = db.AutoQuery(row, table, "`Instance`=?", {instance}, "", 0, [&] { out.push_back(row); });
    if (!read) return std::unexpected(read.error());
    return out;
}

}  // namespace

DB::DB(lib::mariadb::DB db, std::int64_t instance, Options options)
    : db_(std::move(db)), instance_(instance), options_(std::move(options)) {}

std::chrono::system_clock::time_point DB::Now() const {
    return options_.now ? options_.now() : std::chrono::system_clock::now();
}

Result<void> DB::ConnectionsSet(const std::vector<Connection>& list) const {
    return Replace(db_, "connections", instance_, list, Now());
}

Result<std::vector<Connection>> DB::ConnectionsGet() const {
    return ReadAll<Connection>(db_, "connections", instance_);
}

Result<void> DB::ExportersSet(const std::vector<Exporter>& list) const {
    const auto t = Now();
    std::vector<Exporter> sealed = list;
    for (Exporter& e : sealed) {
        if (e.TokenForSMS.empty()) continue;
        auto s = lib::helpers::StringEncrypt(e.TokenForSMS, options_.tokenKey);
        if (!s) {
            return std::unexpected(errors::WithMsgf(s.error(), "encrypting TokenForSMS of exporter %d", e.ExporterID));
        }
        e.TokenForSMS = std::move(*s);
    }
    return Replace(db_, "exporters", instance_, sealed, t);
}

Result<std::vector<Exporter>> DB::ExportersGet() const {
    auto rows = ReadAll<Exporter>(db_, "exporters", instance_);
    if (!rows) return rows;
    for (Exporter& e : *rows) {
        if (e.TokenForSMS.empty()) continue;
        auto plain = lib::helpers::StringDecrypt(e.TokenForSMS, options_.tokenKey);
        if (!plain) {
            return std::unexpected(
                errors::WithMsgf(plain.error(), "decrypting TokenForSMS of exporter %d", e.ExporterID));
        }
        e.TokenForSMS = std::move(*plain);
    }
    return rows;
}

Result<void> DB::Close() const {
    db_.Close();
    return {};
}

}  // namespace timing::dbtiming
