// grpctest: fixtures for the tests of schema packages. Not for production code.
//
//   - SchemaText writes what a registered schema file declares (imports, enums, messages with their
//     fields, presence, reserved numbers and nested types, services with full method names and kinds)
//     as the lines of a hand-written table, and ExpectSchemaTable compares such a table, file by file,
//     with the registered files;
//   - LoopbackServer runs services on 127.0.0.1 at a free port and records each call's method path and
//     kind as the server saw them.
//
//   EXPECT_EQ(lib::testsupport::grpctest::ExpectSchemaTable("testdata/schema.txt"), 5);
//   lib::testsupport::grpctest::LoopbackServer server({&timingService});
//   auto stub = Timing::NewStub(server.Channel());
//   ... call ...
//   auto seen = server.TakeCalls();           // {{"/zv.zvsproxy.v1.Timing/GetFile", Kind::kUnary}}
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>

namespace lib::testsupport::grpctest {

namespace internal {
struct Seen;
}

// Returns the table text of a registered file, one line per entry, ending in a line feed:
//   file <name> package <package> imports <name> ...
//   enum <full name> <value>=<number> ...             (in declaration order; nested enums below their message)
//   message <full name>[ (map entry)]
//     <number> <name> <type> <plain|message|optional|repeated|map|oneof:<name>>
//     reserved <n>[-<m>]
//   service <full name>
//     /<service>/<method> <unary|server|client|bidi> <request> <response>
std::string SchemaText(const google::protobuf::FileDescriptor* file);

// Reads the table file (blocks separated by one blank line, each beginning "file <name> "), compares each
// block with SchemaText of the registered file of that name (a gtest failure per differing file) and
// returns the number of blocks; a missing table or an unregistered file is a failure too.
int ExpectSchemaTable(const std::string& path);

// The kind of a call as the server sees it.
using Kind = grpc::experimental::ServerRpcInfo::Type;

// One call as the server saw it.
struct Call {
    std::string method;  // full method name: "/package.Service/Method"
    Kind kind;
};

// A gRPC server on 127.0.0.1 at a port the system chose, serving the given services (which must outlive
// it) and recording every call. Shut down at destruction.
class LoopbackServer {
public:
    explicit LoopbackServer(std::vector<grpc::Service*> services);
    // The same with the given transport credentials (TLS); Channel() then does not reach it.
    LoopbackServer(std::vector<grpc::Service*> services, std::shared_ptr<grpc::ServerCredentials> credentials);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Returns "127.0.0.1:<port>".
    const std::string& Address() const { return address_; }
    // Returns a new plain channel to the server.
    std::shared_ptr<grpc::Channel> Channel() const;
    // Returns the calls seen since the last TakeCalls, in the order they arrived, and forgets them.
    std::vector<Call> TakeCalls();

private:
    std::shared_ptr<internal::Seen> seen_;  // shared with the interceptors, which the server owns
    std::string address_;
    std::unique_ptr<grpc::Server> server_;
};

}  // namespace lib::testsupport::grpctest
