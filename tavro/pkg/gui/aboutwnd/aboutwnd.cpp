#include "tavro/pkg/gui/aboutwnd/aboutwnd.h"

#include <imgui.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "lib/log/log.h"
#include "tavro/pkg/gui/widgets/taplabel.h"

namespace tavro::gui::aboutwnd {

namespace errors = lib::log::errors;
using lib::desktop::CurrentTheme;

Rect unpadLayout(bool top, bool bottom, float p, Size size) {
    return {{0, top ? -p : 0}, {size.W, size.H + (top ? p : 0) + (bottom ? p : 0)}};
}

std::string withYear(std::string text, int year) {
    const std::string y = std::to_string(year);
    for (std::size_t at = text.find("[year]"); at != std::string::npos; at = text.find("[year]", at + y.size())) {
        text.replace(at, 6, y);
    }
    return text;
}

errors::Result<Pixels> RenderSVG(const std::string& path, int width, int height) {
    GError* gerr = nullptr;
    RsvgHandle* svg = rsvg_handle_new_from_file(path.c_str(), &gerr);
    if (svg == nullptr) {
        std::string why = gerr ? gerr->message : "unknown error";
        if (gerr) g_error_free(gerr);
        return std::unexpected(errors::New(why));
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, double(width), double(height)};
    const bool drawn = rsvg_handle_render_document(svg, cr, &viewport, &gerr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Pixels out;
    if (drawn) {
        out.width = width;
        out.height = height;
        out.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Cairo keeps premultiplied native-endian ARGB words; ImGui wants straight RGBA bytes.
                std::uint32_t px;
                std::memcpy(&px, data + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4, 4);
                const unsigned a = px >> 24;
                const auto un = [a](unsigned v) { return static_cast<unsigned char>(a ? (v * 255 + a / 2) / a : 0); };
                unsigned char* o = &out.rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
                o[0] = un((px >> 16) & 0xff);
                o[1] = un((px >> 8) & 0xff);
                o[2] = un(px & 0xff);
                o[3] = static_cast<unsigned char>(a);
            }
        }
    }
    cairo_surface_destroy(surface);
    g_object_unref(svg);
    if (!drawn) {
        std::string why = gerr ? gerr->message : "cannot render";
        if (gerr) g_error_free(gerr);
        return std::unexpected(errors::New(why));
    }
    return out;
}

AboutWindow::AboutWindow(Options o) : o_(std::move(o)) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    title_ = o_.text("GEN_ABOUT_CAPTION");
    const std::string version = o_.text("GEN_ABOUT_VERSION") + ":";
    lines_ = {"ZELVAR 14", version + " " + o_.productVersion, o_.text("YVK_MAIN_CAPTION"),
              version + " " + o_.webServerVersion};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    yearLine_ = withYear(o_.text("GEN_ABOUT_LABEL2"), tm.tm_year + 1900);
    std::string host = o_.siteHost;
    if (auto at = host.find("://"); at != std::string::npos) host = host.substr(at + 3);
    while (host.ends_with('/')) host.pop_back();
    siteText_ = host;
    siteLink_ = host.empty() ? std::string() : "https://" + host;
    site_ = std::make_shared<widgets::TapLabel>(siteText_, siteLink_);
    site_->Alignment = widgets::TextAlign::Center;
    site_->SetColorName("hyperlink");
    site_->Open = o_.openURL;
    if (auto px = RenderSVG(o_.headerFile, 340, 67)) {
        header_ = std::move(*px);
    } else {
        lib::log::Error().Msgf("Error loading image: %s", px.error().Text().c_str());
    }
}

void AboutWindow::Draw() {
    if (!open_) return;
    if (!textureMade_ && o_.texture && !header_.rgba.empty()) texture_ = o_.texture(header_);
    textureMade_ = true;
    ImGui::PushID(this);
    ImGui::SetNextWindowSize({380, 420}, ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, {0.5f, 0.5f});
    const lib::desktop::Colour bg = CurrentTheme().ColourOf("background");
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(bg.R, bg.G, bg.B, 224));
    const std::string id = title_ + "##about";
    if (ImGui::Begin(id.c_str(), &open_, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float p = CurrentTheme().SizeOf("padding");
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        // The header reaches over the padding above it.
        const Rect head = unpadLayout(true, false, p, {width, 100});
        const ImVec2 h0{origin.x + head.At.X, origin.y + head.At.Y};
        dl->AddRectFilled(h0, {h0.x + head.Is.W, h0.y + head.Is.H}, IM_COL32(168, 25, 21, 255));
        if (texture_ != 0) {
            const float iw = std::min(340.0f, head.Is.W), ih = iw * 67 / 340;
            const ImVec2 i0{h0.x + (head.Is.W - iw) / 2, h0.y + (head.Is.H - ih) / 2};
            dl->AddImage(reinterpret_cast<ImTextureID>(texture_), i0, {i0.x + iw, i0.y + ih});
        }
        ImGui::Dummy({width, head.Is.H + head.At.Y + p});
        const float text = CurrentTheme().SizeOf("text"), heading = CurrentTheme().SizeOf("subHeadingText");
        const ImU32 fg = ImGui::GetColorU32(ImGuiCol_Text);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const bool isHeading = i % 2 == 0;
            const float size = isHeading ? heading : text;
            const std::string& line = lines_[i];
            const ImVec2 ts = ImGui::GetFont()->CalcTextSizeA(size, 1e9f, 0, line.c_str());
            const ImVec2 at{origin.x + (width - ts.x) / 2, ImGui::GetCursorScreenPos().y};
            dl->AddText(ImGui::GetFont(), size, at, fg, line.c_str());
            // Headings and the labels before the colons are bold.
            const std::size_t bold = isHeading ? line.size() : line.find(':') + 1;
            dl->AddText(ImGui::GetFont(), size, {at.x + 0.7f, at.y}, fg, line.c_str(), line.c_str() + bold);
            ImGui::Dummy({width, ts.y + 4});
        }
        ImGui::Dummy({width, 4 * p + 8});
        ImGui::PushTextWrapPos(origin.x + width);
        ImGui::TextWrapped("%s", yearLine_.c_str());
        ImGui::PopTextWrapPos();
        if (!siteLink_.empty()) {
            const float footer = ImGui::GetFrameHeight() + 8;
            const ImVec2 w0 = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
            const ImVec2 f0{w0.x, w0.y + ws.y - footer};
            dl->AddRectFilled(f0, {f0.x + ws.x, f0.y + footer}, IM_COL32(bg.R, bg.G, bg.B, 51));
            site_->Draw({f0.x, f0.y}, {ws.x, footer});
        }
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopID();
}

std::shared_ptr<AboutWindow> NewAboutWindow(Options o) { return std::make_shared<AboutWindow>(std::move(o)); }

}  // namespace tavro::gui::aboutwnd
