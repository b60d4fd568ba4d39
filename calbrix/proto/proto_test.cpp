#include "calbrix/proto/proto.h"

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/server_interceptor.h>
#include <gtest/gtest.h>

#include "calbrix/proto/requests.h"
#include "calbrix/proto/service.h"

namespace calbrix::proto {
namespace {

namespace gp = google::protobuf;

// ---- the schema, read back from the descriptors the generated code registers ----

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

void dumpEnum(std::ostringstream& out, const gp::EnumDescriptor* e) {
    out << "enum " << e->full_name();
    for (int i = 0; i < e->value_count(); ++i) out << ' ' << e->value(i)->name() << '=' << e->value(i)->number();
    out << '\n';
}

void dumpMessage(std::ostringstream& out, const gp::Descriptor* m) {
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
    for (int i = 0; i < m->enum_type_count(); ++i) dumpEnum(out, m->enum_type(i));
    for (int i = 0; i < m->nested_type_count(); ++i) dumpMessage(out, m->nested_type(i));
}

const char* kindOf(const gp::MethodDescriptor* m) {
    if (m->client_streaming() && m->server_streaming()) return "bidi";
    if (m->server_streaming()) return "server";
    if (m->client_streaming()) return "client";
    return "unary";
}

std::string dumpFile(const gp::FileDescriptor* file) {
    std::ostringstream out;
    out << "file " << file->name() << " package " << file->package() << " imports";
    for (int i = 0; i < file->dependency_count(); ++i) out << ' ' << file->dependency(i)->name();
    out << '\n';
    for (int i = 0; i < file->enum_type_count(); ++i) dumpEnum(out, file->enum_type(i));
    for (int i = 0; i < file->message_type_count(); ++i) dumpMessage(out, file->message_type(i));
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

TEST(Schema, EveryFileMessageAndEnumAsSpecified) {
    // The expected table is written by hand from the protocol's description, file by file.
    std::ifstream in("testdata/schema.txt");
    ASSERT_TRUE(in) << "testdata/schema.txt";
    std::stringstream want;
    want << in.rdbuf();

    // Touching one message of the service file makes sure the whole import tree is linked and registered.
    (void)CommandRequest::descriptor();
    // One block per file, in the order the files register; a mismatch shows only its file.
    const std::string text = want.str();
    std::size_t at = 0;
    int files = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\n\n", at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string block = text.substr(at, end - at);
        at = end + (end < text.size() ? 1 : 0);
        const std::string name = block.substr(5, block.find(' ', 5) - 5);
        const auto* file = gp::DescriptorPool::generated_pool()->FindFileByName(name);
        ASSERT_NE(file, nullptr) << name << " is not registered";
        EXPECT_EQ(dumpFile(file), block) << name;
        ++files;
    }
    EXPECT_EQ(files, 10);
}

TEST(Schema, RenamedAccessorsAndDefaultsOfAbsentMessages) {
    Location loc;
    loc.set_long_(8.5);
    EXPECT_EQ(loc.long_(), 8.5);
    CmdGetStatus get;
    get.set_continue_(true);
    EXPECT_TRUE(get.continue_());

    // An absent message reads as defaults; explicit presence is asked separately.
    Passing p;
    EXPECT_FALSE(p.has_time());
    EXPECT_EQ(p.time().utc().seconds(), 0);
    EXPECT_FALSE(p.has_location());
    EXPECT_FALSE(p.has_cust_no());
    p.set_cust_no(0);
    EXPECT_TRUE(p.has_cust_no());
    EXPECT_EQ(p.data_case(), Passing::DATA_NOT_SET);
    EXPECT_FALSE(p.has_active());

    // Unknown numbers travel with the message and never surface as fields.
    std::string wire = p.SerializeAsString();
    wire += std::string("\xf8\x06\x07", 3);  // field 111, varint 7
    Passing back;
    ASSERT_TRUE(back.ParseFromString(wire));
    EXPECT_EQ(back.GetReflection()->GetUnknownFields(back).field_count(), 1);
    EXPECT_EQ(back.SerializeAsString(), wire);
}

TEST(Schema, EnumTextIsTheNameOrTheNumber) {
    EXPECT_EQ(Key_Name(KEY_OK), "KEY_OK");
    EXPECT_EQ(ElementStatus_Name(ELEMENT_STATUS_BROKEN), "ELEMENT_STATUS_BROKEN");
    CmdPressKey k;
    k.set_key(static_cast<Key>(999));
    EXPECT_EQ(k.ShortDebugString(), "key: 999");
    k.set_key(KEY_START);
    EXPECT_EQ(k.ShortDebugString(), "key: KEY_START");
}

// ---- wire bytes of the requests the program sends ----

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

TEST(Requests, WireBytes) {
    struct Case {
        const char* name;
        std::string wire;
        const char* want;
    };
    const Case cases[] = {
        // get { continue: true, push_time { seconds: 10 } }
        {"status series", StatusSeries().SerializeAsString(), "0a 06 08 01 12 02 08 0a"},
        // get { start_ref: NOW, end_ref: UNTIL_STOPPED }
        {"start now", PassingsFromNow().SerializeAsString(), "0a 04 08 01 20 01"},
        // get { no { file: 3, no: 42 }, end_ref: UNTIL_STOPPED }, no start_ref
        {"continue after 3/41", PassingsAfter(3, 41).SerializeAsString(), "0a 08 12 04 08 03 10 2a 20 01"},
        // get { start_ref: BEGINNING_OF_CURRENT_FILE, end_ref: UNTIL_STOPPED }
        {"replay", ReplayCurrentFile().SerializeAsString(), "0a 04 08 02 20 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(c.wire), c.want) << c.name;

    const auto after = PassingsAfter(3, 41);
    EXPECT_EQ(after.get().start_case(), CmdGetPassings::kNo);
    EXPECT_EQ(after.get().end_case(), CmdGetPassings::kEndRef);
}

// ---- the service on the wire: a loopback server sees each call's full method name and kind ----

class Recorder : public grpc::experimental::ServerInterceptorFactoryInterface {
public:
    struct Seen {
        std::string method;
        grpc::experimental::ServerRpcInfo::Type type;
    };

    grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
        std::lock_guard lock(mu_);
        seen_.push_back({info->method(), info->type()});
        return new PassThrough;
    }
    std::vector<Seen> Take() {
        std::lock_guard lock(mu_);
        return std::exchange(seen_, {});
    }

private:
    struct PassThrough : grpc::experimental::Interceptor {
        void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override { methods->Proceed(); }
    };
    std::mutex mu_;
    std::vector<Seen> seen_;
};

TEST(Service, CallsCarryTheirFullMethodNamesAndKinds) {
    using Type = grpc::experimental::ServerRpcInfo::Type;
    TimingSystemServer service;  // every method answers UNIMPLEMENTED
    auto recorderOwned = std::make_unique<Recorder>();
    Recorder* recorder = recorderOwned.get();
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
    creators.push_back(std::move(recorderOwned));

    int port = 0;
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    builder.experimental().SetInterceptorCreators(std::move(creators));
    auto server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    ASSERT_GT(port, 0);
    auto stub = TimingSystem::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));

    struct Case {
        const char* method;
        Type type;
        std::function<grpc::Status()> call;
    };
    auto bidi = [&](auto open) {
        return [&, open] {
            grpc::ClientContext ctx;
            auto stream = open(ctx);
            stream->WritesDone();
            return stream->Finish();
        };
    };
    auto unary = [&](auto method) {
        return [&, method] {
            grpc::ClientContext ctx;
            return method(ctx);
        };
    };
    const Case cases[] = {
        {"/zelvar.calbrix.TimingSystem/OpenPassingStream", Type::BIDI_STREAMING,
         bidi([&](grpc::ClientContext& c) { return stub->OpenPassingStream(&c); })},
        {"/zelvar.calbrix.TimingSystem/OpenPrewarnStream", Type::SERVER_STREAMING,
         [&] {
             grpc::ClientContext ctx;
             return stub->OpenPrewarnStream(&ctx, PrewarnRequest{})->Finish();
         }},
        {"/zelvar.calbrix.TimingSystem/OpenStatusStream", Type::BIDI_STREAMING,
         bidi([&](grpc::ClientContext& c) { return stub->OpenStatusStream(&c); })},
        {"/zelvar.calbrix.TimingSystem/OpenCommandStream", Type::BIDI_STREAMING,
         bidi([&](grpc::ClientContext& c) { return stub->OpenCommandStream(&c); })},
        {"/zelvar.calbrix.TimingSystem/NewFile", Type::UNARY, unary([&](grpc::ClientContext& c) {
             CmdNewFileResponse r;
             return stub->NewFile(&c, {}, &r);
         })},
        {"/zelvar.calbrix.TimingSystem/SetTime", Type::UNARY, unary([&](grpc::ClientContext& c) {
             CmdSetTimeResponse r;
             return stub->SetTime(&c, {}, &r);
         })},
        {"/zelvar.calbrix.TimingSystem/GetTimeInfo", Type::UNARY, unary([&](grpc::ClientContext& c) {
             CmdGetTimeInfoResponse r;
             return stub->GetTimeInfo(&c, {}, &r);
         })},
        {"/zelvar.calbrix.TimingSystem/GetScreen", Type::UNARY, unary([&](grpc::ClientContext& c) {
             CmdGetScreenResponse r;
             return stub->GetScreen(&c, {}, &r);
         })},
        {"/zelvar.calbrix.TimingSystem/PressKey", Type::UNARY, unary([&](grpc::ClientContext& c) {
             CmdPressKeyResponse r;
             return stub->PressKey(&c, {}, &r);
         })},
        {"/zelvar.calbrix.TimingSystem/SetSettings", Type::UNARY, unary([&](grpc::ClientContext& c) {
             CmdSetSettingsResponse r;
             return stub->SetSettings(&c, {}, &r);
         })},
        {"/zelvar.calbrix.TimingSystem/GetSettings", Type::UNARY, unary([&](grpc::ClientContext& c) {
             CmdGetSettingsResponse r;
             return stub->GetSettings(&c, {}, &r);
         })},
        {"/zelvar.calbrix.TimingSystem/Reboot", Type::UNARY, unary([&](grpc::ClientContext& c) {
             CmdRebootResponse r;
             return stub->Reboot(&c, {}, &r);
         })},
    };
    for (const auto& c : cases) {
        const grpc::Status st = c.call();
        EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED) << c.method << ": " << st.error_message();
        const auto seen = recorder->Take();
        ASSERT_EQ(seen.size(), 1u) << c.method;
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].type, c.type) << c.method;
    }
    server->Shutdown();
}

}  // namespace
}  // namespace calbrix::proto
