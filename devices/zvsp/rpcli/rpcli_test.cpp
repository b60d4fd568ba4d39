#include "devices/zvsp/rpcli/rpcli.h"

#include <thread>

#include <gtest/gtest.h>

#include "devices/zvsp/rpcli/internal/client.h"
#include "devices/zvsp/rpcli/proxytest/proxytest.h"
#include "lib/helpers/grpcstatus/grpcstatus.h"
#include "lib/testsupport/grpctest/grpctest.h"
#include "lib/testsupport/logcapture.h"
#include "timing/pkg/devices/types/clock.h"

namespace devices::zvsp::rpcli {
namespace {

namespace errors = ::lib::log::errors;
namespace grpcstatus = ::lib::helpers::grpcstatus;
using proxytest::TestProxy;
using std::chrono::seconds;

constexpr const char* kKey = "4711_9f86d081884c7d65";

Context limit() { return WithTimeout(seconds(10)); }

// "Method request" of each call, the package prefix left out.
std::vector<std::string> seen(const std::vector<proxytest::Call>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        std::string m = c.method.substr(c.method.find('.', 4) + 1);
        m = m.substr(m.find('.') + 1);
        out.push_back(c.request.empty() ? m : m + " " + c.request);
    }
    return out;
}

class Client : public ::testing::Test {
protected:
    void SetUp() override {
        client = NewClient(proxy.Address(), {.plaintext = true, .clock = clock});
        ASSERT_TRUE(client->Dial(limit()));
    }
    void login() {
        ASSERT_FALSE(client->Login(limit(), {WithCustMD5(kKey)}));
        proxy.TakeCalls();
    }
    // Sets the token reply to expire `in` from the test clock's now.
    void expiresIn(seconds in, std::string token = "token-1") {
        pb::TokenReply reply;
        reply.set_access_token(std::move(token));
        reply.mutable_expiry()->set_seconds(clock->Now().wall.Unix() + in.count());
        proxy.SetTokenReply(reply);
    }

    TestProxy proxy;
    std::shared_ptr<timing::devices::types::ManualClock> clock =
        std::make_shared<timing::devices::types::ManualClock>(eventmodel::zone::Time::FromUnix(
            std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
    std::shared_ptr<RPCClient> client;
};

// ---- login ----

TEST_F(Client, NoAuthorizationBeforeLoginAndTheBearerAfter) {
    proxy.RequireToken(false);
    ASSERT_TRUE(client->GetStatusList(limit(), 4711, true, {}));
    ASSERT_FALSE(client->Login(limit(), {WithCustMD5(kKey)}));
    ASSERT_TRUE(client->GetStatusList(limit(), 4711, true, {}));
    expiresIn(seconds(3600), "token-2");
    ASSERT_FALSE(client->Login(limit(), {WithCustMD5(kKey)}));  // goes out with the old token
    ASSERT_TRUE(client->GetStatusList(limit(), 4711, true, {}));

    const auto calls = proxy.TakeCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].authorization, std::nullopt);  // no entry at all, not an empty bearer
    EXPECT_EQ(calls[1].authorization, std::nullopt);
    EXPECT_EQ(calls[1].request, "custmd5: \"4711_9f86d081884c7d65\"");
    EXPECT_EQ(calls[2].authorization, "Bearer token-1");
    EXPECT_EQ(calls[3].authorization, "Bearer token-1");
    EXPECT_EQ(calls[4].authorization, "Bearer token-2");
}

TEST_F(Client, LoginFailuresKeepTheEarlierToken) {
    EXPECT_EQ(client->Login(limit(), std::span<const LoginOption>{}).Text(), "no login options provided");
    EXPECT_TRUE(proxy.TakeCalls().empty());

    expiresIn(seconds(3600));
    login();
    proxy.FailNext("Token", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "access denied"));
    const Error err = client->Login(limit(), {WithCustMD5(kKey)});
    // The token call's error is not mapped.
    EXPECT_EQ(err.Text(), "rpc error: code = PermissionDenied desc = access denied");
    EXPECT_TRUE(err.HasStack());
    EXPECT_TRUE(client->LoginValid());

    // Malformed replies are refused and change nothing either.
    pb::TokenReply bad;
    bad.set_access_token("token-9");
    bad.mutable_expiry()->set_seconds(std::numeric_limits<std::int64_t>::max());
    proxy.SetTokenReply(bad);
    EXPECT_EQ(client->Login(limit(), {WithCustMD5(kKey)}).Text(), "invalid token expiry");
    bad.clear_access_token();
    bad.mutable_expiry()->set_seconds(clock->Now().wall.Unix() + 3600);
    proxy.SetTokenReply(bad);
    EXPECT_EQ(client->Login(limit(), {WithCustMD5(kKey)}).Text(), "no access token in the proxy's answer");

    expiresIn(seconds(3600));
    proxy.TakeCalls();
    ASSERT_TRUE(client->GetStatusList(limit(), 4711, true, {}));
    EXPECT_EQ(proxy.TakeCalls().at(0).authorization, "Bearer token-1");
}

TEST_F(Client, LoginValidStrictlyBeyondSixtySeconds) {
    EXPECT_FALSE(client->LoginValid());  // never logged in
    expiresIn(seconds(61));
    login();
    EXPECT_TRUE(client->LoginValid());
    clock->Advance(seconds(1));
    EXPECT_FALSE(client->LoginValid());  // exactly 60 s left
    clock->Advance(seconds(1));
    EXPECT_FALSE(client->LoginValid());  // 59 s

    // A reply without expiry leaves the timestamp's zero point: never valid.
    pb::TokenReply noExpiry;
    noExpiry.set_access_token("token-1");
    proxy.SetTokenReply(noExpiry);
    login();
    EXPECT_FALSE(client->LoginValid());
}

TEST_F(Client, TheDeviceLayersViewOfDialLoginAndState) {
    auto fresh = NewClient(proxy.Address(), {.plaintext = true, .clock = clock});
    ::timing::devices::users::RPCClient& layer = *fresh;
    EXPECT_EQ(layer.GetState(), ConnState::kShutdown);
    EXPECT_EQ(layer.Login(seconds(5), kKey).Text(), "client not dialled");
    ASSERT_FALSE(layer.Dial(seconds(5)));
    EXPECT_NE(layer.GetState(), ConnState::kShutdown);
    EXPECT_EQ(layer.Dial(seconds(5)).Text(), "client dialled already");
    expiresIn(seconds(3600));
    ASSERT_FALSE(layer.Login(seconds(5), kKey));
    EXPECT_TRUE(layer.LoginValid());
    EXPECT_EQ(layer.GetState(), ConnState::kReady);  // the login call connected it

    EXPECT_FALSE(layer.Close());
    EXPECT_EQ(layer.GetState(), ConnState::kShutdown);
    auto after = fresh->GetStatusList(limit(), 4711, true, {});
    ASSERT_FALSE(after);
    EXPECT_TRUE(errors::Is(after.error(), ErrClosed()));
    EXPECT_FALSE(layer.Close());

    EXPECT_EQ(NewClient(":8111")->Dial(limit()).error().Text(), "device proxy not configured");
}

TEST(Users, AUserDialsAndLogsInThroughTheFactory) {
    TestProxy proxy;
    auto user = ::timing::devices::users::NewUser(
        {4711, kKey}, proxy.Address(),
        {.rpcClients = Factory({.plaintext = true}), .sweepInterval = {}, .deviceLists = {.sweepInterval = {}}});
    auto conn = user->GetRPCConn();
    ASSERT_TRUE(conn) << conn.error().Text();
    auto again = user->GetRPCConn();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), conn->get());  // ready and valid: reused without a new login
    EXPECT_EQ(seen(proxy.TakeCalls()), (std::vector<std::string>{"ZVSProxy/Token custmd5: \"4711_9f86d081884c7d65\""}));
    auto* client = dynamic_cast<RPCClient*>(conn->get());
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->GetStatusList(limit(), 4711, true, {}));
    user->Close();
}

TEST(Users, KeysAndTokensStayOutOfTheLog) {
    lib::testsupport::CapturedLog log;
    TestProxy proxy;
    proxy.FailNext("Token", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "access denied"));
    auto user = ::timing::devices::users::NewUser(
        {4711, kKey}, proxy.Address(),
        {.rpcClients = Factory({.plaintext = true}), .sweepInterval = {}, .deviceLists = {.sweepInterval = {}}});
    auto failed = user->GetRPCConn();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(),
              "rpc authentification failed: rpc error: code = PermissionDenied desc = access denied");
    ASSERT_TRUE(user->GetRPCConn());
    user->Close();
    EXPECT_FALSE(log.sink->Has("9f86d081")) << log.sink->Text();
    EXPECT_FALSE(log.sink->Has("token-1")) << log.sink->Text();
}

// ---- errors ----

TEST_F(Client, ProxyErrorsMapFirstMatchWins) {
    login();
    struct Case {
        const char* message;
        const Error* want;  // null: passed on with the prefix
    };
    const Case cases[] = {
        {"missing request", &ErrMissingRequest()},
        {"both missing token and access denied", &ErrMissingToken()},
        {"access denied after invalid token", &ErrInvalidToken()},
        {"access denied", &ErrAccessDenied()},
        {"upstream: context canceled", &ErrContextCanceled()},
        {"boom", nullptr},
    };
    for (const auto& c : cases) {
        proxy.FailNext("GetStatusListJson", grpc::Status(grpc::StatusCode::INTERNAL, c.message));
        auto got = client->GetStatusList(limit(), 4711, true, {});
        ASSERT_FALSE(got) << c.message;
        if (c.want == nullptr) {
            EXPECT_EQ(got.error().Text(), "rpcli: gRPC error: rpc error: code = Internal desc = boom");
            continue;
        }
        EXPECT_TRUE(errors::Is(got.error(), *c.want)) << c.message << ": " << got.error().Text();
        EXPECT_EQ(got.error().Text(), c.want->Text());
        EXPECT_TRUE(got.error().HasStack());
    }
    EXPECT_EQ(grpcstatus::Code(ErrInvalidToken()), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(ErrMissingRequest().Text(), "rpc error: code = InvalidArgument desc = missing request");
    EXPECT_FALSE(internal::formatErr(Error()));
}

TEST_F(Client, TheCallersContextEndsACall) {
    login();
    std::stop_source stop;
    stop.request_stop();
    auto cancelled = client->GetStatusList({.stop = stop.get_token()}, 4711, true, {});
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(errors::Is(cancelled.error(), ErrContextCanceled())) << cancelled.error().Text();

    auto late = client->SendDeviceCommand(WithTimeout(seconds(-1)), 4711, "D-1", "Decoder", "GETTIME");
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().Text().find("context deadline exceeded"), std::string::npos) << late.error().Text();
}

// ---- what each call sends ----

TEST_F(Client, EachCallSendsItsFields) {
    login();
    proxy.AddDevice({.customer = 5, .id = "D-1", .status = [] {
                         pb::Status s;
                         s.set_device_id("D-1");
                         s.mutable_decoder_status()->set_firmware("4.2");
                         return s;
                     }()});
    proxy.AddDevice({.customer = 5, .id = "T-1", .type = pb::Ferolin, .status = [] {
                         pb::Status s;
                         s.set_device_id("T-1");
                         s.mutable_ferolin_status();
                         return s;
                     }()});
    proxy.AddDevice({.customer = 5, .id = "X-1", .status = pb::Status()});  // neither kind
    proxy.AddDetection("D-1", 0, "{}");

    auto dec = client->GetDecoderStatus(limit(), 5, "D-1");
    ASSERT_TRUE(dec) << dec.error().Text();
    EXPECT_EQ(dec->DecoderID, "D-1");
    EXPECT_EQ(dec->Firmware, "4.2");
    auto fer = client->GetFerolinStatus(limit(), 5, "T-1");
    ASSERT_TRUE(fer) << fer.error().Text();
    EXPECT_EQ(fer->FerolinID, "T-1");
    auto neither = client->GetStatus(limit(), [] {
        pb::GetStatusRequest r;
        r.set_customer(5);
        r.set_device_id("X-1");
        r.set_device_type(pb::Ferolin);  // sent as the caller built it
        return r;
    }());
    ASSERT_TRUE(neither);
    EXPECT_EQ(neither->get(), nullptr);
    const std::string two[] = {"D-1", "T-1"};
    ASSERT_TRUE(client->GetStatusList(limit(), 5, false, two));
    ASSERT_TRUE(client->GetFile(limit(), 5, "D-1", 0));
    ASSERT_TRUE(client->GetLatestFile(limit(), 5, "D-1"));
    ASSERT_TRUE(client->GetDetectionCount(limit(), 5, "T-1", "Ferolin", 3));
    ASSERT_TRUE(client->GetDeviceFiles(limit(), 5, "D-1"));
    ASSERT_TRUE(client->GetFiles(limit(), 5, two));
    for (const char* type : {"Decoder", "OnlineDecoder", "Ferolin", "Calbrix"}) {
        ASSERT_TRUE(client->SendDeviceCommand(limit(), 5, "D-1", type, "SETTIME;1"));
    }

    EXPECT_EQ(seen(proxy.TakeCalls()),
              (std::vector<std::string>{
                  "Device/GetStatus customer: 5 device_id: \"D-1\"",  // no device type at all
                  "Device/GetStatus customer: 5 device_id: \"T-1\"",
                  "Device/GetStatus customer: 5 device_id: \"X-1\" device_type: Ferolin",
                  "ZVSProxy/GetStatusListJson customer: 5 device_ids: \"D-1\" device_ids: \"T-1\"",
                  "Timing/GetFile customer: 5 device_id: \"D-1\"",
                  "Timing/GetFile customer: 5 device_id: \"D-1\" file_no: -1",
                  "Timing/GetDetectionCount customer: 5 device_id: \"T-1\" file_no: 3 device_type: Ferolin",
                  "Timing/GetFilesStream customer: 5 device_id: \"D-1\"",
                  "Timing/GetFilesStream customer: 5 device_ids: \"D-1\" device_ids: \"T-1\"",
                  "Device/SendCommand customer: 5 device_id: \"D-1\" command: \"SETTIME;1\"",
                  "Device/SendCommand customer: 5 device_id: \"D-1\" command: \"SETTIME;1\"",
                  "Device/SendCommand customer: 5 device_id: \"D-1\" command: \"SETTIME;1\" device_type: Ferolin",
                  "Device/SendCommand customer: 5 device_id: \"D-1\" command: \"SETTIME;1\" device_type: Calbrix",
              }));
}

TEST_F(Client, RefusedBeforeAnyCall) {
    login();
    proxy.AddDevice({.customer = 5, .id = "T-1", .type = pb::Ferolin, .status = [] {
                         pb::Status s;
                         s.mutable_ferolin_status();
                         return s;
                     }()});
    struct Case {
        const char* name;
        std::function<Error()> call;
        const char* want;
    };
    auto err = [](const auto& r) { return r ? Error() : r.error(); };
    const Case cases[] = {
        {"one character", [&] { return err(client->GetDecoderStatus(limit(), 5, "D")); }, "not a decoder id"},
        {"lower-case d", [&] { return err(client->GetDecoderStatus(limit(), 5, "d-1")); }, "not a decoder id"},
        {"box as decoder", [&] { return err(client->GetDecoderStatus(limit(), 5, "T-1")); }, "not a decoder id"},
        {"decoder as box", [&] { return err(client->GetFerolinStatus(limit(), 5, "D-1")); }, "not a ferolin id"},
        {"negative file", [&] { return err(client->GetFile(limit(), 5, "D-1", -1)); }, "invalid file number"},
        {"unknown type", [&] { return err(client->SendDeviceCommand(limit(), 5, "D-1", "Marlune", "x")); },
         "unknown device type"},
        {"unknown type count", [&] { return err(client->GetDetectionCount(limit(), 5, "D-1", "", 1)); },
         "unknown device type"},
        {"customer beyond 32 bits", [&] { return err(client->GetStatusList(limit(), 1LL << 32, true, {})); },
         "invalid customer number"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call().Text(), c.want) << c.name;
    EXPECT_TRUE(proxy.TakeCalls().empty());

    // An answer of the other kind is refused after the call.
    auto wrong = client->GetDecoderStatus(limit(), 5, "D-T-1");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().Text().find("device not found"), std::string::npos);
    proxy.AddDevice({.customer = 5, .id = "D-9", .status = [] {
                         pb::Status s;
                         s.mutable_ferolin_status();
                         return s;
                     }()});
    EXPECT_EQ(client->GetDecoderStatus(limit(), 5, "D-9").error().Text(), "not a decoder status");
    EXPECT_EQ(client->GetFerolinStatus(limit(), 5, "T-D").error().Text(),
              "rpcli: gRPC error: rpc error: code = NotFound desc = device not found");
}

// ---- commands ----

TEST_F(Client, SendCommandRepliesAndErrorFields) {
    login();
    proxy.AddDevice({.customer = 5, .id = "D-1"});
    proxy.AddDevice({.customer = 5, .id = "D-2", .online = false});
    auto echo = client->SendDeviceCommand(limit(), 5, "D-1", "Decoder", std::string("GET\0X", 5));
    ASSERT_TRUE(echo);
    EXPECT_EQ(*echo, std::string("GET\0X", 5));  // bytes unchanged both ways
    proxy.SetCommandScript([](const pb::SendCommandRequest&, std::string&) { return grpc::Status::OK; });
    EXPECT_EQ(client->SendDeviceCommand(limit(), 5, "D-1", "Decoder", "x").value_or("?"), "");

    auto offline = client->SendDeviceCommand(limit(), 5, "D-2", "OnlineDecoder", "GETTIME");
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().Text(),
              "rpcli: gRPC error: rpc error: code = Unavailable desc = device D-2 is not connected");
    EXPECT_EQ(errors::GetFields(offline.error()),
              (errors::Fields{{"cmd", "GETTIME"}, {"customer", std::int64_t(5)}, {"device", "D-2"}}));

    proxy.FailNext("SendCommand", grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "invalid token"));
    auto mapped = client->SendDeviceCommand(limit(), 5, "D-1", "Calbrix", "{}");
    ASSERT_FALSE(mapped);
    EXPECT_TRUE(errors::Is(mapped.error(), ErrInvalidToken()));
    EXPECT_EQ(errors::GetFields(mapped.error()).at("device"), errors::Value("D-1"));
}

// ---- status lists ----

TEST_F(Client, StatusListsKeepTheProxysOrder) {
    login();
    EXPECT_EQ(client->GetStatusList(limit(), 5, true, {}).value().size(), 0u);  // empty: no error
    proxy.AddDevice({.customer = 5, .id = "T-2", .type = pb::Ferolin, .statusJSON = R"({"ID":"T-2"})"});
    proxy.AddDevice({.customer = 5, .id = "C-3", .type = pb::Calbrix, .statusJSON = R"({"c":3})"});
    proxy.AddDevice({.customer = 5, .id = "D-1", .statusJSON = R"({"ID":"D-1"})"});
    proxy.AddDevice({.customer = 6, .id = "D-6", .statusJSON = "{}"});
    auto list = client->GetStatusList(limit(), 5, true, {});
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].Type.Text(), "Ferolin");
    EXPECT_EQ((*list)[0].Data, R"({"ID":"T-2"})");
    EXPECT_EQ((*list)[1].Type.Text(), "Calbrix");
    EXPECT_EQ((*list)[2].Type.Text(), "OnlineDecoder");
    EXPECT_EQ((*list)[2].Data, R"({"ID":"D-1"})");

    // A type this client does not know (a newer proxy) fails the list, it does not end the task.
    proxy.AddDevice({.customer = 5, .id = "N-1", .type = static_cast<pb::DeviceType>(7), .statusJSON = "{}"});
    auto newer = client->GetStatusList(limit(), 5, true, {});
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().Text(), "unknown device type");
}

// ---- files ----

TEST_F(Client, FileListsEndOnlyWhenTheProxyFinishesWithOk) {
    login();
    proxy.AddDevice({.customer = 5, .id = "D-1"});
    proxy.AddFile("D-1", 1, 1'700'000'000);
    proxy.AddDetection("D-1", 2, "{}");
    proxy.AddDetection("D-1", 2, "{}");
    auto files = client->GetDeviceFiles(limit(), 5, "D-1");
    ASSERT_TRUE(files) << files.error().Text();
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].FileNumber, 1);
    EXPECT_EQ((*files)[0].Count, 0);
    EXPECT_EQ((*files)[0].Created.seconds, 1'700'000'000);
    EXPECT_EQ((*files)[1].FileNumber, 2);
    EXPECT_EQ((*files)[1].Count, 2);
    EXPECT_EQ((*files)[1].DeviceID, "D-1");

    // A list cut by a transport failure whose text holds "EOF" is an error, not a short list.
    proxy.FailNext("GetFilesStream", grpc::Status(grpc::StatusCode::UNAVAILABLE, "unexpected EOF"), 1);
    auto cut = client->GetDeviceFiles(limit(), 5, "D-1");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().Text(), "rpc error: code = Unavailable desc = unexpected EOF");

    proxy.FailNext("GetFilesStream", grpc::Status(grpc::StatusCode::UNAVAILABLE, "EOF"), 1);
    auto stream = client->GetDeviceFilesStream(limit(), 5, "D-1");
    ASSERT_TRUE(stream);
    auto first = (*stream)->Recv();
    ASSERT_TRUE(first && *first);
    for (int i = 0; i < 2; ++i) {  // the break stays
        auto next = (*stream)->Recv();
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error().Text(), "rpc error: code = Unavailable desc = EOF");
    }

    auto one = client->GetFile(limit(), 5, "D-1", 2);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->Count, 2);
    auto missing = client->GetFile(limit(), 5, "D-1", 9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "rpc error: code = NotFound desc = file not found");  // not mapped
    auto latest = client->GetLatestFile(limit(), 5, "D-7");
    ASSERT_FALSE(latest);
    EXPECT_EQ(latest.error().Text(), "rpcli: gRPC error: rpc error: code = NotFound desc = file not found");
}

// ---- detection streams ----

class Detections : public Client {
protected:
    void SetUp() override {
        Client::SetUp();
        login();
        proxy.AddDevice({.customer = 5, .id = "D-1"});
        for (int i = 1; i <= 3; ++i) proxy.AddDetection("D-1", 3, "{\"PassingNo\":" + std::to_string(i) + "}");
        proxy.AddDetection("D-1", 4, "{\"PassingNo\":1}");
        auto s = client->GetDetectionStream(limit());
        ASSERT_TRUE(s) << s.error().Text();
        stream = *s;
    }
    // Reads n detections as "file/no".
    std::vector<std::string> read(int n) {
        std::vector<std::string> out;
        pb::Detection d;
        for (int i = 0; i < n; ++i) {
            auto got = stream->Recv(d);
            if (!got || !*got) break;
            out.push_back(std::to_string(d.file_no()) + "/" + std::to_string(d.detection_no()));
        }
        return out;
    }
    std::shared_ptr<DetectionStream> stream;
};

TEST_F(Detections, TheFourCommandForms) {
    EXPECT_EQ(stream->Live(5, "D-1", "Kordala").Text(), "unknown device type");
    ASSERT_FALSE(stream->Live(5, "D-1", "Ferolin"));
    ASSERT_FALSE(stream->Continue(5, "D-1", "Calbrix", 3, 8));
    ASSERT_FALSE(stream->Replay(5, "D-1", "OnlineDecoder", 3));
    ASSERT_FALSE(stream->From(5, "D-1", "Decoder", 3, 1, 9999999));  // the proxy ends the stream after it
    ASSERT_TRUE(proxy.WaitForCalls(5));
    EXPECT_EQ(
        seen(proxy.TakeCalls()),
        (std::vector<std::string>{
            "Timing/GetDetectionStream",
            "Timing/GetDetectionStream customer: 5 device_id: \"D-1\" file_no: -1 live: true device_type: Ferolin",
            "Timing/GetDetectionStream customer: 5 device_id: \"D-1\" file_no: 3 from_detection: 8 live: true "
            "device_type: Calbrix",
            "Timing/GetDetectionStream customer: 5 device_id: \"D-1\" file_no: 3 live: true",
            "Timing/GetDetectionStream customer: 5 device_id: \"D-1\" file_no: 3 from_detection: 1 amount: 9999999",
        }));
}

TEST_F(Detections, AFileReadEndsCleanly) {
    ASSERT_FALSE(stream->From(5, "D-1", "Decoder", 3, 2, 9999999));
    EXPECT_EQ(read(10), (std::vector<std::string>{"3/2", "3/3"}));
    pb::Detection d;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(stream->Recv(d), Result<bool>(false));
    EXPECT_EQ(stream->Live(5, "D-1", "Decoder").Text(), "rpcli: gRPC error: the detection stream has ended");
}

TEST_F(Detections, LiveContinueAndReplayRunOn) {
    ASSERT_FALSE(stream->Live(5, "D-1", "Decoder"));
    ASSERT_TRUE(proxy.WaitForCalls(2));
    proxy.AddDetection("D-1", 4, "{}");
    proxy.AddDetection("D-1", 5, "{}");
    EXPECT_EQ(read(2), (std::vector<std::string>{"4/2", "5/1"}));
    ASSERT_FALSE(stream->Continue(5, "D-1", "Decoder", 3, 3));
    EXPECT_EQ(read(4), (std::vector<std::string>{"3/3", "4/1", "4/2", "5/1"}));
    ASSERT_FALSE(stream->Replay(5, "D-1", "Decoder", 4));
    EXPECT_EQ(read(3), (std::vector<std::string>{"4/1", "4/2", "5/1"}));
}

TEST_F(Detections, OnlyAnOkFinishIsTheEnd) {
    ASSERT_FALSE(stream->Live(5, "D-1", "Decoder"));
    ASSERT_TRUE(proxy.WaitForCalls(2));
    proxy.EndDetectionStreams(grpc::Status(grpc::StatusCode::UNAVAILABLE, "unexpected EOF"));
    pb::Detection d;
    for (int i = 0; i < 2; ++i) {
        auto got = stream->Recv(d);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), "rpcli: gRPC error: rpc error: code = Unavailable desc = unexpected EOF");
    }
    EXPECT_EQ(stream->Live(5, "D-1", "Decoder").Text(), "rpcli: gRPC error: the detection stream has ended");
}

TEST_F(Detections, CloseHalfClosesAndTheProxyEndsItsSide) {
    ASSERT_FALSE(stream->Live(5, "D-1", "Decoder"));
    ASSERT_FALSE(stream->Close());
    pb::Detection d;
    EXPECT_EQ(stream->Recv(d), Result<bool>(false));
    EXPECT_TRUE(errors::Is(stream->Live(5, "D-1", "Decoder"), ErrClosed()));
    EXPECT_FALSE(stream->Close());
    EXPECT_TRUE(proxy.WaitForOpenDetectionStreams(0));
}

TEST_F(Detections, TheStreamsContextAndTheClientsCloseEndAWaitingRecv) {
    std::stop_source life;
    auto own = client->GetDetectionStream({.stop = life.get_token()});
    ASSERT_TRUE(own);
    ASSERT_FALSE((*own)->Live(5, "D-1", "Decoder"));
    ASSERT_FALSE(stream->Live(5, "D-1", "Decoder"));
    ASSERT_TRUE(proxy.WaitForCalls(4));

    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        life.request_stop();
    });
    pb::Detection d;
    auto ended = (*own)->Recv(d);
    ASSERT_FALSE(ended);
    EXPECT_TRUE(errors::Is(ended.error(), ErrContextCanceled())) << ended.error().Text();

    std::jthread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)client->Close();
    });
    auto closed = stream->Recv(d);
    ASSERT_FALSE(closed);
    EXPECT_TRUE(errors::Is(closed.error(), ErrClosed())) << closed.error().Text();
}

TEST_F(Detections, CommandsFromSeveralTasksWhileOneReads) {
    ASSERT_FALSE(stream->Live(5, "D-1", "Decoder"));
    std::vector<std::jthread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < 25; ++i) ASSERT_FALSE(stream->Replay(5, "D-1", "Decoder", 4));
        });
    }
    std::jthread reader([&] { read(20); });
    senders.clear();
    ASSERT_TRUE(proxy.WaitForCalls(102));
    ASSERT_FALSE(stream->Close());
}

// ---- TLS ----

TEST(TLS, TheProxysCertificateMustChainAndNameTheHost) {
    TestProxy proxy({.tls = true});
    auto trusted = NewClient(proxy.Address(), {.rootCertsPEM = proxy.CAPEM()});
    ASSERT_TRUE(trusted->Dial(limit()));
    ASSERT_FALSE(trusted->Login(limit(), {WithCustMD5(kKey)}));
    ASSERT_TRUE(trusted->GetStatusList(limit(), 4711, true, {}));
    EXPECT_EQ(proxy.TakeCalls().at(1).authorization, "Bearer token-1");

    struct Case {
        const char* name;
        std::string addr;
        Options options;
    };
    TestProxy elsewhere({.tls = true, .certificateNames = {"DNS:proxy.test"}});
    const Case cases[] = {
        {"system roots", proxy.Address(), {}},
        {"a host the certificate does not name", elsewhere.Address(), {.rootCertsPEM = elsewhere.CAPEM()}},
        {"plain to a TLS proxy", proxy.Address(), {.plaintext = true}},
    };
    for (const auto& c : cases) {
        auto client = NewClient(c.addr, c.options);
        ASSERT_TRUE(client->Dial(limit())) << c.name;
        EXPECT_TRUE(client->Login(WithTimeout(seconds(3)), {WithCustMD5(kKey)})) << c.name;
    }
    // No key reached a proxy.
    EXPECT_TRUE(proxy.TakeCalls().empty());
    EXPECT_TRUE(elsewhere.TakeCalls().empty());
}

// ---- malformed answers ----

grpc::ByteBuffer garbage() {
    grpc::Slice s(std::string("\xff\xff\xff\x0a\x05", 5));
    return grpc::ByteBuffer(&s, 1);
}

class RawProxy final : public pb::ZVSProxy::WithRawCallbackMethod_Token<
                           pb::ZVSProxy::WithRawCallbackMethod_GetStatusListJson<pb::ZVSProxy::Service>> {
public:
    grpc::ServerUnaryReactor* Token(grpc::CallbackServerContext* ctx, const grpc::ByteBuffer*,
                                    grpc::ByteBuffer* out) override {
        return answer(ctx, out);
    }
    grpc::ServerUnaryReactor* GetStatusListJson(grpc::CallbackServerContext* ctx, const grpc::ByteBuffer*,
                                                grpc::ByteBuffer* out) override {
        return answer(ctx, out);
    }

private:
    static grpc::ServerUnaryReactor* answer(grpc::CallbackServerContext* ctx, grpc::ByteBuffer* out) {
        *out = garbage();
        auto* r = ctx->DefaultReactor();
        r->Finish(grpc::Status::OK);
        return r;
    }
};

class RawTiming final : public pb::Timing::WithRawCallbackMethod_GetFile<pb::Timing::Service> {
public:
    grpc::ServerUnaryReactor* GetFile(grpc::CallbackServerContext* ctx, const grpc::ByteBuffer*,
                                      grpc::ByteBuffer* out) override {
        *out = garbage();
        auto* r = ctx->DefaultReactor();
        r->Finish(grpc::Status::OK);
        return r;
    }
};

TEST(Malformed, UndecodableAnswersAreErrors) {
    RawProxy proxy;
    RawTiming timing;
    lib::testsupport::grpctest::LoopbackServer server({&proxy, &timing});
    auto client = NewClient(server.Address(), {.plaintext = true});
    ASSERT_TRUE(client->Dial(limit()));
    EXPECT_TRUE(client->Login(limit(), {WithCustMD5(kKey)}));
    EXPECT_FALSE(client->LoginValid());
    auto list = client->GetStatusList(limit(), 4711, true, {});
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().Text().starts_with("rpcli: gRPC error: rpc error: code = ")) << list.error().Text();
    EXPECT_FALSE(client->GetFile(limit(), 4711, "D-1", 1));
}

}  // namespace
}  // namespace devices::zvsp::rpcli
