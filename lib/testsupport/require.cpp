#include "lib/testsupport/require.h"

#include <cstdlib>
#include <string_view>

namespace lib::testsupport {

bool InCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace lib::testsupport
