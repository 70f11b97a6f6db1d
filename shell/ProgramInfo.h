// What the program says about itself: the product strings of its resources, its title, and the
// names of its debug logs.
#pragma once

#include "common/DateTime.h"
#include "common/Paths.h"

#include <string>

// The product strings of the program's resources (strings 100-103; 103 may be absent).
struct TBrandAttributes {
    std::string ProductName;         // 100: the product short name
    std::string ProductDescription;  // 101
    std::string Requisites;          // 102: the maker's requisites
    std::string UsageNotice;         // 103: empty when the resources have none
};
extern TBrandAttributes BrandAttributes;

// Makes the pictures and strings built into the program available (the library that holds them is
// linked statically, so they are registered on first use).
void InitProgramResources();

// A string of the program's resources, "" when there is none; at most 1023 characters.
std::string LoadResourceString(int id);
void LoadBrandAttributes();
// Product name, a blank and the program's version ("Movara v.1.0.0").
std::string MakeProgramTitle();

// A debug log's name: "????-??-??_*.log" as the platform's wildcards read it (any characters where
// "?" stands).
bool IsDebugLogName(const std::string& name);
// Deletes the debug logs ("????-??-??_*.log") of the folder whose name date lies more than 5.0 days
// before `now`; names that are no date are left alone.
void DeleteOldDebugLogs(const fs::path& folder, TDateTime now);
// "debug_logs\yyyy-mm-dd_hh;nn;ss.log" of the start time.
std::string DebugLogFileName(TDateTime start);
