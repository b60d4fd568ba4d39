// aboutwnd: the about window of the desktop window: a red header with the product logo (an SVG file
// read through librsvg; empty and logged when it does not load), the product's and the web server's
// versions, the copyright line with the current year and a link to the product family's web site. It
// is drawn as a window of its own inside the application's frame; each one made is a new window.
// unpad is its layout that reaches over the theme's padding.
//
//   auto about = aboutwnd::NewAboutWindow({.text = text, .productVersion = "14.0.24 (abc) stable",
//                                          .webServerVersion = "tavro 14.0", .siteHost = "www.example.org"});
//   about->Show();
//   about->Draw();   // every frame, on the UI thread
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/desktop/desktop.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/gui/widgets/taplabel.h"

namespace tavro::gui::aboutwnd {

using lib::desktop::Rect;
using lib::desktop::Size;

// Returns the place of every object of an unpad layout of that size for the theme padding p: moved
// to (0, -p) when top is on, else (0, 0), and p taller for each of top and bottom that is on.
Rect unpadLayout(bool top, bool bottom, float p, Size size);
// Returns the unpad layout's minimum size: always 100 × 100.
inline Size unpadMinSize() { return {100, 100}; }

// An image as RGBA pixels, 4 bytes each.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};
// Returns the SVG file rendered to fit width × height (its aspect kept, centred); an error when the
// file cannot be read or parsed.
lib::log::errors::Result<Pixels> RenderSVG(const std::string& path, int width, int height);

// Returns the text with every "[year]" replaced by year.
std::string withYear(std::string text, int year);

struct Options {
    std::function<std::string(std::string_view key)> text;  // the window's translation
    std::string productVersion, webServerVersion;
    std::string siteHost;  // the product family's web site; its link is https://host
    std::string headerFile = "www/graphics/zelvar14white.svg";
    // Makes an ImGui texture of the pixels; null (headless): the header stays undrawn.
    std::function<std::uintptr_t(const Pixels&)> texture;
    std::function<lib::log::errors::Error(const std::string& url)> openURL;
};

class AboutWindow {
public:
    explicit AboutWindow(Options o);
    void Show() { open_ = true; }
    bool Open() const { return open_; }
    // The title ("GEN_ABOUT_CAPTION"), the four lines of the version text, the year line and the site link.
    const std::string& Title() const { return title_; }
    const std::vector<std::string>& VersionLines() const { return lines_; }
    const std::string& YearLine() const { return yearLine_; }
    const std::string& SiteLink() const { return siteLink_; }
    // Returns the footer's link to the web site.
    widgets::TapLabel& Site() { return *site_; }
    // Returns the header image as loaded (empty when it did not load).
    const Pixels& Header() const { return header_; }
    // Draws the window (380 × 420 at first) while it is open; on the UI thread inside a frame.
    void Draw();

private:
    Options o_;
    bool open_ = false;
    std::string title_, yearLine_, siteLink_, siteText_;
    std::vector<std::string> lines_;
    Pixels header_;
    std::shared_ptr<widgets::TapLabel> site_;
    std::uintptr_t texture_ = 0;
    bool textureMade_ = false;
};

// Returns a new about window, not yet shown.
std::shared_ptr<AboutWindow> NewAboutWindow(Options o);

}  // namespace tavro::gui::aboutwnd
