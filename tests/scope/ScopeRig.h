// An oscilloscope engine on a scratch folder with a clock the test sets, a memory canvas, scripted
// dialogs and a scale store with its own clock; plus writers of channel files for search tests.
#pragma once

#include "canopen/ErrorReporter.h"
#include "common/ByteIO.h"
#include "common/Paths.h"
#include "scope/ChannelFile.h"
#include "scope/DoubleFileDB.h"
#include "scope/Oscilloscope.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FakeScopeClock : public ScopeClock {
public:
    ScopeTime Now() const override { return now; }
    ScopeTime now{QDate(2024, 3, 7), 10 * 3600 * 1000};
};

inline ChannelIdentity TestChannel(const std::string& name, int32_t absIndex = 10)
{
    ChannelIdentity id;
    id.node = 3;
    id.absIndex = absIndex;
    id.scaleKey = 1000u + uint32_t(absIndex);
    id.group = "Группа";
    id.name = name;
    id.label = "[" + name + "]";
    id.units = "об/мин";
    return id;
}

struct ScopeRig {
    ScopeRig()
    {
        ErrorsJournal().Clear();
        scope = std::make_unique<Toscilloscope>(
            scales, canvas,
            ScopeServices{&clock, [this](int node, int32_t abs) -> std::optional<uint16_t> {
                              const auto it = typeWords.find({node, abs});
                              if (it == typeWords.end()) return std::nullopt;
                              return it->second;
                          },
                          dialogs.dialogs.get()});
        scope->folder = AppPath("scope");
        canvas.Attach(scope.get());
        scope->SetReady(true);
    }
    ~ScopeRig() { canvas.Attach(nullptr); }

    fs::path DayFolder() const { return scope->DayFolder(clock.now.date); }
    fs::path DayFile(const std::string& fileName) const { return DayFolder() / fileName; }
    void SetTime(int msOfDay) { clock.now.msOfDay = msOfDay; }

    // One tick: every slot gets `value`.
    void Tick(int msOfDay, double value)
    {
        SetTime(msOfDay);
        ScopeSamples v;
        v.fill(value);
        scope->AppendSamples(v);
    }

    ScratchExeDir exe;
    ScopedDialogs dialogs;
    FakeScopeClock clock;
    int64_t unixNow = 1709805600;  // 2024-03-07 10:00:00 UTC
    TDoubleFileDB scales{[this] { return unixNow; }};
    MemoryCanvas canvas{QSize(600, 316)};
    std::map<std::pair<int, int32_t>, uint16_t> typeWords;
    std::unique_ptr<Toscilloscope> scope;
};

// A channel file of the current version with the given records, as a recording leaves it.
inline void WriteChannelFile(const fs::path& file, const std::vector<ChannelRecord>& records,
                             const ChannelHeader& header = ChannelHeader{})
{
    ByteWriter w;
    w.Bytes(EncodeChannelHeader(header));
    for (const ChannelRecord& r : records) {
        w.U8(r.marker);
        w.U32(r.time);
        w.F64(r.value);
    }
    ASSERT_TRUE(WriteFileAtomic(file, w.Data(), nullptr, true));
}
