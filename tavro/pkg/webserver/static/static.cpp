#include "tavro/pkg/webserver/static/static.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <vector>

#include "lib/helpers/resources/resources.h"
#include "lib/zvweb/mime/mime.h"
#include "lib/zvweb/request/internal/gzip.h"
#include "lib/zvweb/router/router.h"
#include "tavro/pkg/webserver/static/internal/cache.h"
#include "tavro/pkg/webserver/static/internal/serve.h"

namespace tavro::webserver::staticfiles {

namespace errors = lib::log::errors;
namespace resources = lib::helpers::resources;
using lib::log::errors::Result;
using std::chrono::system_clock;

namespace {

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Browser cache lifetimes in seconds, by whole lower-case path or by extension.
const std::map<std::string, int, std::less<>>& cacheControl() {
    static const std::map<std::string, int, std::less<>> table = [] {
        std::map<std::string, int, std::less<>> t;
        for (const char* ext : {".gif", ".jpg", ".jpeg", ".png", ".svg", ".ico", ".wav", ".woff2", ".ttf"})
            t[ext] = 604800;
        for (const char* ext : {".js", ".html", ".css"}) t[ext] = 86400;
        for (const char* p : {"/kiosks/index.html", "/presenters/index.html", "/registrations/index.html"}) t[p] = 60;
        return t;
    }();
    return table;
}

bool compressType(std::string_view ext) { return ext == ".js" || ext == ".css" || ext == ".svg"; }

bool translatable(std::string_view p) {
    return p.ends_with(".js") || p.ends_with(".jsx") || p.ends_with(".html") || p.ends_with(".htm");
}

// A language that may go into the cookie as it is.
bool cookieSafeLang(std::string_view lang) {
    if (lang.empty() || lang.size() > 16) return false;
    return std::all_of(lang.begin(), lang.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string rewritePath(std::string p, bool online) {
    if (p.starts_with("/_")) {
        if (const std::size_t slash = p.find('/', 1); slash != std::string::npos) {
            p.erase(0, slash);
            if (p == "/") p = "/index.htm";
        }
    }
    if (p == "/") return p + (online ? "indexOnline.htm" : "indexOffline.htm");
    if (p.ends_with('/')) p += "index.html";
    return p;
}

// The modification time in local time as 14 digits, YYYYMMDDhhmmss.
std::string fileTag(system_clock::time_point t) {
    const std::time_t s = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[24];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(buf, n);
}

void setLangCookie(httpserver::ResponseWriter& w, std::string_view lang) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    tm.tm_year += 10;
    const auto expires = system_clock::from_time_t(timegm(&tm));
    w.Headers().Add("Set-Cookie", "lang=" + std::string(lang) + "; Path=/; Expires=" + internal::HTTPDate(expires) +
                                      "; HttpOnly; SameSite=Strict");
}

Error notFound() { return errors::New("file not found", errors::ErrNo{404}); }

// Returns whether a part of the slash-separated path begins with "." (".git/config", ".env"): such
// files are the folder's keeper's, not the browser's.
bool hidden(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '.' && (i == 0 || path[i - 1] == '/')) return true;
    }
    return false;
}

// Returns the folder with every link resolved, with a slash at the end; empty when it does not exist.
// Kept per thread for the folders last asked, which are the same two request after request.
const std::string& realFolder(const std::string& folder) {
    struct Known {
        std::string folder, real;
    };
    thread_local Known known[2];
    thread_local std::size_t next = 0;
    for (const Known& k : known) {
        if (!k.real.empty() && k.folder == folder) return k.real;
    }
    static const std::string kNone;
    char buf[PATH_MAX];
    if (::realpath(folder.c_str(), buf) == nullptr) return kNone;
    Known& k = known[next++ % 2];
    k.folder = folder;
    k.real = buf;
    if (!k.real.ends_with('/')) k.real += '/';
    return k.real;
}

// Returns whether the open file lies, once every link is resolved, inside one of the program's web
// folders and below no dot-folder there: a link planted in a web folder does not lead the browser out
// of it, nor to a file the request could not name.
bool insideWebFolder(int fd) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(self, buf, sizeof buf - 1);
    if (n <= 0) return false;
    const std::string_view real(buf, std::size_t(n));
    for (const std::string* folder : {&resources::DynamicDir(), &resources::SourceDir()}) {
        const std::string& web = realFolder(folder->empty() ? std::string("www") : *folder + "/www");
        if (!web.empty() && real.starts_with(web)) return !hidden(real.substr(web.size()));
    }
    return false;
}

// A file of the web folder, open, and what fstat told of it.
struct WebFile {
    resources::File file;
    struct stat st {};
};

// Opens the path in the web folder; "file not found" unless it is a file inside it (the check of
// every file served, translated pages' sources included).
Result<WebFile> openWebFile(const std::string& path) {
    if (hidden(path)) return std::unexpected(notFound());
    auto file = resources::HttpDirOpen("www", path);
    if (!file || !insideWebFolder(file->Fd())) return std::unexpected(notFound());
    WebFile out{std::move(*file)};
    if (::fstat(out.file.Fd(), &out.st) != 0) return std::unexpected(errors::FromErrno(errno, "stat " + path));
    if (!S_ISREG(out.st.st_mode)) return std::unexpected(notFound());
    return out;
}

Result<std::string> readAll(int fd, std::int64_t sizeHint) {
    std::string out;
    out.resize(static_cast<std::size_t>(std::max<std::int64_t>(sizeHint, 0)));
    std::size_t have = 0;
    while (true) {
        if (have == out.size()) out.resize(std::max<std::size_t>(out.size() * 2, 65536));
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errors::FromErrno(errno, "read"));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return out;
}

// Returns the browser cache lifetime of the (rewritten) path from the table; -1 when it has none.
int lifetimeOf(std::string_view path) {
    const std::string lower = asciiLower(path);
    const auto& table = cacheControl();
    auto it = table.find(lower);
    if (it == table.end()) {
        const std::size_t dot = lower.rfind('.');
        if (dot != std::string::npos && lower.find('/', dot) == std::string::npos) it = table.find(lower.substr(dot));
    }
    return it == table.end() ? -1 : it->second;
}

// Returns whether a body of the size may go out compressed for the request: 1 when the client takes
// gzip, 0 when the answer depends on Accept-Encoding but the client does not (Vary is set in both
// cases), -1 when the body stays as it is whatever the client takes.
int gzipFor(std::size_t size, httpserver::ResponseWriter& w, const httpserver::Request& r) {
    if (size <= kCompressAbove) return -1;
    const std::size_t dot = r.path.rfind('.');
    if (dot == std::string::npos || !compressType(std::string_view(r.path).substr(dot))) return -1;
    // From here the answer depends on Accept-Encoding: shared caches must key on it.
    w.Headers().Add("Vary", "Accept-Encoding");
    return r.header.Get("Accept-Encoding").find("gzip") == std::string_view::npos ? 0 : 1;
}

// Opens the file to serve for the path in the web folder, refused unless it lies inside it, and reads
// it; for a translatable path (`lang` given) the checked file is the source of the translated copy
// served instead. A file that is still the version `kept` is not read again but `kept` returned. The
// bytes are not read when the client's If-None-Match is the file's tag (that answer needs none), nor
// when the file is too large to keep (they are sent from the open file).
Result<std::shared_ptr<const internal::CachedFile>> loadFile(translator::Translator* tr, const std::string& path,
                                                             const std::string* lang,
                                                             const std::shared_ptr<const internal::CachedFile>& kept,
                                                             std::string_view ifNoneMatch) {
    auto source = openWebFile(path);
    if (!source) return std::unexpected(source.error());
    std::string serve = path;
    resources::File file = std::move(source->file);
    struct stat st = source->st;
    if (lang != nullptr && tr != nullptr) {
        // The copy lies outside the web folder, made by the translator from the file checked here.
        if (std::string copy = tr->GetStaticFileTranslation(path, *lang, file.Fd()); !copy.empty()) {
            auto opened = resources::OpenFile(copy, O_RDONLY | O_NOFOLLOW);
            struct stat copySt {};
            if (opened && ::fstat(opened->Fd(), &copySt) == 0 && S_ISREG(copySt.st_mode)) {
                serve = std::move(copy);
                file = std::move(*opened);
                st = copySt;
            }
        }
    }
    if (kept && kept->Same(serve, st)) return kept;

    auto out = std::make_shared<internal::CachedFile>();
    out->serve = std::move(serve);
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    out->size = st.st_size;
    out->mtime = st.st_mtim;
    out->modTime = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    out->tag = fileTag(out->modTime);
    out->lastModified = internal::HTTPDate(out->modTime);
    out->lifetime = lifetimeOf(path);
    if (!ifNoneMatch.empty() && ifNoneMatch == out->tag) return out;
    if (std::size_t(st.st_size) > internal::FileCache::kMaxFileBytes) {
        out->open = std::make_shared<const resources::File>(std::move(file));
        return out;
    }
    auto bytes = readAll(file.Fd(), st.st_size);
    if (!bytes) return std::unexpected(bytes.error());
    out->body = std::move(*bytes);
    out->read = true;
    return out;
}

// Whether the entity tag list of If-Match / If-None-Match holds the tag ("*" holds any).
bool tagListHas(std::string_view list, std::string_view etag, bool weak) {
    if (etag.empty()) return false;
    auto strip = [&](std::string_view t) {
        if (weak && t.starts_with("W/")) t.remove_prefix(2);
        return t;
    };
    const std::string_view want = strip(etag);
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view t = list.substr(0, comma);
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        if (t == "*") return true;
        if (!weak && (t.starts_with("W/") || want.starts_with("W/"))) {
            // strong comparison never matches weak tags
        } else if (strip(t) == want) {
            return true;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

void writeStatus(httpserver::ResponseWriter& w, int status) {
    auto& h = w.Headers();
    if (status == 304) {
        h.Del("Content-Type");
        h.Del("Content-Length");
        h.Del("Content-Encoding");
        if (h.Has("ETag")) h.Del("Last-Modified");
    }
    w.WriteHeader(status);
}

std::string boundary() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string b(30, '0');
    for (char& c : b) c = kHex[gen() & 15];
    return b;
}

// The bytes of an answer: in memory, or the first `size` bytes of an open file, read as they go out.
struct Content {
    std::string_view bytes;
    std::shared_ptr<const resources::File> file;
    std::int64_t size = 0;
};

// One piece of an answer's body: the text, or when it is empty `length` bytes of the content from
// `start`.
struct Piece {
    std::string text;
    std::int64_t start = 0, length = 0;
};

// The first bytes of the content, as much as sniffing looks at.
std::string_view sniffed(const Content& content) {
    if (!content.file) return content.bytes;
    thread_local char buf[512];
    ssize_t n;
    do {
        n = ::pread(content.file->Fd(), buf, std::size_t(std::min<std::int64_t>(content.size, sizeof buf)), 0);
    } while (n < 0 && errno == EINTR);
    return std::string_view(buf, std::size_t(std::max<ssize_t>(n, 0)));
}

// Gives the pieces of an answer from an open file, at most kSendPiece bytes at a time; false at the
// end, or when the file could not be read (failed: the answer is then cut short).
struct FileSender {
    static constexpr std::size_t kSendPiece = 64 * 1024;
    std::shared_ptr<const resources::File> file;
    std::vector<Piece> pieces;
    std::size_t at = 0;
    std::int64_t done = 0;  // bytes of pieces[at] given
    bool failed = false;

    bool operator()(std::string& out) {
        out.clear();
        while (at < pieces.size() && out.size() < kSendPiece && !failed) {
            const Piece& p = pieces[at];
            if (!p.text.empty()) {
                out += p.text;
                ++at;
                continue;
            }
            const std::size_t want =
                std::size_t(std::min<std::int64_t>(p.length - done, std::int64_t(kSendPiece - out.size())));
            const std::size_t had = out.size();
            out.resize(had + want);
            const ssize_t n = ::pread(file->Fd(), out.data() + had, want, off_t(p.start + done));
            if (n < 0 && errno == EINTR) {
                out.resize(had);
                continue;
            }
            if (n <= 0) {  // a read error, or the file shrank: the client sees a short answer
                out.resize(had);
                failed = true;
                break;
            }
            out.resize(had + std::size_t(n));
            done += n;
            if (done == p.length) {
                ++at;
                done = 0;
            }
        }
        return !out.empty() && !failed;
    }
};

// ServeContent with the modification time also written as an HTTP date.
void serveContent(httpserver::ResponseWriter& w, const httpserver::Request& r, std::string_view name,
                  system_clock::time_point modTime, std::string_view lastModified, const Content& content);

}  // namespace

StaticFiles NewStaticFiles(translator::Translator* translator, bool debug, bool isOnlineTAVRO) {
    return StaticFiles{.translator = translator,
                       .debug = debug,
                       .isOnlineTAVRO = isOnlineTAVRO,
                       .cache = std::make_shared<internal::FileCache>()};
}

std::string compressData(std::string body, httpserver::ResponseWriter& w, const httpserver::Request& r) {
    if (gzipFor(body.size(), w, r) != 1) return body;
    std::string out;
    if (!lib::zvweb::request::internal::Compress(body, out)) return body;
    w.Headers().Set("Content-Encoding", "gzip");
    return out;
}

Error StaticFiles::ServeHTTP(request::Request& req) const {
    std::string decoded;
    if (!lib::zvweb::router::PercentDecode(req.R->path, decoded)) return notFound();
    const std::string path = rewritePath(lib::zvweb::router::CleanPath(decoded), isOnlineTAVRO);

    const bool translate = translatable(path);
    std::string lang;
    if (translate) {
        lang = asciiLower(req.QryString("lang"));
        if (!cookieSafeLang(lang)) lang.clear();  // never echo foreign bytes into a header
        if (!lang.empty()) {
            setLangCookie(*req.W, lang);
        } else if (auto c = req.Cookie("lang")) {
            lang = *c;
        }
        if (lang.empty()) lang = req.GetLang();
    }
    if (hidden(path)) return notFound();
    // Kept by the code of the translation served: what the client sent may be any text.
    const std::string code = translate && translator != nullptr ? translator->StaticFileLang(lang) : std::string();

    const std::string_view inm = req.R->header.Get("If-None-Match");
    internal::FileCache::Found found;
    if (cache) found = cache->Find(path, code);
    std::shared_ptr<const internal::CachedFile> file = std::move(found.file);
    if (!found.fresh) {
        auto loaded = loadFile(translator, path, translate ? &lang : nullptr, file, inm);
        if (!loaded) return loaded.error();
        file = std::move(*loaded);
        if (cache) cache->Put(path, code, file);
    }

    auto& h = req.W->Headers();
    if (!inm.empty() && inm == file->tag) {
        h.Set("ETag", file->tag);
        req.W->WriteHeader(304);
        return {};
    }
    if (debug) {
        req.CacheControl(1);
    } else if (file->lifetime >= 0) {
        req.CacheControl(file->lifetime);
    }
    h.Set("ETag", "\"" + file->tag + "\"");
    Content content;
    if (file->open) {
        // Too large to keep or to compress for each request: sent from the file as it is.
        content.file = file->open;
        content.size = file->size;
    } else {
        content.bytes = file->body;
        if (gzipFor(content.bytes.size(), *req.W, *req.R) == 1) {
            if (const std::string& gz = file->Gzipped(); !gz.empty()) {
                h.Set("Content-Encoding", "gzip");
                content.bytes = gz;
            }
        }
        content.size = std::int64_t(content.bytes.size());
    }
    serveContent(*req.W, *req.R, file->serve, file->modTime, file->lastModified, content);
    return {};
}

void ServeContent(httpserver::ResponseWriter& w, const httpserver::Request& r, std::string_view name,
                  system_clock::time_point modTime, std::string_view content) {
    serveContent(w, r, name, modTime, internal::HTTPDate(modTime),
                 Content{.bytes = content, .file = nullptr, .size = std::int64_t(content.size())});
}

namespace {

void serveContent(httpserver::ResponseWriter& w, const httpserver::Request& r, std::string_view name,
                  system_clock::time_point modTime, std::string_view lastModified, const Content& content) {
    auto& h = w.Headers();
    const auto modSecs = std::chrono::floor<std::chrono::seconds>(modTime);
    const bool hasTime = modTime.time_since_epoch().count() > 0;
    const std::string etag(h.Get("ETag"));
    const bool getOrHead = r.method == "GET" || r.method == "HEAD";

    // Preconditions, in the order of RFC 9110 section 13.2.2.
    bool unmodifiedFailed = false;
    if (const auto im = r.header.Get("If-Match"); !im.empty()) {
        unmodifiedFailed = !tagListHas(im, etag, false);
    } else if (const auto ius = r.header.Get("If-Unmodified-Since"); !ius.empty() && hasTime) {
        if (const auto t = internal::ParseHTTPDate(ius)) unmodifiedFailed = modSecs > *t;
    }
    if (unmodifiedFailed) {
        writeStatus(w, 412);
        return;
    }
    if (const auto inm = r.header.Get("If-None-Match"); !inm.empty()) {
        if (tagListHas(inm, etag, true)) {
            writeStatus(w, getOrHead ? 304 : 412);
            return;
        }
    } else if (const auto ims = r.header.Get("If-Modified-Since"); !ims.empty() && getOrHead && hasTime) {
        if (const auto t = internal::ParseHTTPDate(ims); t && modSecs <= *t) {
            writeStatus(w, 304);
            return;
        }
    }

    if (!h.Has("Content-Type")) {
        std::string type;
        if (const std::size_t dot = name.rfind('.');
            dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos) {
            type = lib::zvweb::mime::TypeByExtension(name.substr(dot));
        }
        h.Set("Content-Type", type.empty() ? DetectContentType(sniffed(content)) : type);
    }
    if (hasTime) h.Set("Last-Modified", lastModified);
    h.Set("Accept-Ranges", "bytes");

    const std::int64_t size = content.size;
    std::string_view rangeHeader = r.header.Get("Range");
    // If-Range: a stale validator asks for the whole body.
    if (const auto ir = r.header.Get("If-Range"); !rangeHeader.empty() && !ir.empty()) {
        if (ir.starts_with('"') || ir.starts_with("W/")) {
            if (ir != etag || ir.starts_with("W/")) rangeHeader = {};
        } else if (const auto t = internal::ParseHTTPDate(ir); !t || !hasTime || modSecs != *t) {
            rangeHeader = {};
        }
    }
    if (!getOrHead) rangeHeader = {};
    const internal::RangeAsk ask = internal::ParseRange(rangeHeader, size);
    if (ask.kind == internal::RangeAsk::kUnsatisfiable) {
        h.Set("Content-Range", "bytes */" + std::to_string(size));
        h.Set("Content-Type", "text/plain; charset=utf-8");
        const std::string msg = "invalid range: failed to overlap\n";
        h.Set("Content-Length", std::to_string(msg.size()));
        w.WriteHeader(416);
        (void)w.Write(msg);
        return;
    }

    // The answer's body as pieces of the content and texts between them.
    std::vector<Piece> pieces;
    int status = 200;
    const auto& ranges = ask.ranges;
    if (ranges.size() == 1) {
        const auto& rg = ranges.front();
        h.Set("Content-Range", "bytes " + std::to_string(rg.start) + "-" + std::to_string(rg.start + rg.length - 1) +
                                   "/" + std::to_string(size));
        pieces.push_back({{}, rg.start, rg.length});
        status = 206;
    } else if (ranges.size() > 1) {
        const std::string b = boundary();
        const std::string type(h.Get("Content-Type"));
        for (const auto& rg : ranges) {
            pieces.push_back({"\r\n--" + b + "\r\nContent-Range: bytes " + std::to_string(rg.start) + "-" +
                                  std::to_string(rg.start + rg.length - 1) + "/" + std::to_string(size) +
                                  "\r\nContent-Type: " + type + "\r\n\r\n",
                              0, 0});
            pieces.push_back({{}, rg.start, rg.length});
        }
        pieces.push_back({"\r\n--" + b + "--\r\n", 0, 0});
        h.Set("Content-Type", "multipart/byteranges; boundary=" + b);
        status = 206;
    } else {
        pieces.push_back({{}, 0, size});
    }
    std::int64_t total = 0;
    for (const Piece& p : pieces) total += p.text.empty() ? p.length : std::int64_t(p.text.size());
    h.Set("Content-Length", std::to_string(total));
    w.WriteHeader(status);
    if (r.method == "HEAD") return;

    if (!content.file) {
        if (pieces.size() == 1) {
            (void)w.Write(content.bytes.substr(std::size_t(pieces[0].start), std::size_t(pieces[0].length)));
            return;
        }
        std::string multipart;
        multipart.reserve(std::size_t(total));
        for (const Piece& p : pieces) {
            if (p.text.empty()) {
                multipart.append(content.bytes.substr(std::size_t(p.start), std::size_t(p.length)));
            } else {
                multipart += p.text;
            }
        }
        (void)w.Write(multipart);
        return;
    }
    // From the file: the server pulls the next piece when the client has taken the last one, without
    // a thread; a writer that cannot do that gets the pieces here.
    FileSender sender{content.file, std::move(pieces)};
    if (w.Drip(std::chrono::milliseconds{0}, sender)) return;
    std::string piece;
    while (sender(piece)) {
        if (!w.Write(piece)) return;
    }
    if (sender.failed) w.Abort();
}

}  // namespace

}  // namespace tavro::webserver::staticfiles
