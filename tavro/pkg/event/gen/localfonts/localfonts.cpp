#include "tavro/pkg/event/gen/localfonts/localfonts.h"

#include <chrono>
#include <mutex>

#include "tavro/pkg/event/gen/localfonts/internal/registry.h"

namespace tavro::event::gen::localfonts {

void Start() {
    static std::once_flag once;
    std::call_once(once, [] { internal::Default().ScanStartFolders(internal::StartFolders()); });
}

Result<zvshared::genpdf::FontFile> GetFontFile(const std::string& name) {
    Start();
    return internal::Default().GetFontFile(name);
}

Result<std::vector<std::string>> FontList() {
    Start();
    return internal::Default().FontList();
}

Error AddFontFile(std::string_view fileName, std::string_view bytes) {
    Start();
    return internal::Default().AddFontFile(fileName, bytes);
}

void StartOnline(std::string fontDir, std::string instance) {
    Start();
    internal::Default().StartOnline(std::move(fontDir), std::move(instance), std::chrono::seconds(300));
}

}  // namespace tavro::event::gen::localfonts
