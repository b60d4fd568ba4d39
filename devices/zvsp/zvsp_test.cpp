#include "devices/zvsp/zvsp.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "device.grpc.pb.h"
#include "lib/testsupport/grpctest/grpctest.h"
#include "timing.grpc.pb.h"
#include "zvsp.grpc.pb.h"

namespace devices::zvsp {
namespace {

namespace grpctest = lib::testsupport::grpctest;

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

// ---- the schema as registered ----

TEST(Schema, EveryFileMessageAndEnumAsSpecified) {
    // Touching one message of each leaf file links and registers the whole import tree.
    (void)pb::GetStatusRequest::descriptor();
    (void)pb::Detection::descriptor();
    EXPECT_EQ(grpctest::ExpectSchemaTable("testdata/schema.txt"), 5);
}

TEST(Schema, MixedCaseFieldKeepsItsNameInJSONAndIsLowerCasedInCpp) {
    const auto* f = pb::Trackping::descriptor()->FindFieldByNumber(4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name(), "fileNo");
    EXPECT_EQ(f->json_name(), "fileNo");
    pb::Trackping t;
    t.set_fileno(7);
    EXPECT_EQ(hex(t.SerializeAsString()), "20 07");
}

TEST(Schema, EnumTextsAndOpenEnums) {
    EXPECT_EQ(pb::FerolinStatus::ReaderStatus_Name(pb::FerolinStatus::UNKNOWN), "UNKNOWN");
    EXPECT_EQ(pb::FerolinStatus::UNKNOWN, 6);
    EXPECT_EQ(pb::FerolinStatus::ReaderStatus_Name(static_cast<pb::FerolinStatus::ReaderStatus>(42)), "");
    EXPECT_EQ(pb::DeviceType_Name(pb::Calbrix), "Calbrix");

    // An unknown number decodes without error, is kept as a number and written back unchanged.
    pb::FerolinStatus f;
    f.set_reader_status(static_cast<pb::FerolinStatus::ReaderStatus>(42));
    const std::string wire = f.SerializeAsString();
    pb::FerolinStatus back;
    ASSERT_TRUE(back.ParseFromString(wire));
    EXPECT_EQ(back.reader_status(), 42);
    EXPECT_EQ(back.ShortDebugString(), "reader_status: 42");
    EXPECT_EQ(back.SerializeAsString(), wire);
}

TEST(Schema, AbsentMessagesReadAsDefaults) {
    pb::Status s;
    EXPECT_EQ(s.status_case(), pb::Status::STATUS_NOT_SET);
    EXPECT_FALSE(s.has_decoder_status());
    EXPECT_EQ(s.decoder_status().error_flags(), 0);
    EXPECT_FALSE(s.has_since_received());
    EXPECT_EQ(s.real_time_at_request().seconds(), 0);
    s.mutable_ferolin_status()->set_reader_status(pb::FerolinStatus::OFF);
    EXPECT_EQ(s.status_case(), pb::Status::kFerolinStatus);
    s.mutable_decoder_status();  // the oneof holds one part at a time
    EXPECT_EQ(s.status_case(), pb::Status::kDecoderStatus);
    EXPECT_FALSE(s.has_ferolin_status());
}

TEST(Wire, RequestsTheProgramSends) {
    struct Case {
        const char* name;
        std::string wire;
        const char* want;
    };
    pb::GetStatusRequest status;
    status.set_customer(5);
    pb::GetStatusRequest typed = status;
    typed.set_device_type(pb::OnlineDecoder);  // presence: even the value 0 travels
    pb::TokenRequest token;
    token.set_custmd5("ab");
    pb::GetDetectionStreamCmd live;
    live.set_customer(5);
    live.set_file_no(-1);
    live.set_live(true);
    live.set_device_type(pb::Ferolin);
    pb::DecoderStatus options;
    (*options.mutable_uhf_frequency_options())[3] = "EU";

    const Case cases[] = {
        {"status request without device type", status.SerializeAsString(), "08 05"},
        {"status request with device type 0", typed.SerializeAsString(), "08 05 18 00"},
        {"login with customer key only", token.SerializeAsString(), "22 02 61 62"},
        {"live detections", live.SerializeAsString(), "08 05 18 ff ff ff ff ff ff ff ff ff 01 30 01 38 01"},
        {"map entry", options.SerializeAsString(), "d2 01 06 08 03 12 02 45 55"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(c.wire), c.want) << c.name;
    EXPECT_FALSE(status.has_device_type());
    EXPECT_TRUE(typed.has_device_type());
}

// ---- the services on the wire ----

TEST(Service, CallsCarryTheirFullMethodNamesAndKinds) {
    using Kind = grpctest::Kind;
    pb::ZVSProxy::Service proxy;  // every method answers UNIMPLEMENTED
    pb::Device::Service device;
    pb::Timing::Service timing;
    grpctest::LoopbackServer server({&proxy, &device, &timing});
    auto channel = server.Channel();
    auto proxyStub = pb::ZVSProxy::NewStub(channel);
    auto deviceStub = pb::Device::NewStub(channel);
    auto timingStub = pb::Timing::NewStub(channel);

    struct Case {
        const char* method;
        Kind kind;
        std::function<grpc::Status(grpc::ClientContext&)> call;
    };
    auto unary = [](auto&& invoke) { return [invoke](grpc::ClientContext& ctx) { return invoke(ctx); }; };
    auto serverStream = [](auto&& open) { return [open](grpc::ClientContext& ctx) { return open(ctx)->Finish(); }; };
    auto bidi = [](auto&& open) {
        return [open](grpc::ClientContext& ctx) {
            auto stream = open(ctx);
            stream->WritesDone();
            return stream->Finish();
        };
    };
    const Case cases[] = {
        {"/zv.zvsproxy.v1.ZVSProxy/Token", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::TokenReply r;
             return proxyStub->Token(&c, {}, &r);
         })},
        {"/zv.zvsproxy.v1.ZVSProxy/GetStatusList", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::GetStatusListReply r;
             return proxyStub->GetStatusList(&c, {}, &r);
         })},
        {"/zv.zvsproxy.v1.ZVSProxy/GetStatusListJson", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::GetStatusListJsonReply r;
             return proxyStub->GetStatusListJson(&c, {}, &r);
         })},
        {"/zv.zvsproxy.v1.Device/GetStatus", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::Status r;
             return deviceStub->GetStatus(&c, {}, &r);
         })},
        {"/zv.zvsproxy.v1.Device/GetStatusJson", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::StatusJson r;
             return deviceStub->GetStatusJson(&c, {}, &r);
         })},
        {"/zv.zvsproxy.v1.Device/SendCommand", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::SendCommandReply r;
             return deviceStub->SendCommand(&c, {}, &r);
         })},
        {"/zv.zvsproxy.v1.Timing/GetFile", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::File r;
             return timingStub->GetFile(&c, {}, &r);
         })},
        {"/zv.zvsproxy.v1.Timing/GetFilesStream", Kind::SERVER_STREAMING,
         serverStream([&](grpc::ClientContext& c) { return timingStub->GetFilesStream(&c, {}); })},
        {"/zv.zvsproxy.v1.Timing/GetPassingsStream", Kind::BIDI_STREAMING,
         bidi([&](grpc::ClientContext& c) { return timingStub->GetPassingsStream(&c); })},
        {"/zv.zvsproxy.v1.Timing/GetFilePassingsStream", Kind::SERVER_STREAMING,
         serverStream([&](grpc::ClientContext& c) { return timingStub->GetFilePassingsStream(&c, {}); })},
        {"/zv.zvsproxy.v1.Timing/GetPassingsCount", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::GetCountReply r;
             return timingStub->GetPassingsCount(&c, {}, &r);
         })},
        {"/zv.zvsproxy.v1.Timing/GetTrackpingsStream", Kind::BIDI_STREAMING,
         bidi([&](grpc::ClientContext& c) { return timingStub->GetTrackpingsStream(&c); })},
        {"/zv.zvsproxy.v1.Timing/GetFileTrackpingsStream", Kind::SERVER_STREAMING,
         serverStream([&](grpc::ClientContext& c) { return timingStub->GetFileTrackpingsStream(&c, {}); })},
        {"/zv.zvsproxy.v1.Timing/GetTrackpingsCount", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::GetCountReply r;
             return timingStub->GetTrackpingsCount(&c, {}, &r);
         })},
        {"/zv.zvsproxy.v1.Timing/GetDetectionStream", Kind::BIDI_STREAMING,
         bidi([&](grpc::ClientContext& c) { return timingStub->GetDetectionStream(&c); })},
        {"/zv.zvsproxy.v1.Timing/GetDetectionCount", Kind::UNARY, unary([&](grpc::ClientContext& c) {
             pb::GetCountReply r;
             return timingStub->GetDetectionCount(&c, {}, &r);
         })},
    };
    for (const auto& c : cases) {
        grpc::ClientContext ctx;
        const grpc::Status st = c.call(ctx);
        EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED) << c.method << ": " << st.error_message();
        const auto seen = server.TakeCalls();
        ASSERT_EQ(seen.size(), 1u) << c.method;
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].kind, c.kind) << c.method;
    }
}

// A proxy that answers the file stream with the files of its request's device and counts the commands
// of each detection stream before the client ends it.
class TestTiming final : public pb::Timing::Service {
public:
    grpc::Status GetFilesStream(grpc::ServerContext*, const pb::GetFilesRequest* req,
                                grpc::ServerWriter<pb::File>* out) override {
        for (int no = 1; no <= 3; ++no) {
            pb::File f;
            f.set_device_id(req->device_id());
            f.set_file_no(no);
            out->Write(f);
        }
        return grpc::Status::OK;
    }

    grpc::Status GetDetectionStream(
        grpc::ServerContext*, grpc::ServerReaderWriter<pb::Detection, pb::GetDetectionStreamCmd>* stream) override {
        pb::GetDetectionStreamCmd cmd;
        int commands = 0;
        while (stream->Read(&cmd)) {
            ++commands;
            pb::Detection d;
            d.set_detection(R"({"PassingNo":)" + std::to_string(cmd.from_detection()) + "}");
            stream->Write(d);
        }
        std::lock_guard lock(mu_);
        commandsPerStream_.push_back(commands);
        return grpc::Status::OK;
    }

    std::vector<int> CommandsPerStream() {
        std::lock_guard lock(mu_);
        return commandsPerStream_;
    }

private:
    std::mutex mu_;
    std::vector<int> commandsPerStream_;
};

TEST(Service, ServerStreamsAndTwoWayStreamsThroughTheGeneratedStubs) {
    TestTiming timing;
    grpctest::LoopbackServer server({&timing});
    auto stub = pb::Timing::NewStub(server.Channel());

    {
        grpc::ClientContext ctx;
        pb::GetFilesRequest req;
        req.set_device_id("D-1");
        auto files = stub->GetFilesStream(&ctx, req);
        std::vector<int> numbers;
        for (pb::File f; files->Read(&f);) {
            EXPECT_EQ(f.device_id(), "D-1");
            numbers.push_back(f.file_no());
        }
        EXPECT_TRUE(files->Finish().ok());
        EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
    }
    {
        // Opening the two-way stream sends nothing: ended at once, the proxy read no command.
        grpc::ClientContext ctx;
        auto stream = stub->GetDetectionStream(&ctx);
        stream->WritesDone();
        EXPECT_TRUE(stream->Finish().ok());
    }
    {
        // Several commands on one stream, each answered in turn.
        grpc::ClientContext ctx;
        auto stream = stub->GetDetectionStream(&ctx);
        for (int from : {1, 7}) {
            pb::GetDetectionStreamCmd cmd;
            cmd.set_from_detection(from);
            ASSERT_TRUE(stream->Write(cmd));
            pb::Detection d;
            ASSERT_TRUE(stream->Read(&d));
            EXPECT_EQ(d.detection(), R"({"PassingNo":)" + std::to_string(from) + "}");
        }
        stream->WritesDone();
        EXPECT_TRUE(stream->Finish().ok());
    }
    EXPECT_EQ(timing.CommandsPerStream(), (std::vector<int>{0, 2}));
}

}  // namespace
}  // namespace devices::zvsp
