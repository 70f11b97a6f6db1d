// The interface-language dictionary: program texts are written in Russian and translated at run
// time into the chosen interface language through "lang_dict.xml".
#pragma once

#include <QString>
#include <string>

class QWidget;

// Language numbers: 0 Russian (texts pass unchanged), 1 English.
int LoadDictionary(const std::string& path, int language);
void SaveDictionary();

// The text in the current language (UTF-8 in, UTF-8 out). Safe from any thread.
std::string TranslateText(const std::string& russian);
QString TranslateText(const QString& russian);
QString TranslateText(const char* russian);

// Translates a window and every component it owns.
void TranslateForm(QWidget* form);
