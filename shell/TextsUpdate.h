// The texts update: fetches a newer text-base file from the web address in the settings
// (TextsUpdateURL), checks it, replaces the local file of the same name and reloads its base. It
// runs on demand from the menu ("Обновить файл текстов") and by the schedule of TextsUpdatePeriod
// once at start-up, before the driver library is bound.
//
// What the server sends is untrusted: only the names "coTextBase.xml" and "coTextBase_XXXXXXXX.xml"
// (eight hexadecimal digits) are ever written, the body must read as a text base and stay under a
// size cap, and the file is replaced atomically. The network calls wait in a local event loop with
// hard time-outs (NetRequests.h), so one run holds the GUI thread for seconds at most and never
// takes keyboard or mouse input while it waits.
//
// GUI thread only; one run at a time.
#pragma once

#include "common/DateTime.h"
#include "shell/NetRequests.h"

#include <cstdint>
#include <string>
#include <string_view>

class QWidget;

// The state of one run, filled by DownloadTexts and emptied by ResetTextsUpdate at its end.
extern std::string TextsUpdateFileName;     // the accepted file name taken from the address
extern std::string TextsUpdateContent;      // the downloaded file, byte for byte
extern TDateTime TextsUpdateCreationTime;   // its CreationDateTime, 0 when absent or unreadable
extern std::string TextsUpdateError;        // the last failure's text, empty after a success

// Fills the state from the server; false with TextsUpdateError set on failure. An address whose
// file name is not a text-base name is refused before anything goes on the network.
bool DownloadTexts(const std::string& address);
// Writes TextsUpdateContent into the program folder as TextsUpdateFileName, atomically.
bool SaveDownloadedTexts();
// CreationDateTime of the local file named TextsUpdateFileName; 0 when unknown (the reason, if any,
// in TextsUpdateError).
TDateTime ReadLocalTextsCreationTime();
void ResetTextsUpdate();

// The menu command: download, ask when the server's texts are older than the local file's, save,
// reload the base when it is loaded and then, with a node current and the core idle, have the core
// load the current node's dictionary again; the outcome is told in message boxes.
void UpdateTextsClick(QWidget* parent = nullptr);

// Whether the start-up check is due: period 1 after a whole day, 2 after 7 days, 3 after 30 days
// (whole days: the integer parts of the two date-times subtracted), 4 always, anything else never.
bool TextsUpdateDue(int period, TDateTime lastCheck, TDateTime now);
// The start-up check of the core: by the schedule, download and replace the local file when the
// server's texts are newer (or undated); results go to the log and failures to the error journal.
// Asks nothing. Returns whether the check ran.
bool CheckTextsUpdateAtStartUp();

// "coTextBase.xml" or "coTextBase_" + eight hexadecimal digits + ".xml", any letter case.
bool IsTextBaseFileName(std::string_view name);
// Manufacturer key named by a text-base file name: the eight digits after the last "_" when what
// follows that "_" is twelve characters long; 0 otherwise.
uint32_t TextBaseKeyOfFileName(const std::string& name);

// Time-outs and the size cap of a run; tests shorten them.
struct TextsUpdateLimits {
    ReachCheckLimits reach;
    HttpGetLimits http;
};
extern TextsUpdateLimits TextsUpdateNetLimits;
