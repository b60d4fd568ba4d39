#include "timing/pkg/events/event/exporters/exporter/internal/sentlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "lib/helpers/files.h"

namespace timing::events::event::exporters::exporter::internal {

namespace errors = ::lib::log::errors;

namespace {

void appendLine(std::string& out, char tag, std::int64_t id, SentLog::Counters c) {
    char buf[80];
    char* p = buf;
    *p++ = tag;
    for (const std::int64_t v : {id, c.written, c.done}) {
        *p++ = ' ';
        p = std::to_chars(p, buf + sizeof buf, v).ptr;
    }
    *p++ = '\n';
    out.append(buf, p);
}

// Reads "<tag> <id> <written> <done>"; false for anything else.
bool parseLine(std::string_view line, char& tag, std::int64_t& id, SentLog::Counters& c) {
    if (line.size() < 2 || line[1] != ' ') return false;
    tag = line[0];
    const char* p = line.data() + 2;
    const char* end = line.data() + line.size();
    std::int64_t* fields[] = {&id, &c.written, &c.done};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != ' ') return false;
            ++p;
        }
        const auto r = std::from_chars(p, end, *fields[i]);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
    }
    return p == end;
}

}  // namespace

SentLog::~SentLog() {
    if (fd_ >= 0) ::close(fd_);
}

errors::Result<std::unique_ptr<SentLog>> SentLog::Open(const std::string& path, Loaded* loaded) {
    Loaded was;
    if (auto text = ::lib::helpers::ReadFile(path)) {
        std::string_view rest = *text;
        for (auto lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
            const std::string_view line = rest.substr(0, lf);
            rest.remove_prefix(lf + 1);
            char tag = 0;
            std::int64_t id = 0;
            Counters c;
            if (!parseLine(line, tag, id, c)) continue;
            if (tag == 'B') {
                was.base = id;
                was.ids.clear();
            } else if (tag == 'S' && was.base) {
                if (id > *was.base) was.ids.push_back(id);
            } else {
                continue;
            }
            was.counters = c;
        }
    }
    std::sort(was.ids.begin(), was.ids.end());
    was.ids.erase(std::unique(was.ids.begin(), was.ids.end()), was.ids.end());
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "opening exporter record " + path));
    struct stat st {};
    const off_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    if (loaded) *loaded = std::move(was);
    return std::make_unique<SentLog>(fd, path, size);
}

errors::Error SentLog::write(std::string_view line) {
    for (std::string_view rest = line; !rest.empty();) {
        const ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int err = n < 0 ? errno : ENOSPC;
        // A part line would spoil the next one: cut it off again.
        if (rest.size() != line.size()) (void)::ftruncate(fd_, size_);
        return errors::FromErrno(err, "writing exporter record " + path_);
    }
    size_ += static_cast<off_t>(line.size());
    return {};
}

errors::Error SentLog::Add(std::int64_t rawDataID, Counters counters) {
    line_.clear();
    appendLine(line_, 'S', rawDataID, counters);
    ++added_;
    return write(line_);
}

errors::Error SentLog::Restart(std::int64_t base, const std::vector<std::int64_t>& above, Counters counters) {
    std::string text;
    appendLine(text, 'B', base, counters);
    for (const std::int64_t id : above) {
        if (id > base) appendLine(text, 'S', id, counters);
    }
    if (auto r = ::lib::helpers::WriteFile(path_, text, 0600); !r) return r.error();
    // The name now stands for the new file: later lines go there.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return errors::FromErrno(errno, "opening exporter record " + path_);
    ::close(fd_);
    fd_ = fd;
    size_ = static_cast<off_t>(text.size());
    added_ = 0;
    return {};
}

}  // namespace timing::events::event::exporters::exporter::internal
