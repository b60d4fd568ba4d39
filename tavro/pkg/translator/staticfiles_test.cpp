#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "lib/helpers/files.h"
#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/desktop.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/translator/internal/testfiles.h"
#include "tavro/pkg/translator/translator.h"
#include "tavro/pkg/webserver/static/static.h"

namespace tavro::translator {
namespace {

namespace fs = std::filesystem;
namespace resources = lib::helpers::resources;
using namespace std::chrono_literals;
using internal::Line;
using internal::TouchLater;

// Quotes, a backslash, a line break, U+2028, the end of a script element and a handler that would run.
const std::string kHostileInFile =
    "a'b\"c\\\\d</script><script>document.title='pwned'</script>\\nline2 \xE2\x80\xA8 <img src=x "
    "onerror=\"document.title='pwned'\">";
const std::string kHostileShown =
    "a'b\"c\\d</script><script>document.title='pwned'</script>\nline2 \xE2\x80\xA8 <img src=x "
    "onerror=\"document.title='pwned'\">";

// A working folder with "www", a data folder, translation files and a clock the test moves.
class StaticFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home_.Path() / "data").c_str(), 1);
        ASSERT_TRUE(resources::Init((home_.Path() / "work").string(), "TAVRO"));
        put("lang/en.translation",
            Line("GREETING", "Hello") + Line("HOSTILE", kHostileInFile) + Line("TOM", "Tom & Jerry"));
        put("lang/de.translation", Line("GREETING", "Hallo") + Line("HOSTILE", kHostileInFile) +
                                       Line("TOM", "Tom & Jerry") + Line("LINES", "a\\nb") + Line("APOS", "it's") +
                                       Line("TICK", "a`b") +
                                       Line("HTML", "<b onclick=\"x()\">bold</b><script>bad()</script>"));
        put("work/www/page.htm", "<p lang=\"[hl]\">[build] [lang_GREETING]</p>");
        Options o;
        o.translationsDir = (home_.Path() / "lang").string();
        o.build = "1.2.3";
        o.watchInterval = 1h;  // the test runs the check itself
        o.now = [this] { return std::chrono::system_clock::now() + offset_.load(); };
        options_ = o;
        tr_ = NewTranslator(std::move(o));
    }
    void TearDown() override { tr_->Close(); }
    void put(const std::string& rel, const std::string& bytes) {
        const fs::path p = home_.Path() / rel;
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(lib::helpers::WriteFile(p.string(), bytes, 0644));
    }
    fs::path copyOf(const std::string& result) const { return fs::path(resources::DynamicDir()) / result; }
    // Asks for the copy of the working folder's web file, opened as the file server opens it.
    std::string translate(const std::string& path, std::string_view lang) {
        resources::File source(::open((home_.Path() / "work/www" / path.substr(1)).c_str(), O_RDONLY | O_CLOEXEC));
        return tr_->GetStaticFileTranslation(path, lang, source.Fd());
    }
    std::string read(const fs::path& p) const {
        auto r = lib::helpers::ReadFile(p.string());
        return r ? *r : "<unreadable>";
    }

    lib::testsupport::TempDir home_{"staticfiles"};
    std::atomic<std::chrono::seconds> offset_{0s};
    Options options_;
    std::unique_ptr<Translator> tr_;
};

TEST_F(StaticFiles, MarkerForms) {
    auto t = tr_->GetOrLoadTranslation("de", true);
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"[langXTOM]", "Tom &amp; Jerry"},
        {"<[lang_tom]>", "<Tom &amp; Jerry>"},
        {"[lang_LINES]", "a\r<br>b"},
        {"[lang_TICK] [lang_APOS]", "a\\u0060b it&#39;s"},
        {"'[lang3_APOS]'", "'it\\'s'"},
        {"[lang3_LINES]", "a\\nb"},
        {"[langq_APOS] [langq_TOM]", "it&#39;s Tom &amp; Jerry"},
        {"[lang3_HOSTILE]",
         "a\\'b\\\"c\\\\d\\u003c/script>\\u003cscript>document.title=\\'pwned\\'\\u003c/script>\\nline2 \\u2028 "
         "\\u003cimg src=x onerror=\\\"document.title=\\'pwned\\'\\\">"},
        {"[lang2_HTML]", "<b>bold</b>"},
        {"[lang2_MISSING]|[lang_MISSING]|[lang3]|[lang_]", "|||"},
        {"x [lang] y", "x [lang] y"},
        {"x [lang_TOM y", "x [lang_TOM y"},
        {"[lang_GREETING[lang_TOM]!", "[lang_GREETINGTom &amp; Jerry!"},
        {"[hl] [build]", "[hl] [build]"},  // the copies' placeholders, not markers
        {"no markers", "no markers"},
    };
    for (const auto& c : cases) EXPECT_EQ(t->ReplaceLangItems(c.in), c.want) << c.in;
}

TEST_F(StaticFiles, CopiesPerLanguageInTheDataFolderOutsideItsWebFolder) {
    lib::testsupport::ScopedUmask umask(022);
    EXPECT_EQ(translate("/page.htm", "fr"), "temp/en-fr/page.htm");
    EXPECT_EQ(read(copyOf("temp/en-fr/page.htm")), "<p lang=\"en-fr\">1.2.3 Hello</p>");
    EXPECT_EQ(translate("/page.htm", "DE"), "temp/de/page.htm");
    EXPECT_EQ(read(copyOf("temp/de/page.htm")), "<p lang=\"de\">1.2.3 Hallo</p>");
    // A code that cleans to nothing takes the default language's folder.
    EXPECT_EQ(translate("/page.htm", "12345678"), "temp/en/page.htm");
    EXPECT_EQ(tr_->StaticFileLang("12345678"), "en");
    EXPECT_EQ(tr_->StaticFileLang(std::string(65536, 'x')), "xxxxxxx") << "a code is short whatever the client sent";
    // The copy's name is the cleaned rooted path: nothing outside the copies' folder is written.
    {
        resources::File source(::open((home_.Path() / "work/www/page.htm").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(tr_->GetStaticFileTranslation("/a/../../page.htm", "de", source.Fd()), "temp/de/page.htm");
        EXPECT_EQ(tr_->GetStaticFileTranslation("/page.htm", "de", -1), "") << "no source, no copy";
    }
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(resources::DynamicDir())) {
        if (e.is_regular_file()) written.push_back(fs::relative(e.path(), resources::DynamicDir()).string());
    }
    std::ranges::sort(written);
    EXPECT_EQ(written, (std::vector<std::string>{"temp/de/page.htm", "temp/en-fr/page.htm", "temp/en/page.htm"}));
    struct stat st {};
    ASSERT_EQ(::stat(copyOf("temp/de/page.htm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(copyOf("temp/de").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Close deletes every copy.
    ASSERT_TRUE(tr_->Close());
    EXPECT_FALSE(fs::exists(copyOf("temp")));

    // A copy that cannot be written: logged, and the source is served untranslated.
    put("data/zelvar/TAVRO/temp", "a file where the folder belongs");
    lib::testsupport::CapturedLog log(lib::log::Level::Error);
    EXPECT_EQ(translate("/page.htm", "de"), "");
    EXPECT_TRUE(log.sink->Has("could not translate file")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("\"file\":\"/page.htm\"")) << log.sink->Text();
}

// The languages come from clients: past the bound the one used least lately goes, with its copies,
// and comes back whole when it is asked for again.
TEST_F(StaticFiles, PastTheLanguagesKeptTheLeastUsedGoesWithItsCopies) {
    ASSERT_TRUE(tr_->Close());
    Options o = options_;
    o.maxLanguages = 3;
    tr_ = NewTranslator(std::move(o));
    for (const char* lang : {"de", "fr", "it"}) ASSERT_NE(translate("/page.htm", lang), "") << lang;
    const auto german = tr_->GetOrLoadTranslation("de", true);
    EXPECT_EQ(translate("/page.htm", "de"), "temp/de/page.htm") << "the oldest served again";
    EXPECT_EQ(translate("/page.htm", "es"), "temp/en-es/page.htm");
    EXPECT_FALSE(fs::exists(copyOf("temp/en-fr"))) << "the least used went, copies and all";
    for (const char* kept : {"temp/de/page.htm", "temp/en-it/page.htm", "temp/en-es/page.htm"}) {
        EXPECT_TRUE(fs::exists(copyOf(kept))) << kept;
    }
    EXPECT_EQ(tr_->GetOrLoadTranslation("de", true), german) << "kept, not loaded again";
    for (int i = 0; i < 20; ++i) ASSERT_NE(translate("/page.htm", "x" + std::string(1, char('a' + i))), "");
    std::size_t folders = 0;
    for (const auto& e : fs::directory_iterator(copyOf("temp"))) folders += e.is_directory();
    EXPECT_LE(folders, 3u) << "never more languages' copies than the bound";
    EXPECT_EQ(translate("/page.htm", "fr"), "temp/en-fr/page.htm");
    EXPECT_EQ(read(copyOf("temp/en-fr/page.htm")), "<p lang=\"en-fr\">1.2.3 Hello</p>") << "made again whole";
}

TEST_F(StaticFiles, WindowAndRenewal) {
    const auto copy = copyOf("temp/de/page.htm");
    ASSERT_EQ(translate("/page.htm", "de"), "temp/de/page.htm");
    ASSERT_EQ(read(copy), "<p lang=\"de\">1.2.3 Hallo</p>");

    // New texts, and a translation file newer than the copy.
    put("lang/de.translation", Line("GREETING", "Servus"));
    TouchLater((home_.Path() / "lang/de.translation").string(), 5);
    tr_->doCheckUpdated();  // the watch drops the table
    EXPECT_EQ(translate("/page.htm", "de"), "temp/de/page.htm");
    EXPECT_EQ(read(copy), "<p lang=\"de\">1.2.3 Hallo</p>") << "renewed within the 10 s window";
    offset_ = 9s;
    translate("/page.htm", "de");
    EXPECT_EQ(read(copy), "<p lang=\"de\">1.2.3 Hallo</p>") << "renewed within the 10 s window";
    offset_ = 11s;
    translate("/page.htm", "de");
    EXPECT_EQ(read(copy), "<p lang=\"de\">1.2.3 Servus</p>");

    // After the window, a file change reaches the copy only once the watch dropped the table.
    put("lang/de.translation", Line("GREETING", "Grüezi"));
    TouchLater((home_.Path() / "lang/de.translation").string(), 20);
    offset_ = 30s;
    translate("/page.htm", "de");
    EXPECT_EQ(read(copy), "<p lang=\"de\">1.2.3 Servus</p>");
    tr_->doCheckUpdated();
    translate("/page.htm", "de");
    EXPECT_EQ(read(copy), "<p lang=\"de\">1.2.3 Grüezi</p>");

    // A source at least as new as the copy is translated again at once.
    offset_ = 0s;
    put("work/www/page.htm", "<p>[lang_GREETING]!</p>");
    TouchLater((home_.Path() / "work/www/page.htm").string(), 60);
    translate("/page.htm", "de");
    EXPECT_EQ(read(copy), "<p>Grüezi!</p>");
}

TEST_F(StaticFiles, ConcurrentRenewalsServeWholeCopies) {
    // Two versions of a large script; every copy read must be one of them translated, whole.
    const std::string a = std::string(300'000, 'a') + "[lang_GREETING]";
    const std::string b = std::string(200'000, 'b') + "[lang_TOM]";
    const std::string wantA = std::string(300'000, 'a') + "Hallo";
    const std::string wantB = std::string(200'000, 'b') + "Tom &amp; Jerry";
    put("work/www/big.js", a);
    std::atomic<int> bad{0}, reads{0};
    {
        lib::testsupport::Threads threads;
        threads.Start([&](std::stop_token st) {
            for (int i = 0; !st.stop_requested() && i < 200; ++i) put("work/www/big.js", i % 2 ? a : b);
        });
        for (int n = 0; n < 6; ++n) {
            threads.Start([&] {
                for (int i = 0; i < 100; ++i) {
                    const std::string served = translate("/big.js", "de");
                    if (served != "temp/de/big.js") continue;
                    const std::string got = read(copyOf(served));
                    ++reads;
                    if (got != wantA && got != wantB) ++bad;
                }
            });
        }
        threads.Join();
    }
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    for (const auto& e : fs::directory_iterator(copyOf("temp/de"))) {
        EXPECT_EQ(e.path().filename(), "big.js") << "left behind: " << e.path();
    }
}

// The page shows the hostile text through both script forms; nothing of it may run.
TEST_F(StaticFiles, BrowserShowsHostileTextsVerbatim) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::ChromiumAvailable(), "chromium is not installed");
    put("work/www/hostile.htm",
        "<html><head><title>safe</title></head><body><div id=\"out\"></div><div id=\"html\"></div>"
        "<script>document.getElementById('out').textContent = '[lang3_HOSTILE]' + \"|\" + \"[lang3_HOSTILE]\";\n"
        "document.getElementById('html').innerHTML = '[langq_HOSTILE]';</script></body></html>");
    auto files = webserver::staticfiles::NewStaticFiles(tr_.get(), false, false);
    namespace httpserver = lib::zvweb::httpserver;
    httpserver::Server srv({.address = "127.0.0.1", .port = 0},
                           [&](httpserver::ResponseWriter& w, httpserver::Request& r) {
                               auto req = lib::zvweb::request::NewRequest(w, r);
                               if (auto err = files.ServeHTTP(req)) (void)req.ReturnErr(err);
                           });
    ASSERT_TRUE(srv.Listen());
    std::jthread run([&] { (void)srv.Run(); });
    lib::testsupport::TempDir dir("staticchromium");
    const std::string dom = lib::testsupport::DumpDOM(
        dir, "http://127.0.0.1:" + std::to_string(srv.Port()) + "/hostile.htm?lang=de", "hostile");
    srv.Close();
    // Text nodes come back with &, < and > escaped.
    std::string shown;
    for (char c : kHostileShown) {
        if (c == '<')
            shown += "&lt;";
        else if (c == '>')
            shown += "&gt;";
        else if (c == '&')
            shown += "&amp;";
        else
            shown.push_back(c);
    }
    EXPECT_NE(dom.find("<title>safe</title>"), std::string::npos) << dom << dir.Read("chromium-hostile.log");
    EXPECT_NE(dom.find("<div id=\"out\">" + shown + "|" + shown + "</div>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<div id=\"html\">" + shown + "</div>"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
}

}  // namespace
}  // namespace tavro::translator
