// writers: the output side of the log facade: the table of named writers, the options a writer is made
// with, the byte sinks records go to and the four output formats.
//
// The table starts with one writer, "default": coloured console lines on standard output, every level.
// The programs' start-up code replaces it and adds others before any other task logs; afterwards the
// table is only read, without a lock.
//
//   auto file = std::make_shared<lib::helpers::logwriter::RotatingFile>(...);
//   lib::log::SetWriter("file", {lib::log::Level::Info, lib::log::FormatConsole, lib::log::WithOutput(file)});
//   lib::log::SetDefaultWriter({lib::log::FormatJSON,
//                               lib::log::WithDefaults([](lib::log::Context c) { return c.LogType("tavro"); })});
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::log {

// Levels: the name is written under "log_level", the number under "level". Trace is only a writer's
// output level (record everything).
enum class Level : std::int8_t { Trace = -1, Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4, Panic = 5 };

// Returns the level's name ("trace" … "panic"; "" for a number outside -1 to 5).
std::string_view LevelName(Level l);
// Returns the level named by the text, without regard to case; any other text gives Trace.
Level LevelFromString(std::string_view s);

// Output format of a writer; a value outside 0 to 3 gives plain console lines.
enum class Format : std::int8_t { Console = 0, ConsoleColor = 1, JSON = 2, GELF = 3 };
inline constexpr Format FormatConsole = Format::Console;
inline constexpr Format FormatConsoleColor = Format::ConsoleColor;
inline constexpr Format FormatJSON = Format::JSON;
inline constexpr Format FormatGELF = Format::GELF;

// Anything records can be written to. Each record arrives in one Write call; sinks shared by several
// tasks accept concurrent calls.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of data; returns the sink's error.
    virtual errors::Result<void> Write(std::string_view data) = 0;
};

// Returns the sink of the process's standard output (one write(2) per record).
std::shared_ptr<ByteSink> StdoutSink();
// Returns the sink of the process's standard error.
std::shared_ptr<ByteSink> StderrSink();

// The builder of a writer's fixed fields, handed to the defaults function once when the writer is made.
class Context {
public:
    // Adds "log_type" with the text; returns the context.
    Context& LogType(std::string_view text) { return LogInfo("log_type", text); }
    // Adds the text under the key; returns the context.
    Context& LogInfo(std::string_view key, std::string_view text);
    // The encoded fields, each starting with ','.
    const std::string& Encoded() const { return encoded_; }

private:
    std::string encoded_;
};

struct WriterOptions {
    Level outputLevel = Level::Trace;
    Format format = Format::ConsoleColor;
    std::shared_ptr<ByteSink> writer;  // standard output when empty
    std::function<Context(Context)> defaults;
};

using WriterOptionFunc = std::function<void(WriterOptions&)>;

// One option of SetWriter: a Level, a Format, or a function changing the options.
class Option {
public:
    Option(Level l) : fn_([l](WriterOptions& o) { o.outputLevel = l; }) {}
    Option(Format f) : fn_([f](WriterOptions& o) { o.format = f; }) {}
    Option(WriterOptionFunc fn) : fn_(std::move(fn)) {}
    void apply(WriterOptions& o) const {
        if (fn_) fn_(o);
    }

private:
    WriterOptionFunc fn_;
};

// Returns an option that sends records to the sink (ignored when the sink is empty).
Option WithOutput(std::shared_ptr<ByteSink> sink);
// Returns an option that sets the fixed-fields function (ignored when empty).
Option WithDefaults(std::function<Context(Context)> defaults);

// Makes a writer from the options (later options override earlier ones) and stores it under the name,
// replacing a writer of that name. Call during start-up, before other tasks log. At most 8 writers.
void SetWriter(std::string_view name, std::initializer_list<Option> options = {});
// SetWriter with the name "default".
void SetDefaultWriter(std::initializer_list<Option> options = {});

}  // namespace lib::log
