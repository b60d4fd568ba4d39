#include "timing/pkg/events/event/connections/connections.h"

#include <gtest/gtest.h>

#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/events/event/connections/connection/connectiontest/connectiontest.h"

namespace timing::events::event::connections {
namespace {

namespace types = ::timing::devices::types;

struct Table {
    std::shared_ptr<Connections> table = NewConnections();
    std::shared_ptr<connection::connectiontest::FakeEventUser> user =
        std::make_shared<connection::connectiontest::FakeEventUser>();
    std::vector<std::shared_ptr<types::fakedevice::Device>> devices;

    std::shared_ptr<Connection> add(std::int64_t id, const std::string& device, std::int64_t custNo = 0) {
        auto d = std::make_shared<types::fakedevice::Device>(device);
        d->SetCustomer(custNo, "");
        devices.push_back(d);
        auto c = std::make_shared<Connection>(d, connection::Info{id, "ev", "localhost", 1023},
                                              connection::Attributes{}, user);
        EXPECT_FALSE(c->Start());
        table->Add(id, c);
        return c;
    }
};

TEST(Connections, IDsAreNeverGivenTwice) {
    Table t;
    EXPECT_EQ(t.table->NextID(), 1);
    EXPECT_EQ(t.table->NextID(), 2);
    EXPECT_EQ(t.table->NextID(), 3);
    t.add(7, "D-7");
    EXPECT_EQ(t.table->NextID(), 8);
    t.add(5, "D-5");
    EXPECT_EQ(t.table->NextID(), 9);
}

TEST(Connections, BulkStopsByDeviceAndCustomer) {
    Table t;
    t.add(1, "D-1", 5);
    t.add(2, "D-2", 6);
    EXPECT_TRUE(t.table->HasDevice("D-1"));
    EXPECT_FALSE(t.table->HasDevice("d-1"));
    t.table->CloseByDevice("D-1");
    EXPECT_EQ(t.devices[0]->StreamCount(), 0);
    EXPECT_EQ(t.devices[1]->StreamCount(), 1);
    EXPECT_FALSE(t.table->CloseByUser(99));
    EXPECT_EQ(t.devices[1]->StreamCount(), 1);
    EXPECT_FALSE(t.table->CloseByUser(6));
    EXPECT_EQ(t.devices[1]->StreamCount(), 0);
    EXPECT_EQ(t.table->Count(), 2u);  // entries stay until their tasks remove them
    t.table->Remove(1);
    auto gone = t.table->Get(1);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().Text(), "id not found");
    EXPECT_EQ(::lib::log::errors::No(gone.error()), 400);
    t.table->CloseAll();
}

TEST(Connections, JSONMembersInTextOrder) {
    Table t;
    t.add(2, "D-2");
    t.add(10, "D-10");
    const std::string json = t.table->MarshalJSON();
    ASSERT_EQ(json.rfind("{\"10\":{\"LinkID\":10,", 0), 0u) << json;
    EXPECT_NE(json.find(",\"2\":{\"LinkID\":2,"), std::string::npos);
    EXPECT_EQ(NewConnections()->MarshalJSON(), "{}");
    t.table->CloseAll();
}

}  // namespace
}  // namespace timing::events::event::connections
