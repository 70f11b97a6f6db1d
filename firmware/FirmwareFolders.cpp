/*
 * Connects the active device profile with the folder settings and the check of a chosen file's
 * name. Callers take a FirmwareProfile snapshot, derive the key from it and pass that key to the
 * folder functions, so devices with the same product code share one folder.
 */
#include "firmware/FirmwareFolders.h"

#include "common/FileMask.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "panels/ProfileStore.h"

std::optional<FirmwareProfile> ActiveFirmwareProfile()
{
    const TProfileFull* p = ActiveDeviceProfile();
    if (!p) return std::nullopt;
    FirmwareProfile f;
    // The mask keeps a sign-extended low half from overwriting the high one: 0x0012 and 0x8001
    // give 0x00128001.
    f.productCode = static_cast<uint32_t>(p->Product_Code_High) << 16 | (static_cast<uint32_t>(p->Product_Code_Low) & 0xFFFF);
    f.cpuType = p->CpuType;
    f.firmwareFileMask = p->FirmwareFileMask;
    return f;
}

int32_t FirmwareFolderKey(const std::optional<FirmwareProfile>& profile)
{
    return profile ? static_cast<int32_t>(profile->productCode) : 0;
}

std::string RememberedFirmwareFolder(int32_t key) { return ProgrammerDirs[key]; }

void RememberFirmwareFolder(int32_t key, const std::string& filePath)
{
    const std::string folder = PathText(PathFromText(filePath).parent_path());
    // An empty parent stays empty, since a lone "/" would name the root folder.
    ProgrammerDirs[key] = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::optional<std::string> FailedFirmwareMask(const std::optional<FirmwareProfile>& profile,
                                              const std::string& filePath)
{
    if (!profile || profile->firmwareFileMask.empty()) return std::nullopt;
    const std::string name = PathText(PathFromText(filePath).filename());
    if (MatchesFileMask(name, profile->firmwareFileMask)) return std::nullopt;
    return profile->firmwareFileMask;
}
