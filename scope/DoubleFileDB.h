// The remembered channel scales ("oscScales.db"): a small persistent map from an unsigned key to a
// double with the time of its last change, so that a variable added to the oscilloscope again gets
// the scale the user gave it. UTF-8 XML without a root element: one element "_<key>" per entry with
// the attributes `value` ("%.17g") and `updateTime` ("%Y-%m-%d %H:%M:%S", UTC). GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>

struct TDoubleValue {
    double value = 0.0;
    int64_t updateTime = 0;  // seconds since 1970-01-01 UTC; 0 = never
};

class TDoubleFileDB {
public:
    // Seconds since 1970-01-01 UTC; the system clock unless a test gives another.
    using Clock = std::function<int64_t()>;

    explicit TDoubleFileDB(Clock clock = nullptr);
    // Saves to the file last given.
    ~TDoubleFileDB();
    TDoubleFileDB(const TDoubleFileDB&) = delete;
    TDoubleFileDB& operator=(const TDoubleFileDB&) = delete;

    // Remembers the path, then reads it. A file that cannot be read leaves the map as it was and
    // gives false; one that exists but does not parse, holds no entry without being the empty
    // store (the declaration alone), holds a NUL character anywhere, an element with elements
    // inside it (entries inside a root element) or anything but white space after its last
    // element, is damaged: it is first kept aside ("oscScales.db.bad"), so the next save cannot
    // take the user's scales with it. One that cannot be moved is never written over (Save to that
    // file gives false). A value that is no finite number loads as 0.
    bool Load(const std::filesystem::path& path);
    // Writes the map to the path (which becomes the file name), or to the file name when the path
    // is empty; false with no file name or when the file cannot be written.
    bool Save(const std::filesystem::path& path = {});
    // Keeps only the entries changed less than `days` days ago (one exactly at the limit goes).
    void Prune(int days);

    bool Has(uint32_t key) const { return map_.count(key) != 0; }
    void Set(uint32_t key, double value);
    // The stored value; a missing key is added with 0 (never changed) and 0 comes back.
    double Get(uint32_t key);

    const std::map<uint32_t, TDoubleValue>& Entries() const { return map_; }
    const std::filesystem::path& FileName() const { return fileName_; }

private:
    Clock clock_;
    std::filesystem::path fileName_;
    std::map<uint32_t, TDoubleValue> map_;
    bool keptInPlace_ = false;  // the file is damaged and could not be moved aside
};
