#include <chrono>
#include <ctime>

#include "lib/log/errors/errors.h"
#include "pdfcraft/pdf/pdf.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::pdf {

namespace errors = lib::log::errors;
using types::Object;

namespace {

constexpr std::string_view kProducer = "zelvar pdfcraft";

types::Date LocalNow() {
    const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return types::Date::At(now, static_cast<std::int32_t>(local.tm_gmtoff));
}

}  // namespace

File::File() : catalog(std::make_shared<types::DocumentCatalog>()), pageTree(std::make_shared<types::PageTreeNode>()) {
    creator.Version = Version;
    // The container holds both records themselves, so later changes (kids, Metadata, AF) are written.
    creator.Root = creator.AddObject(std::shared_ptr<const types::Record>(catalog));
    catalog->Pages = creator.AddObject(std::shared_ptr<const types::Record>(pageTree));
}

std::unique_ptr<File> NewFile() { return std::make_unique<File>(); }

Page& File::NewPage(double width, double height) {
    Pages.push_back(std::make_unique<Page>(width, height));
    return *Pages.back();
}

pdffile::WriteResult File::WriteTo(pdffile::ByteWriter& w) {
    // A first call adds the information and page objects; a second would add them again.
    if (written_) return {0, errors::New("document already written")};
    written_ = true;
    for (const auto& font : fonts)
        if (Error err = font->finish()) return {0, err};
    if (Info.Producer.empty()) Info.Producer = kProducer;
    if (Info.CreationDate.IsZero()) Info.CreationDate = LocalNow();
    creator.Version = Version;
    creator.ID = ID;
    creator.Info = creator.AddObject(Info);
    const types::Reference tree = catalog->Pages;
    for (const auto& page : Pages) {
        page->Data.Parent = tree;
        auto ref = page->create(creator, CompressStreamsThreshold);
        if (!ref) return {0, ref.error()};
        pageTree->Kids.push_back(*ref);
    }
    pageTree->Count = static_cast<std::int64_t>(pageTree->Kids.size());
    return creator.WriteTo(w);
}

Error File::AddMetaData(std::string_view data, std::string_view subtype) {
    auto s = types::NewStream(data);
    if (!s) return s.error();
    types::MetaData meta;
    meta.Dictionary = s->Dictionary;
    meta.Stream = std::make_shared<const std::string>(std::move(s->Bytes));
    meta.Subtype = subtype;
    catalog->Metadata = creator.AddObject(std::move(meta));
    return {};
}

Result<types::Reference> File::AddAssociatedFile(std::string_view data, std::string_view relationship,
                                                 std::string_view description, std::string_view unicodeName,
                                                 std::string_view fileName, std::string_view mimeSubtype) {
    auto s = types::NewStream(data, {types::Filter(types::kFlateDecode)});
    if (!s) return std::unexpected(s.error());
    types::EmbeddedFile embedded;
    embedded.Dictionary = s->Dictionary;
    embedded.Stream = std::make_shared<const std::string>(std::move(s->Bytes));
    embedded.Params = types::Dictionary{{"ModDate", LocalNow()}, {"Size", types::Int{std::int64_t(data.size())}}};
    embedded.Subtype = mimeSubtype;
    const types::Reference embeddedRef = creator.AddObject(std::move(embedded));

    types::FileSpec spec;
    spec.AFRelationship = relationship;
    spec.Desc = description;
    spec.UF = unicodeName;
    spec.EF = types::Dictionary{{"UF", embeddedRef}, {"F", embeddedRef}};
    spec.F = fileName;
    const types::Reference specRef = creator.AddObject(std::move(spec));
    catalog->AF.push_back(specRef);

    if (!catalog->Names) catalog->Names = types::Dictionary{};
    const auto* namesEntry = catalog->Names.Get<types::Dictionary>();
    if (namesEntry == nullptr) return std::unexpected(errors::New("Names is not a Dictionary"));
    types::Dictionary names = *namesEntry;
    types::Dictionary files;
    if (const Object* e = names.Find("EmbeddedFiles")) {
        const auto* d = e->Get<types::Dictionary>();
        if (d == nullptr) return std::unexpected(errors::New("EmbeddedFiles is not a Dictionary"));
        files = *d;
    }
    types::Array list;
    if (const Object* e = files.Find("Names")) {
        const auto* a = e->Get<types::Array>();
        if (a == nullptr) return std::unexpected(errors::New("Names is not an Array"));
        list = *a;
    }
    list.push_back(types::String(fileName));
    list.push_back(specRef);
    files.Set("Names", std::move(list));
    names.Set("EmbeddedFiles", std::move(files));
    catalog->Names = std::move(names);
    catalog->PageMode = "UseAttachments";
    return specRef;
}

}  // namespace pdfcraft::pdf
