// The folder each device's firmware files were last opened from, kept in the settings by product
// code (ProgrammerDirs), and the checks of a chosen file against the active profile's file mask.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the programmers and the generator take from the active device profile.
struct FirmwareProfile {
    uint32_t productCode = 0;
    int32_t cpuType = 1;           // position in the processor-type list
    std::string firmwareFileMask;  // "" when the profile names none
};

// The active device profile's part; nothing while no profile is active.
std::optional<FirmwareProfile> ActiveFirmwareProfile();

// The product code the folders are kept under: the active profile's, 0 without one.
int32_t FirmwareFolderKey(const std::optional<FirmwareProfile>& profile);
// The folder remembered for the key, "" when none (the entry is created then, as the settings
// expect of every key asked for).
std::string RememberedFirmwareFolder(int32_t key);
// Remembers the folder of the file, with its trailing "/".
void RememberFirmwareFolder(int32_t key, const std::string& filePath);

// The mask of the profile that the chosen file's name (without folder) fails, or nothing when the
// file passes (no profile, no mask, or a match).
std::optional<std::string> FailedFirmwareMask(const std::optional<FirmwareProfile>& profile,
                                              const std::string& filePath);
