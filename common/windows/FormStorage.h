// Window placement kept between runs in "FormStorage.ini" (one section per window: MainForm,
// FormOsSave, FormParamsCompare), an INI file next to the executable.
#pragma once

#include "common/Paths.h"

#include <QString>

class QWidget;

// The file; the core start-up sets it. Empty: placement is neither restored nor saved.
void SetFormStorageFile(const fs::path& file);
fs::path FormStorageFile();

// Puts the window where the section says (kept on a screen); nothing when the section is empty.
void RestoreFormPlacement(QWidget* window, const QString& section);
// Writes the window's normal geometry and whether it was maximised; false when the file could not
// be written (logged).
bool SaveFormPlacement(const QWidget* window, const QString& section);
