#include "timing/pkg/events/event/exporters/exporter/types/types.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace timing::events::event::exporters::exporter::types {

namespace errors = ::lib::log::errors;

namespace {

// The base of a final failure; every final failure matches every other through Is.
class FinalText final : public errors::ForeignError {
public:
    explicit FinalText(std::string text) : text_(std::move(text)) {}
    void AppendText(std::string& out) const override { out += text_; }
    bool Is(const Error& target) const override { return dynamic_cast<const FinalText*>(target.Object()) != nullptr; }

private:
    std::string text_;
};

const Error& finalMark() {
    static const Error mark(std::make_shared<FinalText>("final"));
    return mark;
}

std::shared_mutex allowedMu;
std::vector<std::string> allowed;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

Error NewFinal(std::string text) { return errors::Wrap(Error(std::make_shared<FinalText>(std::move(text)))); }

bool IsFinal(const Error& err) { return err && errors::Is(err, finalMark()); }

void AllowedSenders(const std::vector<std::string>& kinds) {
    std::unique_lock lock(allowedMu);
    for (const auto& k : kinds) {
        std::string l = lower(k);
        if (std::find(allowed.begin(), allowed.end(), l) == allowed.end()) allowed.push_back(std::move(l));
    }
}

Result<void> CheckSenderKind(std::string_view kind) {
    const std::string l = lower(kind);
    std::shared_lock lock(allowedMu);
    if (std::find(allowed.begin(), allowed.end(), l) == allowed.end()) {
        return std::unexpected(errors::New("unknown trigger destination type: " + l));
    }
    return {};
}

std::vector<std::string> AllowedKinds() {
    std::shared_lock lock(allowedMu);
    return allowed;
}

Error CheckAddress(std::string_view address) {
    if (address.empty() || address.front() == ':') return errors::New("no address given", errors::ErrNo{400});
    return {};
}

}  // namespace timing::events::event::exporters::exporter::types
