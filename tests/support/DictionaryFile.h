// A language dictionary for a test: the entries in a file of their own (not in the executable's
// folder), loaded in the given language; Russian again afterwards, so that other tests see texts
// pass unchanged.
#pragma once

#include "common/Language.h"
#include "common/Paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

class DictionaryFile {
public:
    static constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- how to add entries -->\n";

    DictionaryFile(const std::string& body, int language, bool write = true)
    {
        EXPECT_TRUE(dir_.isValid());
        if (write) {
            EXPECT_TRUE(WriteFileAtomic(path(), std::string(kHeader) + body));
        }
        LoadDictionary(path(), language);
    }
    ~DictionaryFile() { LoadDictionary("", 0); }
    DictionaryFile(const DictionaryFile&) = delete;
    DictionaryFile& operator=(const DictionaryFile&) = delete;

    std::string path() const { return dir_.filePath("lang_dict.xml").toStdString(); }
    std::string Read() const
    {
        std::string bytes;
        ReadFileBytes(path(), bytes);
        return bytes;
    }

private:
    QTemporaryDir dir_;
};

// The entry of a program text with its English.
inline std::string DictionaryEntry(const std::string& russian, const std::string& english)
{
    return DictionaryEntryLine("_" + std::to_string(TextHashUtf8(russian)), russian, english) + "\n";
}
