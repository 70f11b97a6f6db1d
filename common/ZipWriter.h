// Writes new ZIP archives on disk (the crash handler packs the debug logs with it): one entry per
// file or folder, deflated or stored, with the central directory written on close. It never reads
// or updates an existing archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

struct TZip;

// What the caller holds; `kind` is ZIP_HANDLE_WRITING for an archive being written.
struct ZipHandle {
    uint32_t kind;
    TZip* zip;
};
constexpr uint32_t ZIP_HANDLE_WRITING = 2;

// Source kinds of ZipArchiveAdd.
constexpr uint32_t ZIP_SOURCE_FILE = 2;    // source: the file's path (UTF-8 bytes, `length` of them, 0 = up to a NUL)
constexpr uint32_t ZIP_SOURCE_FOLDER = 4;  // no source: a folder entry

// Result codes (0 = success).
constexpr uint32_t ZR_OK = 0;
constexpr uint32_t ZR_NOFILE = 0x00000200;  // the archive cannot be created, or a source cannot be opened or read
constexpr uint32_t ZR_WRITE = 0x00000400;   // writing failed (header, data, directory or end record)
constexpr uint32_t ZR_ARGS = 0x00010000;    // no handle, an empty or too long entry name, no source path
constexpr uint32_t ZR_ZMODE = 0x00080000;   // the handle is not an archive being written

// Creates the archive; none when it cannot be created. The archive appears under its name only
// when it is closed complete (an older file of that name stays until then). Encryption is not
// supported: a password gives none with ZR_ARGS.
ZipHandle* ZipArchiveCreate(const std::filesystem::path& fileName, const char* password = nullptr);
// Adds the file as one entry named `name` ("\" becomes "/"). A source that cannot be opened adds
// nothing; the archive stays usable either way.
uint32_t ZipArchiveAddFile(ZipHandle* handle, std::string_view name, const std::filesystem::path& source);
// Adds a folder entry (a "/" is appended to the name when missing).
uint32_t ZipArchiveAddFolder(ZipHandle* handle, std::string_view name);
uint32_t ZipArchiveAdd(ZipHandle* handle, std::string_view name, const void* source, uint32_t length, uint32_t kind);
// Writes the central directory and the end record, puts the archive in place and frees the handle
// (also after a failure).
uint32_t ZipArchiveClose(ZipHandle* handle);

// The result code of this thread's last call above.
uint32_t ZipLastResult();
