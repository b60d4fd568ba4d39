#include "tavro/cmd/tavro/startup.h"

namespace tavro::cmd::tavro {

int Run(int /*argc*/, char** /*argv*/) { return 0; }

}  // namespace tavro::cmd::tavro
