#include "tavro/pkg/webserver/static/static.h"

#include <sys/stat.h>

#include <fcntl.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "lib/zvweb/request/internal/gzip.h"
#include "tavro/pkg/webserver/static/internal/cache.h"
#include "tavro/pkg/webserver/static/internal/serve.h"

namespace tavro::webserver::staticfiles {
namespace {

namespace fs = std::filesystem;
using httpserver::Recorder;
using httpserver::TestRequest;

// Serves "de" copies from "temp/de" of the data folder; remembers the languages it was asked for.
class FakeTranslator final : public translator::Translator {
public:
    FakeTranslator() : Translator({}) {}
    std::string GetStaticFileTranslation(std::string_view path, std::string_view lang, int) override {
        langs.emplace_back(lang);
        if (lang == "de") return "temp/de" + std::string(path);
        return {};
    }
    lib::log::errors::Result<void> Close() override { return {}; }
    std::vector<std::string> langs;
};

// A working folder with a small web folder, and a data folder that overrides one file.
class Static : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home_.Path() / "data").c_str(), 1);
        ASSERT_TRUE(lib::helpers::resources::Init(home_.Path().string(), "TAVRO"));
        put("www/indexOffline.htm", "<html>offline</html>");
        put("www/indexOnline.htm", "<html>online</html>");
        put("www/index.htm", "<html>event</html>");
        put("www/app.js", std::string(1025, 'a'));
        put("www/small.js", std::string(1024, 'a'));
        put("www/style.css", std::string(2000, 'c'));
        put("www/logo.png", "\x89PNG\r\n\x1a\nrest");
        put("www/notes.txt", "plain");
        put("www/blob", "%PDF-1.4 whatever");
        put("www/kiosks/index.html", "<html>kiosk</html>");
        put("www/presenters/INDEX.HTML", "<html>presenter</html>");
        put("www/page.html", "<html>en</html>");
        put(data("temp/de/page.html"), "<html>de</html>");
        put("www/digits.txt", "0123456789");
        put(data("www/notes.txt"), "from data");
    }
    // The path below the test's folder of a file in the data folder.
    std::string data(const std::string& rel) const {
        return std::string(lib::helpers::resources::DynamicDir()).substr(home_.Path().string().size() + 1) + "/" + rel;
    }
    void put(const std::string& rel, const std::string& bytes) {
        const fs::path p = home_.Path() / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Serves the request; returns the recorder and the error.
    Error serve(TestRequest& tr, Recorder& w, bool debug = false, bool online = false) {
        auto files = NewStaticFiles(&translator_, debug, online);
        auto req = request::NewRequest(w, tr.Get());
        return files.ServeHTTP(req);
    }
    std::string tag(const std::string& rel) {
        struct stat st {};
        ::stat((home_.Path() / rel).c_str(), &st);
        std::tm tm{};
        localtime_r(&st.st_mtime, &tm);
        char buf[20];
        std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
        return buf;
    }

    lib::testsupport::TempDir home_{"static"};
    FakeTranslator translator_;
};

TEST_F(Static, PathRewritesAndLifetimes) {
    struct Case {
        std::string target;
        bool debug, online;
        int status;
        std::string body, cache;
    };
    const std::vector<Case> cases = {
        {"/", false, false, 200, "<html>offline</html>", "max-age=0, must-revalidate"},
        {"/", false, true, 200, "<html>online</html>", "max-age=0, must-revalidate"},
        {"/_4711/", false, false, 200, "<html>event</html>", "max-age=0, must-revalidate"},
        {"/_4711", false, false, 404, "", ""},  // no second "/": unchanged, no such file
        {"/_4711/kiosks/", false, false, 200, "<html>kiosk</html>", "max-age=60, must-revalidate"},
        {"/kiosks/", false, false, 200, "<html>kiosk</html>", "max-age=60, must-revalidate"},
        {"/kiosks", false, false, 404, "", ""},  // a folder without "/"
        {"/presenters/INDEX.HTML", false, false, 200, "<html>presenter</html>", "max-age=60, must-revalidate"},
        {"/logo.png", false, false, 200, "\x89PNG\r\n\x1a\nrest", "max-age=604800, must-revalidate"},
        {"/LOGO.PNG", false, false, 404, "", ""},
        {"/logo.png", true, false, 200, "\x89PNG\r\n\x1a\nrest", "max-age=1, must-revalidate"},
        {"/notes.txt", false, false, 200, "from data", "max-age=0, must-revalidate"},  // the data folder wins
        {"/../../../etc/passwd", false, false, 404, "", ""},
        {"/a/%2e%2e/%2e%2e/notes.txt", false, false, 200, "from data", "max-age=0, must-revalidate"},
        {"/missing.js", false, false, 404, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + (c.debug ? " debug" : "") + (c.online ? " online" : ""));
        TestRequest tr("GET", c.target);
        tr->path = c.target;
        Recorder w;
        const Error err = serve(tr, w, c.debug, c.online);
        if (c.status == 404) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err.Text(), "file not found");
            EXPECT_EQ(lib::log::errors::No(err), 404);
            EXPECT_FALSE(w.Started());
            continue;
        }
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(w.Status(), c.status);
        EXPECT_EQ(w.Body(), c.body);
        EXPECT_EQ(w.SentHeaders().Get("Cache-Control"), c.cache);
    }
}

TEST_F(Static, LinksOutOfTheWebFolderAndDotFilesAreNotServed) {
    put("secret/passwords.txt", "hunter2");
    put("www/.env", "KEY=1");
    put("www/.git/config", "[core]");
    put("www/sub/.hidden.js", "x");
    put("www/sub/real.txt", "inside");
    put("www/..dots.txt", "two dots");
    const fs::path www = home_.Path() / "www";
    fs::create_symlink(home_.Path() / "secret/passwords.txt", www / "planted.txt");
    fs::create_directory_symlink(home_.Path() / "secret", www / "planteddir");
    fs::create_symlink(www / "sub/real.txt", www / "alias.txt");  // a link that stays inside
    // The data folder's web folder is a web folder of its own: a link there into the shipped one stays in.
    const fs::path dataWWW = fs::path(lib::helpers::resources::DynamicDir()) / "www";
    fs::create_symlink(home_.Path() / "secret/passwords.txt", dataWWW / "fromdata.txt");
    const struct {
        std::string target;
        int status;
        std::string body;
    } cases[] = {
        {"/planted.txt", 404, ""},        {"/planteddir/passwords.txt", 404, ""},
        {"/fromdata.txt", 404, ""},       {"/.env", 404, ""},
        {"/.git/config", 404, ""},        {"/%2egit/config", 404, ""},
        {"/sub/.hidden.js", 404, ""},     {"/_4711/.env", 404, ""},
        {"/..dots.txt", 404, ""},         {"/alias.txt", 200, "inside"},
        {"/sub/real.txt", 200, "inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        TestRequest tr("GET", c.target);
        Recorder w;
        const Error err = serve(tr, w);
        if (c.status == 404) {
            ASSERT_TRUE(err);
            EXPECT_EQ(lib::log::errors::No(err), 404);
            EXPECT_FALSE(w.Started());
            continue;
        }
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(w.Body(), c.body);
    }
}

TEST_F(Static, ContentTypes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/style.css", "text/css; charset=utf-8"},
        {"/logo.png", "image/png"},
        {"/blob", "application/pdf"},  // no extension: sniffed
        {"/", "text/html; charset=utf-8"},
    };
    for (const auto& [target, type] : cases) {
        TestRequest tr("GET", target);
        Recorder w;
        ASSERT_FALSE(serve(tr, w));
        EXPECT_EQ(w.SentHeaders().Get("Content-Type"), type) << target;
    }
}

TEST_F(Static, BothRoadsTo304) {
    const std::string t = tag("www/logo.png");
    {  // unquoted: the early answer, default lifetime, unquoted tag
        TestRequest tr("GET", "/logo.png");
        tr->header.Set("If-None-Match", t);
        Recorder w;
        ASSERT_FALSE(serve(tr, w));
        EXPECT_EQ(w.Status(), 304);
        EXPECT_EQ(w.SentHeaders().Get("ETag"), t);
        EXPECT_EQ(w.SentHeaders().Get("Cache-Control"), "max-age=0, must-revalidate");
        EXPECT_EQ(w.Body(), "");
    }
    {  // quoted, as browsers echo it: the content serving, the table's lifetime
        TestRequest tr("GET", "/logo.png");
        tr->header.Set("If-None-Match", "\"" + t + "\"");
        Recorder w;
        ASSERT_FALSE(serve(tr, w));
        EXPECT_EQ(w.Status(), 304);
        EXPECT_EQ(w.SentHeaders().Get("ETag"), "\"" + t + "\"");
        EXPECT_EQ(w.SentHeaders().Get("Cache-Control"), "max-age=604800, must-revalidate");
        EXPECT_FALSE(w.SentHeaders().Has("Content-Type"));
    }
    {  // a different tag: the whole file
        TestRequest tr("GET", "/logo.png");
        tr->header.Set("If-None-Match", "\"19990101000000\"");
        Recorder w;
        ASSERT_FALSE(serve(tr, w));
        EXPECT_EQ(w.Status(), 200);
    }
}

TEST_F(Static, ConditionalRequests) {
    const auto mod = std::chrono::system_clock::from_time_t(1'700'000'000);
    const std::string at = internal::HTTPDate(mod);
    const std::string before = internal::HTTPDate(mod - std::chrono::hours(1));
    struct Case {
        std::string method, header, value;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET", "If-Modified-Since", at, 304},
        {"GET", "If-Modified-Since", before, 200},
        {"GET", "If-Modified-Since", "not a date", 200},
        {"GET", "If-Match", "\"t1\"", 200},
        {"GET", "If-Match", "\"other\"", 412},
        {"GET", "If-Match", "*", 200},
        {"GET", "If-Unmodified-Since", before, 412},
        {"GET", "If-Unmodified-Since", at, 200},
        // Years the clock's nanoseconds cannot hold are compared as any other.
        {"GET", "If-Modified-Since", "Mon, 01 Jan 1000 00:00:00 GMT", 200},
        {"GET", "If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT", 304},
        {"GET", "If-Unmodified-Since", "Fri, 31 Dec 9999 23:59:59 GMT", 200},
        {"GET", "If-Unmodified-Since", "Mon, 01 Jan 1000 00:00:00 GMT", 412},
        {"GET", "If-Modified-Since", "Mon, 01 Jan 99999 00:00:00 GMT", 200},
        {"POST", "If-None-Match", "\"t1\"", 412},
        {"GET", "If-None-Match", "W/\"t1\"", 304},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.header + ": " + c.value);
        TestRequest tr(c.method, "/x.txt");
        tr->header.Set(c.header, c.value);
        Recorder w;
        w.Headers().Set("ETag", "\"t1\"");
        ServeContent(w, tr.Get(), "/x.txt", mod, "hello");
        EXPECT_EQ(w.Status(), c.status);
        if (c.status == 200) {
            EXPECT_EQ(w.Body(), "hello");
            EXPECT_EQ(w.SentHeaders().Get("Last-Modified"), at);
        }
    }
    EXPECT_EQ(internal::ParseHTTPDate("Tue, 14 Nov 2023 22:13:20 GMT"), mod);
    EXPECT_EQ(internal::ParseHTTPDate("Sun, 31 Dec 0000 00:00:00 GMT").value().time_since_epoch().count(),
              -62135683200);
}

TEST_F(Static, Ranges) {
    struct Case {
        std::string range;
        int status;
        std::string body, contentRange;
    };
    const std::vector<Case> cases = {
        {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-2", 206, "89", "bytes 8-9/10"},
        {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=3-1", 416, "", "bytes */10"},
        {"items=0-1", 416, "", "bytes */10"},
        {"bytes=0-9,0-9", 200, "0123456789", ""},  // asks more than the body: the whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        TestRequest tr("GET", "/digits.txt");
        tr->header.Set("Range", c.range);
        Recorder w;
        ASSERT_FALSE(serve(tr, w));
        EXPECT_EQ(w.Status(), c.status);
        if (c.status != 416) {
            EXPECT_EQ(w.Body(), c.body);
        }
        EXPECT_EQ(w.SentHeaders().Get("Content-Range"), c.contentRange);
    }
    TestRequest tr("GET", "/digits.txt");
    tr->header.Set("Range", "bytes=0-1,8-9");
    Recorder w;
    ASSERT_FALSE(serve(tr, w));
    EXPECT_EQ(w.Status(), 206);
    const std::string type(w.SentHeaders().Get("Content-Type"));
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
    const std::string b = type.substr(type.find('=') + 1);
    EXPECT_EQ(w.Body(), "\r\n--" + b +
                            "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01" +
                            "\r\n--" + b +
                            "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n89" +
                            "\r\n--" + b + "--\r\n");
}

// Lists that would make the answer larger than the file, or cost more to parse than to serve, get the
// whole file: never more than a few parts, none overlapping or touching another.
TEST_F(Static, RangeListsNeverAmplify) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    put("www/letters.txt", letters);
    auto list = [](int n, int step) {
        std::string v = "bytes=";
        for (int i = 0; i < n; ++i) v += (i ? "," : "") + std::to_string(i * step) + "-" + std::to_string(i * step);
        return v;
    };
    const struct {
        std::string range;
        int status;
        std::size_t parts;  // of a multipart answer
    } cases[] = {
        {list(8, 3), 206, 8},      {list(9, 2), 200, 0},  // one too many
        {list(16248, 0), 200, 0},                         // the same byte sixteen thousand times
        {"bytes=0-5,3-8", 200, 0},                        // overlapping
        {"bytes=0-1,2-3", 200, 0},                        // touching: one range in two
        {"bytes=-1,0-0", 206, 2},                         // the end and the start, in the order asked
        {"bytes=30-,40-", 416, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.substr(0, 40));
        TestRequest tr("GET", "/letters.txt");
        tr->header.Set("Range", c.range);
        Recorder w;
        ASSERT_FALSE(serve(tr, w));
        EXPECT_EQ(w.Status(), c.status);
        EXPECT_EQ(w.SentHeaders().Get("Content-Length"), std::to_string(w.Body().size()));
        if (c.status == 200) {
            EXPECT_EQ(w.Body(), letters);
        }
        if (c.parts > 0) {
            std::size_t parts = 0;
            for (auto at = w.Body().find("Content-Range:"); at != std::string::npos;
                 at = w.Body().find("Content-Range:", at + 1))
                ++parts;
            EXPECT_EQ(parts, c.parts);
        }
    }
}

TEST_F(Static, Compression) {
    struct Case {
        std::string target, acceptEncoding;
        bool gzip, vary;
    };
    const std::vector<Case> cases = {
        {"/app.js", "gzip, deflate", true, true}, {"/app.js", "br", false, true},
        {"/small.js", "gzip", false, false},  // exactly 1024 bytes
        {"/APP.JS", "gzip", false, false},    // the suffix keeps its case (and there is no such file)
        {"/_7/style.css", "x-gzip", true, true},  {"/page.html", "gzip", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.acceptEncoding);
        TestRequest tr("GET", c.target);
        tr->header.Set("Accept-Encoding", c.acceptEncoding);
        Recorder w;
        const Error err = serve(tr, w);
        if (c.target == "/APP.JS") {
            EXPECT_TRUE(err);
            continue;
        }
        ASSERT_FALSE(err);
        EXPECT_EQ(w.SentHeaders().Get("Content-Encoding"), c.gzip ? "gzip" : "");
        EXPECT_EQ(w.SentHeaders().Has("Vary"), c.vary);
        if (c.gzip) {
            auto plain = lib::zvweb::request::internal::Gunzip(w.Body(), 1 << 20);
            ASSERT_TRUE(plain);
            EXPECT_GT(plain->size(), 1024u);
            EXPECT_EQ(w.SentHeaders().Get("Content-Length"), std::to_string(w.Body().size()));
        }
    }
    // The compression suffix comes from the address, searched over the whole path.
    Recorder w;
    TestRequest tr("GET", "/a.js/file");
    tr->header.Set("Accept-Encoding", "gzip");
    EXPECT_EQ(compressData(std::string(2000, 'x'), w, tr.Get()).size(), 2000u);
    TestRequest tr2("GET", "/dir.v1/x.svg");
    tr2->header.Set("Accept-Encoding", "gzip");
    EXPECT_LT(compressData(std::string(2000, 'x'), w, tr2.Get()).size(), 2000u);
}

TEST_F(Static, LanguageSources) {
    struct Case {
        std::string target, cookie, acceptLanguage;
        std::string lang, body, setCookie;
    };
    const std::vector<Case> cases = {
        {"/page.html?lang=DE", "", "", "de", "<html>de</html>", "lang=de; Path=/; Expires="},
        {"/page.html", "lang=de", "", "de", "<html>de</html>", ""},
        {"/page.html", "", "fr-CH,fr;q=0.9", "fr", "<html>en</html>", ""},
        {"/page.html?lang=de%0d%0aX:1", "lang=it", "", "it", "<html>en</html>", ""},  // refused, the cookie counts
        {"/missing.html?lang=en", "", "", "", "",
         "lang=en; Path=/; Expires="},  // set before opening; nothing to translate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        translator_.langs.clear();
        TestRequest tr("GET", c.target);
        if (!c.cookie.empty()) tr->header.Set("Cookie", c.cookie);
        if (!c.acceptLanguage.empty()) tr->header.Set("Accept-Language", c.acceptLanguage);
        Recorder w;
        const Error err = serve(tr, w);
        if (c.lang.empty()) {
            EXPECT_TRUE(translator_.langs.empty());
        } else {
            ASSERT_EQ(translator_.langs.size(), 1u);
            EXPECT_EQ(translator_.langs[0], c.lang);
        }
        if (!c.body.empty()) {
            EXPECT_EQ(w.Body(), c.body);
        }
        const std::string set(w.SentHeaders().Get("Set-Cookie"));
        if (c.setCookie.empty()) {
            EXPECT_EQ(set, "");
        } else {
            EXPECT_TRUE(set.starts_with(c.setCookie)) << set;
            EXPECT_TRUE(set.ends_with("; HttpOnly; SameSite=Strict")) << set;
        }
    }
    // Other file types are never translated.
    translator_.langs.clear();
    TestRequest tr("GET", "/style.css?lang=de");
    Recorder w;
    ASSERT_FALSE(serve(tr, w));
    EXPECT_TRUE(translator_.langs.empty());
    EXPECT_FALSE(w.SentHeaders().Has("Set-Cookie"));
}

// Serves requests on one file server, so that they meet the files it keeps.
class Kept : public Static {
protected:
    struct Answer {
        int status = 0;
        std::string body, headers;
        Error err;
    };
    static Answer answer(const StaticFiles& files, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& header) {
        TestRequest tr("GET", target);
        for (const auto& [k, v] : header) tr->header.Set(k, v);
        Recorder w;
        auto req = request::NewRequest(w, tr.Get());
        Answer a;
        a.err = files.ServeHTTP(req);
        a.status = w.Status();
        a.body = w.Body();
        for (const auto& [k, v] : w.SentHeaders().Fields()) {
            if (k != "Set-Cookie") a.headers += k + ": " + v + "\n";
        }
        return a;
    }
    // Asks until the answer passes, for at most 10 s (the kept file is looked at again after 1 s).
    template <class Pass>
    static bool eventually(Pass pass) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (pass()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(Kept, AnswersFromMemoryAreThoseOfTheFiles) {
    const std::string t = tag("www/logo.png");
    const struct {
        std::string target;
        std::vector<std::pair<std::string, std::string>> header;
    } cases[] = {
        {"/app.js", {{"Accept-Encoding", "gzip"}}},
        {"/app.js", {}},  // the same file kept, without its gzip form
        {"/_7/app.js", {{"Accept-Encoding", "gzip"}}},
        {"/style.css", {{"Accept-Encoding", "br"}}},
        {"/page.html?lang=de", {}},
        {"/page.html", {{"Accept-Language", "fr"}}},
        {"/page.html", {{"Cookie", "lang=de"}}},
        {"/logo.png", {{"If-None-Match", t}}},
        {"/logo.png", {{"If-None-Match", "\"" + t + "\""}}},
        {"/logo.png", {{"Range", "bytes=2-4"}}},
        {"/logo.png", {}},
        {"/", {}},
        {"/missing.js", {}},
    };
    const StaticFiles kept = NewStaticFiles(&translator_, false, false);
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.target + " round " + std::to_string(round));
            const Answer want = answer(NewStaticFiles(&translator_, false, false), c.target, c.header);
            const Answer got = answer(kept, c.target, c.header);
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.body, want.body);
            EXPECT_EQ(got.headers, want.headers);
            EXPECT_EQ(got.err.Text(), want.err.Text());
        }
    }
    // Kept files are served without asking the translator again each time.
    translator_.langs.clear();
    for (int i = 0; i < 20; ++i) answer(kept, "/page.html?lang=de", {});
    EXPECT_LT(translator_.langs.size(), 20u);
}

TEST_F(Kept, ChangedFilesAndPlantedLinksAreSeen) {
    put("secret/passwords.txt", "hunter2");
    put("www/news.txt", "old");
    put("www/swap.txt", "inside");
    const StaticFiles kept = NewStaticFiles(&translator_, false, false);
    ASSERT_EQ(answer(kept, "/news.txt", {}).body, "old");
    ASSERT_EQ(answer(kept, "/swap.txt", {}).body, "inside");

    // New bytes of the same size, written in place: the modification time tells.
    put("www/news.txt", "new");
    struct timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (home_.Path() / "www/news.txt").c_str(), later, 0), 0);
    EXPECT_TRUE(eventually([&] { return answer(kept, "/news.txt", {}).body == "new"; }));

    // A kept file replaced by a link out of the web folder, and one removed.
    fs::remove(home_.Path() / "www/swap.txt");
    fs::create_symlink(home_.Path() / "secret/passwords.txt", home_.Path() / "www/swap.txt");
    put("www/gone.txt", "here");
    ASSERT_EQ(answer(kept, "/gone.txt", {}).body, "here");
    fs::remove(home_.Path() / "www/gone.txt");
    EXPECT_TRUE(eventually([&] {
        const Answer swap = answer(kept, "/swap.txt", {}), gone = answer(kept, "/gone.txt", {});
        return lib::log::errors::No(swap.err) == 404 && lib::log::errors::No(gone.err) == 404;
    }));
    EXPECT_NE(answer(kept, "/swap.txt", {}).body, "hunter2");
}

// The file server behind a real HTTP server on 127.0.0.1, with the program's own translator.
class Served : public Static {
protected:
    void SetUp() override {
        Static::SetUp();
        if (HasFatalFailure()) return;
        put("lang/de.translation", "2024-01-01 00:00:00\ttest\tGREETING\tHallo\r\n");
        translator::Options o;
        o.translationsDir = (home_.Path() / "lang").string();
        o.build = "1.2.3";
        real_ = std::make_unique<translator::Translator>(std::move(o));
        files_ = NewStaticFiles(real_.get(), false, false);
        srv_ = std::make_unique<httpserver::Server>(httpserver::Options{.address = "127.0.0.1", .port = 0},
                                                    [this](httpserver::ResponseWriter& w, httpserver::Request& r) {
                                                        auto req = request::NewRequest(w, r);
                                                        if (auto err = files_.ServeHTTP(req)) (void)req.ReturnErr(err);
                                                    });
        ASSERT_TRUE(srv_->Listen());
        run_ = std::jthread([this] { (void)srv_->Run(); });
    }
    void TearDown() override {
        if (srv_) srv_->Close();
        if (real_) (void)real_->Close();
    }
    lib::zvweb::testcurl::Reply get(const std::string& target, std::vector<std::string> headers = {}) {
        lib::zvweb::testcurl::Client c;
        return c.Do(
            {.url = "http://127.0.0.1:" + std::to_string(srv_->Port()) + target, .headers = std::move(headers)});
    }

    std::unique_ptr<translator::Translator> real_;
    StaticFiles files_;
    std::unique_ptr<httpserver::Server> srv_;
    std::jthread run_;
};

long residentKB() { return lib::testsupport::ProcStatus(::getpid(), "VmRSS"); }

// A link planted as a page ("x.htm" to any readable file) is checked as every file is, before the
// translation reads it; the copies lie outside the web folder, so no copy is ever served as a file of it.
TEST_F(Served, TranslatedPagesAreCheckedAsTheirSourceAndCopiedOutsideTheWebFolder) {
    put("secret/passwords.txt", "hunter2");
    put("www/page.htm", "<p>[lang_GREETING]</p>");
    put("www/sub/inside.htm", "<p>inside [hl]</p>");
    const fs::path www = home_.Path() / "www";
    fs::create_symlink(home_.Path() / "secret/passwords.txt", www / "planted.htm");
    fs::create_symlink(home_.Path() / "secret/passwords.txt", www / "planted.js");
    fs::create_symlink(www / "sub/inside.htm", www / "alias.htm");  // a link that stays inside
    fs::create_directories(www / ".git");
    put("www/.git/hooks.htm", "<p>keeper's</p>");
    fs::create_symlink(www / ".git/hooks.htm", www / "tohidden.htm");
    const fs::path dataWWW = fs::path(lib::helpers::resources::DynamicDir()) / "www";
    fs::create_symlink(home_.Path() / "secret/passwords.txt", dataWWW / "fromdata.html");

    const struct {
        std::string target;
        int status;
        std::string body;
    } cases[] = {
        {"/planted.htm?lang=de", 404, ""},
        {"/planted.htm", 404, ""},
        {"/planted.js?lang=fr", 404, ""},
        {"/fromdata.html?lang=de", 404, ""},
        {"/tohidden.htm?lang=de", 404, ""},
        {"/page.htm?lang=de", 200, "<p>Hallo</p>"},
        {"/alias.htm?lang=de", 200, "<p>inside de</p>"},
        {"/temp/de/page.htm", 404, ""},  // where the copies lay before: nothing there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto reply = get(c.target);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.body, c.body);
        }
        EXPECT_EQ(reply.body.find("hunter2"), std::string::npos);
    }
    // The secret was never read into a copy, and the web folders hold no copies.
    for (const auto& e : fs::recursive_directory_iterator(lib::helpers::resources::DynamicDir())) {
        if (e.is_symlink() || !e.is_regular_file()) continue;  // the planted links themselves
        std::ifstream in(e.path());
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("hunter2"), std::string::npos) << e.path();
    }
    EXPECT_FALSE(fs::exists(dataWWW / "temp"));
    EXPECT_TRUE(fs::exists(fs::path(lib::helpers::resources::DynamicDir()) / "temp/de/page.htm"));
}

// The code of the translation served keys the kept files: any text of the client that comes to the
// same code is the same entry, and asks the translator nothing more.
TEST_F(Kept, FilesAreKeptByTheCodeServedNotTheClientsText) {
    const StaticFiles kept = NewStaticFiles(&translator_, false, false);
    ASSERT_EQ(answer(kept, "/page.html?lang=de", {}).body, "<html>de</html>");
    translator_.langs.clear();
    for (const std::string cookie : {"lang=DE", "lang=de", "lang=De"}) {
        EXPECT_EQ(answer(kept, "/page.html", {{"Cookie", cookie}}).body, "<html>de</html>") << cookie;
    }
    EXPECT_TRUE(translator_.langs.empty()) << "served from the entry of \"de\"";
}

// Past its limit in entries or in bytes the cache lets the files used least lately go, whatever their
// order of coming, and never holds more than its limits.
TEST(FileCache, PastItsLimitsTheLeastUsedGo) {
    using internal::CachedFile;
    using internal::FileCache;
    auto file = [](std::size_t size) {
        auto f = std::make_shared<CachedFile>();
        f->read = true;
        f->body.assign(size, 'x');
        return f;
    };
    // One kept file of 1000 bytes counts its key, its body and a gzip form: at most 2,300 bytes here.
    const struct {
        const char* name;
        FileCache::Limits limits;
    } cases[] = {
        {"entries", {.bytes = std::size_t(1) << 30, .entries = 8}},
        {"bytes", {.bytes = 8 * 2300, .entries = 4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileCache cache(c.limits);
        for (int i = 0; i < 7; ++i) cache.Put("/" + std::to_string(i) + ".js", "en", file(1000));
        ASSERT_EQ(cache.Entries(), 7u) << "all within the limits";
        // The oldest in use again: it stays, the next oldest go.
        ASSERT_TRUE(cache.Find("/0.js", "en").file);
        for (int i = 7; i < 40; ++i) {
            cache.Put("/" + std::to_string(i) + ".js", "en", file(1000));
            ASSERT_TRUE(cache.Find("/0.js", "en").file) << "used after each: kept through " << i;
            EXPECT_LE(cache.Entries(), 8u);
            EXPECT_LE(cache.Bytes(), c.limits.bytes);
        }
        EXPECT_FALSE(cache.Find("/1.js", "en").file) << "the least used went";
        EXPECT_TRUE(cache.Find("/39.js", "en").file) << "the newest stays";
        // The same pair again replaces its entry and counts once.
        const std::size_t before = cache.Bytes();
        cache.Put("/39.js", "en", file(1000));
        EXPECT_EQ(cache.Bytes(), before);
    }
    FileCache small({.bytes = 4096, .entries = 16});
    small.Put("/big.js", "en", file(4096));
    EXPECT_FALSE(small.Find("/big.js", "en").file) << "a file over the whole limit is not kept";
    EXPECT_EQ(small.Bytes(), 0u);
}

// A file over the kept size goes out from the file piece by piece: whole, in ranges and as 304, and
// slow readers of it cost the server no copy of it each.
TEST_F(Served, LargeFilesAreSentFromTheFile) {
    constexpr std::size_t kSize = std::size_t(20) << 20;
    std::string big(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) big[i] = char('a' + (i * 7 + i / 65536) % 26);
    put("www/big.bin", big);
    {
        const auto whole = get("/big.bin");
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.Header("Content-Length"), std::to_string(kSize));
        EXPECT_TRUE(whole.body == big) << "the bytes differ";
        const std::string etag = whole.Header("ETag");
        EXPECT_EQ(get("/big.bin", {"If-None-Match: " + etag}).status, 304);
    }
    {
        const auto one = get("/big.bin", {"Range: bytes=10000000-10199999"});
        EXPECT_EQ(one.status, 206);
        EXPECT_TRUE(one.body == big.substr(10000000, 200000));
        const auto two = get("/big.bin", {"Range: bytes=0-9,20971000-"});
        EXPECT_EQ(two.status, 206);
        EXPECT_NE(two.body.find(big.substr(0, 10)), std::string::npos);
        EXPECT_NE(two.body.find("Content-Range: bytes 20971000-20971519/20971520\r\n"), std::string::npos);
        EXPECT_TRUE(two.body.find(big.substr(20971000)) != std::string::npos);
        EXPECT_LT(two.body.size(), 1000u);
    }

    // Readers that take nothing: each costs its pending piece, not the file.
    constexpr int kReaders = 12;
    const long before = residentKB();
    std::vector<int> readers;
    for (int i = 0; i < kReaders; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        readers.push_back(fd);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(srv_->Port()));
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        const std::string ask = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), ssize_t(ask.size()));
    }
    // Every answer has begun.
    for (const int fd : readers) {
        EXPECT_TRUE(lib::testsupport::WaitUntil(
            [&] {
                char b;
                return ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
            },
            "the answer begun"));
    }
    const long grown = residentKB() - before;
    RecordProperty("rss_growth_kb", int(grown));
    EXPECT_LT(grown, long(kSize / 1024) * 2)
        << "kB more resident with " << kReaders << " slow readers of a 20 MiB file";
    for (const int fd : readers) ::close(fd);
    EXPECT_EQ(get("/digits.txt").body, "0123456789");
}

}  // namespace
}  // namespace tavro::webserver::staticfiles
