#include "tavro/pkg/gui/gui.h"

#include <gtest/gtest.h>

namespace tavro::gui {
namespace {

TEST(LogFileName, NamedFromExecutableAndPort) {
    struct Case {
        const char* exe;
        int port;
        const char* want;
    };
    for (const Case& c : std::vector<Case>{
             {"/opt/bin/tavro", 0, "/d/tavro.log"},
             {"/opt/bin/tavro", 80, "/d/tavro.log"},
             {"/opt/bin/tavro", 4881, "/d/tavro_4881.log"},
             {"C/TAVRO.exe", 0, "/d/TAVRO.log"},
             {"/opt/bin/tavro.v2", 8080, "/d/tavro_8080.log"},
         }) {
        EXPECT_EQ(LogFileNameFor(c.exe, "/d", c.port), c.want) << c.exe << " " << c.port;
    }
}

TEST(Window, RunsUntilTheFirstSignal) {
    lib::helpers::channel::Channel<int> signals(1);
    ASSERT_TRUE(signals.TrySend(15));
    tavroWindow w;
    w.RunGUI(signals);  // returns: the signal was taken
    EXPECT_FALSE(w.Busy());
    EXPECT_TRUE(signals.TrySend(2));
}

}  // namespace
}  // namespace tavro::gui
