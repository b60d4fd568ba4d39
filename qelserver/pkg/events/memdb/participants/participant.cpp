#include "qelserver/pkg/events/memdb/participants/participant.h"

#include <fmt/format.h>

#include "lib/helpers/hash.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::memdb::participants {

namespace variant = eventmodel::variant;
using participant::Field;
using participant::Kind;
using participant::Rule;

namespace {

// The text of a value without a copy when it holds one.
struct TextOf {
    explicit TextOf(const Variant& v) {
        if (v.getType() == variant::kTypeString) {
            view = v.asText();
        } else {
            owned = v.toString();
            view = owned;
        }
    }
    std::string owned;
    std::string_view view;
};

bool sameDate(eventmodel::Date a, eventmodel::Date b) {
    const bool emptyA = a.IsZero(), emptyB = b.IsZero();
    if (emptyA || emptyB) return emptyA == emptyB;
    return a.DaysSinceEpoch() == b.DaysSinceEpoch();
}

}  // namespace

Participant::Participant(std::shared_ptr<eventmodel::Participant> data, PartID pid, settings::Settings* settings)
    : data_(std::move(data)), pid_(pid), settings_(settings) {}

Participant::~Participant() { delete smartSearchName_.load(std::memory_order_acquire); }

std::shared_ptr<Participant> Participant::Copy() const {
    return std::make_shared<Participant>(std::make_shared<eventmodel::Participant>(*data_), pid_, settings_);
}

const std::string& Participant::SmartSearchName() const {
    if (const std::string* s = smartSearchName_.load(std::memory_order_acquire)) return *s;
    auto made = std::make_unique<std::string>(
        lib::helpers::ReplaceForSmartSearch(lib::helpers::ToLower(data_->Firstname + " " + data_->Lastname)));
    const std::string* expected = nullptr;
    // The first to publish wins; a concurrent caller's equal text is dropped.
    if (smartSearchName_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return *made.release();
    return *expected;
}

void Participant::forgetSmartSearchName() noexcept {
    // Only called on a wrapper nobody else sees yet, so a plain look first spares the exchange.
    if (smartSearchName_.load(std::memory_order_relaxed) == nullptr) return;
    delete smartSearchName_.exchange(nullptr, std::memory_order_acq_rel);
}

std::string Participant::EncryptPassword(std::string_view text) const {
    std::string digest = lib::helpers::GetMD5Hash(fmt::format("{}_{}", data_->ID, text));
    for (char& c : digest)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return digest;
}

FieldChange Participant::ChangeField(SubField number, const Variant& value) {
    const Field* f = participant::FieldOf(number);
    if (f == nullptr || f->rule == Rule::NotSettable) return {};
    eventmodel::Participant& r = *data_;
    switch (f->kind) {
        case Kind::Text: {
            const TextOf in(value);
            std::string next;
            switch (f->rule) {
                case Rule::Plain:
                    next = in.view;
                    break;
                case Rule::Sex: {
                    next = lib::helpers::ToLower(lib::helpers::TrimSpace(in.view).substr(0, 1));
                    if (next == "w") next = "f";
                    break;
                }
                case Rule::CellPhone:
                    next = settings_->CheckCellPhone(in.view);
                    break;
                case Rule::Digits:
                    next = lib::helpers::ReduceChars(lib::helpers::TrimSpace(in.view), "0123456789");
                    break;
                case Rule::Password:
                    // A temporary record keeps the text: it is never stored, and its owner compares texts.
                    next = pid_ > 0 ? EncryptPassword(in.view) : std::string(in.view);
                    break;
                default:
                    next = lib::helpers::TrimSpace(in.view);
                    break;
            }
            std::string& cur = r.*f->text;
            // A text the rule left as it was is the caller's value itself: no second copy of the bytes.
            const bool asGiven = value.getType() == variant::kTypeString && next == in.view;
            if (cur == next) {
                Variant same = asGiven ? value : variant::RString(cur);
                return {false, same, same, {}};
            }
            FieldChange c{true, variant::RString(cur), asGiven ? value : variant::RString(next), f->textOption(next)};
            cur = std::move(next);
            if (f->rule == Rule::Name) forgetSmartSearchName();
            return c;
        }
        case Kind::Integer: {
            std::int64_t& cur = r.*f->integer;
            std::int64_t next = value.toInt();
            if (f->rule == Rule::Bib && (next < 1 || next > participant::kMaxBib)) next = cur;
            if (cur == next) return {false, variant::RInt(cur), variant::RInt(next), {}};
            FieldChange c{true, variant::RInt(cur), variant::RInt(next), {}};
            if (f->integerOption) c.option = f->integerOption(next);
            cur = next;
            return c;
        }
        case Kind::Decimal: {
            eventmodel::Decimal& cur = r.*f->decimal;
            const eventmodel::Decimal next = value.toDecimal();
            if (cur == next) return {false, variant::RDecimal(cur), variant::RDecimal(next), {}};
            FieldChange c{true, variant::RDecimal(cur), variant::RDecimal(next), f->decimalOption(next)};
            cur = next;
            return c;
        }
        case Kind::Date: {
            eventmodel::Date& cur = r.*f->date;
            const eventmodel::Date next = value.toDate();
            FieldChange c{false, variant::RDate(cur), variant::RDate(next), {}};
            if (sameDate(cur, next)) return c;
            c.changed = true, c.option = f->dateOption(next);
            cur = next;
            return c;
        }
        case Kind::DateTime: {
            eventmodel::DateTime& cur = r.*f->dateTime;
            eventmodel::DateTime next = value.toDateTime();
            if (f->rule == Rule::ZonedDateTime && !next.HasZone() && !next.IsZero())
                next = next.WithTimezone(settings_->TimeZone());
            FieldChange c{false, variant::RDateTime(cur), variant::RDateTime(next), {}};
            if (cur == next) return c;
            c.changed = true, c.option = f->dateTimeOption(next);
            cur = next;
            return c;
        }
        case Kind::None:
            break;
    }
    return {};
}

}  // namespace qelserver::events::memdb::participants
