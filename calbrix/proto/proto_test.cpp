#include "calbrix/proto/proto.h"

#include <functional>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "calbrix/proto/requests.h"
#include "calbrix/proto/service.h"
#include "lib/testsupport/grpctest/grpctest.h"

namespace calbrix::proto {
namespace {

TEST(Schema, EveryFileMessageAndEnumAsSpecified) {
    // The expected table is written by hand from the protocol's description, file by file. Touching one
    // message of the service file makes sure the whole import tree is linked and registered.
    (void)CommandRequest::descriptor();
    EXPECT_EQ(lib::testsupport::grpctest::ExpectSchemaTable("testdata/schema.txt"), 10);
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

TEST(Service, CallsCarryTheirFullMethodNamesAndKinds) {
    using Type = lib::testsupport::grpctest::Kind;
    TimingSystemServer service;  // every method answers UNIMPLEMENTED
    lib::testsupport::grpctest::LoopbackServer server({&service});
    auto stub = TimingSystem::NewStub(server.Channel());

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
        const auto seen = server.TakeCalls();
        ASSERT_EQ(seen.size(), 1u) << c.method;
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].kind, c.type) << c.method;
    }
}

}  // namespace
}  // namespace calbrix::proto
