// The rules behind the main window's element grids, kept apart from the widgets: which elements a
// tree choice lists on the parameter page, the access letter of a row, and how a typed entry is
// filtered, converted and checked before it is written. Who may see and edit what is answered by
// the access levels (shell/UnitAccessLevel.h).
#pragma once

#include "canopen/NodeOd.h"
#include "canopen/OdTree.h"
#include "canopen/RequestLayer.h"

#include <QFont>
#include <QtCore/qnamespace.h>
#include <cstdint>
#include <string>

// Letter colours (0xBBGGRR) of the access column, and the letter box's frame.
enum : uint32_t {
    LETTER_RED = 0x0000CD,
    LETTER_GREEN = 0x00CD00,
    LETTER_GREY = 0x7D7D7D,
    LETTER_FRAME = 0x464646,
    LETTER_FRAME_ANSWERED = 0xFFFFFF,
};

// Item data of a row's column-0 cell: its access letter, the letter's colour and the box frame's.
enum : int {
    GRID_ROLE_LETTER = Qt::UserRole + 1,
    GRID_ROLE_LETTER_COLOUR = Qt::UserRole + 2,
    GRID_ROLE_FRAME_COLOUR = Qt::UserRole + 3,
};

struct AccessMark {
    char letter = 'W';
    uint32_t colour = LETTER_GREY;
};

// "R" read-only (always red), "P" access class 2, "S" access class 3 (Master levels), "W" the rest;
// green when the level may write the element, grey when it may not.
AccessMark ElementAccessMark(uint8_t flags, int accessLevel);

// What a tree choice did to the page list.
enum class PageChoice {
    Listed,   // the list holds the chosen elements
    Ignored,  // a group item where objects are listed: the list stays empty
    Unknown,  // an item that is no group where only groups are listed: the list stays empty
};

// Fills the page list from a tree item's record: in groups mode every object of the group, else the
// object of the element the record names. An object's header is not listed when it has sub-entries,
// nor are Master-only elements below the Master levels. The list is emptied first; elements beyond
// its capacity are left out and counted in `cut`.
PageChoice FillPageList(const TNodeRecord& record, const OdTreeRecord& choice, int treeMode, int accessLevel,
                        MUF_REQUEST_LIST& list, int& cut);

// The key filter of the value editor for one typed character: the character to insert (a decimal
// mark becomes `decimalSeparator` in IQ and float fields), or 0 when it is dropped. Control keys
// (Enter, Escape, Backspace, copy and paste) are handled by the caller.
char FilterEditKey(int displayKind, char key, char decimalSeparator);

// The typed text as it is written, in lower case: "…h" and "0x…" read as hexadecimal and "…b" as
// binary (not all binary digits: 0), each turned into decimal; texts of one character stay. False
// when a hexadecimal entry does not read as a 64-bit integer: nothing is to be written.
bool ConvertEnteredText(std::string& text);

// Decimals of a limit text: the characters after the decimal separator, 0 without one.
int LimitDecimals(const std::string& limitText, char decimalSeparator);

// The question asked when a typed value lies outside the element's limits: value, minimum and
// maximum by C formatting ("." as decimal mark), each with `decimals` decimals.
std::string RangeQuestionText(double value, double minimum, double maximum, int decimals);

// "Consolas" in points, or the system's monospaced font where it is missing: the grid and editor
// font of the setting UseMonospacedFont.
QFont MonospacedFont(int points);
