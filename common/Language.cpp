// Pass-through until the dictionary is loaded: texts are shown as written.
#include "common/Language.h"

int LoadDictionary(const std::string&, int) { return 1; }
void SaveDictionary() {}
std::string TranslateText(const std::string& russian) { return russian; }
QString TranslateText(const QString& russian) { return russian; }
QString TranslateText(const char* russian) { return QString::fromUtf8(russian); }
void TranslateForm(QWidget*) {}
