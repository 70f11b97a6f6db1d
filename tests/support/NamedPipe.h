// A named pipe in place of a file, for the readers' tables of damaged input. A reader that opens it
// as a file waits for a writer for ever; so that such a reader fails its test instead of stopping
// the whole run, the pipe keeps a guard: once its patience is up it opens the pipe for writing and
// closes it again, over and over until the pipe object goes, so that a reader waiting in its open
// reads an empty file and goes on, and the test fails when the object goes. The guard reaches the
// pipe through a second name of its own (a hard link), so a reader that moves the pipe aside
// cannot hide it.
#pragma once

#include "common/Paths.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class NamedPipe {
public:
    explicit NamedPipe(const fs::path& where, std::chrono::milliseconds patience = std::chrono::seconds(5))
        : where_(where)
    {
        std::error_code ec;
        fs::create_directories(where.parent_path(), ec);
        fs::remove(where, ec);
        guardName_ = fs::path(own_.path().toStdString()) / "pipe";
        // Made in the guard's folder and linked into place; where the two lie on different file
        // systems the guard keeps to the place itself.
        if (::mkfifo(guardName_.c_str(), 0600) != 0 || ::link(guardName_.c_str(), where.c_str()) != 0) {
            fs::remove(guardName_, ec);
            guardName_ = where;
            EXPECT_EQ(::mkfifo(where.c_str(), 0600), 0) << "cannot make a named pipe at " << where;
        }
        guard_ = std::thread([this, patience] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stop_.wait_for(lock, patience, [this] { return ending_; })) return;
            do {
                const int fd = ::open(guardName_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    waited_ = true;  // a reader was waiting for a writer
                    ::close(fd);
                }
            } while (!stop_.wait_for(lock, std::chrono::milliseconds(20), [this] { return ending_; }));
        });
    }
    ~NamedPipe()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        stop_.notify_all();
        guard_.join();
        EXPECT_FALSE(waited_) << "a reader opened the named pipe " << where_ << " and waited for a writer";
    }
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    // Whether a path (not followed, as a reader that moved it aside left it) is a named pipe.
    static bool IsPipe(const fs::path& path)
    {
        std::error_code ec;
        return fs::symlink_status(path, ec).type() == fs::file_type::fifo;
    }

private:
    fs::path where_;
    QTemporaryDir own_;
    fs::path guardName_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool ending_ = false;
    std::atomic<bool> waited_{false};
    std::thread guard_;
};
