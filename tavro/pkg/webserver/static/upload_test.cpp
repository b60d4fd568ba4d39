#include "tavro/pkg/webserver/static/upload.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <semaphore>
#include <thread>

#include "lib/helpers/imagetest.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "lib/zvweb/mime/mime.h"
#include "lib/zvweb/router/http.h"

namespace tavro::webserver::staticfiles {
namespace {

namespace fs = std::filesystem;
namespace httpserver = lib::zvweb::httpserver;
namespace testcurl = lib::zvweb::testcurl;
using lib::helpers::imagetest::JpegSize;
using lib::helpers::imagetest::MakeJpeg;
using std::chrono::hours;
using testing::HasSubstr;

// Writes an upload file and sets its modification time `age` ago.
void writeUpload(const fs::path& file, std::string_view clientName, std::string_view data, hours age = hours(0)) {
    fs::create_directories(file.parent_path());
    std::string bytes(clientName);
    bytes.append("\r\n").append(data);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Uploads : public testing::Test {
protected:
    void SetUp() override {
        lib::zvweb::mime::AddExtensionType(".pdf", "application/pdf");  // as the web server does at start
        api_ = NewUploadAPI(dir_.Path().string(), "k3y9x2");
        router_.Handle("GET", "/upload/:eventid/:name",
                       request::HandleAsRequest([this](request::Request& req) { return api_->Handle(req); }));
        server_ = std::make_unique<httpserver::Server>(httpserver::Options{},
                                                       [this](auto& w, auto& r) { router_.ServeHTTP(w, r); });
        ASSERT_TRUE(server_->Listen());
        run_ = std::jthread([this] { (void)server_->Run(); });
    }
    void TearDown() override { server_->Close(); }
    testcurl::Reply get(const std::string& path, std::vector<std::string> headers = {}) {
        return client_.Do(
            {.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + path, .headers = std::move(headers)});
    }
    fs::path upload(std::string_view event, std::string_view key) const {
        return dir_.Path() / "RegUpload" / event / (std::string(key) + ".dat");
    }

    lib::testsupport::TempDir dir_{"uploads"};
    std::unique_ptr<UploadAPI> api_;
    lib::zvweb::router::HTTPRouter router_;
    std::unique_ptr<httpserver::Server> server_;
    std::jthread run_;
    testcurl::Client client_;
};

TEST_F(Uploads, HeadersOfEachKindOfFile) {
    writeUpload(upload("17", "PNGKEY0001"), "photo.PNG", "\x89PNG-bytes");
    writeUpload(upload("17", "PDFKEY0001"), "form.pdf", "%PDF-1.4");
    writeUpload(upload("17", "SVGKEY0001"), "logo.svg", "<svg onload=alert(1)/>");
    writeUpload(upload("17", "RAWKEY0001"), "README", "plain");
    writeUpload(upload("17", "BADKEY0001"), "a\"b\\c\rd\ne\xC3\xA4.jpg", "jpeg");
    writeUpload(upload("17", "EMPTYKEY01"), "empty.txt", "");
    struct Case {
        std::string key, type, disposition, body;
    } const cases[] = {
        {"PNGKEY0001", "image/png", R"(inline; filename="photo.PNG"; filename*=UTF-8''photo.PNG)", "\x89PNG-bytes"},
        {"PDFKEY0001", "application/pdf", R"(attachment; filename="form.pdf"; filename*=UTF-8''form.pdf)", "%PDF-1.4"},
        {"SVGKEY0001", "image/svg+xml", R"(attachment; filename="logo.svg"; filename*=UTF-8''logo.svg)",
         "<svg onload=alert(1)/>"},
        {"RAWKEY0001", "", R"(attachment; filename="README"; filename*=UTF-8''README)", "plain"},
        {"BADKEY0001", "image/jpeg", R"(inline; filename="a\"b\\cde__.jpg"; filename*=UTF-8''a%22b%5Ccde%C3%A4.jpg)",
         "jpeg"},
        {"EMPTYKEY01", "text/plain; charset=utf-8", R"(attachment; filename="empty.txt"; filename*=UTF-8''empty.txt)",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto r = get("/upload/17/" + c.key);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.Header("Content-Type"), c.type);
        EXPECT_EQ(r.Header("Content-Disposition"), c.disposition);
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.Header("Content-Security-Policy"), "sandbox");
        EXPECT_EQ(r.Header("Cache-Control"), "max-age=86400, must-revalidate");
        EXPECT_EQ(r.body, c.body);
        const auto file = upload("17", c.key);
        const auto mtime = fs::file_time_type::clock::to_sys(fs::last_write_time(file));
        EXPECT_EQ(r.Header("ETag"),
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count()) +
                      "-" + std::to_string(fs::file_size(file)));
    }
}

TEST_F(Uploads, TagsAndRefusedNames) {
    writeUpload(upload("17", "KEY1"), "photo.png", "png");
    const std::string tag = get("/upload/17/KEY1").Header("ETag");
    ASSERT_FALSE(tag.empty());
    const auto same = get("/upload/17/KEY1", {"If-None-Match: " + tag});
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.Header("ETag"), tag);
    EXPECT_EQ(same.Header("Cache-Control"), "max-age=86400, must-revalidate");
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(get("/upload/17/KEY1", {"If-None-Match: \"" + tag + "\""}).status, 200);  // quoted: no match

    std::ofstream(upload("17", "NOSEP")) << "no separator";
    fs::create_directories(upload("17", "FOLDER"));
    for (std::string path : {"/upload/17/KEY1.dat", "/upload/17/KEY2", "/upload/17/NOSEP", "/upload/17/FOLDER",
                             "/upload/1.7/KEY1", "/upload/17/KEY%2E1", "/upload/%2E%2E/KEY1"}) {
        SCOPED_TRACE(path);
        const auto r = get(path);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, R"({"error":"file not found"})");
    }
}

class Reduction : public testing::Test {
protected:
    static void SetUpTestSuite() {
        big_ = MakeJpeg(2000, 1500, true, 95);
        fits_ = MakeJpeg(800, 600, true, 95);
        small_ = MakeJpeg(2000, 1500, false, 95);
    }
    fs::path file(std::string_view event, std::string_view key) const {
        return dir_.Path() / "data" / "RegUpload" / event / (std::string(key) + ".dat");
    }
    std::string data() const { return (dir_.Path() / "data").string(); }

    static inline std::string big_, fits_, small_;
    lib::testsupport::TempDir dir_{"reduce"};
    lib::testsupport::CapturedLog log_{lib::log::Level::Info};
};

TEST_F(Reduction, PicksByAgeSizeSuffixAndName) {
    ASSERT_GE(fits_.size(), std::size_t(300 * 1024));
    ASSERT_LT(small_.size() + 20, std::size_t(kReduceMinBytes));
    const hours day(24);
    struct Case {
        std::string key, clientName, *bytes;
        hours age;
        bool reduced;
    } cases[] = {
        {"OLD", "photo.jpg", &big_, 400 * day, true},
        {"EDGE", "photo.jpg", &big_, 365 * day, true},  // the limit counts as inside
        {"LATE", "photo.jpg", &big_, 1095 * day - hours(1), true},
        {"YOUNG", "photo.jpg", &big_, 364 * day, false},
        {"ANCIENT", "photo.jpg", &big_, 1096 * day, false},
        {"FITS", "photo.jpg", &fits_, 400 * day, false},     // already within 1024 x 1024
        {"SMALL", "photo.jpg", &small_, 400 * day, false},   // under 256 KiB
        {"NAMECASE", "PHOTO.JPEG", &big_, 400 * day, true},  // the client name's suffix lower-cased
        {"PDF", "scan.pdf", &big_, 400 * day, false},
        {"BMP", "scan.bmp", &big_, 400 * day, false},
        {"BROKEN", "photo.png", nullptr, 400 * day, false},  // no picture: kept, warned
    };
    std::string garbage(300 * 1024, 'x');
    for (Case& c : cases) writeUpload(file("5", c.key), c.clientName, c.bytes ? *c.bytes : garbage, c.age);
    writeUpload(dir_.Path() / "data" / "RegUpload" / "5" / "UPPER.DAT", "photo.jpg", big_, 400 * day);
    ::chmod(file("5", "OLD").c_str(), 0640);

    ASSERT_TRUE(ReduceUploads(data(), {.wait = [](auto, auto) { return true; }}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string now = readAll(file("5", c.key));
        const std::string before = c.clientName + "\r\n" + (c.bytes ? *c.bytes : garbage);
        if (!c.reduced) {
            EXPECT_EQ(now, before);
            continue;
        }
        ASSERT_TRUE(now.starts_with(c.clientName + "\r\n"));
        EXPECT_EQ(JpegSize(now.substr(c.clientName.size() + 2)), std::make_pair(1024, 768));
        EXPECT_TRUE(log_.sink->Has("Reducing reg upload: " + file("5", c.key).string() + " ... ")) << log_.sink->Text();
    }
    EXPECT_EQ(readAll(dir_.Path() / "data" / "RegUpload" / "5" / "UPPER.DAT"), "photo.jpg\r\n" + big_);
    EXPECT_TRUE(log_.sink->Has("Reg upload not reduced, picture unreadable: " + file("5", "BROKEN").string()));
    struct stat st {};
    ASSERT_EQ(::stat(file("5", "OLD").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    for (const auto& e : fs::directory_iterator(file("5", "OLD").parent_path())) {
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    }
}

TEST_F(Reduction, ForcedEventIsItsFolderBelowRegUpload) {
    // The data folder itself lies in a folder named 17: only the folder below RegUpload counts.
    const fs::path data = dir_.Path() / "17" / "data";
    auto in = [&](std::string_view event) { return data / "RegUpload" / event / "KEY.dat"; };
    for (std::string_view event : {"17", "170", "3"}) writeUpload(in(event), "photo.jpg", big_, hours(24));
    writeUpload(data / "RegUpload" / "17" / "sub" / "KEY.dat", "photo.jpg", big_, hours(24));
    ASSERT_TRUE(ReduceUploads(data.string(), {.forceEventID = 17, .wait = [](auto, auto) { return true; }}));
    EXPECT_NE(readAll(in("17")), "photo.jpg\r\n" + big_);
    EXPECT_NE(readAll(data / "RegUpload" / "17" / "sub" / "KEY.dat"), "photo.jpg\r\n" + big_);
    EXPECT_EQ(readAll(in("170")), "photo.jpg\r\n" + big_);
    EXPECT_EQ(readAll(in("3")), "photo.jpg\r\n" + big_);
}

TEST_F(Reduction, FailingWriteKeepsTheOriginal) {
    writeUpload(file("5", "A"), "photo.jpg", big_, hours(24));
    // Files may not grow beyond 64 KiB: the rewrite's temporary file fails, the upload stays.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto done = ReduceUploads(data(), {.forceEventID = 5, .wait = [](auto, auto) { return true; }});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(done);
    EXPECT_EQ(readAll(file("5", "A")), "photo.jpg\r\n" + big_);
    EXPECT_EQ(std::distance(fs::directory_iterator(file("5", "A").parent_path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(ReduceUploads((dir_.Path() / "nowhere").string(), {}));  // no RegUpload folder
}

TEST_F(Reduction, OneRunAtATimeBehindTheCode) {
    for (std::string_view key : {"A", "B"}) writeUpload(file("9", key), "photo.jpg", big_, hours(24));
    std::binary_semaphore paused{0}, go{0};
    auto api = NewUploadAPI(data(), "k3y9x2");
    api->wait = [&](std::chrono::milliseconds d, std::stop_token) {
        EXPECT_EQ(d, std::chrono::milliseconds(50));
        paused.release();
        return go.try_acquire_for(std::chrono::seconds(120));
    };
    auto call = [&](std::string target) {
        httpserver::TestRequest r("GET", std::move(target));
        httpserver::Recorder w;
        auto req = request::NewRequest(w, r.Get());
        if (auto err = api->UploadReduce(req)) (void)req.ReturnErr(err);
        return std::make_pair(w.Status(), w.Body());
    };
    EXPECT_EQ(call("/uploadReduce?key=k3y9x3"), std::make_pair(401, std::string(R"({"error":"key invalid"})")));
    EXPECT_EQ(call("/uploadReduce?key=K3Y9X2"), std::make_pair(401, std::string(R"({"error":"key invalid"})")));
    EXPECT_EQ(call("/uploadReduce"), std::make_pair(401, std::string(R"({"error":"key invalid"})")));
    EXPECT_EQ(call("/uploadReduce?key=k3y9x2&forceEventID=9"), std::make_pair(200, std::string("running, check logs")));
    ASSERT_TRUE(paused.try_acquire_for(std::chrono::seconds(120)));  // after the first file
    EXPECT_EQ(call("/uploadReduce?key=k3y9x2&forceEventID=9"), std::make_pair(200, std::string("running, check logs")));
    go.release();
    ASSERT_TRUE(paused.try_acquire_for(std::chrono::seconds(120)));  // after the second
    go.release();
    api->Close();
    EXPECT_EQ(log_.sink->Count("done reducing reg upload."), 1u);
    EXPECT_EQ(log_.sink->Count("Reducing reg upload: "), 2u);

    auto none = NewUploadAPI(data(), "");
    httpserver::TestRequest r("GET", "/uploadReduce?key=");
    httpserver::Recorder w;
    auto req = request::NewRequest(w, r.Get());
    EXPECT_EQ(lib::log::errors::No(none->UploadReduce(req)), 401);
    auto noData = NewUploadAPI("", "k3y9x2");
    httpserver::TestRequest r2("GET", "/uploadReduce?key=k3y9x2");
    auto req2 = request::NewRequest(w, r2.Get());
    EXPECT_EQ(noData->UploadReduce(req2).Text(), "no dataPath set");
}

}  // namespace
}  // namespace tavro::webserver::staticfiles
