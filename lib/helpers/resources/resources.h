// resources: the program's two folders and one way to reach files in them.
//
// The source folder holds the shipped resources (the program's working-folder option, else the folder
// of its executable); the per-user data folder "zelvar/<NAME>" holds what the program writes. Reads look
// in the data folder first and fall back to the source folder only when the file does not exist there,
// so a written file replaces the shipped one; writes and deletes touch only the data folder. Names are
// relative and never leave their folder ("../" cannot climb above it). Folders are created 0700, files
// 0600 unless the caller asks for 0644; nothing is ever made executable.
//
//   if (auto ok = resources::Init(options.workingDir, "QEL"); !ok) return ok;
//   resources::CopyNewFiles("*.csv");                       // reference data, copied once
//   resources::RefreshFile("Countries.csv");                // ... or again when the install's is newer
//   auto settings = resources::Read("settings.json");       // written copy, else the shipped one
//   resources::Write("settings.json", text);                // 0600, replaced atomically
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "lib/log/errors/errors.h"

namespace lib::helpers::resources {

using lib::log::errors::Result;

// An open file descriptor, closed when the object goes.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.Release()) {}
    File& operator=(File&& other) noexcept;
    ~File();

    // The descriptor; -1 when none is held.
    int Fd() const { return fd_; }
    // The descriptor, which the caller then owns.
    int Release();

private:
    int fd_ = -1;
};

struct FileInfo {
    std::string name;  // base name
    std::int64_t size = 0;
    mode_t mode = 0;  // type and permission bits as stat gives them
    std::chrono::system_clock::time_point modTime;
    bool isDir = false;
};

// Sets the source folder (the executable's folder when `sourceDir` is empty) and creates the per-user
// data folder for the program `name` (0700 for every missing level). Returns the error of finding the
// executable, the home folder or of creating the folder; the data folder stays unset then.
Result<void> Init(const std::string& sourceDir, const std::string& name);

// The source folder and the per-user data folder as Init set them ("" before Init).
const std::string& SourceDir();
const std::string& DynamicDir();

// Where the per-user data folder of program `name` lies: on macOS
// ~/Library/Application Support/zelvar/<name>, elsewhere $XDG_DATA_HOME/zelvar/<name> or, without that
// variable, ~/.local/share/zelvar/<name>. An error when the home folder is unknown.
Result<std::string> UserDataDir(const std::string& name);

// The folder of the running executable.
Result<std::string> ExecutableDir();

// The folder "Resources" beside the executable's folder, where the programs' shipped files lie by
// default.
Result<std::string> DefaultResourcesDir();

// Opens the file in the data folder with the open(2) flags; a created file gets `perm` without execute
// bits and without write bits for group and others.
Result<File> OpenFile(std::string_view name, int flags, mode_t perm = 0600);

// Writes the file in the data folder, creating missing parent folders (0700); the file is replaced
// atomically and gets `perm` as OpenFile does.
Result<void> Write(std::string_view name, std::string_view bytes, mode_t perm = 0600);

// The file's bytes from the data folder, else (only when it does not exist there) from the source
// folder, whose result and error are returned as they come.
Result<std::string> Read(std::string_view name);

// The file's information, looked up as Read does.
Result<FileInfo> Stat(std::string_view name);

// Opens the slash-separated path as a static file server asks for it below the folder `dir` of the data
// folder, else (only when it does not exist there) below `dir` of the source folder.
Result<File> HttpDirOpen(std::string_view dir, std::string_view path);

// Deletes the file or empty folder in the data folder.
Result<void> Remove(std::string_view name);

// Deletes the file or folder tree in the data folder; a missing one is no error.
Result<void> RemoveAll(std::string_view name);

// Copies each file of the source folder that matches the glob pattern and is missing in the data folder
// there (with `perm`; reference data is readable by all). Existing files are never overwritten. Returns
// the first error other than "does not exist" of checking a file, or of copying it, or the pattern's.
Result<void> CopyNewFiles(std::string_view pattern, mode_t perm = 0644);
// Copies the shipped file over the data folder's copy when the shipped one was changed after it (a new
// install's table replaces the one an older install left); a copy changed later stays. Returns the
// error of checking or copying; a file the install does not ship is none.
Result<void> RefreshFile(std::string_view name, mode_t perm = 0644);

}  // namespace lib::helpers::resources
