#include <cstring>
#include <new>

#include "eventmodel/variant/variant.h"

namespace eventmodel::variant::internal {

TextRep* NewText(std::string_view s) {
    void* mem = ::operator new(sizeof(TextRep) + s.size());
    auto* t = new (mem) TextRep{{1}, s.size()};
    std::memcpy(reinterpret_cast<char*>(t + 1), s.data(), s.size());
    return t;
}

void FreeText(TextRep* t) noexcept {
    t->~TextRep();
    ::operator delete(t);
}

}  // namespace eventmodel::variant::internal
