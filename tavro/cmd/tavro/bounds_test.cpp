// The built web server given small files that expand to gigabytes: spreadsheets of a few hundred
// kilobytes that name a long text a million times or hold ten million cells, an XLS of a few kilobytes
// that declares 16 million cells, and a picture of 49 million pixels asked for thumbnails. Several at
// once, the program stays within 200 MB of its start (40 MB for the XLS) and answers each: a 413 that
// names the limit, or the thumbnail. Both programs run on free ports of 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sqlite3.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/excel/exceltest/exceltest.h"
#include "lib/helpers/imagetest.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"
#include "tavro/cmd/tavro/programtest.h"

namespace tavro::cmd::tavro {
namespace {

namespace fs = std::filesystem;
using JobClient = qelserver::server::connections::testclient::Client;

// Returns the least resident size over two seconds: the size once freed memory went back.
long settledResidentKB(pid_t pid) {
    long least = lib::testsupport::ProcStatus(pid, "VmRSS");
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        least = std::min(least, lib::testsupport::ProcStatus(pid, "VmRSS"));
    }
    return least;
}

// Returns an XLSX archive (made by libzip) of one sheet and its shared strings, each part after the
// prolog it is given.
std::string boundWorkbook(const std::string& sheetData, const std::string& sharedStrings,
                          const std::string& sheetProlog = "", const std::string& stringsProlog = "") {
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
         R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
         R"(<sheets><sheet name="One" sheetId="1" r:id="rId7"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)"},
        {"xl/sharedStrings.xml", stringsProlog +
                                     R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                                     sharedStrings + "</sst>"},
        {"xl/worksheets/sheet1.xml",
         sheetProlog + R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
             sheetData + "</sheetData></worksheet>"},
    };
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &e);
    zip_source_keep(out);
    zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &e);
    if (!z) return {};
    for (const auto& [name, bytes] : parts) {
        const zip_int64_t i =
            zip_file_add(z, name.c_str(), zip_source_buffer(z, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_DEFLATE, 9);
    }
    if (zip_close(z) != 0) return {};
    zip_source_open(out);
    zip_source_seek(out, 0, SEEK_END);
    std::string bytes(std::size_t(zip_source_tell(out)), '\0');
    zip_source_seek(out, 0, SEEK_SET);
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

// Returns rows x cols of the same cell.
std::string sameCells(int rows, int cols, const std::string& cell) {
    std::string row = "<row>";
    for (int c = 0; c < cols; ++c) row += cell;
    row += "</row>";
    std::string all;
    all.reserve(row.size() * std::size_t(rows));
    for (int r = 0; r < rows; ++r) all += row;
    return all;
}

struct BoundPrograms {
    lib::testsupport::TempDir dir{"tavro-bounds"};
    int qelPort = freePort(), port = freePort();
    std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    std::unique_ptr<Program> qel, web;
    std::string eventID;
};

// Starts both programs on free ports with the demo event open in the web server, made larger by
// padBytes of bytes that do not pack (as pictures in an event file).
void startPrograms(BoundPrograms& p, std::uint64_t padBytes = 0) {
    // The sanitizer's quarantine would keep up to 256 MB of freed memory resident: kept small, so that
    // what is measured is the program's.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                    "quarantine_size_mb=8:allocator_release_to_os_interval_ms=200";
    p.qel = std::make_unique<Program>(p.dir.Path(), std::vector<std::string>{"--port", std::to_string(p.qelPort)},
                                      std::vector<std::string>{asanOptions}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(p.qel->Says("Listening on port " + std::to_string(p.qelPort))) << p.qel->Output();
    const fs::path demo = fs::path(TAVRO_PATH).parent_path().parent_path() / "Resources" / "Demo3en.qel";
    const fs::path event = p.dir.Path() / "bounds.qel";
    ASSERT_TRUE(fs::copy_file(demo, event)) << demo;
    if (padBytes > 0) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(event.c_str(), &db), SQLITE_OK);
        const std::string pad =
            "CREATE TABLE pad(b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
            "WHERE i < " +
            std::to_string((padBytes + (1 << 22) - 1) >> 22) + ") INSERT INTO pad SELECT randomblob(4194304) FROM n";
        EXPECT_EQ(sqlite3_exec(db, pad.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    p.web = std::make_unique<Program>(p.dir.Path(), std::vector<std::string>{"-port", std::to_string(p.port)},
                                      std::vector<std::string>{p.setting, asanOptions});
    ASSERT_TRUE(p.web->Says("Starting IPC Service")) << p.web->Output();
    Program handOver(p.dir.Path(), {event.string()}, {p.setting}, TAVRO_PATH, "second.txt");
    EXPECT_EQ(handOver.Wait(), 0);
    ASSERT_TRUE(p.web->Says("Finished opening event.")) << p.web->Output();
    const auto [listed, events] = getBody(p.port, "/api/local/eventlist");
    ASSERT_EQ(listed, 200) << events;
    const std::size_t idAt = events.find("\"ID\":\"");
    ASSERT_NE(idAt, std::string::npos) << events;
    p.eventID = events.substr(idAt + 6, events.find('"', idAt + 6) - idAt - 6);
}

struct CurlGlobal {
    CurlGlobal() { EXPECT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

TEST(Bounds, SpreadsheetsAndThumbnailsThatExpandToGigabytesStayWithin200MB) {
    CurlGlobal curl;
    BoundPrograms p;
    ASSERT_NO_FATAL_FAILURE(startPrograms(p));

    // 1,000,000 cells that name one text of 1,000 characters, and 9,900,000 cells of a number.
    const std::string named = boundWorkbook(sameCells(1000, 1000, R"(<c t="s"><v>0</v></c>)"),
                                            "<si><t>" + std::string(1000, 'n') + "</t></si>");
    const std::string many = boundWorkbook(sameCells(9900, 1000, "<c><v>1</v></c>"), "");
    ASSERT_LT(named.size(), 100u << 10);
    ASSERT_LT(many.size(), 400u << 10);
    // 5.6 KB of XLS whose one cell's sheet declares 65,536 x 256 cells: 256 MiB to freexl.
    const std::string declaring = lib::excel::exceltest::Xls({{0, 0, 7}}, 65536, 256);
    ASSERT_LT(declaring.size(), 6u << 10);
    const std::string small =
        boundWorkbook(R"(<row><c t="s"><v>0</v></c><c><v>7</v></c></row>)", "<si><t>Bib</t></si>");
    // 49 million pixels in bands of colour: a few hundred kilobytes.
    const fs::path pictures = p.dir.Path() / "share" / "zelvar" / "TAVRO" / "data" / "UserData" / "common";
    fs::create_directories(pictures);
    const std::string big = lib::helpers::imagetest::MakePng(7000, 7000, {});
    ASSERT_LT(big.size(), 1u << 20);
    std::ofstream(pictures / "big.png", std::ios::binary) << big;
    std::ofstream(pictures / "small.png", std::ios::binary) << lib::helpers::imagetest::MakePng(300, 200, {});
    const std::string read = "/api/exceltomatrix?filename=runners.xlsx";
    const std::string readXls = "/api/exceltomatrix?filename=runners.xls";
    const std::string import = "/_" + p.eventID + "/api/part/import";
    const auto thumb = [&](const std::string& name, int width) {
        return "/_" + p.eventID + "/api/pictures/thumbnail?name=common%5C" + name +
               "&maxwidth=" + std::to_string(width) + "&maxheight=110";
    };

    // What every later request shares is loaded first.
    const auto [smallStatus, smallTable] = postBody(p.port, read, small);
    ASSERT_EQ(smallStatus, 200) << smallTable;
    EXPECT_EQ(smallTable, R"([["Bib","7"]])");
    ASSERT_EQ(getBody(p.port, thumb("small.png", 100)).first, 200);
    // An error answer logs its stack: the first one reads the program's debug information.
    ASSERT_EQ(postBody(p.port, read, "PK not a workbook").first, 400);
    const long firstKB = settledResidentKB(p.web->PID());

    // Each kind four (the thumbnails eight) at once.
    struct Ask {
        const char* what;
        std::string path;
        const std::string* body;
        int atOnce;
        long want;
        long mostMB = 200;
    } asks[] = {
        {"a million cells that name one long text", read, &named, 4, 413},
        {"ten million cells", read, &many, 4, 413},
        {"thumbnails of 49 million pixels", thumb("big.png", 100), nullptr, 8, 200},
        {"an XLS that declares 16 million cells", readXls, &declaring, 4, 413, 40},
        {"the same XLS as participants to import", import, &declaring, 4, 413, 40},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.what);
        // The narrow bounds count from what the program holds by then.
        const long startKB = ask.mostMB < 200 ? settledResidentKB(p.web->PID()) : firstKB;
        std::vector<std::pair<long, std::string>> answers(std::size_t(ask.atOnce));
        long mostKB = 0;
        {
            lib::testsupport::Peaks watch(p.web->PID());
            {
                std::vector<std::jthread> askers;
                for (int i = 0; i < ask.atOnce; ++i) {
                    askers.emplace_back([&, i] {
                        // Thumbnails of sizes of their own, so that none is another's cached answer.
                        const std::string path = ask.body ? ask.path : thumb("big.png", 100 + i);
                        answers[std::size_t(i)] = ask.body ? postBody(p.port, path, *ask.body) : getBody(p.port, path);
                    });
                }
            }
            mostKB = watch.MostKB();
        }
        for (const auto& [status, body] : answers) {
            EXPECT_EQ(status, ask.want) << body.substr(0, 300);
            if (ask.want == 413) {
                EXPECT_NE(body.find("the spreadsheet takes more than 32 MiB"), std::string::npos) << body;
            } else {
                EXPECT_TRUE(body.starts_with("\x89PNG")) << "a PNG thumbnail";
            }
        }
        RecordProperty(std::string(ask.what) + " peak_kb", int(mostKB));
        EXPECT_LE(mostKB, startKB + ask.mostMB * 1024) << "kB resident at most (start " << startKB << " kB)";
    }
    RecordProperty("start_kb", int(firstKB));
    EXPECT_EQ(p.web->Wait(SIGTERM), 0);
    EXPECT_EQ(p.qel->Wait(SIGTERM), 0);
}

TEST(Bounds, BodiesThatDoNotDecodeAre400OnEveryRoute) {
    CurlGlobal curl;
    BoundPrograms p;
    ASSERT_NO_FATAL_FAILURE(startPrograms(p));
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string event = "/_" + p.eventID + "/api/";
    // A document type may declare entities that expand a few bytes into gigabytes.
    const std::string doctype = R"(<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">]>)";
    const std::string cell = R"(<row><c t="s"><v>0</v></c></row>)";
    struct Case {
        const char* what;
        std::string path, body;
        const char* says;
    } cases[] = {
        {"e-mail job nested 100,000 deep", event + "emailtemplates/jobs/start?name=Welcome", deep,
         "could not unmarshal"},
        {"registration login nested 100,000 deep", event + "portal/registrationlogin?website=w&tab=t", deep,
         "could not unmarshal"},
        {"a sheet with a document type", "/api/exceltomatrix?filename=a.xlsx",
         boundWorkbook(cell, "<si><t>x</t></si>", doctype), "a document type declaration is not allowed"},
        {"shared strings with a document type", "/api/exceltomatrix?filename=a.xlsx",
         boundWorkbook(cell, "<si><t>x</t></si>", "", doctype), "a document type declaration is not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [status, body] = postBody(p.port, c.path, c.body);
        EXPECT_EQ(status, 400) << body.substr(0, 300);
        EXPECT_NE(body.find(c.says), std::string::npos) << body.substr(0, 300);
    }
    EXPECT_EQ(p.web->Wait(SIGTERM), 0);
    EXPECT_EQ(p.qel->Wait(SIGTERM), 0);
}

// Returns the status of a POST of the body on the handle (kept alive between calls), 0 for none.
long postOn(CURL* c, const std::string& url, const std::string& body) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char*, size_t n, size_t m, void*) { return n * m; });
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// A form's link and a tablet's key are bounded alike: past their budget uploads are refused with one
// log line, and the organiser sees what the event's uploads take on disk.
TEST(Bounds, PublicUploadsPastTheirBudgetAreRefusedAndTheOrganiserSeesWhatTheyHold) {
    CurlGlobal curl;
    BoundPrograms p;
    ASSERT_NO_FATAL_FAILURE(startPrograms(p));
    const std::string api = "/_" + p.eventID + "/api/";
    const std::string site = "http://127.0.0.1:" + std::to_string(p.port);
    // Each row switches its source on as the organiser does and returns its upload URL (without file name).
    struct Case {
        const char* name;
        std::string source;  // as the log line names it
        std::function<std::string()> enable;
        std::string named, retyped;  // the name's query part and the same name typed in other letter case
    };
    const Case cases[] = {
        {"form", "form Single registration",
         [&] {
             auto [got, text] = getBody(p.port, api + "registrations/get?name=Single%20registration");
             EXPECT_EQ(got, 200) << text;
             auto form = nlohmann::json::parse(text);
             form["Enabled"] = true;
             const auto [saved, savedBody] = postBody(p.port, api + "registrations/save", form.dump());
             EXPECT_EQ(saved, 200) << savedBody;
             return site + "/api/registrations/upload?eventid=" + p.eventID +
                    "&rname=Single%20registration&key=" + form["Key"].get<std::string>();
         },
         "rname=Single%20registration", "rname=SINGLE%20REGISTRATION"},
        {"kiosk", "kiosk Desk",
         [&] {
             EXPECT_EQ(getBody(p.port, api + "kiosks/new?name=Desk").first, 200);
             auto [got, text] = getBody(p.port, api + "kiosks/get?name=Desk");
             EXPECT_EQ(got, 200) << text;
             auto kiosk = nlohmann::json::parse(text);
             kiosk["Enabled"] = true;
             const auto [saved, savedBody] = postBody(p.port, api + "kiosks/save", kiosk.dump());
             EXPECT_EQ(saved, 200) << savedBody;
             const auto [again, key] = getBody(p.port, api + "kiosks/get?name=Desk");
             return site + "/api/kiosk/upload?eventid=" + p.eventID +
                    "&cname=Desk&key=" + nlohmann::json::parse(key)["Key"].get<std::string>();
         },
         "cname=Desk", "cname=dESK"},
    };
    const fs::path folder = p.dir.Path() / "share" / "zelvar" / "TAVRO" / "data" / "RegUpload" / p.eventID;
    std::uintmax_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = c.enable() + "&filename=photo.pdf";
        // 800 uploads on eight connections at once, as fast as they go; each a different size.
        std::atomic<int> stored = 0, refused = 0, other = 0;
        {
            std::vector<std::jthread> uploaders;
            for (int t = 0; t < 8; ++t) {
                uploaders.emplace_back([&, t] {
                    CURL* h = curl_easy_init();
                    for (int i = 0; i < 100; ++i) {
                        const long status = postOn(h, url, std::string(std::size_t(1000 + 8 * i + t), 'u'));
                        (status == 200 ? stored : status == 429 ? refused : other)++;
                    }
                    curl_easy_cleanup(h);
                });
            }
        }
        EXPECT_EQ(stored, 600);
        EXPECT_EQ(refused, 200);
        EXPECT_EQ(other, 0);
        // The look-up finds the same form or kiosk whatever the letter case: so does the budget.
        std::string retyped = url;
        retyped.replace(retyped.find(c.named), c.named.size(), c.retyped);
        CURL* once = curl_easy_init();
        EXPECT_EQ(postOn(once, retyped, "u"), 429) << retyped;
        curl_easy_cleanup(once);
        const std::string out = p.web->Output();
        std::size_t lines = 0;
        for (std::size_t at = out.find("uploads refused past their budget"); at != std::string::npos;
             at = out.find("uploads refused past their budget", at + 1)) {
            // The entry goes on over the indented lines of its fields.
            std::size_t end = at;
            while ((end = out.find('\n', end)) != std::string::npos && end + 1 < out.size() && out[end + 1] == ' ')
                ++end;
            lines += out.substr(at, end - at).find("source                     " + c.source) != std::string::npos;
        }
        EXPECT_EQ(lines, 1u) << "one log line for the refusals of " << c.source << " in\n" << out;

        std::uintmax_t onDisk = 0;
        for (const auto& e : fs::directory_iterator(folder)) onDisk += e.file_size();
        EXPECT_GT(onDisk - before, 600u * 1000u);
        before = onDisk;
        const auto [infoStatus, info] = getBody(p.port, api + "pictures/info?name=%2Fupload%2F");
        EXPECT_EQ(infoStatus, 200) << info;
        EXPECT_EQ(info, "0;0;" + std::to_string(onDisk));
    }
    EXPECT_EQ(p.web->Wait(SIGTERM), 0);
    EXPECT_EQ(p.qel->Wait(SIGTERM), 0);
}

// Returns the copies of event files the program holds open for answers of job 1/7: their names leave
// the folder as soon as they are made.
int openCopies(pid_t pid, const std::string& eventFile) {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && fd != end;
         fd.increment(ec)) {
        std::error_code gone;
        const std::string target = fs::read_symlink(fd->path(), gone).string();
        n += !gone && target.find("/" + eventFile + "-") != std::string::npos && target.ends_with(".tmp (deleted)");
    }
    return n;
}

// Returns the whole number in the environment variable, or def.
std::uint64_t envNumber(const char* name, std::uint64_t def) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : def;
}

// The event file's download: four answers of job 1/7 that their client never reads, then four
// organiser downloads through the web server read at a few hundred kB/s and then at full speed. Each
// program stays within 200 MB of its start, every download is the whole file, and the copies on disk
// are gone once their answers are. ZV_GETFILE_MB sets the padding of the event file (24 by default),
// ZV_GETFILE_SLOW_SECONDS how long the downloads are read slowly (4).
TEST(Bounds, EventFileDownloadsReadSlowlyOrNeverHoldNoCopyOfTheFileInMemory) {
    CurlGlobal curl;
    BoundPrograms p;
    const std::uint64_t padMB = envNumber("ZV_GETFILE_MB", 24);
    const auto slowFor = std::chrono::seconds(envNumber("ZV_GETFILE_SLOW_SECONDS", 4));
    ASSERT_NO_FATAL_FAILURE(startPrograms(p, padMB << 20));
    const fs::path event = p.dir.Path() / "bounds.qel";
    const std::uint64_t fileSize = fs::file_size(event);
    constexpr long kBoundKB = 200 * 1024;

    const long qelStart = settledResidentKB(p.qel->PID());
    long qelUnread = 0;
    {
        lib::testsupport::Peaks qel(p.qel->PID());
        JobClient quiet(p.qelPort, "127.0.0.1", 4096);
        quiet.ReadLimit(std::chrono::seconds(60));
        ASSERT_EQ(quiet.Call({.Category = 1, .SubCategory = 1, .Param = {event.string()}}).Result, 0);
        for (int i = 0; i < 4; ++i) quiet.Send({.Category = 1, .SubCategory = 7, .Param = {"0", ""}});
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return openCopies(p.qel->PID(), "bounds.qel") == 4; },
                                                "four copies made", std::chrono::minutes(5)));
        // The answers under way fill what the sockets hold.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        qelUnread = qel.MostKB() - qelStart;
    }
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return openCopies(p.qel->PID(), "bounds.qel") == 0; },
                                            "the copies gone with their connection", std::chrono::seconds(30)));
    EXPECT_LE(qelUnread, kBoundKB) << "kB for four unread answers";

    struct Download {
        long status = 0;
        std::uint64_t bytes = 0;
        std::string head;
    };
    std::vector<Download> downloads(4);
    const long webStart = settledResidentKB(p.web->PID()), qelStart2 = settledResidentKB(p.qel->PID());
    long webMost = 0, qelMost = 0;
    const auto began = std::chrono::steady_clock::now();
    {
        lib::testsupport::Peaks web(p.web->PID()), qel(p.qel->PID());
        {
            std::vector<std::jthread> readers;
            for (Download& d : downloads) {
                readers.emplace_back([&] {
                    struct Pace {
                        Download* d;
                        std::chrono::steady_clock::time_point start, slowUntil;
                    } pace{&d, std::chrono::steady_clock::now(), std::chrono::steady_clock::now() + slowFor};
                    CURL* c = curl_easy_init();
                    const std::string url =
                        "http://127.0.0.1:" + std::to_string(p.port) + "/_" + p.eventID + "/api/file/getfile";
                    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
                    curl_easy_setopt(c, CURLOPT_TIMEOUT, 1800L);
                    curl_easy_setopt(c, CURLOPT_WRITEDATA, &pace);
                    curl_easy_setopt(
                        c, CURLOPT_WRITEFUNCTION, +[](char* at, size_t n, size_t m, void* out) {
                            auto& pc = *static_cast<Pace*>(out);
                            if (pc.d->head.size() < 16) pc.d->head.append(at, std::min<size_t>(n * m, 16));
                            pc.d->bytes += n * m;
                            // 300 kB/s while slow: the bytes taken are not ahead of that rate.
                            const auto now = std::chrono::steady_clock::now();
                            if (now < pc.slowUntil)
                                std::this_thread::sleep_until(pc.start +
                                                              std::chrono::microseconds(pc.d->bytes * 1000 / 300));
                            return n * m;
                        });
                    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &d.status);
                    curl_easy_cleanup(c);
                });
            }
        }
        webMost = web.MostKB() - webStart;
        qelMost = qel.MostKB() - qelStart2;
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    for (const Download& d : downloads) {
        EXPECT_EQ(d.status, 200);
        EXPECT_EQ(d.bytes, fileSize);
        EXPECT_TRUE(d.head.starts_with("SQLite format 3")) << d.head;
    }
    std::cout << "event file of " << fileSize / 1048576 << " MB: four unread answers +" << qelUnread / 1024
              << " MB in the event server; four downloads in " << took.count() << " s, web server +" << webMost / 1024
              << " MB, event server +" << qelMost / 1024 << " MB\n";
    EXPECT_LE(webMost, kBoundKB) << "kB of the web server for four slow downloads";
    EXPECT_LE(qelMost, kBoundKB) << "kB of the event server for four slow downloads";
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return openCopies(p.qel->PID(), "bounds.qel") == 0; },
                                            "the copies gone with their answers", std::chrono::seconds(30)));
    EXPECT_EQ(p.web->Wait(SIGTERM), 0);
    EXPECT_EQ(p.qel->Wait(SIGTERM), 0);
}

// Returns a 24-bit BMP of width x height in bands of colour (rows padded to 4 bytes).
std::string bmp(int width, int height) {
    const std::uint32_t row = std::uint32_t(width * 3 + 3) / 4 * 4, pixels = row * std::uint32_t(height);
    std::string out(54, '\0');
    const auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, 54 + pixels, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, std::uint32_t(width), 4);
    put(22, std::uint32_t(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, pixels, 4);
    out.reserve(54 + pixels);
    for (int y = 0; y < height; ++y) out.append(row, char(y * 7));
    return out;
}

// Four large imports at once: the web server runs them one after the other, each holding its body
// once, and the event server reads their large job bodies within its budget; each program stays
// within 600 MB of its start.
TEST(Bounds, FourLargePictureImportsAtOnceStayWithin600MB) {
    CurlGlobal curl;
    BoundPrograms p;
    ASSERT_NO_FATAL_FAILURE(startPrograms(p));
    // 94 MB each: 5,600 x 5,600 pixels.
    const std::string big = bmp(5600, 5600);
    ASSERT_GT(big.size(), 94'000'000u);
    const std::string api = "http://127.0.0.1:" + std::to_string(p.port) + "/_" + p.eventID + "/api/pictures/";
    // What every import shares is loaded first.
    ASSERT_EQ(postBody(p.port, "/_" + p.eventID + "/api/pictures/import?name=small.bmp", bmp(20, 20)).first, 200);
    const long webStart = settledResidentKB(p.web->PID()), qelStart = settledResidentKB(p.qel->PID());

    // Two as a form posts them, two as bare bodies.
    std::vector<long> statuses(4);
    long webMost = 0, qelMost = 0;
    {
        lib::testsupport::Peaks web(p.web->PID()), qel(p.qel->PID());
        {
            std::vector<std::jthread> importers;
            for (int i = 0; i < 4; ++i) {
                importers.emplace_back([&, i] {
                    CURL* c = curl_easy_init();
                    const std::string name = "big" + std::to_string(i) + ".bmp";
                    curl_mime* mime = nullptr;
                    std::string url = api + "import";
                    if (i % 2 == 0) {
                        mime = curl_mime_init(c);
                        curl_mimepart* part = curl_mime_addpart(mime);
                        curl_mime_name(part, "file");
                        curl_mime_filename(part, name.c_str());
                        curl_mime_data(part, big.data(), big.size());
                        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
                    } else {
                        url += "?name=" + name;
                        curl_easy_setopt(c, CURLOPT_POSTFIELDS, big.data());
                        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(big.size()));
                    }
                    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
                    curl_easy_setopt(c, CURLOPT_TIMEOUT, 180L);
                    curl_easy_setopt(
                        c, CURLOPT_WRITEFUNCTION, +[](char*, size_t n, size_t m, void*) { return n * m; });
                    if (curl_easy_perform(c) == CURLE_OK)
                        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statuses[std::size_t(i)]);
                    curl_mime_free(mime);
                    curl_easy_cleanup(c);
                });
            }
        }
        webMost = web.MostKB();
        qelMost = qel.MostKB();
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(statuses[std::size_t(i)], 200) << "import " << i;
    RecordProperty("web_growth_kb", int(webMost - webStart));
    RecordProperty("qel_growth_kb", int(qelMost - qelStart));
    EXPECT_LE(webMost, webStart + 600 * 1024) << "tavro kB at most (start " << webStart << " kB)";
    EXPECT_LE(qelMost, qelStart + 600 * 1024) << "QELServer2 kB at most (start " << qelStart << " kB)";
    // Each came in whole.
    for (int i = 0; i < 4; ++i) {
        const auto [status, back] =
            getBody(p.port, "/_" + p.eventID + "/api/pictures/get?name=big" + std::to_string(i) + ".bmp");
        EXPECT_EQ(status, 200) << back.substr(0, 200);
        EXPECT_TRUE(back == big) << "import " << i << ": " << back.size() << " bytes back";
    }
    EXPECT_EQ(p.web->Wait(SIGTERM), 0);
    EXPECT_EQ(p.qel->Wait(SIGTERM), 0);
}

}  // namespace
}  // namespace tavro::cmd::tavro
