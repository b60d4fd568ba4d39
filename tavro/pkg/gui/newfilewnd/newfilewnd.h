// newfilewnd: the new-event dialog. It asks for the event template, name, date, country, the time zone
// where the country has several and none of its own (Brazil: the computer's own zone proposed when it
// lies there, else none, and no event until one is picked), and for two templates a mode (template 4)
// or a number of laps (template 6), and hands the answers to the waiting
// caller. GetNewFileSettings blocks until OK or Cancel, so call it from a task of its own; the window
// draws the dialog on its UI thread. Cancel, Escape and every other way out answer ok = false and zeros.
//
//   auto [settings, ok] = newfilewnd::GetNewFileSettings(
//       [&](std::shared_ptr<newfilewnd::Dialog> d) { window.ShowModal(d); }, {.text = tr, .lang = "de-AT"});
//   if (ok) create(settings.Template, settings.EventName, ...);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eventmodel/date/date.h"
#include "eventmodel/zone/zone.h"
#include "lib/helpers/channel/channel.h"

namespace tavro::gui::newfilewnd {

struct NewEventSettings {
    std::int64_t Template = 0;
    std::string EventName{};             // as typed
    eventmodel::date::Date EventDate{};  // undefined when the typed text does not parse
    std::int64_t Country = 0;            // ISO 3166 number
    std::int64_t Mode = 0;               // 0 or 1
    std::int64_t Laps = 0;               // 0 when not an integer
    std::string TimeZone{};              // the zone chosen; empty: the country's own (newfile::DefaultTimeZone)
    friend bool operator==(const NewEventSettings&, const NewEventSettings&) = default;
};

struct Template {
    std::int64_t ID = 0;
    std::string Name{};
};
// Returns the seven templates in their fixed order (IDs 1, 7, 6, 3, 4, 5, 8), names translated.
std::vector<Template> getTemplates(const std::function<std::string(std::string_view key)>& text);

struct Options {
    std::function<std::string(std::string_view key)> text{};  // the translation
    std::string lang{};                                       // its language code, e.g. "de-AT"
    std::function<eventmodel::zone::CivilDate()> today{};     // null: the local date
};

struct newFileResult {
    NewEventSettings settings{};
    bool ok = false;
};

class Dialog {
public:
    explicit Dialog(Options o);
    // The change handlers of the three drop-down lists, by the chosen text.
    void ChooseTemplate(const std::string& name);
    void ChooseMode(const std::string& text);
    void ChooseCountry(const std::string& name);
    // Chooses one of the zones offered.
    void ChooseZone(const std::string& zone);
    // The entries' texts.
    void SetEventName(std::string s);
    void SetDate(std::string s);
    void SetLaps(std::string s);
    std::string EventName() const;
    std::string DateText() const;
    // Leaving the date entry tidies its text (today when it is no date in the format).
    void DateFocusLost();
    // Return whether the mode and laps groups show.
    bool ModeShown() const;
    bool LapsShown() const;
    // The names offered by the country list and the one chosen ("" for the placeholder).
    std::string CountryChoice() const;
    // The zones offered for the chosen country (none: it has its own) and the one chosen, at first the
    // computer's own zone when the country has it, else "" (none proposed).
    std::vector<std::string> ZonesOffered() const;
    std::string ZoneChoice() const;
    // Returns why OK makes no event yet (a zone to pick: "YVK_NEW_ZONENEEDED"), "" when it can.
    std::string Blocked() const;
    // OK and Cancel: hand the answer to the waiting caller, then hide the dialog; OK does nothing while
    // Blocked says why.
    void OK();
    void Cancel();
    bool Open() const;
    // Waits for the answer (GetNewFileSettings does).
    newFileResult Wait();
    // Draws the dialog (500 × 360) as an ImGui modal while it is open.
    void Draw();

private:
    void answer(newFileResult r);
    Options o_;
    mutable std::recursive_mutex mu_;
    std::vector<Template> templates_;
    std::vector<std::string> modes_;
    struct Country {
        std::int64_t iso;
        std::string name;
    };
    std::vector<Country> countries_{};
    std::vector<std::string> zones_{};
    std::string zone_;
    std::int64_t template_ = 0, country_ = 840, mode_ = 0;
    std::string templateName_, countryName_, modeName_;
    std::string name_, date_, laps_;
    bool modeShown_ = false, lapsShown_ = false, open_ = true, okPressed_ = false;
    lib::helpers::channel::Channel<newFileResult> result_{1};
};

// Builds the dialog, hands it to show (which makes the window draw it) and returns the answer once OK
// or Cancel was pressed: the settings and true, or zeros and false.
std::pair<NewEventSettings, bool> GetNewFileSettings(const std::function<void(std::shared_ptr<Dialog>)>& show,
                                                     Options o);

}  // namespace tavro::gui::newfilewnd
