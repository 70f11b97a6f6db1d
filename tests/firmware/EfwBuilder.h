// Dual-core firmware files made in the tests: named blocks with their CRC-32, the FIRMWARE block
// with the hash the simulated bootloader computes (CRC-32 of the programmed words, little-endian,
// in address order).
#pragma once

#include "firmware/Crc32.h"
#include "firmware/SectionList.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class EfwBuilder {
public:
    // A block as the file carries it; `crcDelta` spoils its CRC.
    static std::string Block(const std::string& name, const std::string& data, uint32_t crcDelta = 0)
    {
        std::string b = name;
        b.push_back('\0');
        Put32(b, static_cast<uint32_t>(data.size()));
        b += data;
        Put32(b, Crc32(b.data(), b.size()) + crcDelta);
        return b;
    }
    static void Put16(std::string& s, uint16_t v)
    {
        s.push_back(static_cast<char>(v));
        s.push_back(static_cast<char>(v >> 8));
    }
    static void Put32(std::string& s, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    }
    static std::string U16(uint16_t v)
    {
        std::string s;
        Put16(s, v);
        return s;
    }
    // The bootloader's hash of an image: CRC-32 over its words in address order, little-endian.
    static uint32_t ImageHash(const std::vector<TOutFileDataItem>& sections)
    {
        std::vector<std::pair<uint32_t, const TOutFileDataItem*>> order;
        for (const auto& s : sections) order.push_back({s.start, &s});
        std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
        uint32_t crc = 0;
        for (const auto& [start, s] : order) {
            std::string bytes;
            for (uint16_t w : s->words) Put16(bytes, w);
            crc = Crc32Update(crc, bytes.data(), bytes.size());
        }
        return crc;
    }
    static std::string Firmware(const std::vector<TOutFileDataItem>& sections, uint32_t hash)
    {
        std::string d;
        Put32(d, hash);
        Put32(d, static_cast<uint32_t>(sections.size()));
        for (const auto& s : sections) {
            Put32(d, s.start);
            Put32(d, static_cast<uint32_t>(s.words.size()));
            for (uint16_t w : s.words) Put16(d, w);
        }
        return d;
    }

    std::string date = "2024-05-10 12:00:00";
    uint16_t cpu = 0x00F9, core = 1, progVer = 2;
    std::vector<uint32_t> testWords = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    std::vector<TOutFileDataItem> sections = {{0x080000, {0x1234, 0x5678, 0x9ABC}}};
    std::string description = "Test firmware";
    bool withFirmware = true, withDescription = true;
    // The blocks in file order; a name of none of the seven gives an unknown block of one byte.
    std::vector<std::string> order = {"DATE", "CPUTYPE", "CORENUM", "PROGVER", "TESTDATA", "FIRMWARE", "DESCRIPTION"};
    std::string damaged;  // the block whose CRC is spoiled (none when empty)

    // What a block carries.
    std::string Data(const std::string& name) const
    {
        if (name == "DATE") return date;
        if (name == "CPUTYPE") return U16(cpu);
        if (name == "CORENUM") return U16(core);
        if (name == "PROGVER") return U16(progVer);
        if (name == "TESTDATA") {
            std::string t;
            for (uint32_t w : testWords) Put32(t, w);
            return t;
        }
        if (name == "FIRMWARE") return Firmware(sections, ImageHash(sections));
        if (name == "DESCRIPTION") return description;
        return "x";
    }
    // The six blocks and the description, in the usual order unless `order` says otherwise.
    std::string Bytes() const
    {
        std::string f = "EFW01";
        for (const std::string& name : order) {
            if ((name == "FIRMWARE" && !withFirmware) || (name == "DESCRIPTION" && !withDescription)) continue;
            f += Block(name, Data(name), name == damaged ? 1 : 0);
        }
        return f;
    }
    // Where block `name` starts in Bytes() (npos when it is not there).
    size_t Offset(const std::string& name) const
    {
        size_t at = 5;
        const std::string f = Bytes();
        while (at < f.size()) {
            const size_t end = f.find('\0', at);
            if (f.compare(at, end - at, name) == 0) return at;
            uint32_t length = 0;
            for (int i = 0; i < 4; ++i) length |= uint32_t(uint8_t(f[end + 1 + i])) << (8 * i);
            at = end + 5 + length + 4;
        }
        return std::string::npos;
    }
};

// A core's file as the firmware build makes it for the simulated FC-7.
inline EfwBuilder DualCoreFile(int core, std::vector<TOutFileDataItem> sections)
{
    EfwBuilder b;
    b.core = static_cast<uint16_t>(core);
    b.sections = std::move(sections);
    b.testWords = core == 1 ? std::vector<uint32_t>{0xA5A5A5A5, 0x5A5A5A5A, 0x01234567, 0x89ABCDEF}
                            : std::vector<uint32_t>{0x0F1E2D3C, 0x4B5A6978, 0x8796A5B4, 0xC3D2E1F0};
    b.description = "Ядро " + std::to_string(core);
    return b;
}
