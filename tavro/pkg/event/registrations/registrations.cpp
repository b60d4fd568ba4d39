#include "tavro/pkg/event/registrations/registrations.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/registrations/internal/keys.h"

namespace tavro::event::registrations {

namespace registration = eventmodel::registration;
namespace zone = eventmodel::zone;

namespace {

bool isChangeType(std::string_view type) {
    return type == registration::kTypeChangeSingle || type == registration::kTypeChangeGroup;
}

void numberElements(Elements& elements, std::int64_t& maxID, std::unordered_set<std::int64_t>& used) {
    if (!elements) return;
    for (Element& e : *elements) {
        if (e.ID == 0 || used.contains(e.ID)) e.ID = ++maxID;
        used.insert(e.ID);
        numberElements(e.Children, maxID, used);
    }
}

void maxElementID(const Elements& elements, std::int64_t& max) {
    if (!elements) return;
    for (const Element& e : *elements) {
        max = std::max(max, e.ID);
        maxElementID(e.Children, max);
    }
}

DateTime inZone(const DateTime& t, zone::Location loc) { return t.WithTimezone(loc); }

gen::Codec<Component> componentCodec(QELClientPtr qel) {
    return {
        .encode = [](Component& c) -> errors::Result<std::string> {
            normalise(c);
            return eventmodel::record::ToJSON(c);
        },
        .decode = [qel](std::string_view text, std::string_view name) -> errors::Result<Component> {
            auto c = eventmodel::record::FromJSON<Component>(text);
            if (!c) {
                return std::unexpected(
                    errors::Wrap(std::move(c.error()), errors::Msg{"registration component " + std::string(name)}));
            }
            auto loc = EventZone(*qel);
            if (!loc) return std::unexpected(loc.error());
            setElemTimeZone(c->Elements, *loc);
            return c;
        },
        .name = [](Component& c) -> std::string& { return c.Name; },
        .make = [](std::string_view name) { return Component{.Name = std::string(name)}; },
    };
}

}  // namespace

// ---- components ----

Components::Components(QELClientPtr qel) : Named(qel, gen::kRegistrationComponent, componentCodec(qel)) {}

// ---- forms ----

Command::Command(QELClientPtr qel, NowFunc now)
    : Named(qel, gen::kRegistration,
            {
                .encode = [](Registration& r) -> errors::Result<std::string> {
                    normalise(r);
                    return eventmodel::record::ToJSON(r);
                },
                .decode = [this](std::string_view text, std::string_view name) { return read(text, name, false); },
                .name = [](Registration& r) -> std::string& { return r.Name; },
                .make = [](std::string_view name) { return Registration{.Name = std::string(name)}; },
                .renew = [](Registration& r) { return internal::RenewKeys(r); },
            }),
      qel_(qel),
      now_(now ? std::move(now) : NowFunc([] { return eventmodel::datetime::Now(false); })),
      components_(qel) {}

errors::Result<std::vector<std::string>> Command::Names(bool noChangeForms) const {
    auto names = Named::Names();
    if (!names || !noChangeForms) return names;
    std::vector<std::string> kept;
    kept.reserve(names->size());
    for (auto& n : *names) {
        auto form = Get(n, false);
        if (!form) return std::unexpected(form.error());
        if (!isChangeType(form->Type)) kept.push_back(std::move(n));
    }
    return kept;
}

errors::Result<Registration> Command::Get(std::string_view name, bool unnest) const {
    if (!qel_ && !name.empty()) return std::unexpected(notConnected());
    auto text = store().GetText(name);
    if (!text) return std::unexpected(text.error());
    return read(*text, name, unnest);
}

errors::Result<Registration> Command::read(std::string_view text, std::string_view name, bool unnest) const {
    auto form = eventmodel::record::FromJSON<Registration>(text);
    if (!form) {
        return std::unexpected(errors::Wrap(std::move(form.error()), errors::Msg{"registration " + std::string(name)},
                                            errors::ErrNo{422}));
    }
    if (form->Steps)
        for (auto& step : *form->Steps) convertShowIfCurr(step.Elements);
    if (unnest && form->Steps) {
        for (auto& step : *form->Steps) {
            auto elements = unnestComponents(step.Elements, 0, components_);
            if (!elements) return std::unexpected(elements.error());
            step.Elements = std::move(*elements);
        }
    }
    auto loc = EventZone(*qel_);
    if (!loc) return std::unexpected(loc.error());
    setTimeZone(*form, *loc, now_());
    return form;
}

errors::Result<std::shared_ptr<const Registration>> Command::GetForReg(std::string_view name) {
    if (!qel_) return std::unexpected(notConnected());
    const auto& cache = qel_->Cache();
    // The counter is read before the form, so a change made meanwhile is not hidden by what is stored.
    const std::int64_t mid = qel_->ModJobIDSettings();
    if (auto hit = cache->Get<Registration>(kCachePrefix, name, mid)) return hit;
    auto form = Get(name, true);
    if (!form) return std::unexpected(form.error());
    auto shared = std::make_shared<const Registration>(std::move(*form));
    cache->Add(kCachePrefix, name, shared, mid);
    return shared;
}

errors::Result<std::string> Command::FormKey(std::string_view name) const {
    auto form = Get(name, false);
    if (!form) return std::unexpected(form.error());
    return std::move(form->Key);
}

// ---- preparing and storing ----

std::int64_t getMaxElementID(const Elements& elements) {
    std::int64_t max = 0;
    maxElementID(elements, max);
    return max;
}

void normalise(Registration& form) {
    std::int64_t maxID = 0;
    if (form.Steps)
        for (const auto& step : *form.Steps) maxID = std::max(maxID, getMaxElementID(step.Elements));
    std::unordered_set<std::int64_t> used;
    if (form.Steps)
        for (auto& step : *form.Steps) numberElements(step.Elements, maxID, used);

    std::int64_t maxStep = 0;
    if (form.Steps) {
        for (const auto& step : *form.Steps) maxStep = std::max(maxStep, step.ID);
        for (auto& step : *form.Steps)
            if (step.ID <= 0) step.ID = ++maxStep;
    }

    // The order matters: each rule sees what the ones before it made.
    if (form.GroupMin < 0) form.GroupMin = 0;
    if (form.GroupMax < 0) form.GroupMax = 0;
    if (form.GroupInc <= 0) form.GroupInc = 1;
    if (form.GroupMax > 0 && form.GroupMax < form.GroupMin) form.GroupMax = form.GroupMin;
    if (form.GroupDefault < form.GroupMin) form.GroupDefault = form.GroupMin;
    if (form.GroupMax > 0 && form.GroupMax < form.GroupDefault) form.GroupDefault = form.GroupMax;

    if (isChangeType(form.Type)) {
        form.Contest = 0;
        form.Limit = 0;
    }
}

void normalise(Component& component) {
    std::int64_t maxID = getMaxElementID(component.Elements);
    std::unordered_set<std::int64_t> used;
    numberElements(component.Elements, maxID, used);
}

void convertShowIfCurr(Elements& elements) {
    if (!elements) return;
    for (Element& e : *elements) {
        if (e.ShowIfInitial) {
            e.ShowIfCurr = std::move(e.ShowIf);
            e.ShowIf.clear();
            e.ShowIfInitial = false;
        }
        convertShowIfCurr(e.Children);
    }
}

errors::Result<Elements> unnestComponents(const Elements& elements, int depth, const Components& components) {
    // First, also for an empty list: the depth is what ends a loop of components.
    if (depth > kMaxUnnestDepth) {
        return std::unexpected(
            errors::New("too much recursion when unnesting components, possible loop", errors::ErrNo{422}));
    }
    if (!elements) return Elements{};
    std::vector<Element> out;
    out.reserve(elements->size());
    for (const Element& e : *elements) {
        Element& copy = out.emplace_back(e);
        if (copy.Type == registration::kElementComponent && !copy.Label.empty()) {
            auto component = components.Get(copy.Label);
            if (!component) return std::unexpected(errors::Wrap(std::move(component.error())));
            if (component->Elements || copy.Children) {
                std::vector<Element> children = std::move(component->Elements).value_or(std::vector<Element>{});
                if (copy.Children) std::ranges::move(*copy.Children, std::back_inserter(children));
                copy.Children = std::move(children);
            }
        }
        auto children = unnestComponents(copy.Children, depth + 1, components);
        if (!children) return std::unexpected(children.error());
        copy.Children = std::move(*children);
    }
    return Elements(std::move(out));
}

void setElemTimeZone(Elements& elements, zone::Location loc) {
    if (!elements) return;
    for (Element& e : *elements) {
        e.EnabledFrom = inZone(e.EnabledFrom, loc);
        e.EnabledTo = inZone(e.EnabledTo, loc);
        if (e.Field && e.Field->Values) {
            for (auto& v : *e.Field->Values) {
                v.EnabledFrom = inZone(v.EnabledFrom, loc);
                v.EnabledTo = inZone(v.EnabledTo, loc);
            }
        }
        setElemTimeZone(e.Children, loc);
    }
}

void setTimeZone(Registration& form, zone::Location loc, const DateTime& now) {
    using namespace std::chrono_literals;
    form.EnabledFrom = form.EnabledFrom.IsZero() ? now.Add(-24h).WithTimezone(loc) : inZone(form.EnabledFrom, loc);
    form.EnabledTo = inZone(form.EnabledTo, loc);
    if (form.Steps) {
        for (auto& step : *form.Steps) {
            step.EnabledFrom = inZone(step.EnabledFrom, loc);
            step.EnabledTo = inZone(step.EnabledTo, loc);
            setElemTimeZone(step.Elements, loc);
        }
    }
    if (form.PaymentMethods) {
        for (auto& m : *form.PaymentMethods) {
            m.EnabledFrom = inZone(m.EnabledFrom, loc);
            m.EnabledTo = inZone(m.EnabledTo, loc);
        }
    }
}

errors::Result<zone::Location> EventZone(lib::qelbase::qelclient::QELClient& qel) { return gen::EventZone(qel); }

// ---- translation ----

void translateElements(Elements& elements, const tavro::translator::FieldTranslator& tr) {
    if (!elements) return;
    for (Element& e : *elements) {
        e.ShowIf = tr(e.ShowIf);
        e.ShowIfCurr = tr(e.ShowIfCurr);
        if (e.Field) {
            if (e.Type == "Expression") e.Field->Name = tr(e.Field->Name);
            e.Field->SpecialDetails = tr(e.Field->SpecialDetails);
            if (e.Field->Values)
                for (auto& v : *e.Field->Values) v.ShowIf = tr(v.ShowIf);
        }
        if (e.ValidationRules)
            for (auto& r : *e.ValidationRules) r.Rule = tr(r.Rule);
        translateElements(e.Children, tr);
    }
}

void Translate(Registration& form, const tavro::translator::Translation& translation, bool toUser) {
    Translate(form, [&translation, toUser](std::string_view s) {
        return toUser ? translation.TranslateField(s) : translation.TranslateFieldBack(s);
    });
}

void Translate(Registration& form, const tavro::translator::FieldTranslator& tr) {
    if (form.Steps)
        for (auto& step : *form.Steps) translateElements(step.Elements, tr);
    form.ChangeIdentityField = tr(form.ChangeIdentityField);
    form.ChangeIdentityFilter = tr(form.ChangeIdentityFilter);
    if (form.AdditionalValues) {
        for (auto& v : *form.AdditionalValues) {
            v.Filter = tr(v.Filter);
            v.FilterInitial = tr(v.FilterInitial);
            if (v.Source == "MaxP1" || v.Source == "Expression" || v.Source == "LoginValue" ||
                v.Source == "MaxP1Contest")
                v.Value = tr(v.Value);
        }
    }
    if (form.AfterSave) {
        for (auto& a : *form.AfterSave) {
            a.Filter = tr(a.Filter);
            if (a.Type == "SaveValue") a.Value = tr(a.Value);
        }
    }
    if (form.PaymentMethods)
        for (auto& m : *form.PaymentMethods) m.Filter = tr(m.Filter);
    form.Confirmation.Expression = tr(form.Confirmation.Expression);
}

}  // namespace tavro::event::registrations
