// The nine age-graded functions over the 2025 edition's fixture tables.
#include <gtest/gtest.h>

#include <string>

#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/agegradedcalls.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/testfixture.h"
#include "qelserver/pkg/server/config/config.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace vt = eventmodel::variant;
using internal::fixture::BuiltinsTest;

// Every test of this executable that reaches an edition reads this folder (once per process).
class AgeGradedFuncsTest : public BuiltinsTest {
protected:
    AgeGradedFuncsTest() {
        server::config::workingDir = "agegraded/testdata";
        probes->Set("Time.Decimal", {{1, vt::RDecimal(eventmodel::decimal::FromInt(2000))}, {2, vt::RInt(2200)}});
        probes->Set("Contest.Length.Meters", {{1, vt::RInt(10000)}, {2, vt::RString("5000")}, {3, vt::RInt(10000)}});
        probes->Set("Sex", {{1, vt::RString("m")}, {2, vt::RString("F")}, {3, vt::RString("M")}});
        probes->Set("Age", {{1, vt::RInt(45)}, {2, vt::RInt(45)}, {3, vt::RInt(101)}});
    }
    ~AgeGradedFuncsTest() override { server::config::workingDir = savedDir_; }

private:
    std::string savedDir_ = server::config::workingDir;
};

TEST_F(AgeGradedFuncsTest, MissingParametersComeFromTheirFieldsFromTheRight) {
    EXPECT_EQ(eval("ageGradedFactor2025()"), "0.91|0.85|0|0");  // handle 4: age 0, which the table leaves 0
    EXPECT_EQ(eval("ageGradedFactor2025(42195)"), "0.92|0.87|0|0");
    EXPECT_EQ(eval("ageGradedFactor2025(42195; \"M\"; 100)"), "0.3|0.3|0.3|0.3");
    EXPECT_EQ(eval("ageGradedOC2025()"), "1620|870|1620|780");  // handle 4: 0 m is nearest 5000, no sex is men
    EXPECT_EQ(eval("ageGradedOC2025(10000; \"f\")"), "1800|1800|1800|1800");
    // OC / seconds / factor at four places: 1620/2000/0.91 and 870/2200/0.85.
    EXPECT_EQ(eval("ageGradedLevel2025()"), "0.8901|0.4652|0|0");
    EXPECT_EQ(eval("ageGradedLevel2025(1800)"), "0.989|0.5686|0|0");
    EXPECT_EQ(eval("ageGradedLevel2025(0; 10000; \"M\"; 45)", {1}), "0");
    EXPECT_EQ(eval("ageGradedLevel2025(-5; 10000; \"M\"; 45)", {1}), "0");
}

TEST(AgeGradedLevel, HalvesRoundToEven) {
    // The products are exact halves in binary floating point.
    ASSERT_EQ(0.00025 * 10000.0, 2.5);
    ASSERT_EQ(0.00035 * 10000.0, 3.5);
    EXPECT_EQ(internal::LevelRaw(0.00025), 2);
    EXPECT_EQ(internal::LevelRaw(0.00035), 4);
    EXPECT_EQ(internal::LevelRaw(1.23456), 12346);
    EXPECT_EQ(internal::LevelRaw(1e300), 0);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
