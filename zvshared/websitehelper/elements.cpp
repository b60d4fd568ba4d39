#include <stdexcept>

#include "lib/helpers/random.h"
#include "lib/helpers/text.h"
#include "zvshared/websitehelper/internal/steps.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace zvshared::websitehelper {

namespace record = eventmodel::record;
using website::Element;
using website::Style;

namespace {

std::string randomText(std::size_t n, std::string_view charset) {
    auto s = lib::helpers::RandomStringWithCharset(n, charset);
    if (!s) throw std::runtime_error("random source failed: " + s.error().Text());
    return std::move(*s);
}

}  // namespace

namespace internal {

const DateTime& OpenStart() {
    static const DateTime t = eventmodel::datetime::New(2001, 1, 1, 0, 0, 0);
    return t;
}

const DateTime& OpenEnd() {
    static const DateTime t = eventmodel::datetime::New(2100, 12, 31, 23, 59, 59);
    return t;
}

std::string NewElementID() { return randomText(6, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"); }

}  // namespace internal

std::string NewTestKey() { return randomText(32, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"); }

namespace {

// A new element of the type with the settings record: fresh ID, empty styles and children.
template <class Config>
Element newElement(std::string type, bool active, const Config& cfg) {
    Element e;
    e.ID = internal::NewElementID();
    e.Type = std::move(type);
    e.Active = active ? "yes" : "no";
    e.Styles.emplace();
    e.Children.emplace();
    e.Config = website::EncodeConfig(cfg);
    return e;
}

bool blank(std::string_view s) { return lib::helpers::TrimSpace(s).empty(); }

// Position i of a split config: a character other than '0'; beyond its end 0 to 2 are unset, the rest set.
bool position(std::string_view splitConfig, std::size_t i) {
    return i < splitConfig.size() ? splitConfig[i] != '0' : i >= 3;
}

}  // namespace

std::optional<Element> boxWrapper(std::string_view label, website::Elements children, std::string_view active,
                                  record::List<Style> styles, record::List<Style> titleStyles) {
    website::ElementBoxConfig cfg{.Label = std::string(label), .TitleStyles = std::move(titleStyles)};
    Element e;
    e.ID = internal::NewElementID();
    e.Type = "box";
    e.Active = std::string(active);
    e.Styles = std::move(styles);
    e.Children = std::move(children);
    e.Config = website::EncodeConfig(cfg);
    return e;
}

std::optional<Element> headerElementFromDetails(std::string_view head) {
    if (blank(head)) return std::nullopt;
    Element field = newElement("field", true, website::ElementFieldConfig{.Field = std::string(head)});
    field.Styles =
        std::vector<Style>{{"font-size", "1.2em"}, {"color", "var(--brandColorDark)"}, {"font-weight", "700"}};
    return boxWrapper(
        "", website::Elements{{std::move(field)}}, "yes",
        std::vector<Style>{
            {"background-color", "#e7e7e7"}, {"margin", "0"}, {"border-left", "10px solid var(--brandColorDark)"}},
        std::vector<Style>{});
}

std::optional<Element> headTextElementFromDetails(std::string_view html) {
    if (blank(html)) return std::nullopt;
    Element text = newElement("html", true, website::ElementHTMLConfig{.Text = std::string(html)});
    return boxWrapper("", website::Elements{{std::move(text)}}, "yes", std::vector<Style>{}, std::vector<Style>{});
}

std::optional<Element> legsElementFromDetails(std::string_view splitConfig) {
    const auto at = [&](std::size_t i) { return position(splitConfig, i); };
    return newElement("legs", at(1),
                      website::ElementLegsConfig{.EmbedInBox = true,
                                                 .ShowOverallRank = at(3),
                                                 .ShowGenderRank = at(4),
                                                 .ShowAgeGroupRank = at(5),
                                                 .ShowMaxRank = at(2),
                                                 .ShowPace = at(10),
                                                 .HidePrediction = false});
}

std::optional<Element> splitsElementFromDetails(std::string_view splitConfig) {
    const auto at = [&](std::size_t i) { return position(splitConfig, i); };
    return newElement("splits", at(1),
                      website::ElementSplitsConfig{.EmbedInBox = true,
                                                   .ShowTOD = at(6),
                                                   .ShowGunTime = at(7),
                                                   .ShowChipTime = at(8),
                                                   .ShowSectorTime = at(9),
                                                   .ShowPace = at(10),
                                                   .ShowOverallRank = at(3),
                                                   .ShowGenderRank = at(4),
                                                   .ShowAgeGroupRank = at(5),
                                                   .ShowMaxRank = at(2),
                                                   .HidePrediction = false});
}

std::optional<Element> listElementFromDetails(std::string_view list) {
    return newElement("list", !list.empty(), website::ElementListConfig{.EmbedInBox = true, .List = std::string(list)});
}

std::optional<Element> certificatesElementFromDetails(const record::List<website::PublishedCertificateSet>& sets,
                                                      const DateTime& from, const DateTime& until) {
    Element e = newElement("certificates", sets && !sets->empty(),
                           website::ElementCertificatesConfig{.EmbedInBox = true, .CertificateSets = sets});
    if (!(from == internal::OpenStart())) e.EnabledFrom = from;
    if (!(until == internal::OpenEnd())) e.EnabledTo = until;
    return e;
}

std::optional<Element> linksElementFromDetails(const record::List<website::ConfigLink>& links) {
    return newElement("links", links && !links->empty(),
                      website::ElementLinksConfig{.EmbedInBox = true, .Links = links});
}

std::optional<Element> photosElementFromDetails(std::string_view photographer, std::string_view eventID,
                                                std::string_view bib) {
    return newElement("photos", !eventID.empty(),
                      website::ElementPhotosConfig{.EmbedInBox = true,
                                                   .PortalPhotographer = std::string(photographer),
                                                   .PhotographerEventID = std::string(eventID),
                                                   .PortalPhotographerBib = std::string(bib)});
}

}  // namespace zvshared::websitehelper
