// renderpdf: one page of a PDF document as a PNG image, drawn by the outside tool `mutool draw`.
//
// Each call has a private temporary folder of its own (0700, under TMPDIR or /tmp) for the PDF it is
// given and the image the tool writes; the folder is gone when the call returns, whatever happened.
// The tool runs without shell, standard input or output, and is killed when it outlasts the limit.
//
//   auto png = renderpdf::RenderBytes(pdf, 1, 0, 100, 110);   // page 1 fitted into 100 x 110 pixels
//   auto big = renderpdf::RenderFile("/data/cert.pdf", 2, 150, 0, 0);   // page 2 at 150 dpi
//   renderpdf::SetTool({.path = "/opt/mupdf/bin/mutool"});   // start-up, tests
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace tavro::event::gen::renderpdf {

using lib::log::errors::Result;

// The outside tool: a path with "/" as it stands, a bare name looked up on PATH; and how long a
// rendering may take before the tool is killed.
struct Tool {
    std::string path = "mutool";
    std::chrono::milliseconds timeout{60000};
};

// Returns the tool in use: what SetTool installed, else the path of ZV_MUTOOL (read once) or
// "mutool" with the 60 s limit.
Tool CurrentTool();
// Installs the tool for every later call (start-up, tests).
void SetTool(Tool tool);

// Returns the PNG of the 1-based page of the PDF file. A resolution (dpi), width or height of 0 is
// not given; width and height fit the image into that many pixels. Errors come back unchanged: the
// tool's start error, its exit status or kill ("exit status 1", "killed after 60 s"), the read error
// of an image it did not write.
Result<std::string> RenderFile(const std::string& path, std::int64_t page, std::int64_t resolution, std::int64_t width,
                               std::int64_t height);

// Returns RenderFile of the PDF bytes, written first to a temporary file (0600) that is removed again;
// the write error when that fails.
Result<std::string> RenderBytes(std::string_view pdf, std::int64_t page, std::int64_t resolution, std::int64_t width,
                                std::int64_t height);

// Returns the tool's arguments after its name, in order: "draw", "-o", out, then "-r", "-w" and "-h"
// with their numbers where not 0, then the PDF path and the page.
std::vector<std::string> DrawArguments(const std::string& out, const std::string& pdf, std::int64_t page,
                                       std::int64_t resolution, std::int64_t width, std::int64_t height);

}  // namespace tavro::event::gen::renderpdf
