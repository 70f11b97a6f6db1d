// Device profiles in memory. A profile says which devices it applies to (four identity codes, each a
// fixed value or "any", and an optional manufacturer key), where the device keeps the objects the
// oscilloscope, the fault banks and the test modes use, which processor family and firmware file
// mask the programmers use, and holds the user's control panels as XML subtrees.
//
// A profile owns its panels' subtrees: copying one is an explicit deep copy (Clone), so that two
// records never share a panel that one of them changes.
#pragma once

#include "common/xmlParser.h"

#include <QImage>
#include <QPointer>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TControlPanelPanel;
class TControlPanelVariable;
class TControlPanelSlider;
class TControlPanelCheckBox;
class TControlPanelLabel;

// Characters of a profile file name the program makes (".xml" included). Names found on disk are
// used whole, whatever their length.
inline constexpr size_t kProfileNameMax = 99;

// Element names of the panels inside a profile.
inline constexpr const char* kControlPanelElement = "ControlPanel";
inline constexpr const char* kControlPanelsElement = "ControlPanels";
inline constexpr const char* kBackgroundImageElement = "backgroundImage";

// One control panel: its element (attribute `name` for further panels, the component elements and
// an optional `backgroundImage` child), the decoded background, and the components that are shown
// and bound while the panel is built on a window. The components belong to their window: the lists
// only watch them (an entry whose component is gone is null).
struct TControlPanel {
    TControlPanel() = default;
    explicit TControlPanel(XMLNode xml) : Xml(std::move(xml)) {}
    TControlPanel(TControlPanel&&) noexcept = default;
    TControlPanel& operator=(TControlPanel&&) noexcept = default;
    TControlPanel(const TControlPanel&) = delete;
    TControlPanel& operator=(const TControlPanel&) = delete;

    // A deep copy of the element with the same background; no bound components.
    TControlPanel Clone() const;
    // The panel's `name` attribute (the page caption of a further panel); empty when it has none.
    std::string Name() const;

    XMLNode Xml;
    QImage Background;  // null: no background
    std::vector<QPointer<TControlPanelPanel>> PanelList;
    std::vector<QPointer<TControlPanelVariable>> VariableList;
    std::vector<QPointer<TControlPanelSlider>> SliderList;
    std::vector<QPointer<TControlPanelCheckBox>> CheckBoxList;
    std::vector<QPointer<TControlPanelLabel>> LabelList;
};

// A new main panel: an empty `ControlPanel` element.
TControlPanel EmptyControlPanel();

// Processor families of `CpuType`, in the order of the profile window's list.
inline constexpr int kCpuTypeCount = 5;
// The chip maker's names of the families, shown as they stand.
const char* CpuTypeName(int32_t cpuType);  // nullptr outside 0-4
// The firmware file mask a family takes when the profile names none: "*.out" for 0, 1 and 4,
// "*.elf" for 2, "*.efw" for 3, empty for any other value.
std::string DefaultFirmwareFileMask(int32_t cpuType);

// Every field of a profile except its panels: plain values that copy freely (a reader that keeps
// the active profile's objects copies these). A new record holds what a file that names nothing
// gives: codes 0 with every "any" flag set, key 0, no objects, CpuType 1 with its default mask.
struct TProfileFields {
    std::string FileName;  // the file's name within the profiles folder, ".xml" included

    // Identity: the device type (bits 0-15 of the product code), the hardware version (bits 16-31),
    // the software version (bits 0-15 of the revision), the software date (bits 16-31); each with
    // its "any" flag, then the manufacturer key (0 = any key).
    int32_t Product_Code_Low = 0;
    int32_t Product_Code_High = 0;
    int32_t Revision_Number_Low = 0;
    int32_t Revision_Number_High = 0;
    bool Product_Code_Low_Any = true;
    bool Product_Code_High_Any = true;
    bool Revision_Number_Low_Any = true;
    bool Revision_Number_High_Any = true;
    uint32_t VendorToken = 0;

    // Objects of the device (index 0 = not set). The device oscilloscope: the first buffer variable
    // (the others follow with consecutive subindexes), the next-value variable, the control word,
    // the sampling rate; the trigger object (index only).
    int32_t Edit_OsIndex1 = 0;
    int32_t Edit_OsSubindex1 = 0;
    int32_t Edit_OsNextValueVarIndex = 0;
    int32_t Edit_OsNextValueVarSubindex = 0;
    int32_t Edit_ControlIndex = 0;
    int32_t Edit_ControlSubindex = 0;
    int32_t Edit_SamplingRateIndex = 0;
    int32_t Edit_SamplingRateSubindex = 0;
    int32_t ScopeTriggerIndex = 0;
    // The fault and event bank: request, answer, low and high data word; the text enumerations
    // that replace the device's own when CheckBoxFaultsEnumEnabled is set.
    int32_t LE_ReqDat1Index = 0;
    int32_t LE_ReqDat1Subindex = 0;
    int32_t LE_AnsDat1Index = 0;
    int32_t LE_AnsDat1Subindex = 0;
    int32_t LE_DataL1Index = 0;
    int32_t LE_DataL1Subindex = 0;
    int32_t LE_DataH1Index = 0;
    int32_t LE_DataH1Subindex = 0;
    bool CheckBoxFaultsEnumEnabled = false;
    int32_t CB_FaultsLinkedEnum = 0;
    int32_t CB_EventsLinkedEnum = 0;
    // The test modes: mode, test number, result.
    int32_t LE_Tests1Index = 0;
    int32_t LE_Tests1Subindex = 0;
    int32_t LE_Tests2Index = 0;
    int32_t LE_Tests2Subindex = 0;
    int32_t LE_Tests3Index = 0;
    int32_t LE_Tests3Subindex = 0;

    int32_t CpuType = 1;
    std::string FirmwareFileMask = DefaultFirmwareFileMask(1);  // a wildcard mask the file name should match
};

// One profile: its fields and its panels. FileName empty = no profile. A new record has an empty
// main panel and no further panels.
struct TProfileFull : TProfileFields {
    TProfileFull() : MainPanel(EmptyControlPanel()) {}
    TProfileFull(TProfileFull&&) noexcept = default;
    TProfileFull& operator=(TProfileFull&&) noexcept = default;
    TProfileFull(const TProfileFull&) = delete;
    TProfileFull& operator=(const TProfileFull&) = delete;

    // A deep copy: panels with copies of their elements and no bound components.
    TProfileFull Clone() const;

    TControlPanel MainPanel;
    std::vector<TControlPanel> Panels;  // further panels, a page each, in file order

    // The profiles window: the position in its panel list of the panel being renamed, -1 none.
    // Not stored.
    int32_t RenamePanelIndex = -1;
};

// What the profile scan keeps of a file.
struct TProfilePreview {
    std::string FileName;
    int32_t Product_Code_Low = 0;
    int32_t Product_Code_High = 0;
    int32_t Revision_Number_Low = 0;
    int32_t Revision_Number_High = 0;
    uint32_t VendorToken = 0;
    bool Product_Code_Low_Any = false;
    bool Product_Code_High_Any = false;
    bool Revision_Number_Low_Any = false;
    bool Revision_Number_High_Any = false;
};
using TProfilePreviews = std::vector<TProfilePreview>;

// Whether the preview's profile applies to a device: each 16-bit half of the product code and the
// revision equals the profile's code or its "any" flag is set, and the profile's key is 0 or the
// device's.
bool ProfileFitsDevice(const TProfilePreview& p, uint32_t productCode, uint32_t revision, uint32_t vendorKey);
// The file names of the fitting previews, in the previews' order. No ranking: the user chooses.
std::vector<std::string> MatchProfiles(const TProfilePreviews& previews, uint32_t productCode, uint32_t revision,
                                       uint32_t vendorKey);
