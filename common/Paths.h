// Every file of the program is addressed relative to the executable's folder, with paths written
// the Windows way ("settings\Settings.xml", ".\Settings\Profiles\"). This maps them to real paths.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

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

// Whole-file read, refusing files above `maxBytes`. Only a regular file is read (links followed): a
// named pipe, a device or a folder in its place is refused at once ("not a regular file"), never
// waited on.
bool ReadFileBytes(const fs::path& file, std::string& out, std::string* error = nullptr,
                   size_t maxBytes = 256u * 1024u * 1024u);
// The first `count` bytes of a regular file (fewer when it is shorter), under the same rule.
bool ReadFileHead(const fs::path& file, size_t count, std::string& out, std::string* error = nullptr);
// True when nothing is at the path or a regular file is (links followed): what a reader may open, or
// what it finds missing. Anything else (a named pipe, a device, a folder) is no file to read.
bool IsRegularFileOrMissing(const fs::path& file);

// Writes the bytes to a temporary file beside the target and renames it over the target, so a crash
// or a full disk never leaves a half-written file. With `createFolder` a missing folder is made.
// Temporaries of the target that a run killed mid-write left behind (their process has ended) go.
bool WriteFileAtomic(const fs::path& file, std::string_view bytes, std::string* error = nullptr,
                     bool createFolder = false);

// Opens the file (open(2) flags; O_CLOEXEC is added) and takes its exclusive lock at once, never
// waiting, so that a file has one writer: the lock lasts until the descriptor is closed. The
// descriptor, or -1 with errno: EWOULDBLOCK when another open handle of the file holds the lock (in
// this run or in another run of the program). The lock is the one of the file that has the name
// once it is taken: a file moved aside or replaced meanwhile is not kept.
int OpenLocked(const fs::path& file, int flags, unsigned mode = 0644);

// A new file of that name beginning with `head`, open for reading and writing and locked as
// OpenLocked locks. It is written under a temporary name beside and takes its name only once
// complete and locked, never replacing anything: no other writer ever finds it half-made or free.
// The descriptor, or -1 with errno (EEXIST when something has the name already).
int CreateLocked(const fs::path& file, std::string_view head);

// The cause of a failed write in one line, as the user is told it after the file's name: "нет места
// на диске" (translated) when the disk, or the size a file may reach, takes no more, else the
// system's reason (what follows the last ": " of the error's last line). The whole error is for the
// log.
std::string WriteFailureCause(const std::string& error);

// Why the file cannot be read, empty when it can: the system's reason for a file that is missing, a
// folder or closed to the user, "not a regular file" for anything else that is no file. Never waits
// (a named pipe is not opened).
std::string UnreadableFileReason(const fs::path& file);

// Why the file cannot be read, in one line as the user is told it: "нет доступа" (translated) for a
// file closed to the user, else as UnreadableFileReason says; empty when it can be read.
std::string ReadFailureCause(const fs::path& file);

// Whether a file can be written in the folder: a probe file of one byte is written, synced and
// removed (checking the permission bits would say nothing to the superuser, nor of a full disk).
bool FolderTakesFiles(const fs::path& dir, std::string* error = nullptr);

// Renames within one file system and never replaces: false (and the file left where it was) when
// `to` exists already. std::filesystem::rename would overwrite it.
bool RenameNoReplace(const fs::path& from, const fs::path& to, std::error_code& ec);

// Moves a file aside under the first free name that `nameFor` gives for 0, 1, 2 ... (at most 1000
// tries), never replacing anything; the new path, or empty when nothing could be moved.
fs::path MoveAside(const fs::path& file, const std::function<fs::path(int attempt)>& nameFor);

// Keeps a damaged file under a free name beside it ("x.bad", "x.bad1", ...) so that the next save
// does not overwrite what the user may still need; the new path, or empty when it failed.
fs::path KeepDamagedFile(const fs::path& file);
