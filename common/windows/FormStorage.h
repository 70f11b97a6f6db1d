// Window placement kept between runs in "FormStorage.ini" (one section per window: MainForm,
// FormOsSave, FormParamsCompare), an INI file next to the executable.
#pragma once

#include "common/Paths.h"

#include <QString>
#include <QVariant>
#include <string>
#include <utility>
#include <vector>

class QWidget;

// The file; the core start-up sets it. Empty: placement is neither restored nor saved.
void SetFormStorageFile(const fs::path& file);
fs::path FormStorageFile();

// Puts the window where the section says (kept on a screen); nothing when the section is empty.
void RestoreFormPlacement(QWidget* window, const QString& section);
// Writes the window's normal geometry and whether it was maximised; false when the file could not
// be written (logged).
bool SaveFormPlacement(const QWidget* window, const QString& section);

// Named values a window keeps in its section besides its placement ("CSpinEditSampleTime.Value");
// `fallback` when the file or the value is missing.
QVariant ReadFormValue(const QString& section, const QString& name, const QVariant& fallback);
// Writes the values into the section; false when the file could not be written (logged, with the
// cause in one line in `cause` as WriteFailureCause words it: "нет места на диске", or the system's
// reason).
bool SaveFormValues(const QString& section, const std::vector<std::pair<QString, QVariant>>& values,
                    std::string* cause = nullptr);
