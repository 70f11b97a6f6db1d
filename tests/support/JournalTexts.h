// The texts of the error journal's rows, oldest first: what the user was told.
#pragma once

#include "canopen/ErrorReporter.h"

#include <string>
#include <vector>

inline std::vector<std::string> JournalTexts()
{
    std::vector<std::string> out;
    for (const ErrorJournalRow& row : ErrorsJournal().Rows()) out.push_back(row.text);
    return out;
}
