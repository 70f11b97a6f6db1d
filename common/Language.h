// The interface-language dictionary: program texts are written in Russian and translated at run
// time into the chosen interface language through "lang_dict.xml".
//
// Program texts are found by the hash of their windows-1251 bytes ("_" + hash entries), texts of
// window layouts by the component path ("FormSettings-GroupBox1-CBCloseQuest-Caption"). A Russian
// text the dictionary does not know is shown as it is and collected as an entry with an empty
// translation, so the saved file lists what still needs translating.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Language numbers as stored in the settings: 0 Russian (texts pass unchanged), 1 English. Any
// other number is taken as English, the language of users who do not read Russian.
// Only a missing file starts a new dictionary. A file that exists but is no dictionary (unreadable,
// empty, NUL bytes, no entry, nested deeper than the format) is logged and kept aside under a free
// name ("lang_dict.xml.bad", ...), and a new dictionary is started in its place.
int LoadDictionary(const std::string& path, int language);
// Writes the dictionary back to the path it was loaded from. A damaged file that could not be kept
// aside is never overwritten (its content would be replaced by this run's additions); false then,
// and on a failed write. A dictionary without entries writes nothing.
bool SaveDictionary();

// The current language number (0 before any dictionary is loaded).
int DictionaryLanguage();

// The text in the current language (UTF-8 in, UTF-8 out). Safe from any thread.
std::string TranslateText(const std::string& russian);
QString TranslateText(const QString& russian);
QString TranslateText(const char* russian);

// The translation of a C-format program text, or the text itself when the translation's
// conversions differ from it: a damaged dictionary entry must never misread the arguments.
std::string TranslatedFormat(const char* russianFormat);
// A C-format program text formatted in the interface language (TranslatedFormat): the one way to
// format a translated text. The arguments are checked against the Russian text when compiling.
std::string FormatTranslated(const char* russianFormat, ...) __attribute__((format(printf, 1, 2)));

// Marks a literal that reaches TranslateText through a table or a variable, so that the check of
// the dictionary's completeness finds it in the sources: TRANSLATABLE("Никогда").
#define TRANSLATABLE(text) text

// The translation of a window text by its component path (common/windows/FormTexts.h makes the
// path); the text itself when there is none, collected as missing like program texts.
QString TranslateComponentEntry(const std::string& path, const QString& text);

// Makes sure the entry exists with the Russian text and an empty translation in the current
// language; returns the (empty) translation. Names that are no XML element name are not added.
std::string AddMissingTranslation(const std::string& entryName, const std::string& russian);

// The 32-bit key of a text: over the bytes from the last to the first, h = h * a + (signed) byte,
// then a *= 378551, starting from h = 0, a = 63689.
uint32_t TextHash(std::string_view bytes);
// TextHash of the windows-1251 form of a UTF-8 text: the key of a program text.
uint32_t TextHashUtf8(std::string_view utf8);

// Texts met during this run that have no translation in the current language, in the order first
// met (entry name and Russian text). With Russian selected nothing is collected.
struct MissingTranslation {
    std::string entry;
    std::string russian;
};
std::vector<MissingTranslation> MissingTranslations();
void ClearMissingTranslations();

// One dictionary entry on one line, ready to append to "lang_dict.xml":
// <_1918063320><RUS>abc</RUS><ENG>...</ENG></_1918063320>
std::string DictionaryEntryLine(const std::string& entry, const std::string& russian,
                                const std::string& english);

// True when the text holds a Cyrillic letter; other texts need no translation and are not collected.
bool NeedsTranslation(std::string_view utf8);

// Code pages of 8-bit texts from outside (files, devices): 65001 for valid UTF-8 with non-ASCII
// bytes, 1251 otherwise; 0 for an empty input.
int DetectCodePage(const char* bytes, int length);
// Converts 8-bit text in the given code page (1251, 65001, 20127 or 28591); a code page of 0 is
// detected and reported back. An unknown code page gives an empty text.
QString MultiByteToWide(const char* bytes, int length, int* codePage);
