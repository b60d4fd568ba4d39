// Captured pages and forms from pages: both become form XObjects of the document.
#include <deque>

#include <fmt/format.h>

#include "lib/log/errors/errors.h"
#include "pdfcraft/pdf/pdf.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::pdf {

namespace errors = lib::log::errors;
using types::Object;
using types::Reference;

namespace {

// Contents come from uploaded files: a reference may lead back to itself, and an array may name one
// large stream many times, so the walk is bounded in depth and in the bytes it collects.
constexpr int kMaxContentDepth = 32;

struct ContentCollector {
    const pdffile::File& source;
    std::string out;
    types::DecodeLimits limits;

    Error Walk(const Object& o, int depth) {
        if (depth > kMaxContentDepth) return errors::New("content streams nested too deeply");
        if (!o) return {};
        if (const auto* ref = o.Get<Reference>()) {
            auto target = source.GetObject(*ref);
            if (!target) {
                return errors::New(
                    fmt::format("error reading object {}/{}: {}", ref->Number, ref->Generation, target.error().Text()));
            }
            return Walk(*target, depth + 1);
        }
        if (const auto* stream = o.Get<types::StreamObject>()) {
            // What is collected already counts against the cap of the next stream.
            types::DecodeLimits left{limits.MaxBytes > out.size() ? limits.MaxBytes - out.size() : 0};
            auto data = stream->Decode(source, left);
            if (!data) return errors::New("error decoding stream: " + data.error().Text());
            out.append(*data);
            out.push_back('\n');
            return {};
        }
        if (const auto* a = o.Get<types::Array>()) {
            for (const Object& e : *a)
                if (Error err = Walk(e, depth + 1)) return err;
            return {};
        }
        return errors::New("content stream has unexpected type");
    }
};

// Returns a form of content (FlateDecode) with the box given.
Result<types::Form> MakeForm(std::string_view content, const types::Rectangle& box) {
    auto s = types::NewStream(content, {types::Filter(types::kFlateDecode)});
    if (!s) return std::unexpected(s.error());
    types::Form form;
    form.Dictionary = std::move(s->Dictionary);
    form.Stream = std::make_shared<const std::string>(std::move(s->Bytes));
    form.BBox = box;
    return form;
}

}  // namespace

Result<Reference> File::NewCapturedPage(const pdffile::File& source, const types::Page& page) {
    ContentCollector content{source, {}, {}};
    if (Error err = content.Walk(page.Contents, 0)) return std::unexpected(err);
    auto form = MakeForm(content.out, page.MediaBox);
    if (!form) return std::unexpected(form.error());

    // Each copy's number is taken before its contents are copied, so a reference back to an object
    // still being copied (a cycle) names it; the objects reached are copied one after another from a
    // queue, so a long chain of references needs no deep stack. A reference to an object the source
    // lacks names a null object, as a reader takes it.
    auto& copied = copiedObjects[source.Serial()];
    std::deque<std::pair<Reference, Object>> pending;
    const types::ReferenceMap map = [&](Reference ref) {
        const auto key = std::pair{ref.Number, ref.Generation};
        if (auto it = copied.find(key); it != copied.end()) return it->second;
        const Reference copy = creator.AddObject(types::Null{});
        copied.emplace(key, copy);
        if (auto o = source.GetObject(ref)) pending.emplace_back(copy, std::move(*o));
        return copy;
    };
    form->Resources = page.Resources.Copy(map);
    while (!pending.empty()) {
        auto [copy, o] = std::move(pending.front());
        pending.pop_front();
        // A number taken by this call's map names an object of the document, so it is found.
        (void)creator.ReplaceObject(copy, o.Copy(map));
    }
    return creator.AddObject(std::move(*form));
}

Result<Reference> File::NewFormFromPage(const Page& page) {
    auto form = MakeForm(page.Content(), page.Data.MediaBox);
    if (!form) return std::unexpected(form.error());
    form->Resources = page.Data.Resources;
    return creator.AddObject(std::move(*form));
}

}  // namespace pdfcraft::pdf
