// kiosks: the check-in kiosks of an event, named settings objects (tavro/pkg/event/gen): a kiosk is the
// setting "Checkin_" + name ordered by "KiosksOrder", holding its record (eventmodel/kiosk) as JSON.
// Reading a kiosk marks hidden search fields as searched only and puts its time window into the
// event's zone ("EventTimeZone": empty is UTC, a name that does not load the computer's zone).
//
//   kiosks::Command kiosks(client);
//   auto kiosk = kiosks.Get("Entrance");            // 404 "kiosk Entrance not found"
//   auto blank = kiosks::NewKiosk("Exit");          // new key, switched off, open 1900..2100
//   if (blank) err = kiosks.Save(*blank);
//   err = kiosks.Copy("Entrance", "Entrance 2");    // the copy gets a new key
//   kiosks::Translate(*kiosk, *translation, true);  // field names into the user's language
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/kiosk/kiosk.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::kiosks {

namespace errors = lib::log::errors;
using eventmodel::kiosk::Kiosk;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;

// Keys of kiosks: this many of the 62 letters and digits.
inline constexpr std::size_t kKeyLength = 12;

// The kiosks of one event: the operations of gen::Named ("kiosk NAME not found", ordered by
// "KiosksOrder"); Rename keeps the key, Copy draws a new one.
class Command : public gen::Named<Kiosk> {
public:
    explicit Command(QELClientPtr qel);
    virtual ~Command() = default;
    Command(const Command&) = delete;  // its store reads through this object
    Command& operator=(const Command&) = delete;
    // New kiosks come from NewKiosk, which draws their key.
    errors::Result<Kiosk> New(std::string_view name) const = delete;

    // Returns the stored kiosk (400 "no name given", 404 "kiosk NAME not found"; a text that does not
    // decode fails with the reader's error, no code) with hidden search fields "SearchOnly" and its time
    // window in the event's zone.
    virtual errors::Result<Kiosk> Get(std::string_view name) const;

protected:
    // For stand-ins of Get in tests of its callers: no client, every other call fails.
    Command() : Command(nullptr) {}
};

// Returns a new kiosk of the name: a fresh key, switched off, enabled from 1900-01-01 00:00:00 to
// 2100-12-31 23:59:59 (no zone), nothing else set. Fails only when no random key can be drawn.
errors::Result<Kiosk> NewKiosk(std::string_view name);

// Returns the participant filter of a search step: its setting "Filter" when that holds a text.
std::optional<std::string> SearchFilter(const eventmodel::kiosk::Step& step);

// Translates the kiosk's field names and expressions in place: into the translation's language when
// toUser is set, back to the stored names otherwise.
void Translate(Kiosk& kiosk, const tavro::translator::Translation& translation, bool toUser);
// Translates the same texts of the kiosk in place with tr: search filters and fields of "search" steps,
// conditions and validation rules of "edit" steps, the values of "field", "link" and
// "datadependentimage" display fields, the filters of after-save actions and the values of "SaveValue".
void Translate(Kiosk& kiosk, const tavro::translator::FieldTranslator& tr);

}  // namespace tavro::event::kiosks
