#include "eventmodel/certificateset/certificateset.h"

#include "eventmodel/record/fields.h"
#include "eventmodel/record/xml.h"

namespace eventmodel::certificateset {

using record::F;

const record::Table& JSONTable(const CertificateSet*) {
    using T = CertificateSet;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name", {.xml = "Name"}),
        F<&T::Certificate>("CertificateName", {.xml = "CertificateName", .name = "Certificate"}),
        F<&T::CertificateSetType>("CertificateSetType", {.xml = "CertificateSetType"}),
        F<&T::TeamScore>("TeamScore", {.xml = "TeamScore"}),
        F<&T::FilterRankID>("FilterRankID", {.xml = "FilterRankID"}),
        F<&T::FilterRankOperator>("FilterRankOperator", {.xml = "FilterRankOperator"}),
        F<&T::FilterRankCompare>("FilterRankCompare", {.xml = "FilterRankCompare"}),
        F<&T::FilterAYN>("FilterAYN", {.xml = "FilterAYN"}),
        F<&T::FilterOnlyFinishers>("FilterOnlyFinishers", {.xml = "FilterOnlyFinishers"}),
        F<&T::FilterGeneral>("FilterGeneral", {.xml = "FilterGeneral"}),
        F<&T::OnlyUnshownCertificates>("OnlyUnshownCertificates", {.xml = "OnlyUnshownCertificates"}),
        F<&T::Sort1>("Sort1", {.xml = "Sort1"}),
        F<&T::Sort2>("Sort2", {.xml = "Sort2"}),
        F<&T::Sort3>("Sort3", {.xml = "Sort3"}),
        F<&T::Sort4>("Sort4", {.xml = "Sort4"}),
        F<&T::SortDesc1>("SortDesc1", {.xml = "SortDesc1"}),
        F<&T::SortDesc2>("SortDesc2", {.xml = "SortDesc2"}),
        F<&T::SortDesc3>("SortDesc3", {.xml = "SortDesc3"}),
        F<&T::SortDesc4>("SortDesc4", {.xml = "SortDesc4"}),
    };
    static constexpr record::Table kTable{"CertificateSet", kFields};
    return kTable;
}

CertificateSet Starting() { return CertificateSet{.FilterOnlyFinishers = true, .Sort1 = "Bib"}; }

record::Result<CertificateSet> FromJSON(std::string_view json) {
    CertificateSet set = Starting();
    if (auto r = record::ReadJSON(json, set); !r) return std::unexpected(std::move(r.error()));
    return set;
}

record::Result<CertificateSet> FromXML(std::string_view xml) {
    CertificateSet set = Starting();
    if (auto r = record::ReadXML(xml, set); !r) return std::unexpected(std::move(r.error()));
    return set;
}

}  // namespace eventmodel::certificateset
