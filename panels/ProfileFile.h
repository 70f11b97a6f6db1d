// Device profile files: one profile per windows-1251 XML file in the profiles folder.
//
//   root/Device/{Product_Code_Low, Product_Code_High, Revision_Number_Low, Revision_Number_High}
//        @value (decimal) @any (0/1), Device/VendorToken @value ("%08X")
//   root/Settings/{the 27 object and processor settings} @value, FirmwareFileMask @value,
//        ControlPanel (the main panel), ControlPanels/ControlPanel @name (the further panels)
//
// The panels are carried as they stand: the file unit never looks inside them, except that a
// further panel's `backgroundImage` text is decoded into its picture. Pure: no message, no journal.
#pragma once

#include "panels/Profile.h"

#include <filesystem>
#include <string>
#include <string_view>

// "0x" + text read as an unsigned number with automatic base: the text must be hexadecimal digits
// only ("0000ABCD"); anything else, an empty text and a missing attribute give 0. A value beyond
// 32 bits gives 0xFFFFFFFF.
uint32_t ParseVendorToken(const char* text);
// Eight upper-case hexadecimal digits.
std::string VendorTokenText(uint32_t key);

// A profile from a profile document's `root`. Missing elements and attributes, and values that are
// no numbers, take their defaults; a missing `ControlPanel` gives an empty main panel. The panels
// are the document's own elements (the record takes them over). FileName is left alone.
void ProfileFromXml(const XMLNode& root, TProfileFull& profile);
// The whole document (declaration, `root`) of a profile; its panels are deep copies, so the
// profile is never changed by writing it.
XMLNode ProfileToXml(const TProfileFull& profile);
// The identity part of a profile document, as the scan reads it: "any" missing = false.
void PreviewFromXml(const XMLNode& root, TProfilePreview& preview);

// Reads a profile file. False, with the reason in *error and the record untouched, for a file that
// cannot be read, is no XML, lies beyond the XML bounds or has no `root`. FileName is left alone.
bool ReadProfileFile(const std::filesystem::path& file, TProfileFull& profile, std::string* error);

// The most components the panels of one profile may hold together: a panel is built whole into the
// main window, and a file with thousands of them would hold the window for minutes.
inline constexpr int kProfileComponentsMax = 2000;
// The components of the profile's panels, nested ones included; counting stops just above the
// bound.
int CountProfileComponents(const TProfileFull& profile);
bool ReadProfilePreview(const std::filesystem::path& file, TProfilePreview& preview, std::string* error);

enum class ProfileWriteResult { Saved, Exists, Failed };
// Writes the profile atomically, making a missing folder. Without `overwrite` an existing file is
// left as it is (Exists). Failed carries the reason in *error.
ProfileWriteResult WriteProfileFile(const std::filesystem::path& file, const TProfileFull& profile, bool overwrite,
                                    std::string* error);

// Whether a text may name a profile file inside the profiles folder: one plain path component,
// not empty, without "/", "\", NUL or control characters, not "." or "..".
bool IsPlainProfileName(std::string_view name);
