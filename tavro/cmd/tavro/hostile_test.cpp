// The built program against clients that want it down or are merely unlucky: idle and slowloris
// connections, slow bodies, gzip bombs, oversized and ambiguous headers, a link planted in the web
// folder, dot-files, more connections than it takes, slow bodies and slow readers past the pool, the
// Upgrade field. On 127.0.0.1, and from another computer (a network namespace of the test's own), with
// bounded counts and times.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "lib/helpers/hash.h"
#include "lib/testsupport/netns.h"
#include "lib/testsupport/require.h"
#include "tavro/cmd/tavro/programtest.h"

namespace tavro::cmd::tavro {
namespace {

namespace fs = std::filesystem;
using lib::testsupport::ProcStatus;
using lib::testsupport::RoomForDescriptors;

// A client socket on the program's port that sends what it is told, no more.
class Client {
public:
    // receiveBuffer: the socket's receive buffer (0: the system's); a small one leaves an answer it
    // does not read with the program.
    explicit Client(int port, const std::string& address = "127.0.0.1", int receiveBuffer = 0)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(port));
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool Connected() const { return connected_; }
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }
    // Returns whether answer bytes wait to be read, reading none.
    bool Peek() {
        char b;
        return ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }
    // Reads until the program closes the connection or the limit passes; returns what came.
    std::string ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[8192];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
        return got;
    }

private:
    int fd_;
    bool connected_ = false;
};

long openDescriptors(pid_t pid) {
    long n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

// A gzip stream of `size` zero bytes, made piece by piece.
std::string gzipZeros(std::size_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    for (std::size_t left = size;;) {
        const std::size_t n = std::min(left, zeros.size());
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = uInt(n);
        left -= n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (left == 0) break;
    }
    deflateEnd(&z);
    return out;
}

// A GET and how long its answer took; status 0 when none came.
struct Timed {
    long status = 0;
    std::chrono::milliseconds took{};
};
Timed timedGet(const std::string& address, int port, const std::string& path) {
    CURL* c = curl_easy_init();
    const std::string url = "http://" + address + ":" + std::to_string(port) + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char*, size_t n, size_t m, void*) { return n * m; });
    Timed t;
    const auto start = std::chrono::steady_clock::now();
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
    t.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    curl_easy_cleanup(c);
    return t;
}

// A crowd of clients from one side: slow bodies (100,000 bytes declared, a few sent) and slow readers
// (an answer asked for, never read).
void gather(std::vector<std::unique_ptr<Client>>& crowd, int port, const std::string& address, int bodies, int readers,
            const std::string& extraField = {}) {
    const std::string host = address + ":" + std::to_string(port);
    for (int i = 0; i < bodies; ++i) {
        crowd.push_back(std::make_unique<Client>(port, address));
        ASSERT_TRUE(crowd.back()->Connected()) << i;
        ASSERT_TRUE(crowd.back()->Send("POST /api/encrypt?type=pay HTTP/1.1\r\nHost: " + host + "\r\n" + extraField +
                                       "Content-Length: 100000\r\n\r\nsome"));
    }
    for (int i = 0; i < readers; ++i) {
        crowd.push_back(std::make_unique<Client>(port, address, 4096));
        ASSERT_TRUE(crowd.back()->Connected()) << i;
        ASSERT_TRUE(crowd.back()->Send("GET /big.txt HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    }
}

// Writes a file of the web folder that is larger than what the kernel buffers for a reader that
// does not read.
void bigFile(const fs::path& www) {
    std::string text;
    for (int i = 0; i < 60'000; ++i) text += char('a' + i % 26);
    std::ofstream(www / "big.txt") << text;
}

// The status of the answer's first line, 0 when none came.
int statusOf(const std::string& answer) {
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

constexpr int kPoolThreads = 16;

// The program on a temporary home with a small handler pool, started and warmed up.
class Hostile : public testing::Test {
protected:
    void SetUp() override {
        if (!RoomForDescriptors(2400))
            ZV_SKIP_FOR_MACHINE("the hard limit of open descriptors is below 2400, too few for the crowd");
        port = freePort();
        fs::create_directories(www);
        prog = std::make_unique<Program>(
            dir.Path(),
            std::vector<std::string>{"-port", std::to_string(port), "-httpThreads", std::to_string(kPoolThreads)});
        ASSERT_TRUE(prog->Says("Listening on port " + std::to_string(port))) << prog->Output();
        ASSERT_EQ(get(port, "/version"), 200);
    }
    std::string ask(const std::string& request) {
        Client c(port);
        if (!c.Connected() || !c.Send(request)) return {};
        return c.ReadToEnd();
    }
    // Returns a POST of the gzipped body to the target on 127.0.0.1, the connection closed after it.
    static std::string gzipPost(const std::string& target, const std::string& gzipped) {
        return "POST " + target +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: gzip\r\nConnection: close\r\n"
               "Content-Length: " +
               std::to_string(gzipped.size()) + "\r\n\r\n" + gzipped;
    }
    // Sends the bomb to the target on three connections at once; expects each refused as too large
    // (413) and the program to hold at most mostKB more resident meanwhile, or threadSanitizerKB under
    // ThreadSanitizer, whose shadow of the memory touched is resident too.
    void threeBombsRefused(const std::string& target, const std::string& bomb, long mostKB, long threadSanitizerKB) {
        const std::string request = gzipPost(target, bomb);
        const long before = ProcStatus(prog->PID(), "VmRSS");
        lib::testsupport::Peaks watch(prog->PID());
        std::vector<std::string> answers(3);
        {
            std::vector<std::jthread> bombers;
            for (std::size_t i = 0; i < answers.size(); ++i)
                bombers.emplace_back([&, i] { answers[i] = ask(request); });
        }
        for (const std::string& a : answers) EXPECT_EQ(statusOf(a), 413) << a.substr(0, 200);
        const long grown = watch.MostKB() - before;
        RecordProperty("rss_growth_kb", int(grown));
#if defined(__SANITIZE_THREAD__)
        EXPECT_LE(grown, threadSanitizerKB) << "kB more resident during the bombs";
#else
        (void)threadSanitizerKB;
        EXPECT_LE(grown, mostKB) << "kB more resident during the bombs";
#endif
    }

    lib::testsupport::TempDir dir{"hostile"};
    const fs::path www = dir.Path() / "share" / "zelvar" / "TAVRO" / "www";
    int port = 0;
    std::unique_ptr<Program> prog;
};

TEST_F(Hostile, ServesWhileAThousandSlowlorisAndAThousandSlowBodiesHangOn) {
    // Threads that the program runs of its own, before the crowd comes.
    const long threadsBefore = ProcStatus(prog->PID(), "Threads");
    const long descriptorsBefore = openDescriptors(prog->PID());
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 1000; ++i) {
        crowd.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(crowd.back()->Connected()) << i;
        ASSERT_TRUE(crowd.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));  // a header never ending
    }
    for (int i = 0; i < 1000; ++i) {
        crowd.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(crowd.back()->Connected()) << i;
        ASSERT_TRUE(crowd.back()->Send(
            "POST /api/encrypt?type=pay HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\n\r\nsome"));
    }
    // Both go on sending, a byte at a time, well within their limits.
    for (int round = 0; round < 3; ++round) {
        for (auto& c : crowd) ASSERT_TRUE(c->Send("x"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(get(port, "/version"), 200) << "a normal request is served while the crowd hangs on";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    RecordProperty("normal_request_ms", int(took.count()));
    // The crowd holds no thread beyond the pool, and a connection costs the program one descriptor.
    EXPECT_LE(ProcStatus(prog->PID(), "Threads"), threadsBefore + kPoolThreads + 4);
    EXPECT_LE(openDescriptors(prog->PID()), descriptorsBefore + long(crowd.size()) + 16);
    crowd.clear();
    EXPECT_EQ(get(port, "/version"), 200);
}

// Returns the slowest of five answers of the request, each of which must have the status.
std::chrono::milliseconds slowestOfFive(const std::function<Timed()>& ask, long status) {
    std::chrono::milliseconds most{};
    for (int i = 0; i < 5; ++i) {
        const Timed t = ask();
        EXPECT_EQ(t.status, status);
        most = std::max(most, t.took);
    }
    return most;
}

TEST_F(Hostile, SlowLongBodiesSlowReadersAndUpgradeFieldsPastThePoolHoldNoThread) {
    bigFile(www);
    ASSERT_EQ(get(port, "/big.txt"), 200);
    const long threadsBefore = ProcStatus(prog->PID(), "Threads");
    const long descriptorsBefore = openDescriptors(prog->PID());
    lib::testsupport::Peaks watch(prog->PID());
    std::vector<std::unique_ptr<Client>> crowd;
    gather(crowd, port, "127.0.0.1", 300, 300);
    // A field that names another protocol makes no request a thread of its own.
    gather(crowd, port, "127.0.0.1", 300, 0, "Upgrade: foo\r\nConnection: upgrade\r\n");
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] { return openDescriptors(prog->PID()) >= descriptorsBefore + long(crowd.size()); }, "the crowd taken"));
    const auto most = slowestOfFive([&] { return timedGet("127.0.0.1", port, "/version"); }, 200);
    RecordProperty("slowest_normal_request_ms", int(most.count()));
    EXPECT_LE(most.count(), 200) << "a normal request waits for no thread the crowd holds";
    EXPECT_LE(watch.MostThreads(), threadsBefore + kPoolThreads + 4);
}

// The program listening on every interface with the default pool, and another computer on its
// network.
class HostileNetwork : public testing::Test {
protected:
    void SetUp() override {
        if (!RoomForDescriptors(4600))
            ZV_SKIP_FOR_MACHINE("the hard limit of open descriptors is below 4600, too few for the crowd");
        ZV_REQUIRE_OR_SKIP(tablet.Error().empty(), "no other computer: " << tablet.Error());
        ASSERT_EQ(tablet.Connect(), "");
        here = tablet.HereAddress();
        port = freePort();
        fs::create_directories(www);
        bigFile(www);
    }
    void Start(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"-port", std::to_string(port), "-listen", "0.0.0.0"});
        prog = std::make_unique<Program>(dir.Path(), args);
        ASSERT_TRUE(prog->Says("Listening on port " + std::to_string(port))) << prog->Output();
        ASSERT_EQ(get(port, "/version"), 200);
        ASSERT_EQ(get(port, "/big.txt"), 200);
        fromTablet = tablet.Inside([&] { return timedGet(here, port, "/version").status; });
        ASSERT_NE(fromTablet, 0);
    }
    Timed loopbackAsk() { return timedGet("127.0.0.1", port, "/version"); }
    Timed tabletAsk() {
        return tablet.Inside([&] { return timedGet(here, port, "/version"); });
    }

    lib::testsupport::OtherComputer tablet;
    std::string here;
    lib::testsupport::TempDir dir{"hostile"};
    const fs::path www = dir.Path() / "share" / "zelvar" / "TAVRO" / "www";
    int port = 0;
    long fromTablet = 0;  // what the tablet's normal request is answered with
    std::unique_ptr<Program> prog;
};

TEST_F(HostileNetwork, ServesBothSidesWhileAThousandSlowBodiesAndAThousandSlowReadersHangOn) {
    Start();
    const long threadsBefore = ProcStatus(prog->PID(), "Threads");
    const long kbBefore = ProcStatus(prog->PID(), "VmRSS");
    const long descriptorsBefore = openDescriptors(prog->PID());
    lib::testsupport::Peaks watch(prog->PID());
    std::vector<std::unique_ptr<Client>> crowd;
    gather(crowd, port, "127.0.0.1", 500, 500);
    tablet.Inside([&] {
        gather(crowd, port, here, 500, 500);
        return 0;
    });
    ASSERT_EQ(crowd.size(), 2000u);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return openDescriptors(prog->PID()) >= descriptorsBefore + 2000; },
                                            "the crowd taken"));

    const auto loopback = slowestOfFive([&] { return loopbackAsk(); }, 200);
    const auto network = slowestOfFive([&] { return tabletAsk(); }, fromTablet);
    RecordProperty("slowest_loopback_ms", int(loopback.count()));
    RecordProperty("slowest_network_ms", int(network.count()));
    EXPECT_LE(loopback.count(), 200);
    EXPECT_LE(network.count(), 200);
    const long threads = watch.MostThreads();
    RecordProperty("threads_grown", int(threads - threadsBefore));
    EXPECT_LE(threads, threadsBefore + long(256) + 8) << "the pool and a few";
    const long grownKB = watch.MostKB() - kbBefore;
    RecordProperty("resident_grown_kb", int(grownKB));
    EXPECT_LE(grownKB, 200L * 1024);

    crowd.clear();
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return ProcStatus(prog->PID(), "VmRSS") <= kbBefore + 50L * 1024; },
                                            "resident size back"))
        << ProcStatus(prog->PID(), "VmRSS") - kbBefore << " kB more";
    EXPECT_EQ(loopbackAsk().status, 200);
}

TEST_F(HostileNetwork, AThousandIdleConnectionsFromTheNetworkLeaveRoomForLoopback) {
    // The cap a 1,024 descriptor limit gives: half of it.
    Start({"-httpMaxConns", "512"});
    std::vector<std::unique_ptr<Client>> idle;
    tablet.Inside([&] {
        for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<Client>(port, here));
        return 0;
    });
    // The network has its share; one more from it is refused, loopback is served.
    std::string refused;
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            refused = tablet.Inside([&] {
                Client over(port, here);
                return over.ReadToEnd(std::chrono::seconds(5));
            });
            return statusOf(refused) == 503;
        },
        "a connection from the network beyond its share refused"))
        << refused;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(loopbackAsk().status, 200) << i;
    idle.clear();
    EXPECT_TRUE(
        lib::testsupport::WaitUntil([&] { return tabletAsk().status == fromTablet; }, "the network served again"));
}

TEST_F(Hostile, ThreeGzipBombsAtOnceAreRefusedWithoutTheMemory) {
    // 512 MiB of zeros in half a MiB: under the cap as sent, 500 times over it inflated.
    const std::string bomb = gzipZeros(std::size_t(512) << 20);
    ASSERT_LT(bomb.size(), std::size_t(1) << 20);
    // The route's first call loads what it needs once (its answer, without a payment key, is no
    // matter); the start is measured after it.
    const std::string small = gzipZeros(1000);
    ASSERT_NE(statusOf(ask(gzipPost("/api/encrypt?type=pay", small))), 0);
    // ThreadSanitizer's shadow of the memory the refusals touch is about 93 MB here; an inflated bomb
    // would still be far above either bound.
    threeBombsRefused("/api/encrypt?type=pay", bomb, 64L * 1024, 128L * 1024);
}

TEST_F(Hostile, EachRefusalGetsItsStatusAndOneLogLinePerMinute) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"header value over 64 KiB",
         "GET /version HTTP/1.1\r\n" + host + "X-Long: " + std::string(70000, 'v') + "\r\n\r\n", 431},
        {"two Host fields", "GET /version HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"unknown transfer coding",
         "POST /api/encrypt?type=pay HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\nabc", 501},
        {"body over the cap",
         "POST /api/encrypt?type=pay HTTP/1.1\r\n" + host + "Connection: close\r\nContent-Length: 2000000\r\n\r\n",
         413},
    };
    for (int round = 0; round < 5; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(statusOf(ask(c.request)), c.status);
        }
    }
    EXPECT_EQ(get(port, "/version"), 200) << "and the program goes on";
    const std::string out = prog->Output();
    EXPECT_EQ(out.find("Panic recover"), std::string::npos) << out;
    std::size_t logged = 0;
    for (auto i = out.find("refused 127.0.0.1"); i != std::string::npos; i = out.find("refused 127.0.0.1", i + 1))
        ++logged;
    EXPECT_EQ(logged, 1u) << "twenty refusals of one client in a minute, logged once:\n" << out;
}

TEST_F(Hostile, APlantedLinkAndDotFilesAreNotServed) {
    std::ofstream(dir.Path() / "secret.txt") << "hunter2";
    fs::create_symlink(dir.Path() / "secret.txt", www / "planted.txt");
    fs::create_directories(www / ".git");
    std::ofstream(www / ".git" / "config") << "[remote]";
    std::ofstream(www / ".env") << "KEY=1";
    std::ofstream(www / "fine.txt") << "fine";
    for (const char* path : {"/planted.txt", "/.git/config", "/.env", "/%2eenv", "/_1/.env"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(get(port, path), 404);
    }
    EXPECT_EQ(get(port, "/fine.txt"), 200);
}

TEST_F(Hostile, ABearerTokenWithClaimsNestedDeepIsRefusedAndTheProgramLives) {
    // About 64 KB of header, within the header cap: no key signed it.
    const std::string claims = R"({"aud":)" + std::string(24'000, '[') + std::string(24'000, ']') + "}";
    const std::string token = lib::helpers::EncodeBase64URL(R"({"alg":"ed25519","typ":"JWT"})") + "." +
                              lib::helpers::EncodeBase64URL(claims) + "." +
                              lib::helpers::EncodeBase64URL(std::string(64, 's'));
    const std::string answer =
        ask("POST /api/fonts/addfile?filename=x.ttf HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Authorization: Bearer " +
            token + "\r\nContent-Length: 4\r\n\r\nFONT");
    EXPECT_EQ(statusOf(answer), 401) << answer.substr(0, 300);
    EXPECT_EQ(get(port, "/version"), 200) << prog->Output().substr(0, 2000);
}

TEST_F(Hostile, DatesOfAnyYearInConditionalRequestsAnswerAsCompared) {
    std::ofstream(www / "dated.txt") << "dated";
    const std::string ask = "GET /dated.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    const struct {
        const char* header;
        int status;
    } cases[] = {
        {"If-Modified-Since: Mon, 01 Jan 1000 00:00:00 GMT", 200},
        {"If-Unmodified-Since: Fri, 31 Dec 9999 23:59:59 GMT", 200},
        {"If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT", 304},
        {"If-Unmodified-Since: Mon, 01 Jan 1000 00:00:00 GMT", 412},
        {"Range: bytes=0-1\r\nIf-Range: Fri, 31 Dec 9999 23:59:59 GMT", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(statusOf(this->ask(ask + c.header + "\r\n\r\n")), c.status);
    }
    EXPECT_EQ(get(port, "/version"), 200) << prog->Output().substr(0, 2000);
}

// The status and the length of the body of a whole answer (Content-Length framed).
std::pair<int, std::size_t> statusAndBody(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return {statusOf(answer), end == std::string::npos ? 0 : answer.size() - end - 4};
}

TEST_F(Hostile, ARangeListNeverMakesAnAnswerMuchLargerThanTheFile) {
    const std::string ask = "GET /presenters/presenter.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    const auto [wholeStatus, size] = statusAndBody(this->ask(ask + "\r\n"));
    ASSERT_EQ(wholeStatus, 200);
    ASSERT_GT(size, 4000u);
    auto list = [](int n, int step) {
        std::string v = "bytes=";
        for (int i = 0; i < n; ++i) v += (i ? "," : "") + std::to_string(i * step) + "-" + std::to_string(i * step + 1);
        return v;
    };
    const struct {
        const char* name;
        std::string range;
        int status;
    } cases[] = {
        {"sixteen thousand ranges of the same bytes", list(16248, 0), 200},
        {"a thousand ranges apart", list(1000, 3), 200},
        {"overlapping", "bytes=0-999,500-1499", 200},
        {"a few apart", list(8, 400), 206},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, body] = statusAndBody(this->ask(ask + "Range: " + c.range + "\r\n\r\n"));
        EXPECT_EQ(status, c.status);
        EXPECT_LE(body, size + 2048) << "bytes of an answer to a file of " << size;
    }
}

TEST_F(Hostile, APlantedPageLinkIsNotServedTranslated) {
    std::ofstream(dir.Path() / "secret.txt") << "hunter2";
    for (const char* name : {"planted.htm", "planted.html", "planted.js"}) {
        fs::create_symlink(dir.Path() / "secret.txt", www / name);
    }
    for (const char* path :
         {"/planted.htm", "/planted.htm?lang=de", "/planted.html?lang=fr", "/planted.js", "/_1/planted.htm"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(get(port, path), 404);
    }
    // The translated copies of the program's own pages lie outside the web folder.
    EXPECT_EQ(get(port, "/presenters/index.html?lang=de"), 200);
    EXPECT_FALSE(fs::exists(www / "temp"));
    EXPECT_EQ(get(port, "/temp/de/presenters/index.html"), 404);
}

TEST_F(Hostile, GzipBombsToTheSpreadsheetRouteAreRefusedAsTheyInflate) {
    // On loopback, where no login is asked: the route's own cap holds while the bomb inflates.
    const std::string bomb = gzipZeros(std::size_t(512) << 20);
    // Each may hold up to the spreadsheets' cap (32 MiB) while it inflates, a copy of it while its
    // buffer grows and, under the sanitizers, what they keep of freed memory (about 240 MB grown in
    // all under AddressSanitizer) or their shadow of what the inflation touched: far below even one
    // inflated bomb.
    threeBombsRefused("/api/exceltomatrix?filename=list.xls", bomb, 320L * 1024, 800L * 1024);
}

TEST_F(Hostile, SlowReadersOfALargeFileCostNoCopyOfItEach) {
    constexpr std::size_t kSize = std::size_t(20) << 20;
    {
        std::ofstream out(www / "big.bin", std::ios::binary);
        const std::string block(1 << 20, 'z');
        for (std::size_t i = 0; i < kSize / block.size(); ++i) out << block;
    }
    ASSERT_EQ(get(port, "/big.bin"), 200);
    const long rssBefore = ProcStatus(prog->PID(), "VmRSS");
    constexpr int kReaders = 40;
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(readers.back()->Connected());
        ASSERT_TRUE(readers.back()->Send("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));  // and reads nothing
    }
    for (auto& r : readers) EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return r->Peek(); }, "the answer begun"));
    // While they hang on, the program answers and holds no file per reader.
    EXPECT_EQ(get(port, "/version"), 200);
    const long grown = ProcStatus(prog->PID(), "VmRSS") - rssBefore;
    RecordProperty("rss_growth_kb", int(grown));
    EXPECT_LT(grown, long(kSize / 1024) * 3) << "kB more resident with " << kReaders << " readers of a 20 MiB file";
    readers.clear();
    EXPECT_EQ(get(port, "/version"), 200);
}

TEST(HostileCap, ConnectionsBeyondTheCapAre503AndTheProgramGoesOn) {
    lib::testsupport::TempDir dir{"hostile"};
    const int port = freePort();
    Program prog(dir.Path(), {"-port", std::to_string(port), "-httpMaxConns", "40"});
    ASSERT_TRUE(prog.Says("Listening on port " + std::to_string(port))) << prog.Output();
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(held.back()->Connected());
    }
    // The program counts them once it has taken them all.
    std::string refused;
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            Client over(port);
            refused = over.ReadToEnd(std::chrono::seconds(5));
            return statusOf(refused) == 503;
        },
        "a connection beyond the cap refused"))
        << refused;
    held.clear();
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return get(port, "/version") == 200; }, "served again"));
}

}  // namespace
}  // namespace tavro::cmd::tavro
