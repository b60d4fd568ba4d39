// defaultcertificates: the certificate layouts and certificate sets a new event starts with: a finisher
// certificate (US Letter for country 840, else A4), the same layout for printing on a background, a team
// certificate (event types 1, 3 and 7) and, for German users, an entry-fee receipt on a landscape A6
// page; then six sets that print them. Names are texts of the user's translation (keys looked up
// upper-cased, empty when missing); the receipt's fixed texts are German.
//
//   auto layouts = newfile::DefaultCertificates(1, 840, *lang);   // Letter pages, 216 mm wide
//   if (auto err = newfile::defaultCertificates(*conn.Certificates, 1, 840, *lang)) return err;
//   if (auto err = newfile::defaultCertificateSets(*conn.CertificateSets, 1, *lang)) return err;
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "eventmodel/certificateset/certificateset.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::certificates {
class Command;
}
namespace tavro::event::certificatesets {
class Command;
}

namespace tavro::event::newfile {

// Returns the layouts in save order. The receipt is made only for the language "de" (any case; "de-AT"
// is another language); its stored page is the upright A6 one, turned landscape by PageFormat.
std::vector<eventmodel::certificate::Certificate> DefaultCertificates(
    std::int64_t eventType, std::int64_t country, const tavro::translator::Translation& translation);
// Returns the sets in save order: the receipt's set always, the team set for types 1, 3 and 7.
std::vector<eventmodel::certificateset::CertificateSet> DefaultCertificateSets(
    std::int64_t eventType, const tavro::translator::Translation& translation);

// Save the layouts (sets) one per call through the feature; the first refusal ends it with that
// error, naming the layout (set) refused. What was saved before stays; a later save of a name that
// an earlier one used replaces it.
lib::log::errors::Error defaultCertificates(const certificates::Command& certificates, std::int64_t eventType,
                                            std::int64_t country, const tavro::translator::Translation& translation);
lib::log::errors::Error defaultCertificateSets(const certificatesets::Command& sets, std::int64_t eventType,
                                               const tavro::translator::Translation& translation);

// Returns every translation key the layouts and sets look up, upper-cased.
std::span<const std::string_view> CertificateTranslationKeys();

}  // namespace tavro::event::newfile
