// gen: what the documents features share: the order of named objects (SortItems) and the pattern of
// named settings objects. Each object is one event setting named by its kind's prefix and its name,
// holding its JSON; one order setting per kind holds the user's order of the names, one per line.
//
//   gen::Objects<Layout> store(client, gen::kCertificate, codec);
//   auto names = store.Names();                     // ordered by "CertificatesOrder"
//   auto err = store.Rename("Bib", "Bib 2024");     // 400 "certificate Bib 2024 already existing"
//   gen::SortItems(names, "B\nA");                  // B, A, then the rest as given
//
// A command of one kind derives from gen::Named<T>, which gives it the named-object operations.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/zone/zone.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace tavro::event::gen {

namespace errors = lib::log::errors;

// Sorts names in place by the order text and returns them: by group part (the text before a "|" after
// the first character, compared upper-cased, byte by byte), then the names that are lines of the
// order text by their last line, then the others as given. An empty order text changes nothing.
std::vector<std::string>& SortItems(std::vector<std::string>& names, std::string_view order);

// One kind of named object. An empty text field means the common text of that situation.
struct Kind {
    std::string_view prefix;    // of the object settings
    std::string_view order;     // the order setting
    std::string_view word;      // in messages
    std::string_view taken;     // fixed text when New finds the name taken
    std::string_view newTaken;  // fixed text when Rename or Copy find the new name taken
};

inline constexpr Kind kCertificate{"Certificate_", "CertificatesOrder", "certificate", "", ""};
inline constexpr Kind kCertificateSet{"CertificateSet_", "OUT_CSOrder", "certificate set", "", ""};
inline constexpr Kind kLabel{"Label_", "LabelsOrder", "label", "", ""};
inline constexpr Kind kEmailTemplate{"EmailTemplate_", "EmailTemplatesOrder", "email template", "", ""};
inline constexpr Kind kList{"List_", "OUT_ListOrder", "list", "list already existing", "newName already existing"};
inline constexpr Kind kRegistration{"Registration_", "RegistrationsOrder", "registration", "", ""};
inline constexpr Kind kRegistrationComponent{"RegistrationComponent_", "RegistrationComponentsOrder",
                                             "registration component", "", ""};
inline constexpr Kind kKiosk{"Checkin_", "KiosksOrder", "kiosk", "", ""};
inline constexpr Kind kWebsite{"Website_", "OUT_CSOrder", "website", "website already existing",
                               "newName already existing"};  // shares the order of certificate sets
inline constexpr Kind kStatistic{"Statistic_", "StatisticsOrder", "statistics", "", ""};
inline constexpr Kind kPresenter{"Presenter_", "PresentersOrder", "presenter", "", ""};

// The untyped core: settings named prefix + name holding text.
class Store {
public:
    Store(std::shared_ptr<lib::qelbase::qelclient::QELClient> qel, Kind kind) : qel_(std::move(qel)), kind_(kind) {}

    const Kind& kind() const { return kind_; }
    lib::qelbase::qelclient::QELClient& client() const { return *qel_; }
    // Returns whether the store has a client; stand-ins in tests have none.
    bool connected() const { return qel_ != nullptr; }

    // Returns the names of the kind (never the bare prefix) ordered by Sort.
    errors::Result<std::vector<std::string>> Names() const;
    // Returns whether a name equal without regard to case exists; false when the names cannot be read.
    errors::Result<bool> Exists(std::string_view name) const;
    // Returns the names ordered by the kind's order setting; the read's error otherwise.
    errors::Result<std::vector<std::string>> Sort(std::vector<std::string> names) const;
    // Returns the stored text: 400 "no name given", 404 word + " " + name + " not found" when empty.
    errors::Result<std::string> GetText(std::string_view name) const;
    // Stores the text under the name.
    errors::Error SaveText(std::string_view name, std::string text) const;
    // Removes the setting of the name: 400 "no name given" for an empty one.
    errors::Error Delete(std::string_view name) const;

    // The common checks of New, Rename and Copy; none when they pass.
    errors::Error CheckNew(std::string_view name) const;
    errors::Error CheckRename(std::string_view name, std::string_view newName) const;
    errors::Error CheckCopy(std::string_view name, std::string_view newName) const;

private:
    errors::Error newNameTaken(std::string_view newName) const;

    std::shared_ptr<lib::qelbase::qelclient::QELClient> qel_;
    Kind kind_;
};

// Returns an error value with the text and the code.
errors::Error Fail(std::string text, std::int64_t code);

// Returns the event's zone, in which stored time windows are read: "EventTimeZone", empty for UTC, the
// computer's zone for a name that does not load; the read's error otherwise.
errors::Result<eventmodel::zone::Location> EventZone(lib::qelbase::qelclient::QELClient& qel);

// Returns whether two object names denote the same object: equal after Unicode case folding.
bool EqualName(std::string_view a, std::string_view b);

// Returns the bytes of the picture of a name, for the documents that show pictures.
using PictureLoader = std::function<errors::Result<std::string>(const std::string& name)>;
// Returns the loader of a document made without pictures: every one 404 "picture NAME not found".
PictureLoader NoPictures();

// Returns whether the event's country ("EventCountry") is 840, whose new documents are on letter
// paper; false when the setting cannot be read.
bool LetterPaper(lib::qelbase::qelclient::QELClient& qel);

// How a kind turns its objects into text and back.
template <class T>
struct Codec {
    std::function<errors::Result<std::string>(T&)> encode;  // may normalise first
    std::function<errors::Result<T>(std::string_view text, std::string_view name)> decode;
    std::function<std::string&(T&)> name;          // the name the object carries
    std::function<T(std::string_view name)> make;  // a new object's defaults
    std::function<errors::Error(T&)> renew{};      // gives a copy what it must not share (keys); may be empty
};

// The named-object operations of one kind, written once.
template <class T>
class Objects : public Store {
public:
    Objects(std::shared_ptr<lib::qelbase::qelclient::QELClient> qel, Kind kind, Codec<T> codec)
        : Store(std::move(qel), kind), codec_(std::move(codec)) {}

    errors::Result<T> Get(std::string_view name) const {
        auto text = GetText(name);
        if (!text) return std::unexpected(text.error());
        return codec_.decode(*text, name);
    }

    errors::Error Save(T obj) const {
        auto text = codec_.encode(obj);
        if (!text) return text.error();
        return SaveText(codec_.name(obj), std::move(*text));
    }

    errors::Result<T> New(std::string_view name) const {
        if (auto err = CheckNew(name)) return std::unexpected(err);
        T obj = codec_.make(name);
        if (auto err = Save(obj)) return std::unexpected(err);
        return obj;
    }

    // To another name the new object is saved before the old is deleted, so a failed save loses
    // nothing; a change of letter case only (one setting on the server) deletes first and puts the
    // old object back when the save fails.
    errors::Error Rename(std::string_view name, std::string_view newName) const {
        if (auto err = CheckRename(name, newName)) return err;
        auto obj = Get(name);
        if (!obj) return obj.error();
        T old = *obj;
        codec_.name(*obj) = std::string(newName);
        if (!EqualName(name, newName)) {
            if (auto err = Save(*obj)) return err;
            return Delete(name);
        }
        if (auto err = Delete(name)) return err;
        if (auto err = Save(*obj)) {
            (void)Save(old);
            return err;
        }
        return {};
    }

    errors::Error Copy(std::string_view name, std::string_view newName) const {
        if (auto err = CheckCopy(name, newName)) return err;
        auto obj = Get(name);
        if (!obj) return obj.error();
        codec_.name(*obj) = std::string(newName);
        if (codec_.renew) {
            if (auto err = codec_.renew(*obj)) return err;
        }
        return Save(*obj);
    }

    // Returns Sort bound to this store, for callers that order name lists later.
    std::function<errors::Result<std::vector<std::string>>(std::vector<std::string>)> SortFunc() const {
        return [this](std::vector<std::string> names) { return Sort(std::move(names)); };
    }

private:
    Codec<T> codec_;
};

// The named-object operations as the public face of a command of one kind. Without a client every
// one fails with "not connected" (stand-ins of the command in tests of its callers). A command whose
// kind does one of them otherwise declares it again under the same name.
//
//   class Command : public gen::Named<Label> {
//   public:
//       explicit Command(QELClientPtr qel) : Named(qel, gen::kLabel, codec(qel)) {}
//   };
template <class T>
class Named {
public:
    // Returns the names of the kind, ordered by its order setting.
    errors::Result<std::vector<std::string>> Names() const {
        if (!store_.connected()) return std::unexpected(notConnected());
        return store_.Names();
    }
    // Returns whether an object of the name exists, letter case aside.
    errors::Result<bool> Exists(std::string_view name) const {
        if (!store_.connected()) return std::unexpected(notConnected());
        return store_.Exists(name);
    }
    // Returns the names ordered by the kind's order setting.
    errors::Result<std::vector<std::string>> Sort(std::vector<std::string> names) const {
        if (!store_.connected()) return std::unexpected(notConnected());
        return store_.Sort(std::move(names));
    }
    // Returns Sort bound to this command, for callers that order name lists later.
    std::function<errors::Result<std::vector<std::string>>(std::vector<std::string>)> SortFunc() const {
        return [this](std::vector<std::string> names) { return Sort(std::move(names)); };
    }
    // Returns the stored object: 400 "no name given", 404 "<kind> NAME not found", the decoder's errors.
    errors::Result<T> Get(std::string_view name) const {
        if (!store_.connected()) return std::unexpected(notConnected());
        return store_.Get(name);
    }
    // Creates and stores an object of the kind's defaults: 400 when the name is empty or taken.
    errors::Result<T> New(std::string_view name) const {
        if (!store_.connected()) return std::unexpected(notConnected());
        return store_.New(name);
    }
    // Stores the object under the name it carries.
    errors::Error Save(T obj) const { return store_.connected() ? store_.Save(std::move(obj)) : notConnected(); }
    // Removes the object's setting: 400 "no name given".
    errors::Error Delete(std::string_view name) const {
        return store_.connected() ? store_.Delete(name) : notConnected();
    }
    // Gives the object a new name, also one that differs only in letter case; a failed save loses nothing.
    errors::Error Rename(std::string_view name, std::string_view newName) const {
        return store_.connected() ? store_.Rename(name, newName) : notConnected();
    }
    // Stores a copy under a new name (taken in any case: 400), renewed as the kind's codec says.
    errors::Error Copy(std::string_view name, std::string_view newName) const {
        return store_.connected() ? store_.Copy(name, newName) : notConnected();
    }

protected:
    Named(std::shared_ptr<lib::qelbase::qelclient::QELClient> qel, Kind kind, Codec<T> codec)
        : store_(std::move(qel), kind, std::move(codec)) {}
    ~Named() = default;

    const Objects<T>& store() const { return store_; }
    // The error of every call without a client.
    static errors::Error notConnected() { return errors::New("not connected"); }

private:
    Objects<T> store_;
};

}  // namespace tavro::event::gen
