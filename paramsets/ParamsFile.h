// Parameter-set files (".unpx"): one node's whole object dictionary with the value of every element
// and a mark per element that says whether it is to be written into a device. windows-1251 XML:
// `root` holding one `param` per element in absolute order, header entries and read-only elements
// included. Written by the save windows, the quick save and the programmers' smart mode; read by
// the parameter-set loader and the two-sided comparison.
#pragma once

#include "canopen/NodeOd.h"
#include "canopen/OdTree.h"
#include "common/DateTime.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// What the open and save dialogs of parameter-set files offer.
inline constexpr const char* kParamsFileSuffix = "unpx";
inline constexpr const char* kParamsFileFilter = "Unified Parameters Xml files (*.unpx)";

// The header entry (position 0) of an object with more than one element: never marked, never
// written into a device.
bool IsObjectHeader(const TNodeRecord& od, int32_t absIndex);

// An element whose value could not be read from the device (request status OD_REQUEST_ERROR after a
// download, or a malformed `value` in a file): its value is no value, so it is never marked.
inline bool ValueUnknown(const TOdElement& e) { return e.requestStatus == OD_REQUEST_ERROR; }

// Where `info_value` comes from: the element's value text, a blank and its units text (the save
// windows, the quick save), or the further text read from the source file (the load window's
// re-save).
enum class InfoValueFrom { ValueAndUnits, FileText };

// Writes the dictionary with the marks (a missing bit is 0). Headers of objects and elements whose
// value is unknown are written unmarked whatever their bit says. Written atomically. False, with
// the reason in *error, for a dictionary that is not ready or lacks an element (the k-th `param`
// must be absolute index k) and for a file that cannot be written (its cause in one line for the
// user: WriteFailureCause).
bool WriteParamsFile(const std::filesystem::path& file, const TNodeRecord& od, const CheckedVector& checked,
                     InfoValueFrom info, std::string* error);

// The marks of the quick save and of the programmers' smart mode: every element that is not an
// object's header, not read-only, of an index above 0x2500, not 0x250F.00 (the device clock), whose
// value is known, and that is no object of the node's services or the program's commands
// (ServiceObjects.h; the active profile's objects count for the current node only, none for -1).
CheckedVector QuickSaveMarks(const TNodeRecord& od, int node = -1);

struct ParamsReadOptions {
    bool readChecked = true;      // the two-sided comparison builds no selection
    bool allowProtected = false;  // Master-only elements keep their marks at every level
    int accessLevel = 0;
    int32_t groupEnum = ENUM_DEFAULT_GROUPS;  // group enumeration when the file names none
};

enum class ParamsReadStatus { Ok, OpenFailed, NoTextBase, BrokenRecord };

struct ParamsReadResult {
    ParamsReadStatus status = ParamsReadStatus::Ok;
    std::string openError;     // OpenFailed: the XML library's message
    std::string textBaseFile;  // NoTextBase: the text base's file name, without folder
    // BrokenRecord: the numbers read from the record (-1 for a missing or malformed attribute).
    int32_t absIndex = -1;
    int32_t coIndex = -1;
    int32_t coSubindex = -1;
    // The file names a group enumeration its text base lacks; an empty one was added under that id.
    bool groupEnumMissing = false;
};

// The reading rule. On success the image is ready, with display texts in the main window's text
// language and names by its name choice, and `checked` holds one bit per `param` (empty when marks
// are not read). A record whose subindex has no place in its object (negative, beyond the object's
// element count, taken twice, or with no object started) is a broken record. On failure the image
// is emptied and `checked` cleared: nothing of a partial read is used.
ParamsReadResult ReadParamsImage(const std::filesystem::path& file, const ParamsReadOptions& options,
                                 TNodeRecord& image, CheckedVector& checked);

// Lines of Russian messages for the user (translated), one per call.
using MessageSink = std::function<void(const std::string& line)>;

// The reading as the parameter-set loader does it: failures to the sink (a file that does not open
// or parse also to the log and, unless `quiet`, an error box), a missing group enumeration to the
// error journal. GUI thread.
bool ReadParamsFile(const std::filesystem::path& file, const MessageSink& sink, bool allowProtected, int accessLevel,
                    TNodeRecord& image, CheckedVector& checked, bool quiet = false);

// The name proposed for a new file: device name, "_", node number, "___yyyy-mm-dd_hh;nn;ss.unpx",
// the device name as ParamsFileDeviceName gives it (the group operations pick files by that prefix)
// and cut at a character so that the whole name fits NAME_MAX bytes. Unattended saves, which write
// without a dialog, also replace '\', so that the name never leads out of the target folder.
std::string ParamsFileName(std::string_view deviceName, int node, TDateTime time);
std::string UnattendedParamsFileName(std::string_view deviceName, int node, TDateTime time);
// A device's name as the files of its parameter sets begin: '/', '?', '"', ':', NUL and the other
// control characters, the controls of the writing direction (which would show the name's end
// reversed, another extension among it) and every byte of malformed UTF-8 each replaced by '_'.
std::string ParamsFileDeviceName(std::string_view deviceName);
