#include "calbrix/command/command.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "calbrix/command/direct.h"
#include "calbrix/proto/proto.h"

namespace calbrix::command {
namespace {

namespace errors = ::lib::log::errors;
namespace proto = ::calbrix::proto;

// ---- name and value text to request ----

TEST(Request, CommandTable) {
    struct Case {
        const char* name;
        const char* value;
        const char* want;  // the request in the JSON mapping (id 0), or the error text
        int code = 0;      // error code; 0 with want an error text means the JSON reader's error
        bool fails = false;
    };
    const Case cases[] = {
        {"newfile", "ignored", R"({"newFile":{}})"},
        {"getscreen", "", R"({"getScreen":{}})"},
        {"presskey", "28", R"({"pressKey":{"key":"KEY_OK"}})"},
        {"presskey", "+14", R"({"pressKey":{"key":"KEY_BACK"}})"},
        {"presskey", "999", R"({"pressKey":{"key":999}})"},
        {"presskey", "4294967324", R"({"pressKey":{"key":"KEY_OK"}})"},  // 2^32 + 28: the low 32 bits
        {"presskey", "-1", R"({"pressKey":{"key":-1}})"},
        {"presskey", "0", R"({"pressKey":{}})"},
        {"presskey", "abc", "invalid key", 400, true},
        {"presskey", "", "invalid key", 400, true},
        {"presskey", " 28", "invalid key", 400, true},
        {"presskey", "28.0", "invalid key", 400, true},
        {"presskey", "+-1", "invalid key", 400, true},
        {"presskey", "9223372036854775808", "invalid key", 400, true},
        {"getsettings", "[]", R"({"getSettings":{}})"},
        {"getsettings", "null", R"({"getSettings":{}})"},
        {"getsettings", R"([ "Name", "Gain", "Name" ])", R"({"getSettings":{"keys":["Name","Gain","Name"]}})"},
        {"getsettings", "", "json: unexpected end of input, expected a value", 0, true},
        {"getsettings", "{}", "json: cannot read object into value (wants array)", 0, true},
        {"getsettings", "[1]", "json: cannot read number into value (wants string)", 0, true},
        {"getsettings", R"(["a"] x)", "json: invalid character 'x' at offset 6, expected the end of the input", 0,
         true},
        {"setsettings", "{}", R"({"setSettings":{}})"},
        {"setsettings",
         R"({"a":1.9,"b":-1.9,"c":3e10,"d":-3e10,"e":0,"f":"x","g":true,"h":null,"i":[1,{}],"j":{"k":1}})",
         R"({"setSettings":{"settings":[{"key":"a","intVal":1},{"key":"b","intVal":-1},{"key":"c","intVal":2147483647},)"
         R"({"key":"d","intVal":-2147483648},{"key":"e","intVal":0},{"key":"f","stringVal":"x"},{"key":"g","boolVal":true},)"
         R"({"key":"h"},{"key":"i"},{"key":"j"}]}})"},
        {"setsettings", R"({"a":1,"b":false,"a":"two"})",
         R"({"setSettings":{"settings":[{"key":"a","stringVal":"two"},{"key":"b","boolVal":false}]}})"},
        {"setsettings", "[]", "json: cannot read array into value (wants object)", 0, true},
        {"setsettings", R"({"a":)", "json: unexpected end of input, expected a value", 0, true},
        // Names are compared exactly, and no name reaches set time, time information or restart.
        {"Newfile", "", "command unknown", 400, true},
        {"PRESSKEY", "28", "command unknown", 400, true},
        {"settime", "", "command unknown", 400, true},
        {"gettimeinfo", "", "command unknown", 400, true},
        {"reboot", "", "command unknown", 400, true},
        {"", "", "command unknown", 400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        proto::CommandRequest req;
        const Error err = Request(c.name, c.value, req);
        if (c.fails) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err.Text(), c.want);
            EXPECT_EQ(errors::No(err), c.code);
            EXPECT_EQ(req.cmd_case(), proto::CommandRequest::CMD_NOT_SET);  // nothing to send
            EXPECT_FALSE(ProxyRequest(c.name, c.value, [] { return 1u; }).has_value());
            continue;
        }
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(RequestJSON(req), c.want);
    }
}

TEST(Request, KeepsTheIDAndReplacesAnEarlierCommand) {
    proto::CommandRequest req;
    req.set_id(9);
    ASSERT_FALSE(Request("newfile", "", req));
    ASSERT_FALSE(Request("presskey", "103", req));
    EXPECT_EQ(RequestJSON(req), R"({"id":9,"pressKey":{"key":"KEY_UP"}})");
}

// ---- the envelope in the JSON mapping ----

TEST(Envelope, RequestBytes) {
    struct Case {
        const char* name;
        const char* value;
        std::uint32_t id;
        const char* want;
    };
    const Case cases[] = {
        {"newfile", "", 12345, R"({"id":12345,"newFile":{}})"},
        {"newfile", "", 0, R"({"newFile":{}})"},
        {"presskey", "28", 4294967295u, R"({"id":4294967295,"pressKey":{"key":"KEY_OK"}})"},
        {"getsettings", R"(["Name"])", 7, R"({"id":7,"getSettings":{"keys":["Name"]}})"},
        {"setsettings", R"({"a":0,"b":null,"c":"\u00e9<"})", 7,
         R"({"id":7,"setSettings":{"settings":[{"key":"a","intVal":0},{"key":"b"},{"key":"c","stringVal":"é\u003c"}]}})"},
    };
    for (const auto& c : cases) {
        auto got = ProxyRequest(c.name, c.value, [&] { return c.id; });
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

TEST(Envelope, WrittenAsProtobufPrintsIt) {
    // Our writer and protobuf's printer agree on every envelope, also where texts need escapes.
    auto setting = [](proto::CmdSetSettings& set, const std::string& key) {
        auto* s = set.add_settings();
        s->set_key(key);
        return s;
    };
    std::vector<proto::CommandRequest> reqs(12);
    reqs[0].set_id(1);  // no command
    reqs[1].mutable_reboot();
    reqs[2].mutable_press_key()->set_key(static_cast<proto::Key>(-5));
    reqs[3].set_id(77);
    reqs[3].mutable_get_settings()->add_keys("with \"quote\" and \\ <b> & 'x'=?");
    reqs[4].mutable_get_settings()->add_keys("caf\xc3\xa9 \xe2\x80\xa8");
    reqs[5].mutable_get_settings()->add_keys("");
    setting(*reqs[6].mutable_set_settings(), "")->set_int_val(0);
    setting(*reqs[6].mutable_set_settings(), "");
    setting(*reqs[6].mutable_set_settings(), "b")->set_bool_val(false);
    setting(*reqs[7].mutable_set_settings(), "t")->set_string_val("tab\there\x01");
    setting(*reqs[8].mutable_set_settings(), "d")->mutable_duration_val()->set_seconds(3);
    setting(*reqs[9].mutable_set_settings(), "n")->set_int_val(-2147483647 - 1);
    reqs[10].mutable_set_time();
    reqs[11].mutable_press_key()->set_key(proto::KEY_SCREEN_4);
    for (const auto& r : reqs) {
        std::string want;
        ASSERT_TRUE(google::protobuf::util::MessageToJsonString(r, &want, {}).ok());
        EXPECT_EQ(RequestJSON(r), want) << r.ShortDebugString();
    }
}

TEST(Envelope, RandomIDsDiffer) {
    // Two draws of 32 bits agree by chance once in four billion; five in a row never.
    const std::uint32_t first = RandomRequestID();
    bool differs = false;
    for (int i = 0; i < 5; ++i) differs = differs || RandomRequestID() != first;
    EXPECT_TRUE(differs);
}

TEST(Envelope, ReadsAnswersStrictly) {
    struct Case {
        const char* reply;
        const char* wantIn;  // a part of the reader's message
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {R"({"bogus":1})", "bogus"},
        {R"({"requestId":1,"pressKeyResponse":{"extra":true}})", "extra"},
        {R"({"requestId":"x"})", ""},
        {R"({"getScreenResponse":{"image":"not base64!"}})", ""},
        {R"({"error":{"message":"busy"},"newFileResponse":{}})", "already set"},
        {"[1]", ""},
        {"{} x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        proto::CommandResponse resp;
        const Error err = ReadResponseJSON(c.reply, resp);
        ASSERT_TRUE(err);
        EXPECT_FALSE(err.Text().empty());
        EXPECT_NE(err.Text().find(c.wantIn), std::string::npos) << err.Text();

        auto answer = ProxyAnswer(c.reply);
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(answer->Success);
        EXPECT_EQ(answer->Error, err.Text());
    }
    // Both member spellings of the mapping are read.
    proto::CommandResponse resp;
    ASSERT_FALSE(ReadResponseJSON(R"({"request_id":3,"new_file_response":{"file_no":2}})", resp));
    EXPECT_EQ(resp.request_id(), 3u);
    EXPECT_EQ(resp.new_file_response().file_no(), 2u);
}

// ---- Data of the answers ----

TEST(Answer, FromTheReplyMember) {
    struct Case {
        const char* reply;
        const char* data;
        bool unknown = false;  // "command unknown" (400)
    };
    const Case cases[] = {
        {R"({"requestId":7,"getSettingsResponse":{"settings":[{"key":"b","intVal":2},{"key":"a","stringVal":"x<y"},)"
         R"({"key":"c","boolVal":false},{"key":"d","durationVal":"1.5s"},{"key":"e"},{"key":"b","intVal":3},)"
         R"({"key":"a","durationVal":"2s"},{"key":"n","intVal":-2147483648}]}})",
         R"({"a":"x\u003cy","b":3,"c":false,"n":-2147483648})"},
        {R"({"getSettingsResponse":{}})", "{}"},
        {R"({"getScreenResponse":{"image":"iVBORw0KGgo="}})", "iVBORw0KGgo="},
        {R"({"getScreenResponse":{}})", ""},
        {R"({"pressKeyResponse":{}})", ""},
        {R"({"newFileResponse":{"fileNo":4}})", ""},
        {R"({"requestId":99,"setSettingsResponse":{"settings":[{"key":"a","intVal":1}]}})", ""},
        {R"({"error":{"message":"busy","code":3}})", "", true},
        {R"({"rebootResponse":{}})", "", true},
        {R"({"setTimeResponse":{}})", "", true},
        {R"({"getTimeInfoResponse":{}})", "", true},
        {R"({"requestId":5})", "", true},
        {"{}", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto answer = ProxyAnswer(c.reply);
        if (c.unknown) {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().Text(), "command unknown");
            EXPECT_EQ(errors::No(answer.error()), 400);
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << answer.error().Text();
        EXPECT_TRUE(answer->Success);
        EXPECT_EQ(answer->Data, c.data);
        EXPECT_EQ(answer->Error, "");
    }
}

TEST(Answer, ScreenImageIsStandardBase64) {
    proto::CommandResponse resp;
    resp.mutable_get_screen_response()->set_image(std::string("\xff\xfe\x00\x01\x02", 5));
    auto answer = ToAnswer(resp);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Data, "//4AAQI=");
}

// ---- the direct road: a loopback device serving the unary methods ----

class FakeDevice final : public proto::TimingSystemServer {
public:
    grpc::Status NewFile(grpc::ServerContext*, const proto::CmdNewFile* req, proto::CmdNewFileResponse* resp) override {
        resp->set_file_no(5);
        return record("NewFile", *req);
    }
    grpc::Status PressKey(grpc::ServerContext*, const proto::CmdPressKey* req, proto::CmdPressKeyResponse*) override {
        return record("PressKey", *req);
    }
    grpc::Status GetScreen(grpc::ServerContext*, const proto::CmdGetScreen* req,
                           proto::CmdGetScreenResponse* resp) override {
        resp->set_image("PNG");
        return record("GetScreen", *req);
    }
    grpc::Status GetSettings(grpc::ServerContext*, const proto::CmdGetSettings* req,
                             proto::CmdGetSettingsResponse* resp) override {
        for (const auto& k : req->keys()) {
            auto* s = resp->add_settings();
            s->set_key(k);
            s->set_string_val("v_" + k);
        }
        return record("GetSettings", *req);
    }
    grpc::Status SetSettings(grpc::ServerContext*, const proto::CmdSetSettings* req,
                             proto::CmdSetSettingsResponse* resp) override {
        *resp->mutable_settings() = req->settings();
        return record("SetSettings", *req);
    }

    void FailWith(grpc::Status st) {
        std::lock_guard lock(mu_);
        fail_ = std::move(st);
    }
    std::string Last() {
        std::lock_guard lock(mu_);
        return last_;
    }
    int Calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

private:
    grpc::Status record(const char* method, const google::protobuf::Message& req) {
        std::lock_guard lock(mu_);
        ++calls_;
        last_ = std::string(method) + " {" + req.ShortDebugString() + "}";
        return fail_;
    }
    std::mutex mu_;
    std::string last_;
    int calls_ = 0;
    grpc::Status fail_ = grpc::Status::OK;
};

class DirectRoad : public ::testing::Test {
protected:
    void SetUp() override {
        int port = 0;
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&device_);
        server_ = builder.BuildAndStart();
        ASSERT_NE(server_, nullptr);
        stub_ = proto::NewTimingSystemClient(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    }
    void TearDown() override {
        if (server_) server_->Shutdown();
    }

    FakeDevice device_;
    std::unique_ptr<grpc::Server> server_;
    std::unique_ptr<proto::TimingSystemClient> stub_;
};

TEST_F(DirectRoad, EachCommandCallsItsMethod) {
    struct Case {
        const char* name;
        const char* value;
        const char* sent;  // the method and its request as the device saw it
        const char* data;
    };
    const Case cases[] = {
        {"newfile", "", "NewFile {}", ""},
        {"presskey", "28", "PressKey {key: KEY_OK}", ""},
        {"presskey", "4294967295", "PressKey {key: -1}", ""},
        {"getscreen", "", "GetScreen {}", "UE5H"},
        {"getsettings", R"(["b","a"])", R"(GetSettings {keys: "b" keys: "a"})", R"({"a":"v_a","b":"v_b"})"},
        {"setsettings", R"({"Gain":3})", R"(SetSettings {settings { key: "Gain" int_val: 3 }})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = command::Direct(*stub_, c.name, c.value);
        ASSERT_TRUE(answer.has_value()) << answer.error().Text();
        EXPECT_TRUE(answer->Success) << answer->Error;
        EXPECT_EQ(answer->Data, c.data);
        EXPECT_EQ(device_.Last(), c.sent);
    }
}

TEST_F(DirectRoad, RefusedCommandsSendNothing) {
    for (auto [name, value] : {std::pair{"reboot", ""}, {"presskey", "x"}, {"setsettings", "[]"}, {"GetScreen", ""}}) {
        auto answer = command::Direct(*stub_, name, value);
        EXPECT_FALSE(answer.has_value()) << name;
    }
    EXPECT_EQ(device_.Calls(), 0);
}

TEST_F(DirectRoad, AFailedCallIsAnAnswerWithTheStatusText) {
    device_.FailWith(grpc::Status(grpc::StatusCode::UNAVAILABLE, "device busy"));
    auto answer = command::Direct(*stub_, "getscreen", "");
    ASSERT_TRUE(answer.has_value()) << answer.error().Text();
    EXPECT_FALSE(answer->Success);
    EXPECT_EQ(answer->Data, "");
    EXPECT_EQ(answer->Error, "rpc error: code = Unavailable desc = device busy");
}

TEST(DirectUnreachable, GivesAnAnswerNotAnError) {
    // A port that was free a moment ago: nobody answers there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    ::close(fd);

    auto stub = proto::NewTimingSystemClient(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
    auto answer = command::Direct(*stub, "getscreen", "");
    ASSERT_TRUE(answer.has_value()) << answer.error().Text();
    EXPECT_FALSE(answer->Success);
    EXPECT_TRUE(answer->Error.starts_with("rpc error: code = Unavailable desc = ")) << answer->Error;
}

TEST(StatusText, NamesEveryCode) {
    EXPECT_EQ(StatusText(grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded")),
              "rpc error: code = DeadlineExceeded desc = Deadline Exceeded");
    EXPECT_EQ(StatusText(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "")),
              "rpc error: code = Unauthenticated desc = ");
}

}  // namespace
}  // namespace calbrix::command
