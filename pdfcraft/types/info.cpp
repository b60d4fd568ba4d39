#include "pdfcraft/types/info.h"

#include "pdfcraft/types/internal/fields.h"

namespace pdfcraft::types {

namespace {

using internal::As;
using internal::When;
using Inf = InformationDictionary;
using Meta = MetaData;
using Emb = EmbeddedFile;
using Spec = FileSpec;

template <auto Member>
constexpr internal::Field<Inf> Info(std::string_view key, std::string_view invalid, As as = As::Plain) {
    return {.key = key, .member = Member, .as = as, .resolve = true, .invalid = invalid};
}

constexpr internal::Field<Inf> kInfoFields[] = {
    Info<&Inf::Title>("Title", "information dictionary field Title invalid", As::Text),
    Info<&Inf::Author>("Author", "information dictionary field Author invalid", As::Text),
    Info<&Inf::Subject>("Subject", "information dictionary field Subject invalid", As::Text),
    Info<&Inf::Keywords>("Keywords", "information dictionary field Keywords invalid", As::Text),
    Info<&Inf::Creator>("Creator", "information dictionary field Creator invalid", As::Text),
    Info<&Inf::Producer>("Producer", "information dictionary field Producer invalid", As::Text),
    Info<&Inf::CreationDate>("CreationDate", "information dictionary field CreationDate invalid"),
    Info<&Inf::ModDate>("ModDate", "information dictionary field ModDate invalid"),
    Info<&Inf::Trapped>("Trapped", "information dictionary field Trapped invalid", As::Name),
};

constexpr std::string_view kSubtypeInvalid = "\n field SubType invalid";

constexpr internal::Field<Meta> kMetaDataFields[] = {
    {.key = "", .member = &Meta::Dictionary, .read = false},
    {.key = "", .member = &Meta::Stream, .read = false},
    {.key = "Type",
     .as = As::Constant,
     .written = When::Always,
     .resolve = true,
     .missing = "Metadata missing Type",
     .invalid = "Metadata field Type invalid",
     .values = "Metadata",
     .mismatch = "unexpected value in Metadata field Type"},
    {.key = "Subtype",
     .member = &Meta::Subtype,
     .as = As::Name,
     .resolve = true,
     .missing = kSubtypeInvalid,
     .invalid = kSubtypeInvalid},
};

constexpr internal::Field<Emb> kEmbeddedFileFields[] = {
    {.key = "", .member = &Emb::Dictionary},
    {.key = "", .member = &Emb::Stream},
    {.key = "Type", .as = As::Constant, .written = When::Always, .values = "EmbeddedFile"},
    {.key = "Subtype", .member = &Emb::Subtype, .as = As::Name, .written = When::Always},
    {.key = "Params", .member = &Emb::Params, .written = When::Always},
};

constexpr internal::Field<Spec> kFileSpecFields[] = {
    {.key = "Type", .as = As::Constant, .written = When::Always, .values = "Filespec"},
    {.key = "AFRelationship", .member = &Spec::AFRelationship, .as = As::Name},
    {.key = "Desc", .member = &Spec::Desc, .as = As::Text},
    {.key = "UF", .member = &Spec::UF, .as = As::Text},
    {.key = "EF", .member = &Spec::EF},
    {.key = "F", .member = &Spec::F, .as = As::String},
};

}  // namespace

Error InformationDictionary::Read(const types::Dictionary& d, const Resolver& resolver) {
    return internal::ReadFields<Inf>(*this, kInfoFields, d, &resolver);
}
void InformationDictionary::AppendRawBytes(std::string& out) const {
    internal::AppendFields<Inf>(*this, kInfoFields, out);
}
bool InformationDictionary::Equal(const Object& other) const {
    return internal::EqualFields<Inf>(*this, kInfoFields, other);
}
Object InformationDictionary::Copy(const ReferenceMap& map) const {
    return internal::CopyFields<Inf>(*this, kInfoFields, map);
}

Error MetaData::Read(const types::Dictionary& d, const Resolver& resolver) {
    return internal::ReadFields<Meta>(*this, kMetaDataFields, d, &resolver);
}
void MetaData::AppendRawBytes(std::string& out) const { internal::AppendFields<Meta>(*this, kMetaDataFields, out); }
bool MetaData::Equal(const Object& other) const { return internal::EqualFields<Meta>(*this, kMetaDataFields, other); }
Object MetaData::Copy(const ReferenceMap& map) const { return internal::CopyFields<Meta>(*this, kMetaDataFields, map); }

void EmbeddedFile::AppendRawBytes(std::string& out) const {
    internal::AppendFields<Emb>(*this, kEmbeddedFileFields, out);
}
bool EmbeddedFile::Equal(const Object& other) const {
    return internal::EqualFields<Emb>(*this, kEmbeddedFileFields, other);
}
Object EmbeddedFile::Copy(const ReferenceMap& map) const {
    return internal::CopyFields<Emb>(*this, kEmbeddedFileFields, map);
}

void FileSpec::AppendRawBytes(std::string& out) const { internal::AppendFields<Spec>(*this, kFileSpecFields, out); }
bool FileSpec::Equal(const Object& other) const { return internal::EqualFields<Spec>(*this, kFileSpecFields, other); }
Object FileSpec::Copy(const ReferenceMap& map) const { return internal::CopyFields<Spec>(*this, kFileSpecFields, map); }

}  // namespace pdfcraft::types
