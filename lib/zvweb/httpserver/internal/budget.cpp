#include "lib/zvweb/httpserver/internal/budget.h"

namespace lib::zvweb::httpserver::internal {

lib::helpers::tempfile::TempFile Spooler::Open() {
    auto file = lib::helpers::tempfile::TempFile::Create({}, "httpbody");
    return file ? std::move(*file) : lib::helpers::tempfile::TempFile();
}

}  // namespace lib::zvweb::httpserver::internal
