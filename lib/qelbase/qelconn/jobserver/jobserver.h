// jobserver: a scripted job server on 127.0.0.1 for tests and benchmarks of job clients. Every
// request frame of a connection is read in order and given to the script, which writes whatever
// answer or trigger frames it likes (in any order, any time, from any thread) or breaks the stream.
//
//   JobServer server([](const Job& job, Session& s) { s.Answer(job.Job.Respond(0, "pong")); });
//   conn.Connect("127.0.0.1", server.Port(), 0);
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/qelbase/job/framing.h"
#include "lib/qelbase/job/job.h"

namespace lib::qelbase::qelconn::jobserver {

using Job = lib::qelbase::job::Request;

// One client connection as the script sees it.
class Session {
public:
    virtual ~Session() = default;
    // Writes raw bytes; returns false when the stream is gone.
    virtual bool Write(std::string_view bytes) = 0;
    // Writes the answer frame.
    bool Answer(const lib::qelbase::job::JobResult& r) { return Write(r.CreateHTTP()); }
    // Breaks the stream (both directions).
    virtual void Break() = 0;
};

using Script = std::function<void(const Job&, Session&)>;

// Returns a script that answers every job with result 0 and its first parameter as body.
Script EchoScript();

// A certificate chain and its key (PEM) for a server that speaks TLS. Its script answers from within
// its own call only.
struct TLSIdentity {
    std::string CertPEM;
    std::string KeyPEM;
};

class JobServer {
public:
    // Listens on a free port of 127.0.0.1 (or the given one); throws std::runtime_error when it cannot.
    explicit JobServer(Script script, int port = 0);
    // The same over TLS with the identity.
    JobServer(Script script, TLSIdentity tls);
    ~JobServer();
    JobServer(const JobServer&) = delete;
    JobServer& operator=(const JobServer&) = delete;

    int Port() const { return port_; }
    // Returns the number of connections accepted.
    int Connections() const { return connections_.load(); }
    // Returns the raw head lines of every request received so far, in order.
    std::vector<std::string> Heads() const;

private:
    struct Impl;
    void start(int port);
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::atomic<int> connections_{0};
};

// A test certificate authority and a server certificate it signed for the names (DNS names, or IP
// addresses as "IP:127.0.0.1").
struct TestCA {
    std::string CAPEM;
    TLSIdentity Server;
};
// How MakeTestCA makes the server's certificate: its subject's common name, and whether it is signed
// by its own key rather than by the CA (a certificate that chains to nothing).
struct TestCAOptions {
    std::string CommonName = "test server";
    bool SelfSigned = false;
};
// Returns a fresh test CA and server identity; throws std::runtime_error when OpenSSL fails.
TestCA MakeTestCA(const std::vector<std::string>& names);
TestCA MakeTestCA(const std::vector<std::string>& names, const TestCAOptions& options);

// Returns a free port of 127.0.0.1 (for servers that listen later).
int FreePort();

}  // namespace lib::qelbase::qelconn::jobserver
