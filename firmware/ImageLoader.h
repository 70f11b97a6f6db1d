// Loading a firmware image from the linker's output: the file is copied into a private temporary
// folder, an external converter from "TI_utils" next to the executable turns the copy into Intel
// HEX, and the HEX is read into sections. No window and no dialog: the caller shows the lines and
// the box the result carries. Synchronous and bounded: every converter run ends within its time
// limit, so a group run may press Go right after the open.
#pragma once

#include "firmware/SectionList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who loads: the programmer (its converter table, its log lines) or the C-source generator.
enum class ImageLoadFor { Programmer, Generator };

// How an entry of the processor-type list is converted.
struct ConverterPlan {
    bool supported = false;
    std::string tool;        // base name under "TI_utils": "dsphex", "hex2000", "hex2000_old", "objcopy"
    bool verify = false;     // the verification script runs the converter and checks the firmware
    int units = 1;           // address units per word of the image
    std::string copyName;    // the copy in the temporary folder: "tmp.out" or "tmp.elf"
    std::string outputExt;   // ".i00" or ".hex", replacing the copy's extension
    std::vector<std::string> options;  // the converter's options between input and "-o"
};

// The old hex2000 runs on systems whose product name names Windows XP.
bool UsesOldHex2000(std::string_view osProductName);
ConverterPlan PlanConversion(int typeIndex, ImageLoadFor use, std::string_view osProductName);
std::vector<std::string> ConverterArguments(const ConverterPlan& plan, const std::string& copy,
                                            const std::string& output);

// The converter's program: "TI_utils/<tool>", else "TI_utils/<tool>.exe"; objcopy falls back to the
// system's. Nothing when no such program exists; `shown` receives the path a message names.
std::optional<std::string> FindConverterTool(const std::string& tool, std::string* shown = nullptr);

struct ImageLoadRequest {
    std::string path;  // the firmware file (UTF-8)
    int typeIndex = 1;
    std::string typeName;  // the list entry's text, for the refusal of an unsupported type
    ImageLoadFor use = ImageLoadFor::Programmer;
    std::string osProductName;
    std::string productName;  // the program's short name, named by the message about several outputs
    std::optional<int32_t> rememberFolderKey;  // ProgrammerDirs entry to store the file's folder in
    int timeoutMs = 20000;                     // per converter run
};

struct ImageLoadResult {
    bool ok = false;             // the image was read (it may still hold no section)
    bool imageCleared = false;   // the HEX was being read: the previous image is gone either way
    SectionList sections;
    std::vector<std::string> lines;    // the window log's lines, in order (translated)
    std::string box;                   // a message the window shows in a box, "" for none
    bool boxIsError = true;            // error box with an empty caption, else a plain message
    std::string fileTime;              // "YYYY-MM-DD hh:mm:ss" of the firmware file (local time)
    std::vector<std::string> summary;  // on success: what the log shows of the image
};

ImageLoadResult LoadFirmwareImage(const ImageLoadRequest& request);
