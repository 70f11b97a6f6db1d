// Which objects no parameter set writes: the program's own commands whatever the profile (the
// non-volatile memory's, the bootloader's, the automatic profile's command and recorder objects,
// the SD interpreter's), and what the active profile names for its services.
#include "panels/AutoProfile.h"
#include "service/ServiceObjectGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kNv = ", это команда энергонезависимой памяти, а не параметр.";
constexpr const char* kBoot = ", это объект загрузчика, а не параметр.";
constexpr const char* kCommand = ", это команда привода, а не параметр.";
constexpr const char* kRecorder = ", это объект регистратора осциллографа, а не параметр.";
constexpr const char* kTrigger = ", это объект триггера осциллографа, а не параметр.";
constexpr const char* kSd = ", это объект интерпретатора SD-карты, а не параметр.";

std::string Reason(const TProfileFields* profile, int32_t index, int32_t subindex)
{
    const char* r = ServiceObjectReasonOf(profile, index, subindex);
    return r ? r : "";
}

TEST(ServiceObjects, TheProgramsCommandsAreNoParametersWhateverTheProfile)
{
    TProfileFields none;  // a profile that names nothing
    TProfileFields trigger;
    trigger.ScopeTriggerIndex = 0x5160;
    TProfileFields automatic;
    automatic.Edit_OsIndex1 = kAutoRecorderObject;
    automatic.Edit_OsSubindex1 = 3;
    automatic.Edit_ControlIndex = kAutoRecorderObject;
    automatic.Edit_ControlSubindex = 2;
    const struct {
        int32_t index, subindex;
        const char* reason;  // with any of the profiles below or none
    } cases[] = {
        {0x2610, 1, kNv},       {0x2610, 2, kNv},       {0x1010, 1, kNv},       {0x1011, 1, kNv},
        {0x1010, 0, ""},        {0x2700, 0, kBoot},     {0x2701, 1, kBoot},     {0x2701, 7, kBoot},
        {0x2701, 0x0B, kBoot},  {0x2702, 0, kBoot},     {0x2700, 1, ""},        {0x2502, 1, kCommand},
        {0x2502, 8, kCommand},  {0x2502, 9, ""},        {0x2502, 0, ""},        {0x5150, 2, kRecorder},
        {0x5150, 0x0B, kRecorder}, {0x5151, 0, kRecorder}, {0x2710, 0, kSd},    {0x2900, 1, ""},
        {0x250F, 0, ""},        {0x2520, 1, ""},
    };
    const TProfileFields* const profiles[] = {nullptr, &none, &trigger, &automatic};
    for (const TProfileFields* profile : profiles)
        for (const auto& c : cases)
            EXPECT_EQ(Reason(profile, c.index, c.subindex), c.reason)
                << std::hex << c.index << "." << c.subindex << " profile " << profile;

    // The trigger only where the profile names it: the program cannot know it otherwise.
    EXPECT_EQ(Reason(&trigger, 0x5160, 1), kTrigger);
    EXPECT_EQ(Reason(&trigger, 0x5160, 7), kTrigger);
    EXPECT_EQ(Reason(&none, 0x5160, 1), "");
    EXPECT_EQ(Reason(nullptr, 0x5160, 1), "");
}

}  // namespace
