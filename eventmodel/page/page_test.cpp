#include "eventmodel/page/page.h"

#include <gtest/gtest.h>

namespace eventmodel::page {
namespace {

TEST(ToMM, GivesThePaperSizeTurnedForLandscape) {
    const struct {
        std::int64_t size;
        bool landscape;
        std::int64_t width, height;
    } cases[] = {
        {0, false, 594, 840},  // A1 is 840 mm high here, as the lists and statistics use it
        {3, false, 210, 297}, {3, true, 297, 210}, {5, false, 216, 279}, {6, true, 356, 216}, {7, false, 105, 148},
        {8, false, 0, 0},     {8, true, 0, 0},     {-1, false, 0, 0},    {12, true, 0, 0},
    };
    for (const auto& c : cases) {
        const Dimensions d = ToMM(static_cast<Size>(c.size), c.landscape);
        EXPECT_EQ(d, (Dimensions{decimal::FromInt(c.width), decimal::FromInt(c.height)}))
            << "size " << c.size << (c.landscape ? " landscape" : "");
    }
    static_assert(ToMM(Size::kA4, false).Width == decimal::FromInt(210));
}

}  // namespace
}  // namespace eventmodel::page
