// The unsupported backend and the maker of backends.
#include "timing/pkg/devices/types/marlune/mk2/mk2.h"

#include <mutex>
#include <utility>

namespace timing::devices::types::marlune::mk2 {

namespace errors = ::lib::log::errors;

namespace {

Error notImplemented() { return errors::New(std::string(kNotImplemented)); }

std::mutex factoryMu;
Factory& factory() {
    static Factory f;
    return f;
}

}  // namespace

Error Unsupported::Connect() { return notImplemented(); }
Error Unsupported::Disconnect() { return notImplemented(); }
Error Unsupported::DoReaderAction(ReaderAction) { return notImplemented(); }
Result<std::shared_ptr<ScanQueue>> Unsupported::GetScanChannel(std::stop_token) {
    return std::unexpected(notImplemented());
}
Result<std::string> Unsupported::GetSerialNumber() { return std::unexpected(notImplemented()); }
Result<std::vector<std::uint8_t>> Unsupported::SendCommand(Command, std::span<const std::uint8_t>) {
    return std::unexpected(notImplemented());
}

std::shared_ptr<TagReader> NewTagReader() {
    Factory f;
    {
        std::lock_guard l(factoryMu);
        f = factory();
    }
    return f ? f() : std::make_shared<Unsupported>();
}

Factory SetFactory(Factory f) {
    std::lock_guard l(factoryMu);
    return std::exchange(factory(), std::move(f));
}

}  // namespace timing::devices::types::marlune::mk2
