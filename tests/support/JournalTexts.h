// The texts of the error journal's rows, oldest first: what the user was told.
#pragma once

#include "canopen/ErrorReporter.h"

#include <regex>
#include <string>
#include <vector>

inline std::vector<std::string> JournalTexts()
{
    std::vector<std::string> out;
    for (const ErrorJournalRow& row : ErrorsJournal().Rows()) out.push_back(row.text);
    return out;
}

// What the user was told besides the lines that say a drive restarted with nothing of the program
// restarting it ("Устройство (узел N) перезапустилось"): the words of the operation a test follows,
// whatever restarts of the drives its set-up or its faults brought.
inline std::vector<std::string> JournalTextsBesidesRestarts()
{
    static const std::regex restart("Устройство \\(узел [0-9]+\\) перезапустилось");
    std::vector<std::string> out;
    for (std::string& text : JournalTexts())
        if (!std::regex_match(text, restart)) out.push_back(std::move(text));
    return out;
}
