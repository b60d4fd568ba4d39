#include "tavro/pkg/event/invoices/invoices.h"

#include <gtest/gtest.h>

namespace tavro::event::invoices {
namespace {
TEST(Placeholder, Builds) { SUCCEED(); }
}  // namespace
}  // namespace tavro::event::invoices
