// Every file of the program is addressed relative to the executable's folder, with paths written
// the Windows way ("settings\Settings.xml", ".\Settings\Profiles\"). This maps them to real paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

// Folder of the running executable. Tests may point it elsewhere (a scratch folder).
fs::path ExeDir();
void SetExeDir(const fs::path& dir);

// Maps a program path to a real one: backslashes become "/", a relative path is taken from the
// executable's folder, "." components drop out, and each component that exists is matched without
// regard to case ("Settings" and "settings" are one folder). Components that do not exist keep the
// given spelling, so a new folder is created as the program names it.
fs::path AppPath(std::string_view programPath);

// The same mapping for a path that is relative to `base` instead of the executable's folder.
fs::path ResolvePathFrom(const fs::path& base, std::string_view programPath);

// UTF-8 text of a path, for messages and logs.
std::string PathText(const fs::path& p);
fs::path PathFromText(std::string_view utf8);

// Creates the folder and its missing parents; true when it exists afterwards.
bool EnsureDirectory(const fs::path& dir, std::string* error = nullptr);

// Whole-file read, refusing files above `maxBytes`.
bool ReadFileBytes(const fs::path& file, std::string& out, std::string* error = nullptr,
                   size_t maxBytes = 256u * 1024u * 1024u);

// Writes the bytes to a temporary file beside the target and renames it over the target, so a crash
// or a full disk never leaves a half-written file. With `createFolder` a missing folder is made.
bool WriteFileAtomic(const fs::path& file, std::string_view bytes, std::string* error = nullptr,
                     bool createFolder = false);
