#include "timing/pkg/dbtiming/dbtiming.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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
        record::F<&T::Unrestored>("Unrestored"),
        record::F<&T::Damaged>("Damaged", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"Saved", kFields};
    return kTable;
}

bool SameRecord(const Connection& a, const Connection& b) {
    return a.Host == b.Host && a.Port == b.Port && a.EventID == b.EventID && a.ConnID == b.ConnID;
}
bool SameRecord(const Exporter& a, const Exporter& b) {
    return a.Host == b.Host && a.Port == b.Port && a.EventID == b.EventID && a.ExporterID == b.ExporterID;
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
// Damaged text ends at a separator or a stray closer, so that what follows can still be read.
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
            // A closer of nothing (a record whose opener is damaged) is a value of its own.
            if (depth < 0) return i == at ? i + 1 : i;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n')) {
            return i;
        }
    }
    return std::string_view::npos;
}

// A list of the state as far as it reads: its records that read whole, and the texts of those that
// do not (a cut one runs to the end of the text).
template <class T>
struct Salvaged {
    std::vector<T> items;
    bool whole = false;  // the list was there, every record read and its end was reached
    std::vector<std::string> unread;
};

// Whether a record read from a damaged file names what it is for: a piece of a record may read too.
bool plausible(const std::string& address) { return !address.empty(); }
bool plausible(const Connection& c) { return !c.EventID.empty() && c.ConnID > 0 && !c.DeviceID.empty(); }
bool plausible(const Exporter& e) { return !e.EventID.empty() && e.ExporterID > 0; }
// An unrestored link is named by its event or its device, whichever could be read.
bool named(const Connection& c) { return !c.EventID.empty() || !c.DeviceID.empty(); }

// Reads the list under the key record by record. A record that does not read is skipped when its end
// can still be found (its brackets and quotes hold), else the list ends there.
template <class T>
Salvaged<T> salvageList(std::string_view text, std::string_view key, record::List<T> Saved::*list,
                        bool (*fits)(const T&) = plausible) {
    Salvaged<T> out;
    const std::string quoted = "\"" + std::string(key) + "\"";
    auto at = text.find(quoted);
    if (at == std::string_view::npos) return out;
    at = text.find_first_not_of(" \t\r\n", at + quoted.size());
    if (at == std::string_view::npos || text[at] != ':') return out;
    at = text.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || text[at] != '[') return out;
    // Records that do not read, one after another, form one damaged stretch.
    std::size_t badFrom = std::string_view::npos;
    const auto endBad = [&](std::size_t until) {
        if (badFrom == std::string_view::npos) return;
        out.unread.emplace_back(text.substr(badFrom, until - badFrom));
        badFrom = std::string_view::npos;
    };
    for (++at;;) {
        at = text.find_first_not_of(" \t\r\n,", at);
        if (at == std::string_view::npos) {
            endBad(text.size());
            break;
        }
        if (text[at] == ']') {
            out.whole = badFrom == std::string_view::npos && out.unread.empty();
            endBad(at);
            break;
        }
        const std::size_t end = valueEnd(text, at);
        if (end == std::string_view::npos) {
            if (badFrom == std::string_view::npos) badFrom = at;
            endBad(text.size());
            break;
        }
        // One record alone, read as the state with a list of one.
        Saved one;
        const std::string alone = "{" + quoted + ":[" + std::string(text.substr(at, end - at)) + "]}";
        if (record::ReadJSON(alone, one) && (one.*list) && (one.*list)->size() == 1 && fits((one.*list)->front())) {
            endBad(at);
            out.items.push_back(std::move((one.*list)->front()));
        } else if (badFrom == std::string_view::npos) {
            badFrom = at;
        }
        at = end;
    }
    return out;
}

bool sameRecord(const std::string& a, const std::string& b) { return a == b; }
bool sameRecord(const Connection& a, const Connection& b) { return SameRecord(a, b); }
bool sameRecord(const Exporter& a, const Exporter& b) { return SameRecord(a, b); }

// The records that read, and where the list is damaged those of the previous generation it lacks.
template <class T>
std::vector<T> withPrevious(Salvaged<T>& current, const record::List<T>& previous, std::size_t& taken) {
    std::vector<T> out = std::move(current.items);
    if (current.whole || !previous) return out;
    for (const T& p : *previous) {
        if (std::none_of(out.begin(), out.end(), [&](const T& c) { return sameRecord(c, p); })) {
            out.push_back(p);
            ++taken;
        }
    }
    return out;
}

// The text value of the key in a record that does not read; empty when it is not there whole.
std::string looseText(std::string_view rec, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\":\"";
    const auto at = rec.find(quoted);
    if (at == std::string_view::npos) return {};
    std::string out;
    for (std::size_t i = at + quoted.size(); i < rec.size(); ++i) {
        if (rec[i] == '"') return out;
        if (rec[i] == '\\') return {};  // escapes are not worth guessing at: the value stays unknown
        out.push_back(rec[i]);
    }
    return {};
}
std::int64_t looseInt(std::string_view rec, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\":";
    const auto at = rec.find(quoted);
    if (at == std::string_view::npos) return 0;
    std::int64_t v = 0;
    const char* first = rec.data() + at + quoted.size();
    const char* last = rec.data() + rec.size();
    const auto [end, ec] = std::from_chars(first, last, v);
    // A number cut at the end of the text may be missing digits.
    return ec == std::errc() && end != last ? v : 0;
}

// Whether a record (restored or unrestored) stands for the link of which only c could be read.
bool standsFor(const Connection& r, const Connection& c) {
    return r.EventID == c.EventID && (c.Host.empty() || r.Host == c.Host) && (c.Port == 0 || r.Port == c.Port) &&
           (c.ConnID == 0 || r.ConnID == c.ConnID) && (c.DeviceID.empty() || r.DeviceID == c.DeviceID);
}
bool anyStandsFor(const std::vector<Connection>& list, const Connection& c) {
    return std::any_of(list.begin(), list.end(), [&](const Connection& r) { return standsFor(r, c); });
}

// Adds to out the links of a damaged list that no record of known stands for: what could be read of each.
void addLostLinks(const Salvaged<Connection>& damaged, const std::vector<Connection>& known,
                  std::vector<Connection>& out) {
    for (const std::string& rec : damaged.unread) {
        Connection c;
        c.Host = looseText(rec, "Host");
        c.Port = looseInt(rec, "Port");
        c.EventID = looseText(rec, "EventID");
        c.ConnID = looseInt(rec, "ConnID");
        c.DeviceType = looseText(rec, "DeviceType");
        c.DeviceID = looseText(rec, "DeviceID");
        if (!named(c)) continue;  // a piece of a record, or none
        if (!anyStandsFor(known, c) && !anyStandsFor(out, c)) out.push_back(std::move(c));
    }
}

// The text of the file; none when it is absent. An error when it is there and does not read.
Result<std::optional<std::string>> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;
        return std::unexpected(errors::FromErrno(errno ? errno : EACCES, "reading " + path));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(errors::New("reading " + path));
    return text;
}

// Every list of a damaged text as far as it reads.
struct SalvagedState {
    Salvaged<std::string> registrations;
    Salvaged<Connection> connections;
    Salvaged<Exporter> exporters;
    Salvaged<Connection> unrestored;
};
SalvagedState salvage(std::string_view text) {
    return {salvageList(text, "Registrations", &Saved::Registrations),
            salvageList(text, "Connections", &Saved::Connections), salvageList(text, "Exporters", &Saved::Exporters),
            salvageList(text, "Unrestored", &Saved::Unrestored, named)};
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
    // The state in place becomes the previous generation under a second name of its own, so that the
    // file has a name at every moment and damage done later to the new file does not reach it.
    const std::string previous = PreviousFile(path);
    const std::string previousTmp = previous + ".tmp";
    ::unlink(previousTmp.c_str());
    const bool rotating = ::link(path.c_str(), previousTmp.c_str()) == 0;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        if (rotating) ::unlink(previousTmp.c_str());
        return std::unexpected(errors::FromErrno(err, "saving " + path));
    }
    if (rotating && ::rename(previousTmp.c_str(), previous.c_str()) != 0) ::unlink(previousTmp.c_str());
    syncDir(dir);
    return {};
}

std::string PreviousFile(const std::string& path) { return path + ".previous"; }

Result<Saved> LoadFile(const std::string& path, LoadReport* report) {
    auto read = readText(path);
    if (!read) return std::unexpected(read.error());
    if (!*read) return Saved{};
    const std::string& text = **read;
    // Never written empty (a save replaces the file whole): an empty one is damaged too.
    Saved saved;
    if (!text.empty() && record::ReadJSON(text, saved)) return saved;
    // Kept as it is for a person to look at.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string stamp =
        ".damaged-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    const std::string aside = path + stamp;
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        return std::unexpected(errors::FromErrno(errno, "moving the damaged " + path + " aside"));
    }
    const std::string dir = std::filesystem::path(path).parent_path().string();
    syncDir(dir);
    LoadReport local;
    LoadReport& r = report ? *report : local;
    r.damagedAs = aside;
    SalvagedState current = salvage(text);
    const std::string previousPath = PreviousFile(path);
    Saved previous;
    SalvagedState previousDamaged;
    if (auto p = readText(previousPath); p && *p && !(!(*p)->empty() && record::ReadJSON(**p, previous))) {
        // Damaged too: what reads of it counts as a previous generation, and it is kept aside, since
        // the next save would rotate the rebuilt file into its place.
        previousDamaged = salvage(**p);
        previous = Saved{.Registrations = previousDamaged.registrations.items,
                         .Connections = previousDamaged.connections.items,
                         .Exporters = previousDamaged.exporters.items,
                         .Unrestored = previousDamaged.unrestored.items};
        if (::rename(previousPath.c_str(), (previousPath + stamp).c_str()) == 0) {
            r.previousDamagedAs = previousPath + stamp;
            syncDir(dir);
        }
    }
    Saved rebuilt;
    rebuilt.Registrations = withPrevious(current.registrations, previous.Registrations, r.fromPrevious);
    const std::size_t linksRead = current.connections.items.size();
    rebuilt.Connections = withPrevious(current.connections, previous.Connections, r.fromPrevious);
    r.previousLinks.assign(rebuilt.Connections->begin() + std::ptrdiff_t(linksRead), rebuilt.Connections->end());
    rebuilt.Exporters = withPrevious(current.exporters, previous.Exporters, r.fromPrevious);
    if (r.fromPrevious > 0) r.previous = r.previousDamagedAs.empty() ? previousPath : r.previousDamagedAs;
    std::size_t unrestoredFromPrevious = 0;
    std::vector<Connection> unrestored = withPrevious(current.unrestored, previous.Unrestored, unrestoredFromPrevious);
    // Named by what stands for them no more once a restored link does.
    std::erase_if(unrestored, [&](const Connection& u) { return anyStandsFor(*rebuilt.Connections, u); });
    std::vector<Connection> known = *rebuilt.Connections;
    known.insert(known.end(), unrestored.begin(), unrestored.end());
    addLostLinks(current.connections, known, r.lost);
    addLostLinks(previousDamaged.connections, known, r.lost);
    unrestored.insert(unrestored.end(), r.lost.begin(), r.lost.end());
    if (!unrestored.empty()) rebuilt.Unrestored = std::move(unrestored);
    if (!r.previousDamagedAs.empty()) {
        // Nothing of what neither generation holds can be restored: named until a person has looked.
        rebuilt.Damaged =
            std::vector<std::string>{"saved device links damaged, their previous generation too: kept as " +
                                     r.damagedAs + " and " + r.previousDamagedAs};
    }
    // Written back at once: the next start finds it whole even if nothing is saved before then.
    if (auto w = SaveFile(path, rebuilt); !w) r.resaved = w.error();
    return rebuilt;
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
