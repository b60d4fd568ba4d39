#include "qelserver/pkg/events/engine/fields/functions/internal/gaps.h"

#include "qelserver/pkg/events/engine/fields/functions/internal/resultrange.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::functions::internal {

namespace {
constexpr std::string_view kDefaultGapFormat = "+HH:MM:ss,kk";
constexpr std::string_view kDefaultFixed = "-";
}  // namespace

GapWriter::GapWriter(const std::vector<RListPtr>& args, std::size_t n, std::size_t fixedAt, std::size_t formatAt,
                     std::size_t prefixAt)
    : fixed_(TextsOf(args, fixedAt, n)),
      formats_(TextsOf(args, formatAt, n)),
      prefixes_(TextsOf(args, prefixAt, n)),
      format_(times::GetTimeFormat(kDefaultGapFormat)) {}

GapWriter::~GapWriter() = default;

void GapWriter::Write(std::size_t i, GapMark mark, const Variant& own, const Variant& other, std::string& out) {
    if (mark == GapMark::kEmpty) return;
    if (mark != GapMark::kFixed && (eventmodel::variant::IsEmpty(own) || eventmodel::variant::IsEmpty(other))) return;
    if (mark != GapMark::kGap) {
        out = fixed_ ? fixed_->Values()[i] : std::string(kDefaultFixed);
        return;
    }
    // Consecutive rows mostly share their format text: parse only when it changes.
    if (formats_ && formats_->Values()[i] != format_->format) format_ = times::GetTimeFormat(formats_->Values()[i]);
    out = format_->FormatTime(own.toDecimal() - other.toDecimal());
    if (prefixes_ && !out.empty()) out.insert(0, prefixes_->Values()[i]);
}

}  // namespace qelserver::events::engine::fields::functions::internal
