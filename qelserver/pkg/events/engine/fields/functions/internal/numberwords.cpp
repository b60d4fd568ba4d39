#include "qelserver/pkg/events/engine/fields/functions/internal/numberwords.h"

#include <array>

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::functions::internal {

namespace {

constexpr std::array<std::string_view, 20> smallNumbers{
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 10> tens{"",      "",      "twenty",  "thirty", "forty",
                                                "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<std::string_view, 4> scaleNumbers{"", "thousand", "million", "billion"};

// The words of 0 to 999; nothing for 0.
std::string digitGroup2Text(std::int64_t g) {
    std::string out;
    const std::int64_t h = g / 100, r = g % 100;
    if (h != 0) {
        out.append(smallNumbers[static_cast<std::size_t>(h)]).append(" hundred");
        if (r != 0) out += ' ';
    }
    if (r >= 20) {
        out += tens[static_cast<std::size_t>(r / 10)];
        if (r % 10 != 0) out.append("-").append(smallNumbers[static_cast<std::size_t>(r % 10)]);
    } else if (r > 0) {
        out += smallNumbers[static_cast<std::size_t>(r)];
    }
    return out;
}

// German digit stems; 0 has none.
constexpr std::array<std::string_view, 10> kStems{"",          "ein",  "zwei", "drei", "vier",
                                                  "f\u00fcnf", "sech", "sieb", "acht", "neun"};

enum class Form { kSingle, kBeforeTens, kTeen, kTens };

// Appends the form of digit d (routine "ziffer").
void ziffer(std::string& out, std::int64_t d, Form form) {
    const auto stem = kStems[static_cast<std::size_t>(d)];
    switch (form) {
        case Form::kSingle:
        case Form::kBeforeTens:
            if (d == 0) return;
            out += stem;
            if (d == 6) out += 's';
            if (d == 7) out += "en";
            if (form == Form::kBeforeTens) out += "und";
            return;
        case Form::kTeen:
            if (d == 1)
                out += "elf";
            else if (d == 2)
                out += "zw\u00f6lf";
            else
                out.append(stem).append("zehn");
            return;
        case Form::kTens:
            if (d == 2)
                out += "zwanzig";
            else if (d == 3)
                out += "drei\u00dfig";
            else
                out.append(stem).append("zig");
            return;
    }
}

enum class Scale { kMillions, kThousands, kUnits };

}  // namespace

std::string numberToWord1(std::int64_t x) {
    if (x == 0) return std::string(smallNumbers[0]);
    // The whole units of an amount are far from the limits of the type, so the magnitude is safe.
    std::int64_t rest = x < 0 ? -x : x;
    std::array<std::int64_t, 4> groups{};
    for (auto& g : groups) {
        g = rest % 1000;
        rest /= 1000;
    }
    std::string text = digitGroup2Text(groups[0]);
    for (std::size_t i = 1; i < groups.size(); ++i) {
        if (groups[i] == 0) continue;
        std::string prefix = digitGroup2Text(groups[i]) + " " + std::string(scaleNumbers[i]);
        if (!text.empty()) prefix += ' ';
        text = prefix + text;
    }
    return x < 0 ? "minus " + text : text;
}

std::string zahlInWort1(std::int64_t x) {
    if (x == 0) return "null";
    std::string out;
    if (x < 0) return out;
    const std::int64_t units = x % 1000;
    const auto group = [&](std::int64_t g, Scale scale) {
        std::int64_t r = g;
        if (g >= 100) {
            ziffer(out, g / 100, Form::kSingle);
            out += "hundert";
            r = g % 100;
        }
        if (r >= 20) {
            ziffer(out, r % 10, Form::kBeforeTens);
            ziffer(out, r / 10, Form::kTens);
        } else if (r >= 10) {
            ziffer(out, r % 10, Form::kTeen);
        } else if (r >= 1) {
            if (scale == Scale::kUnits && x >= 1000 && units >= 1 && units <= 9) out += "und";
            ziffer(out, r, Form::kSingle);
        }
        switch (scale) {
            case Scale::kMillions:
                if (g == 1) {
                    out.resize(out.size() - 3);  // the "ein" just written
                    out += "einemillion";
                } else {
                    out += "millionen";
                }
                break;
            case Scale::kThousands:
                out += "tausend";
                break;
            case Scale::kUnits:
                if (r == 1) out += 's';
                break;
        }
    };
    const std::int64_t millions = (x / 1000000) % 1000, thousands = (x / 1000) % 1000;
    if (x >= 1000000 && millions != 0) group(millions, Scale::kMillions);
    if (x >= 1000 && thousands != 0) group(thousands, Scale::kThousands);
    if (units != 0) group(units, Scale::kUnits);
    return out;
}

RListPtr AmountInWords(const PartIDList& pids, const FuncParams& params, GetValueEnv* env,
                       std::string (*words)(std::int64_t), std::string_view joining) {
    auto out = lists::NewStringList(RowCount(pids));
    if (params.GetParams().empty()) return out;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto amounts = args[0]->Val()->ToDecimal();
    const auto currencies = args.size() > 1 ? args[1]->ToString() : nullptr;
    const auto centWords = args.size() > 2 ? args[2]->ToString() : nullptr;
    const auto wordOf = [](const lists::StringListPtr& l, std::size_t i) {
        return l && i < l->Values().size() ? std::string_view(l->Values()[i]) : std::string_view();
    };
    auto& res = out->Values();
    std::string text;
    for (std::size_t i = 0; i < res.size() && i < amounts->Values().size(); ++i) {
        const std::int64_t raw = amounts->Values()[i].Raw();
        const std::int64_t whole = raw / 10000;
        const std::int64_t cents = (raw - whole * 10000) / 100;
        text = words(whole);
        text.append(" ").append(wordOf(currencies, i)).append(joining).append(words(cents));
        text.append(" ").append(wordOf(centWords, i));
        res[i] = lib::helpers::TrimSpace(text);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions::internal
