#include "lib/testsupport/grpctest/grpctest.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace lib::testsupport::grpctest {
namespace {

namespace gp = google::protobuf;

std::string typeOf(const gp::FieldDescriptor* f) {
    if (f->is_map()) {
        return "map<" + typeOf(f->message_type()->map_key()) + "," + typeOf(f->message_type()->map_value()) + ">";
    }
    if (f->type() == gp::FieldDescriptor::TYPE_MESSAGE) return f->message_type()->full_name();
    if (f->type() == gp::FieldDescriptor::TYPE_ENUM) return f->enum_type()->full_name();
    return f->type_name();
}

std::string presenceOf(const gp::FieldDescriptor* f) {
    if (f->is_map()) return "map";
    if (f->is_repeated()) return "repeated";
    if (const auto* o = f->real_containing_oneof()) return "oneof:" + o->name();
    if (f->has_optional_keyword()) {
        // proto3 optional: a synthetic oneof named after the field with a leading underscore.
        EXPECT_EQ(f->containing_oneof()->name(), "_" + f->name()) << f->full_name();
        return "optional";
    }
    return f->type() == gp::FieldDescriptor::TYPE_MESSAGE ? "message" : "plain";
}

void writeEnum(std::ostringstream& out, const gp::EnumDescriptor* e) {
    out << "enum " << e->full_name();
    for (int i = 0; i < e->value_count(); ++i) out << ' ' << e->value(i)->name() << '=' << e->value(i)->number();
    out << '\n';
}

void writeMessage(std::ostringstream& out, const gp::Descriptor* m) {
    out << "message " << m->full_name() << (m->options().map_entry() ? " (map entry)" : "") << '\n';
    for (int i = 0; i < m->field_count(); ++i) {
        const auto* f = m->field(i);
        out << "  " << f->number() << ' ' << f->name() << ' ' << typeOf(f) << ' ' << presenceOf(f) << '\n';
    }
    for (int i = 0; i < m->reserved_range_count(); ++i) {
        const auto* r = m->reserved_range(i);
        out << "  reserved " << r->start;
        if (r->end - r->start > 1) out << '-' << (r->end - 1);
        out << '\n';
    }
    for (int i = 0; i < m->enum_type_count(); ++i) writeEnum(out, m->enum_type(i));
    for (int i = 0; i < m->nested_type_count(); ++i) writeMessage(out, m->nested_type(i));
}

const char* kindOf(const gp::MethodDescriptor* m) {
    if (m->client_streaming() && m->server_streaming()) return "bidi";
    if (m->server_streaming()) return "server";
    if (m->client_streaming()) return "client";
    return "unary";
}

}  // namespace

std::string SchemaText(const gp::FileDescriptor* file) {
    std::ostringstream out;
    out << "file " << file->name() << " package " << file->package() << " imports";
    for (int i = 0; i < file->dependency_count(); ++i) out << ' ' << file->dependency(i)->name();
    out << '\n';
    for (int i = 0; i < file->enum_type_count(); ++i) writeEnum(out, file->enum_type(i));
    for (int i = 0; i < file->message_type_count(); ++i) writeMessage(out, file->message_type(i));
    for (int i = 0; i < file->service_count(); ++i) {
        const auto* s = file->service(i);
        out << "service " << s->full_name() << '\n';
        for (int j = 0; j < s->method_count(); ++j) {
            const auto* m = s->method(j);
            out << "  /" << s->full_name() << '/' << m->name() << ' ' << kindOf(m) << ' '
                << m->input_type()->full_name() << ' ' << m->output_type()->full_name() << '\n';
        }
    }
    return out.str();
}

int ExpectSchemaTable(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path << " cannot be read";
    std::stringstream want;
    want << in.rdbuf();
    const std::string text = want.str();
    std::size_t at = 0;
    int files = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\n\n", at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string block = text.substr(at, end - at);
        at = end + (end < text.size() ? 1 : 0);
        ++files;
        if (!block.starts_with("file ")) {
            ADD_FAILURE() << path << ": block " << files << " does not begin with \"file \"";
            continue;
        }
        const std::string name = block.substr(5, block.find(' ', 5) - 5);
        const auto* file = gp::DescriptorPool::generated_pool()->FindFileByName(name);
        if (file == nullptr) {
            ADD_FAILURE() << name << " is not registered";
            continue;
        }
        EXPECT_EQ(SchemaText(file), block) << name;
    }
    return files;
}

// ---- loopback server ----

struct internal::Seen {
    std::mutex mu;
    std::vector<Call> calls;
};

namespace {

class Recorder final : public grpc::experimental::ServerInterceptorFactoryInterface {
public:
    explicit Recorder(std::shared_ptr<internal::Seen> seen) : seen_(std::move(seen)) {}

    grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
        std::lock_guard lock(seen_->mu);
        seen_->calls.push_back({info->method(), info->type()});
        return new PassThrough;
    }

private:
    struct PassThrough final : grpc::experimental::Interceptor {
        void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override { methods->Proceed(); }
    };
    std::shared_ptr<internal::Seen> seen_;
};

}  // namespace

LoopbackServer::LoopbackServer(std::vector<grpc::Service*> services)
    : LoopbackServer(std::move(services), grpc::InsecureServerCredentials()) {}

LoopbackServer::LoopbackServer(std::vector<grpc::Service*> services,
                               std::shared_ptr<grpc::ServerCredentials> credentials)
    : seen_(std::make_shared<internal::Seen>()) {
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
    creators.push_back(std::make_unique<Recorder>(seen_));
    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", std::move(credentials), &port);
    for (auto* s : services) builder.RegisterService(s);
    builder.experimental().SetInterceptorCreators(std::move(creators));
    server_ = builder.BuildAndStart();
    if (server_ == nullptr || port <= 0) throw std::runtime_error("loopback gRPC server did not start");
    address_ = "127.0.0.1:" + std::to_string(port);
}

LoopbackServer::~LoopbackServer() {
    server_->Shutdown();
    server_->Wait();
}

std::shared_ptr<grpc::Channel> LoopbackServer::Channel() const {
    return grpc::CreateChannel(address_, grpc::InsecureChannelCredentials());
}

std::vector<Call> LoopbackServer::TakeCalls() {
    std::lock_guard lock(seen_->mu);
    return std::exchange(seen_->calls, {});
}

}  // namespace lib::testsupport::grpctest
