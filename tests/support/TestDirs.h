// A scratch folder that stands in for the executable's folder during a test, and helpers to read
// and write its files.
#pragma once

#include "common/Paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

class ScratchExeDir {
public:
    ScratchExeDir() : previous_(ExeDir())
    {
        EXPECT_TRUE(dir_.isValid());
        SetExeDir(path());
    }
    ~ScratchExeDir() { SetExeDir(previous_); }

    fs::path path() const { return fs::path(dir_.path().toStdString()); }
    fs::path operator/(const std::string& rel) const { return path() / rel; }

    void Write(const std::string& rel, const std::string& bytes) const
    {
        const fs::path p = path() / rel;
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(WriteFileAtomic(p, bytes));
    }
    std::string Read(const std::string& rel) const
    {
        std::string out;
        ReadFileBytes(path() / rel, out);
        return out;
    }

private:
    QTemporaryDir dir_;
    fs::path previous_;
};

// The folder of test fixtures in the source tree.
inline fs::path TestData(const std::string& rel) { return fs::path(MOVARA_TEST_DATA_DIR) / rel; }
