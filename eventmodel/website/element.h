// element: the page elements of an event website (participant views and favourites), nested freely, each
// with a settings text whose record depends on its Type, and the style settings they carry.
//
// JSON: the record codec's form (eventmodel/record), every key always written; Config is kept byte for
// byte as read (RawConfig), a null Config stays null and differs from a missing one, which no settings
// record can be read from. The map settings use the keys "MapShowFavorites" ... "MapMarkerHideIcon".
//
//   auto e = record::FromJSON<website::Element>(R"({"ID":"a1","Type":"field","Config":{"Field":"Bib","X":1}})");
//   website::ElementFieldConfig cfg;
//   auto ok = website::DecodeConfig(e->Config, cfg);      // cfg.Field == "Bib"
//   record::ToJSON(*e);                                   // Config written as {"Field":"Bib","X":1}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"

namespace eventmodel::website {

using datetime::DateTime;

// A settings text kept as read: empty when the key was missing (written as null), the literal "null"
// when the key held null, else the JSON value's bytes.
struct RawConfig : record::RawJSON {
    friend bool operator==(const RawConfig&, const RawConfig&) = default;
};

// Returns the settings record of a RawConfig: null gives the record's zero value; a missing or
// malformed text an error (the reader's message).
template <record::Record T>
record::Result<void> DecodeConfig(const RawConfig& raw, T& out) {
    out = T{};
    return record::ReadJSON(raw.text, out);
}
// Returns the RawConfig holding the JSON of a settings record.
template <record::Record T>
RawConfig EncodeConfig(const T& v) {
    RawConfig raw;
    record::AppendJSON(raw.text, v);
    return raw;
}

struct Style {
    std::string Attribute{};  // a style property
    std::string Value{};
    friend bool operator==(const Style&, const Style&) = default;
};

// One page element. Lists of elements may hold null entries (absent optionals).
struct Element {
    std::string ID{};
    std::string Type{};
    std::string Active{};    // "yes" shown, "no" hidden
    DateTime EnabledFrom{};  // zero: no start
    DateTime EnabledTo{};    // zero: no end
    std::string ShowIf{};
    record::List<Style> Styles{};
    std::string DynamicFormat{};
    record::List<std::optional<Element>> Children{};
    RawConfig Config{};
    friend bool operator==(const Element&, const Element&) = default;
};
using Elements = record::List<std::optional<Element>>;

struct ElementBoxConfig {
    std::string Label{};
    std::string LabelPreset{};
    record::List<Style> TitleStyles{};
    std::string TitleDynamicFormat{};
};

struct ElementInlineblockConfig {
    std::int64_t Alignment = 0;
};

struct ElementFieldConfig {
    std::string Field{};  // field name or expression
    std::string DisplayMode{};
    std::string Title{};
    record::List<Style> TitleStyles{};
    std::string TitleDynamicFormat{};
    std::int64_t Alignment = 0;
};

struct ElementTextConfig {
    std::string Text{};
    std::int64_t Alignment = 0;
};

struct ElementHTMLConfig {
    std::string Text{};
};

struct ElementPictureConfig {
    std::string Src{};
    std::int64_t Alignment = 0;
};

struct ElementListConfig {
    bool EmbedInBox = false;
    std::string List{};  // name of the list definition
};

struct ElementSplitsConfig {
    bool EmbedInBox = false;
    bool ShowTOD = false;
    bool ShowGunTime = false;
    bool ShowChipTime = false;
    bool ShowSectorTime = false;
    bool ShowPace = false;
    bool ShowOverallRank = false;
    bool ShowGenderRank = false;
    bool ShowAgeGroupRank = false;
    bool ShowMaxRank = false;
    bool HidePrediction = false;
};

struct ElementLegsConfig {
    bool EmbedInBox = false;
    bool ShowOverallRank = false;
    bool ShowGenderRank = false;
    bool ShowAgeGroupRank = false;
    bool ShowMaxRank = false;
    bool ShowPace = false;
    bool HidePrediction = false;
};

// One link on a participant page.
struct ConfigLink {
    bool Disabled = false;
    std::string URL{};  // may hold fields
    std::string Filter{};
    std::string Picture{};
    std::string Label{};
};

// One certificate offered for download.
struct PublishedCertificateSet {
    std::string Mode{};
    std::string Name{};  // the certificate set
    std::string ShowAs{};
    std::string Picture{};
    record::RawJSON Contest{};  // any value: the contests it is offered for
};

struct ElementLinksConfig {
    bool EmbedInBox = false;
    record::List<ConfigLink> Links{};
};

struct ElementCertificatesConfig {
    bool EmbedInBox = false;
    record::List<PublishedCertificateSet> CertificateSets{};
};

struct ElementPhotosConfig {
    bool EmbedInBox = false;
    std::string PortalPhotographer{};
    std::string PhotographerEventID{};
    std::string PortalPhotographerBib{};
};

// The tracking map; its keys carry the prefix "Map" (but "EmbedInBox").
struct ElementMapConfig {
    bool ShowFavorites = false;
    std::string MarkerLabels{};
    std::string MarkerTooltips{};
    std::string MarkerFilter{};
    bool MarkerWait = false;
    bool MarkerHideIcon = false;
    bool EmbedInBox = false;
};

const record::Table& JSONTable(const Style*);
const record::Table& JSONTable(const Element*);
const record::Table& JSONTable(const ElementBoxConfig*);
const record::Table& JSONTable(const ElementInlineblockConfig*);
const record::Table& JSONTable(const ElementFieldConfig*);
const record::Table& JSONTable(const ElementTextConfig*);
const record::Table& JSONTable(const ElementHTMLConfig*);
const record::Table& JSONTable(const ElementPictureConfig*);
const record::Table& JSONTable(const ElementListConfig*);
const record::Table& JSONTable(const ElementSplitsConfig*);
const record::Table& JSONTable(const ElementLegsConfig*);
const record::Table& JSONTable(const ConfigLink*);
const record::Table& JSONTable(const PublishedCertificateSet*);
const record::Table& JSONTable(const ElementLinksConfig*);
const record::Table& JSONTable(const ElementCertificatesConfig*);
const record::Table& JSONTable(const ElementPhotosConfig*);
const record::Table& JSONTable(const ElementMapConfig*);

}  // namespace eventmodel::website
