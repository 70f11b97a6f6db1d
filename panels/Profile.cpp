/*
 * Copies profiles and their panels, names the processor families with their firmware masks, and
 * selects the profiles that fit a device. TProfileFull::Clone relies on TControlPanel::Clone for
 * each panel, and MatchProfiles filters the scanned previews through ProfileFitsDevice.
 */
#include "panels/Profile.h"

TControlPanel TControlPanel::Clone() const
{
    TControlPanel copy(Xml.deepCopy());
    // QImage shares its pixels until one copy is changed, so this assignment is cheap and still
    // independent.
    copy.Background = Background;
    return copy;
}

std::string TControlPanel::Name() const { return Xml.attributeText("name"); }

TControlPanel EmptyControlPanel() { return TControlPanel(XMLNode::makeTopNode(kControlPanelElement)); }

const char* CpuTypeName(int32_t cpuType)
{
    static const char* const kNames[kCpuTypeCount] = {"24x", "2810/28335/28069/2809", "M4F", "28377x/28379x",
                                                      "ARM Cortex-R4F (RM48/TMS570)"};
    // The range check comes before the array access, so a number read from a file cannot index
    // past the table.
    return cpuType >= 0 && cpuType < kCpuTypeCount ? kNames[cpuType] : nullptr;
}

std::string DefaultFirmwareFileMask(int32_t cpuType)
{
    switch (cpuType) {
    case 0:
    case 1:
    case 4: return "*.out";
    case 2: return "*.elf";
    case 3: return "*.efw";
    default: return {};
    }
}

TProfileFull TProfileFull::Clone() const
{
    TProfileFull copy;
    // Assigns the whole base part at once, so a field added to TProfileFields is copied without a
    // change here; a member added to TProfileFull itself needs its own line.
    static_cast<TProfileFields&>(copy) = *this;
    copy.MainPanel = MainPanel.Clone();
    copy.Panels.reserve(Panels.size());
    for (const TControlPanel& p : Panels) copy.Panels.push_back(p.Clone());
    copy.RenamePanelIndex = RenamePanelIndex;
    return copy;
}

bool ProfileFitsDevice(const TProfilePreview& p, uint32_t productCode, uint32_t revision, uint32_t vendorKey)
{
    // For 0x00020192 the low half is 0x0192 and the high half 0x0002. Halves lie in 0..65535, so a
    // negative stored code matches only through its "any" flag.
    const auto half = [](uint32_t value, int high) { return static_cast<int32_t>(high ? value >> 16 : value & 0xFFFFu); };
    return (p.Product_Code_Low_Any || p.Product_Code_Low == half(productCode, 0)) &&
           (p.Product_Code_High_Any || p.Product_Code_High == half(productCode, 1)) &&
           (p.Revision_Number_Low_Any || p.Revision_Number_Low == half(revision, 0)) &&
           (p.Revision_Number_High_Any || p.Revision_Number_High == half(revision, 1)) &&
           (p.VendorToken == 0 || p.VendorToken == vendorKey);
}

std::vector<std::string> MatchProfiles(const TProfilePreviews& previews, uint32_t productCode, uint32_t revision,
                                       uint32_t vendorKey)
{
    std::vector<std::string> names;
    for (const TProfilePreview& p : previews)
        if (ProfileFitsDevice(p, productCode, revision, vendorKey)) names.push_back(p.FileName);
    return names;
}
