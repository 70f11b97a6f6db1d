#include "service/ServiceObjectGuard.h"

#include "canopen/DeviceList.h"
#include "common/Language.h"
#include "firmware/BootloaderObjects.h"
#include "panels/AutoProfile.h"
#include "panels/ProfileStore.h"
#include "scope/BufDownloader.h"
#include "service/SdProtocol.h"

namespace {

// The command interpreter of the non-volatile memory (save, load, factory defaults), and the CiA 301
// store and restore objects that start the same commands.
constexpr int32_t kNvInterpreterIndex = 0x2610;
constexpr int32_t kStoreIndex = 0x1010;
constexpr int32_t kRestoreIndex = 0x1011;
// The buttons of the automatic profile write 1 to the subindexes 1-8 of its command object.
constexpr int32_t kAutoCommandButtons = 8;

bool Is(int32_t index, int32_t subindex, int32_t profileIndex, int32_t profileSubindex)
{
    return profileIndex != 0 && index == profileIndex && subindex == profileSubindex;
}

}  // namespace

const char* ServiceObjectReasonOf(const TProfileFields* profile, int32_t index, int32_t subindex)
{
    if ((index == sd::kCommandObject && subindex == 0) || (index == sd::kParamObject && subindex > 0))
        return TRANSLATABLE(", это объект интерпретатора SD-карты, а не параметр.");
    // The objects the program itself gives commands through, whatever the profile: the
    // non-volatile memory's commands, the bootloader's objects, and the command and recorder objects
    // of the automatic profile.
    if (index == kNvInterpreterIndex || ((index == kStoreIndex || index == kRestoreIndex) && subindex > 0))
        return TRANSLATABLE(", это команда энергонезависимой памяти, а не параметр.");
    if ((index == boot::kInterpIndex && subindex == 0) || index == boot::kBootIndex ||
        (index == boot::kEraseMaskIndex && subindex == 0))
        return TRANSLATABLE(", это объект загрузчика, а не параметр.");
    if (index == kAutoCommandObject && subindex >= 1 && subindex <= kAutoCommandButtons)
        return TRANSLATABLE(", это команда привода, а не параметр.");
    if ((index == kAutoRecorderObject && subindex > 0) || (index == kAutoRecorderNextValueObject && subindex == 0))
        return TRANSLATABLE(", это объект регистратора осциллографа, а не параметр.");
    if (!profile) return nullptr;
    const TProfileFields& p = *profile;
    if (Is(index, subindex, p.LE_ReqDat1Index, p.LE_ReqDat1Subindex) || Is(index, subindex, p.LE_AnsDat1Index, p.LE_AnsDat1Subindex) ||
        Is(index, subindex, p.LE_DataL1Index, p.LE_DataL1Subindex) || Is(index, subindex, p.LE_DataH1Index, p.LE_DataH1Subindex))
        return TRANSLATABLE(", это объект банков аварий и событий, а не параметр.");
    if (Is(index, subindex, p.LE_Tests1Index, p.LE_Tests1Subindex) || Is(index, subindex, p.LE_Tests2Index, p.LE_Tests2Subindex) ||
        Is(index, subindex, p.LE_Tests3Index, p.LE_Tests3Subindex))
        return TRANSLATABLE(", это объект режимов тестирования, а не параметр.");
    if (p.ScopeTriggerIndex != 0 && index == p.ScopeTriggerIndex)
        return TRANSLATABLE(", это объект триггера осциллографа, а не параметр.");
    // The recorder's channel objects follow its first one with consecutive subindexes.
    const bool channel = p.Edit_OsIndex1 != 0 && index == p.Edit_OsIndex1 && subindex >= p.Edit_OsSubindex1 &&
                         subindex < p.Edit_OsSubindex1 + kRecorderChannels;
    if (channel || Is(index, subindex, p.Edit_OsNextValueVarIndex, p.Edit_OsNextValueVarSubindex) ||
        Is(index, subindex, p.Edit_ControlIndex, p.Edit_ControlSubindex) ||
        Is(index, subindex, p.Edit_SamplingRateIndex, p.Edit_SamplingRateSubindex))
        return TRANSLATABLE(", это объект регистратора осциллографа, а не параметр.");
    return nullptr;
}

const char* DeviceServiceObjects::ServiceObjectReason(int node, int32_t index, int32_t subindex) const
{
    const TProfileFull* profile = node == CurrentNode.load() ? ActiveDeviceProfile() : nullptr;
    return ServiceObjectReasonOf(profile, index, subindex);
}
