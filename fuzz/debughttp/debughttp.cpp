// The requests of the event server's debug HTTP interface, as any program on the computer may send
// them: the input is the raw bytes of one connection (request line, headers, body; "{ID}" stands for
// the ID of an event the harness keeps open, "{KEY}" for the interface's key). The server runs once on
// 127.0.0.1 at a free port; every input is answered or refused, and the server goes on serving. CPU
// profiles are left out (they take seconds by design), and so are the jobs that reach other computers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"
#include "qelserver/pkg/server/server.h"

namespace {

namespace server = qelserver::server;
constexpr const char* kKey = "fuzz-debug-key";

struct Harness {
    fuzz::TempDir dir{"zv-fuzz-debughttp"};
    qelserver::events::Registry registry;
    std::unique_ptr<server::Server> srv;
    std::unique_ptr<server::connections::testclient::Client> jobs;  // holds the event open
    std::string eventID;
    int port = 0;

    Harness() {
        srv = server::NewServer({.port = 0,
                                 .debugPort = -1,
                                 .address = "127.0.0.1",
                                 .jobKey = "fuzz-job-key",
                                 .apiKey = kKey,
                                 .version = "v0.0.0"},
                                registry);
        fuzz::Check(srv->Start().has_value(), "the server does not start");
        port = srv->Debug()->Port();
        jobs = std::make_unique<server::connections::testclient::Client>(srv->Connections().Port());
        auto created =
            jobs->Call({.Category = 1, .SubCategory = 8, .Param = {dir.path() + "/run.qel", "0", "", "", "", "1"}});
        fuzz::Check(created.Result == 0, "cannot create the event", created.Data);
        eventID = created.Data;
    }
    ~Harness() {
        jobs.reset();
        srv.reset();
    }
};

Harness& harness() {
    static Harness h;
    return h;
}

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
        s.replace(at, what.size(), with);
    }
}

// Sends the bytes on a fresh connection, closes the sending side and reads until the server closes.
bool sendAndDrain(int port, std::string_view bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may close early on a bad request
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[16384];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    // The harness starts threads, so it is made on first use: a fuzzing engine may fork after this.
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    Harness& h = harness();
    std::string bytes(fuzz::Text(data, size));
    if (bytes.find("pprof/profile") != std::string::npos || bytes.find("pprof/trace") != std::string::npos) return 0;
    if (fuzz::ReachesOutside(bytes)) return 0;
    replaceAll(bytes, "{ID}", h.eventID);
    replaceAll(bytes, "{KEY}", kKey);
    (void)sendAndDrain(h.port, bytes);
    // The server still answers.
    fuzz::Check(sendAndDrain(h.port, "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
                "the debug interface stopped serving", bytes);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    auto get = [](std::string target, bool key) {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (key ? "Authorization: Bearer {KEY}\r\n" : "") +
               "Connection: close\r\n\r\n";
    };
    return {get("/version", false),
            get("/events", false),
            get("/events/{ID}", false),
            get("/events/{ID}/data/count", true),
            get("/events/{ID}/contests/get?id=1&x=%41%zz", true),
            get("/events/{ID}/part/delete", false),
            get("/connections", false),
            get("/logfile", false),
            get("/debug/pprof/", false),
            get("/debug/pprof/goroutine?debug=1", false),
            get("/../etc/passwd", false),
            get("/version/", false),
            "POST /events/{ID}/settings/save HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {KEY}\r\n"
            "Content-Length: 35\r\nConnection: close\r\n\r\n[{\"Name\":\"EventName\",\"Value\":\"x\"}]",
            "POST /events/{ID}/data/count HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {KEY}\r\n"
            "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            "OPTIONS /events HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost\r\n\r\n",
            "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            "garbage\r\n\r\n"};
}
