// The named definitions of an event: ten kinds with the same seven operations each. One template
// (Family) holds the operations; each kind's row says where its feature is, how its names are read,
// how a saved body is parsed, how a new one is made and which website references follow a delete or
// rename.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/kiosks/kiosks.h"
#include "tavro/pkg/event/labels/labels.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/presenters/presenters.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/event/statistics/statistics.h"
#include "tavro/pkg/event/websites/websites.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/internal/bodies.h"
#include "tavro/pkg/webserver/event/internal/transfer.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
using lib::log::errors::Result;
using Conn = tavro::event::EventConn;
using TranslationPtr = std::shared_ptr<const translator::Translation>;

namespace {

Error badRequest(std::string message) { return errors::New(std::move(message), errors::ErrNo{400}); }

// What one operation works with.
struct Call {
    const API& api;
    request::Request& req;
    Conn& conn;

    TranslationPtr translation() const { return internal::TranslationOf(api.translator, req); }
    // The translation when the flag is set, else none.
    TranslationPtr translationIf(std::string_view flag) const { return req.QryBool(flag) ? translation() : nullptr; }
};

Error written(const Result<void>& r) { return r ? Error{} : r.error(); }

// The body as one JSON record of the type, for the kinds without a parser of their own.
template <class T>
Result<T> decodeJSON(std::string_view text) {
    return record::FromJSON<T>(text);
}

// A website clean-up that failed is only logged: the definition itself has been changed.
void logCleanup(const Error& err, const Conn& conn, std::string_view message) {
    if (err) lib::log::Error().String("EventID", conn.EventID()).Err(err, message);
}

template <class Fn>
void withWebsites(Conn& conn, std::string_view message, Fn fn) {
    const auto sites = conn.Websites.Load();
    if (!sites) return logCleanup(errors::New("websites not available"), conn, message);
    logCleanup(fn(*sites), conn, message);
}

// ---- the kinds ----
// Each row: Feature (the command), feature(conn), word (messages); optional overrides of the defaults
// in Family: name/newName, names, get, create, parse (body to record), save, afterDelete, afterRename.

struct Lists {
    using Feature = tavro::event::lists::Command;
    static constexpr std::string_view word = "list";
    static std::shared_ptr<Feature> feature(Conn& c) { return c.Lists.Load(); }
    static std::string name(request::Request& req) { return req.QryString("listname") + req.QryString("name"); }
    static std::string newName(request::Request& req) {
        return req.QryString("newlistName") + req.QryString("newName");
    }
    static TranslationPtr lang(const Call& c) { return c.req.QryBool("noTranslate") ? nullptr : c.translation(); }
    static Error get(Feature& f, const Call& c, const std::string& name) {
        auto l = f.Get(name, lang(c));
        if (!l) return l.error();
        return written(c.req.WriteJSONStream(*l));
    }
    static Error create(Feature& f, const Call&, const std::string& name) {
        auto l = f.New(name);
        return l ? Error{} : l.error();
    }
    static Error save(Feature& f, const Call& c, std::string_view body) {
        auto l = internal::Unmarshalled(tavro::event::lists::Unmarshal(body, name(c.req)), word);
        if (!l) return l.error();
        return f.Save(std::move(*l), lang(c));
    }
    static void afterDelete(Conn& conn, const std::string& name) {
        withWebsites(conn, "error removing list from list of published lists after delete",
                     [&](auto& w) { return w.PublishedListsRemove(name); });
    }
    static void afterRename(Conn& conn, const std::string& name, const std::string& newName) {
        withWebsites(conn, "error renaming list in list of published list after rename",
                     [&](auto& w) { return w.PublishedListsRename(name, newName); });
    }
};

struct Certificates {
    using Feature = tavro::event::certificates::Command;
    static constexpr std::string_view word = "certificate";
    static std::shared_ptr<Feature> feature(Conn& c) { return c.Certificates.Load(); }
    static auto parse(std::string_view body) { return tavro::event::certificates::Unmarshal(body, ""); }
};

struct CertificateSets {
    using Feature = tavro::event::certificatesets::Command;
    static constexpr std::string_view word = "certificate set";
    static std::shared_ptr<Feature> feature(Conn& c) { return c.CertificateSets.Load(); }
    static auto parse(std::string_view body) { return tavro::event::certificatesets::Unmarshal(body, ""); }
    static void afterDelete(Conn& conn, const std::string& name) {
        withWebsites(conn, "error removing certificate set from list of published certificate sets after delete",
                     [&](auto& w) { return w.PublishedCertificateSetsRemove(name); });
    }
    static void afterRename(Conn& conn, const std::string& name, const std::string& newName) {
        withWebsites(conn, "error renaming certificate set in list of published certificate sets after rename",
                     [&](auto& w) { return w.PublishedCertificateSetsRename(name, newName); });
    }
};

struct EmailTemplates {
    using Feature = tavro::event::emailtemplates::Command;
    static constexpr std::string_view word = "email template";
    static std::shared_ptr<Feature> feature(Conn& c) { return c.EmailTemplates.Load(); }
    static auto parse(std::string_view body) { return tavro::event::emailtemplates::Unmarshal(body); }
};

struct Labels {
    using Feature = tavro::event::labels::Command;
    static constexpr std::string_view word = "label";
    static std::shared_ptr<Feature> feature(Conn& c) { return c.Labels.Load(); }
    static auto parse(std::string_view body) { return tavro::event::labels::Unmarshal(body); }
};

struct Statistics {
    using Feature = tavro::event::statistics::Command;
    static constexpr std::string_view word = "statistics";
    static std::shared_ptr<Feature> feature(Conn& c) { return c.Statistics.Load(); }
    static auto parse(std::string_view body) { return tavro::event::statistics::Unmarshal(body); }
};

struct Kiosks {
    using Feature = tavro::event::kiosks::Command;
    static constexpr std::string_view word = "kiosk";
    static constexpr bool handlerBuilt = true;
    static std::shared_ptr<Feature> feature(Conn& c) { return c.Kiosks.Load(); }
    static Result<eventmodel::kiosk::Kiosk> make(const Call& c, const std::string& name) {
        return NewKiosk(name, *c.translation());
    }
    static auto parse(std::string_view body) { return decodeJSON<eventmodel::kiosk::Kiosk>(body); }
    static void translate(eventmodel::kiosk::Kiosk& k, const Call& c, bool toUser) {
        if (const auto t = c.translationIf("translate")) tavro::event::kiosks::Translate(k, *t, toUser);
    }
};

struct Presenters {
    using Feature = tavro::event::presenters::Command;
    static constexpr std::string_view word = "presenter";
    static constexpr bool handlerBuilt = true;
    static std::shared_ptr<Feature> feature(Conn& c) { return c.Presenters.Load(); }
    static Result<eventmodel::presenter::Presenter> make(const Call& c, const std::string& name) {
        return NewDefaultPresenter(name, *c.translation());
    }
    static auto parse(std::string_view body) { return decodeJSON<eventmodel::presenter::Presenter>(body); }
};

struct Registrations {
    using Feature = tavro::event::registrations::Command;
    using Form = tavro::event::registrations::Registration;
    static constexpr std::string_view word = "registration";
    static constexpr bool handlerBuilt = true;
    static std::shared_ptr<Feature> feature(Conn& c) { return c.Registrations.Load(); }
    static Error names(Feature& f, const Call& c) {
        const bool noChangeForms = c.req.QryBool("noChangeForms");
        auto n = f.Names(noChangeForms);
        if (!n) return n.error();
        // Leaving the change forms out of none gives no list at all.
        if (noChangeForms && n->empty()) return written(c.req.WriteJSONStream(record::RawJSON{"null"}));
        return written(c.req.WriteJSONStream(*n));
    }
    static Error get(Feature& f, const Call& c, const std::string& name) {
        if (name.empty()) return badRequest("no name given");
        auto form = f.Get(name, false);
        if (!form) return form.error();
        translate(*form, c, true);
        return written(c.req.WriteJSONStream(*form));
    }
    static Result<Form> make(const Call& c, const std::string& name) {
        return tavro::event::registrations::NewRegistration(name, c.req.QryBool("group"), c.translation());
    }
    static auto parse(std::string_view body) { return decodeJSON<Form>(body); }
    static void translate(Form& form, const Call& c, bool toUser) {
        if (const auto t = c.translationIf("translate")) tavro::event::registrations::Translate(form, *t, toUser);
    }
    static void afterDelete(Conn& conn, const std::string& name) {
        withWebsites(conn, "error removing registration form from registrations in portal after delete",
                     [&](auto& w) { return w.PublishedRegistrationsRemove(name); });
    }
    static void afterRename(Conn& conn, const std::string& name, const std::string& newName) {
        withWebsites(conn, "error renaming registration in list of registrations in portal after rename",
                     [&](auto& w) { return w.PublishedRegistrationsRename(name, newName); });
    }
};

struct Components {
    using Component = tavro::event::registrations::Component;
    static constexpr std::string_view word = "registration component";
    static constexpr bool handlerBuilt = true;
    using Feature = const tavro::event::registrations::Components;
    // The components live in the registrations feature, which the pointer keeps alive.
    static std::shared_ptr<Feature> feature(Conn& c) {
        auto forms = c.Registrations.Load();
        if (!forms) return nullptr;
        return std::shared_ptr<Feature>(forms, &forms->Components());
    }
    static Error get(Feature& f, const Call& c, const std::string& name) {
        if (name.empty()) return badRequest("no name given");
        auto comp = f.Get(name);
        if (!comp) return comp.error();
        translate(*comp, c, true);
        return written(c.req.WriteJSONStream(*comp));
    }
    static Result<Component> make(const Call&, const std::string& name) { return Component{.Name = name}; }
    static auto parse(std::string_view body) { return decodeJSON<Component>(body); }
    static void translate(Component& comp, const Call& c, bool toUser) {
        const auto t = c.translationIf("translate");
        if (!t || !comp.Elements) return;
        tavro::event::registrations::translateElements(
            comp.Elements, toUser ? translator::BindTranslateField(t) : translator::BindTranslateFieldBack(t));
    }
};

// ---- the operations, once ----

enum class Op { kNames, kGet, kNew, kSave, kDelete, kRename, kCopy };

template <class K>
concept HasNames = requires(typename K::Feature& f, const Call& c) {
    K::names(f, c);
};
template <class K>
concept HasGet = requires {
    &K::get;
};
template <class K>
concept HasCreate = requires {
    &K::create;
};
template <class K>
concept HasSave = requires {
    &K::save;
};
template <class K>
concept HasTranslate = requires {
    &K::translate;
};
template <class K>
concept HasNameParams = requires(request::Request& r) {
    K::name(r);
};
template <class K>
concept HandlerBuilt = requires {
    K::handlerBuilt;
};
template <class K>
concept HasAfterDelete = requires(Conn& c, const std::string& n) {
    K::afterDelete(c, n);
};
template <class K>
concept HasAfterRename = requires(Conn& c, const std::string& n) {
    K::afterRename(c, n, n);
};

template <class K>
struct Family {
    using FeaturePtr = std::shared_ptr<typename K::Feature>;

    static std::string name(request::Request& req) {
        if constexpr (HasNameParams<K>) return K::name(req);
        return req.QryString("name");
    }
    static std::string newName(request::Request& req) {
        if constexpr (HasNameParams<K>) return K::newName(req);
        return req.QryString("newName");
    }

    static Error Run(Op op, const Call& c) {
        const FeaturePtr f = K::feature(c.conn);
        if (!f) return errors::New(std::string(K::word) + " feature not available", errors::ErrNo{503});
        switch (op) {
            case Op::kNames:
                return names(f, c);
            case Op::kGet:
                return get(f, c, name(c.req));
            case Op::kNew:
                return create(f, c, name(c.req));
            case Op::kSave:
                return save(f, c);
            case Op::kDelete: {
                const std::string n = name(c.req);
                if (Error err = f->Delete(n)) return err;
                if constexpr (HasAfterDelete<K>) K::afterDelete(c.conn, n);
                return {};
            }
            case Op::kRename: {
                const std::string n = name(c.req), to = newName(c.req);
                if (Error err = f->Rename(n, to)) return err;
                if constexpr (HasAfterRename<K>) K::afterRename(c.conn, n, to);
                return {};
            }
            case Op::kCopy:
                return f->Copy(name(c.req), newName(c.req));
        }
        return {};
    }

    static Error names(const FeaturePtr& f, const Call& c) {
        if constexpr (HasNames<K>) {
            return K::names(*f, c);
        } else {
            auto n = f->Names();
            if (!n) return n.error();
            return written(c.req.WriteJSONStream(*n));
        }
    }

    static Error get(const FeaturePtr& f, const Call& c, const std::string& name) {
        if constexpr (HasGet<K>) {
            return K::get(*f, c, name);
        } else {
            auto v = f->Get(name);
            if (!v) return v.error();
            if constexpr (HasTranslate<K>) K::translate(*v, c, true);
            return written(c.req.WriteJSONStream(*v));
        }
    }

    static Error create(const FeaturePtr& f, const Call& c, const std::string& name) {
        if constexpr (HasCreate<K>) {
            return K::create(*f, c, name);
        } else if constexpr (HandlerBuilt<K>) {
            if (name.empty()) return badRequest("no name given");
            auto exists = f->Exists(name);
            if (!exists) return exists.error();
            if (*exists) return badRequest(std::string(K::word) + " already existing");
            auto v = K::make(c, name);
            if (!v) return v.error();
            return f->Save(std::move(*v));
        } else {
            auto v = f->New(name);
            return v ? Error{} : v.error();
        }
    }

    // Stored under the name the record holds, whatever the query says.
    static Error save(const FeaturePtr& f, const Call& c) {
        auto body = c.req.ReadBody();
        if (!body) return badRequest("could not read body: " + body.error().Text());
        if constexpr (HasSave<K>) {
            return K::save(*f, c, *body);
        } else {
            auto v = internal::Unmarshalled(K::parse(*body), K::word);
            if (!v) return v.error();
            if constexpr (HasTranslate<K>) K::translate(*v, c, false);
            return f->Save(std::move(*v));
        }
    }
};

struct Row {
    std::string_view kind;
    Error (*run)(Op, const Call&);
};

constexpr Row kKinds[] = {
    {"Lists", &Family<Lists>::Run},
    {"Certificates", &Family<Certificates>::Run},
    {"CertificateSets", &Family<CertificateSets>::Run},
    {"Labels", &Family<Labels>::Run},
    {"EmailTemplates", &Family<EmailTemplates>::Run},
    {"Kiosks", &Family<Kiosks>::Run},
    {"Presenters", &Family<Presenters>::Run},
    {"Registrations", &Family<Registrations>::Run},
    {"RegistrationsComponents", &Family<Components>::Run},
    {"Statistics", &Family<Statistics>::Run},
};

constexpr std::pair<std::string_view, Op> kOps[] = {
    {"Names", Op::kNames},   {"Get", Op::kGet},       {"New", Op::kNew},   {"Save", Op::kSave},
    {"Delete", Op::kDelete}, {"Rename", Op::kRename}, {"Copy", Op::kCopy},
};

}  // namespace

Result<eventmodel::kiosk::Kiosk> NewKiosk(std::string_view name, const translator::Translation& t) {
    namespace kiosk = eventmodel::kiosk;
    auto k = tavro::event::kiosks::NewKiosk(name);
    if (!k) return k;
    kiosk::Step search{
        .Type = std::string(kiosk::kStepSearch),
        .Label = t.GetItem("KIO_DEFAULT_LABEL2"),
        .SearchFields =
            std::vector<kiosk::SearchField>{{.Field = "Bib"}, {.Field = "FLName"}, {.Field = "Contest.Name"}},
        .DisplayFields = std::vector<kiosk::DisplayField>{{.Type = "setting", .Value = "EventName"},
                                                          {.Type = "setting", .Value = "EventDate"}},
        .Settings = std::map<std::string, record::RawJSON>{{"AutoSel1", record::RawJSON{"true"}},
                                                           {"Placeholder",
                                                            record::RawJSON::Text(t.GetItem("KIO_DEFAULT_LABEL3"))}},
    };
    const std::string sex =
        "translate([Sex];\"" + t.GetItem("GEN_SEX_FEMALE") + "\";\"" + t.GetItem("GEN_SEX_MALE") + "\")";
    kiosk::Step edit{
        .Type = std::string(kiosk::kStepEdit),
        .Label = t.GetItem("KIO_DEFAULT_LABEL7"),
        .DisplayFields =
            std::vector<kiosk::DisplayField>{
                {.Type = "field", .Value = "FLName"},
                {.Type = "field", .Value = "City"},
                {.Type = "field", .Value = sex},
                {.Type = "field", .Value = "Contest.Name", .Label = t.GetItem("GEN_LABELS_CONTEST")},
                {.Type = "field", .Value = "DateOfBirth", .Label = t.GetItem("GEN_LABELS_DATEOFBIRTH")},
                {.Type = "field", .Value = "AgeGroup1.Name", .Label = t.GetItem("GEN_LABELS_AGEGROUP")},
            },
        .EditFields =
            std::vector<kiosk::EditField>{{.Label = "Bib", .Field = "bib", .Mandatory = true},
                                          {.Label = "Transponder", .Field = "transponder1", .Mandatory = true}},
    };
    k->Steps = std::vector<kiosk::Step>{std::move(search), std::move(edit)};
    return k;
}

Result<eventmodel::presenter::Presenter> NewDefaultPresenter(std::string_view name, const translator::Translation& t) {
    auto p = tavro::event::presenters::NewPresenter(name);
    if (!p) return p;
    p->Screens = std::vector<eventmodel::presenter::Screen>{{.Title = t.GetItem("PRESENTER_LABEL11") + "1"}};
    return p;
}

EventHandler API::DefinitionHandlerOf(std::string_view name) const {
    if (!name.starts_with("Handle")) return nullptr;
    name.remove_prefix(6);
    for (const Row& row : kKinds) {
        if (!name.starts_with(row.kind)) continue;
        const std::string_view suffix = name.substr(row.kind.size());
        for (const auto& [word, op] : kOps) {
            if (suffix != word) continue;
            return [self = *this, run = row.run, op = op](request::Request& req, Conn& conn, sessions::Session&) {
                return run(op, Call{self, req, conn});
            };
        }
    }
    return nullptr;
}

}  // namespace tavro::webserver::event
