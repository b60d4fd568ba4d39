#include "tavro/cmd/tavro/flags.h"

#include <gtest/gtest.h>

#include <map>

namespace tavro::cmd::tavro {
namespace {

Result<ParsedFlags> parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    std::vector<const char*> argv{"tavro"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseFlags(
        static_cast<int>(argv.size()), argv.data(),
        [&env](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        "/opt/tavro/Resources");
}

TEST(ParseFlags, Defaults) {
    auto p = parse({});
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->opts.port, 0);
    EXPECT_EQ(p->opts.vqelPort, 1023);
    EXPECT_EQ(p->opts.workDir, "/opt/tavro/Resources");
    EXPECT_EQ(p->opts.translationDir, "../Resources/Language");
    EXPECT_EQ(p->opts.dbName, "tavro");
    EXPECT_EQ(p->opts.listen, "127.0.0.1");
    EXPECT_FALSE(p->opts.dbServer.empty());
    EXPECT_FALSE(p->opts.DatabaseMode());
    EXPECT_TRUE(p->positional.empty());
}

TEST(ParseFlags, CommandLineOverEnvironment) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int port;
        std::string instance;
        bool eventLog;
        std::vector<std::string> positional;
    };
    const std::vector<Case> cases = {
        {"single dash with blank", {"-port", "4900"}, {}, 4900, "", false, {}},
        {"double dash with equals", {"--port=4901"}, {}, 4901, "", false, {}},
        {"environment fallback", {}, {{"PORT", "4902"}, {"HOSTNAME", "box7"}}, 4902, "box7", false, {}},
        {"command line wins",
         {"-port", "4903", "-hostname=cl"},
         {{"PORT", "1"}, {"HOSTNAME", "env"}},
         4903,
         "cl",
         false,
         {}},
        {"switch alone", {"-eventlog"}, {}, 0, "", true, {}},
        {"switch with value", {"-eventlog=false"}, {{"EVENTLOG", "1"}}, 0, "", false, {}},
        {"empty switch variable is true", {}, {{"EVENTLOG", ""}}, 0, "", true, {}},
        {"stop at first positional",
         {"-port", "4904", "a.qel", "-port", "5"},
         {},
         4904,
         "",
         false,
         {"a.qel", "-port", "5"}},
        {"double dash ends options", {"--", "-b.qel"}, {}, 0, "", false, {"-b.qel"}},
        {"lone dash is positional", {"-", "c.qel"}, {}, 0, "", false, {"-", "c.qel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = parse(c.args, c.env);
        ASSERT_TRUE(p) << p.error().Text();
        EXPECT_EQ(p->opts.port, c.port);
        EXPECT_EQ(p->opts.instance, c.instance);
        EXPECT_EQ(p->opts.eventLog, c.eventLog);
        EXPECT_EQ(p->positional, c.positional);
    }
}

TEST(ParseFlags, EveryOptionHasItsVariable) {
    auto p = parse({}, {{"DATAPATH", "d"},
                        {"WORKDIR", "w"},
                        {"VQEL", "q"},
                        {"VQELPORT", "2"},
                        {"ADMINUSERAPIKEY", "a"},
                        {"TRANSLATIONS", "t"},
                        {"FONTDIR", "f"},
                        {"CRMSYSTEMAPIKEY", "c"},
                        {"DBSERVER", "s"},
                        {"DBUSER", "u"},
                        {"DBPASS", "p"},
                        {"DBNAME", "n"},
                        {"LISTEN", "0.0.0.0"}});
    ASSERT_TRUE(p) << p.error().Text();
    const options& o = p->opts;
    EXPECT_EQ(o.dataPath + o.workDir + o.vqel + o.adminUserAPIKey + o.translationDir + o.fontDir + o.crmSystemAPIKey +
                  o.dbServer + o.dbUser + o.dbPass + o.dbName,
              "dwqatfcsupn");
    EXPECT_EQ(o.vqelPort, 2);
    EXPECT_EQ(o.listen, "0.0.0.0");
    EXPECT_TRUE(o.DatabaseMode());
}

TEST(ParseFlags, PictureCapChipPositionsAndFederationForm) {
    auto d = parse({});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->opts.maxPicturePixels, 100'000'000);
    EXPECT_EQ(d->opts.chipPositionServer, "");
    EXPECT_EQ(d->opts.useFederationForm, "");
    auto env = parse({}, {{"MAXPICTUREPIXELS", "2500"},
                          {"CHIPPOSITIONSERVER", "http://127.0.0.1:9"},
                          {"USEFEDERATIONFORM", "/srv/forms/report.pdf"}});
    ASSERT_TRUE(env) << env.error().Text();
    EXPECT_EQ(env->opts.useFederationForm, "/srv/forms/report.pdf");
    EXPECT_EQ(env->opts.maxPicturePixels, 2500);
    EXPECT_EQ(env->opts.chipPositionServer, "http://127.0.0.1:9");
    auto cl =
        parse({"-maxPicturePixels=7", "-chipPositionServer", "http://127.0.0.1:8"}, {{"MAXPICTUREPIXELS", "2500"}});
    ASSERT_TRUE(cl) << cl.error().Text();
    EXPECT_EQ(cl->opts.maxPicturePixels, 7);
    EXPECT_EQ(cl->opts.chipPositionServer, "http://127.0.0.1:8");
    for (const char* bad : {"0", "-5", "1e9", "3000000000"}) {
        auto p = parse({std::string("-maxPicturePixels=") + bad});
        ASSERT_FALSE(p) << bad;
        EXPECT_NE(p.error().Text().find("-maxPicturePixels"), std::string::npos) << bad;
    }
}

TEST(ParseFlags, Modes) {
    // dbuser with an empty dbserver: the desktop case, though the own database is opened.
    auto local = parse({"-dbuser", "u", "-dbserver="});
    ASSERT_TRUE(local);
    EXPECT_FALSE(local->opts.DatabaseMode());
    auto db = parse({"-dbuser", "u"});
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->opts.DatabaseMode());
}

TEST(ParseFlags, BadInputNamesTheOptionNeverItsValue) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"unknown option", {"-nosuch"}, {}, "-nosuch"},
        {"bad number", {"-port=s3cr3tvalue"}, {}, "-port"},
        {"bad switch value", {"-eventlog=s3cr3tvalue"}, {}, "-eventlog"},
        {"missing value", {"-dbpass"}, {}, "-dbpass"},
        {"bad variable", {}, {{"VQELPORT", "s3cr3tvalue"}}, "VQELPORT"},
        {"help", {"-h"}, {}, "Usage of tavro"},
        {"long help", {"-help"}, {}, "Usage of tavro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = parse(c.args, c.env);
        ASSERT_FALSE(p);
        EXPECT_EQ(lib::log::errors::No(p.error()), 2);
        const std::string text = p.error().Text();
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find("Usage of tavro"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cr3tvalue"), std::string::npos) << text;
    }
}

TEST(ParseFlags, UsageListsEveryOptionWithHelpAndDefault) {
    const std::string u = Usage("/opt/tavro/Resources");
    for (const char* want : {"-port int",
                             "Port to serve webserver with. (default 0",
                             "-dataPath string",
                             "-workDir string",
                             "(default \"/opt/tavro/Resources\"",
                             "-vqel string",
                             "-vqelPort int",
                             "(default 1023",
                             "-eventlog\n",
                             "write eventlog files (default false",
                             "-adminUserAPIKey",
                             "-translations",
                             "(default \"../Resources/Language\"",
                             "-fontDir",
                             "-crmSystemAPIKey",
                             "-hostname",
                             "-dbserver",
                             "-dbuser",
                             "-dbpass",
                             "-dbname",
                             "(default \"tavro\"",
                             "environment DBPASS"})
        EXPECT_NE(u.find(want), std::string::npos) << want;
}

}  // namespace
}  // namespace tavro::cmd::tavro
