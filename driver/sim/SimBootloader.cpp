#include "SimBootloader.h"

#include "SimDrive.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <zlib.h>

namespace codrv::sim {

namespace {

constexpr uint32_t kRunning = 0x0100;
constexpr uint32_t kFinished = 0x0200;
constexpr uint32_t kCrcErr = 0x1000;
constexpr uint32_t kFailed = 0x2000;
constexpr uint32_t kApiErr = 0x8000;
constexpr size_t kMaxBlockWords = 256;
constexpr uint64_t kUs = 1000, kMs = 1000000;

bool ParseNumber(std::string_view text, uint64_t max, uint64_t& out)
{
    if (text.empty()) return false;
    const std::string s(text);
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (errno || !end || *end || end == s.c_str() + (hex ? 2 : 0) || v > max) return false;
    out = v;
    return true;
}

// Hexadecimal words separated by blanks, exactly `count` of them.
template <typename T, size_t N>
bool ParseWords(std::string_view text, std::array<T, N>& out, uint64_t max)
{
    std::istringstream in{std::string(text)};
    std::string word;
    size_t n = 0;
    while (in >> word) {
        uint64_t v;
        if (n == N || !ParseNumber(word.rfind("0x", 0) == 0 ? word : "0x" + word, max, v)) return false;
        out[n++] = static_cast<T>(v);
    }
    return n == N;
}

}  // namespace

bool BootloaderSettings::FromXml(const pugi::xml_node& node, BootloaderSettings& out, std::string& error)
{
    out = BootloaderSettings();
    const auto number = [&](const char* name, uint64_t lo, uint64_t hi, uint64_t dflt, uint64_t& v) {
        const pugi::xml_attribute a = node.attribute(name);
        if (!a) {
            v = dflt;
            return true;
        }
        if (ParseNumber(a.value(), hi, v) && v >= lo) return true;
        error = std::string("bootloader: attribute ") + name + " is not a number in range";
        return false;
    };
    uint64_t v;
    if (!number("protocol", 1, 2, 1, v)) return false;
    out.protocol = static_cast<int>(v);
    if (!number("cores", 1, 2, 1, v)) return false;
    out.cores = static_cast<int>(v);
    if (out.cores == 2 && out.protocol != 2) return error = "bootloader: two cores need protocol 2", false;
    if (!number("cpu", 0, 0xFFFF, 0, v)) return false;
    out.cpu = {static_cast<uint16_t>(v), static_cast<uint16_t>(v)};
    if (!number("cpu2", 0, 0xFFFF, out.cpu[0], v)) return false;
    out.cpu[1] = static_cast<uint16_t>(v);
    if (!number("units", 1, 2, 1, v)) return false;
    out.units = static_cast<int>(v);
    if (!number("erase_ms", 0, 60000, 0, v)) return false;
    out.eraseMsPerSector = static_cast<uint32_t>(v);
    if (!number("program_us", 0, 100000, 0, v)) return false;
    out.programUsPerWord = static_cast<uint32_t>(v);
    if (!number("startup_ms", 0, 60000, 300, v)) return false;
    out.startupMs = static_cast<uint32_t>(v);
    if (const pugi::xml_attribute a = node.attribute("key"); a && !ParseWords(a.value(), out.key, 0xFFFF))
        return error = "bootloader: key must be eight hexadecimal words", false;
    for (int core = 0; core < 2; ++core) {
        const std::string name = "test" + std::to_string(core + 1);
        const pugi::xml_attribute a = node.attribute(name.c_str());
        if (a && !ParseWords(a.value(), out.testWords[static_cast<size_t>(core)], 0xFFFFFFFFu))
            return error = "bootloader: " + name + " must be four hexadecimal words", false;
    }
    uint64_t total = 0;
    for (const pugi::xml_node f : node.children("flash")) {
        uint64_t start, size;
        if (!ParseNumber(f.attribute("start").value(), 0xFFFFFFFFu, start) ||
            !ParseNumber(f.attribute("size").value(), 0xFFFFFFFFu, size) || size == 0 ||
            start + size > 0x100000000ull)
            return error = "bootloader: a flash region needs start and size", false;
        out.flash.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(size)});
        total += size;
    }
    if (out.flash.empty()) return error = "bootloader: no flash region", false;
    if (total % (uint64_t(BootloaderCore::kSectors) * uint64_t(out.units)) != 0)
        return error = "bootloader: the flash must divide into 16 sectors of whole words", false;
    return true;
}

// ---- RC4 ----

void BootloaderCore::Keystream::Init(const uint8_t key[16])
{
    for (int n = 0; n < 256; ++n) s[static_cast<size_t>(n)] = static_cast<uint8_t>(n);
    uint8_t jj = 0;
    for (size_t n = 0; n < 256; ++n) {
        jj = static_cast<uint8_t>(jj + s[n] + key[n % 16]);
        std::swap(s[n], s[jj]);
    }
    i = j = 0;
    for (int n = 0; n < 2048; ++n) NextWord();
}

uint16_t BootloaderCore::Keystream::NextWord()
{
    uint8_t out[2];
    for (uint8_t& b : out) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        b = s[static_cast<uint8_t>(s[i] + s[j])];
    }
    return static_cast<uint16_t>(out[0] | out[1] << 8);
}

// ---- the bootloader ----

BootloaderCore::BootloaderCore(BootloaderSettings settings, uint32_t seed) : settings_(std::move(settings)), rng_(seed)
{
    StartSession();
}

void BootloaderCore::StartSession()
{
    core_ = 1;
    status_ = 0;
    running_ = false;
    awaitingBlock_ = false;
    blocksProgrammed_ = 0;
    keystreamSeeded_ = false;
    answers_ = {};
    address_ = 0;
    mask_ = 0xFFFF;
    if (settings_.protocol == 1)
        for (uint32_t& q : quest_) q = static_cast<uint32_t>(rng_());
    else
        quest_ = {};
}

bool BootloaderCore::ImageValid() const
{
    for (int c = 0; c < settings_.cores; ++c)
        if (!cores_[static_cast<size_t>(c)].valid) return false;
    return true;
}

void BootloaderCore::Invalidate()
{
    for (Core& core : cores_) core.valid = false;
}

uint64_t BootloaderCore::FlashUnits() const
{
    uint64_t total = 0;
    for (const auto& r : settings_.flash) total += r.size;
    return total;
}

int BootloaderCore::SectorOf(uint32_t address) const
{
    uint64_t before = 0;
    for (const auto& r : settings_.flash) {
        if (address >= r.start && uint64_t(address) < uint64_t(r.start) + r.size)
            return static_cast<int>((before + (address - r.start)) / (FlashUnits() / kSectors));
        before += r.size;
    }
    return -1;
}

// The bytes of the key words and of the challenges, lowest first; T = K xor Q, D1 = MD5(T).
QByteArray BootloaderCore::KeyBytes() const
{
    QByteArray k(16, 0);
    for (int n = 0; n < 8; ++n) {
        k[2 * n] = static_cast<char>(settings_.key[static_cast<size_t>(n)] & 0xFF);
        k[2 * n + 1] = static_cast<char>(settings_.key[static_cast<size_t>(n)] >> 8);
    }
    return k;
}

QByteArray BootloaderCore::FirstDigest() const
{
    const QByteArray k = KeyBytes();
    QByteArray t(16, 0);
    for (int n = 0; n < 16; ++n)
        t[n] = static_cast<char>(static_cast<uint8_t>(k[n]) ^
                                 static_cast<uint8_t>(quest_[static_cast<size_t>(n / 4)] >> (8 * (n % 4))));
    return QCryptographicHash::hash(t, QCryptographicHash::Md5);
}

bool BootloaderCore::AnswersRight() const
{
    if (settings_.protocol != 1) return true;
    // The expected answers: A = K xor D1.
    const QByteArray k = KeyBytes(), d1 = FirstDigest();
    for (int m = 0; m < 4; ++m) {
        uint32_t expected = 0;
        for (int b = 0; b < 4; ++b)
            expected |= uint32_t(static_cast<uint8_t>(k[4 * m + b]) ^ static_cast<uint8_t>(d1[4 * m + b])) << (8 * b);
        if (answers_[static_cast<size_t>(m)] != expected) return false;
    }
    return true;
}

void BootloaderCore::SeedKeystream()
{
    // The keystream is keyed with MD5(D1).
    const QByteArray d2 = QCryptographicHash::hash(FirstDigest(), QCryptographicHash::Md5);
    keystream_.Init(reinterpret_cast<const uint8_t*>(d2.constData()));
    keystreamSeeded_ = true;
}

uint32_t BootloaderCore::CheckValue(int core) const
{
    const Core& c = cores_[static_cast<size_t>(std::clamp(core, 1, 2) - 1)];
    if (settings_.protocol == 1) return c.sum;
    uLong crc = crc32(0, nullptr, 0);
    for (const auto& [address, word] : c.programmed) {
        const Bytef bytes[2] = {static_cast<Bytef>(word & 0xFF), static_cast<Bytef>(word >> 8)};
        crc = crc32(crc, bytes, 2);
    }
    return static_cast<uint32_t>(crc);
}

std::error_code BootloaderCore::Read(uint8_t sub, uint32_t& value)
{
    switch (sub) {
    case 0x01: value = 0; break;
    case 0x02:
        if (forcedStatusCount_ > 0) {
            --forcedStatusCount_;
            value = forcedStatus_;
        } else {
            value = status_;
        }
        break;
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06: value = quest_[sub - 0x03u]; break;
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A: value = answers_[sub - 0x07u]; break;
    case 0x0B: value = address_; break;
    case 0x0C: value = settings_.cpu[static_cast<size_t>(core_ - 1)]; break;
    case 0x0D: value = mask_; break;
    case 0x0E: value = static_cast<uint32_t>(settings_.protocol); break;
    case 0x0F: value = Current().checkValue; break;
    default: return SdoAbort::NoSubindex;
    }
    return {};
}

std::error_code BootloaderCore::Write(uint8_t sub, uint32_t value, uint64_t nowNs, bool& restart)
{
    restart = false;
    switch (sub) {
    case 0x01: RunCommand(static_cast<int>(value & 0xFF), nowNs, restart); break;
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06: quest_[sub - 0x03u] = value; break;
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A: answers_[sub - 0x07u] = value; break;
    case 0x0B: address_ = value; break;
    case 0x0D: mask_ = static_cast<uint16_t>(value); break;
    case 0x02:
    case 0x0C:
    case 0x0E:
    case 0x0F: return SdoAbort::ReadOnly;
    default: return SdoAbort::NoSubindex;
    }
    return {};
}

void BootloaderCore::FinishAfter(uint32_t status, uint64_t durationNs, uint64_t nowNs)
{
    if (durationNs == 0) {
        running_ = false;
        status_ = status;
        return;
    }
    status_ = kRunning;
    running_ = true;
    finishNs_ = nowNs + durationNs;
    finishStatus_ = status;
}

void BootloaderCore::RunCommand(int command, uint64_t nowNs, bool& restart)
{
    if (command == notakeCommand_ && notakeCount_ > 0) {
        // The command is lost: the status says nothing was taken.
        --notakeCount_;
        running_ = awaitingBlock_ = false;
        status_ = 0;
        return;
    }
    running_ = false;
    awaitingBlock_ = false;
    if (command == hangCommand_ && command != 0) {
        status_ = kRunning;
        return;
    }
    Core& core = Current();
    switch (command) {
    case 0: break;
    case 1: status_ = 0; break;
    case 2: {
        if (!AnswersRight()) {
            status_ = kFinished | kApiErr;
            break;
        }
        if (eraseFailBits_) {
            status_ = kFinished | eraseFailBits_;
            eraseFailBits_ = 0;
            break;
        }
        for (auto it = core.programmed.begin(); it != core.programmed.end();) {
            const int sector = SectorOf(it->first);
            if (sector >= 0 && (mask_ >> sector & 1)) it = core.programmed.erase(it);
            else ++it;
        }
        core.erased = std::bitset<kSectors>(mask_);
        core.sum = 0;
        core.checkValue = 0;
        core.valid = false;
        if (settings_.protocol == 1) SeedKeystream();
        FinishAfter(kFinished, uint64_t(settings_.eraseMsPerSector) * core.erased.count() * kMs, nowNs);
        break;
    }
    case 3:
        status_ = kRunning;
        awaitingBlock_ = true;
        break;
    case 4: {
        core.checkValue = CheckValue(core_) + static_cast<uint32_t>(checkDelta_);
        core.valid = true;
        status_ = kFinished;
        break;
    }
    case 5:
        status_ = kFinished;
        restart = true;
        break;
    case 10: {
        if (settings_.protocol != 2) {
            status_ = kFinished | kFailed;
            break;
        }
        const bool match = quest_ == settings_.testWords[static_cast<size_t>(core_ - 1)];
        status_ = kFinished | (match ? 0 : kCrcErr);
        break;
    }
    case 20:
    case 21: {
        const int wanted = command - 19;
        if (settings_.protocol != 2 || wanted > settings_.cores) {
            status_ = kFinished | kFailed;
            break;
        }
        core_ = wanted;
        status_ = kFinished | static_cast<uint32_t>(core_ - 1);
        break;
    }
    default: status_ = kFinished | kFailed; break;
    }
}

std::error_code BootloaderCore::WriteBuffer(std::string_view bytes, uint64_t nowNs)
{
    if (!awaitingBlock_) return SdoAbort::DeviceState;
    if (bytes.empty() || bytes.size() % 2 || bytes.size() > kMaxBlockWords * 2) return SdoAbort::LengthMismatch;
    awaitingBlock_ = false;
    const size_t count = bytes.size() / 2;
    const uint64_t duration = uint64_t(settings_.programUsPerWord) * count * kUs;
    Core& core = Current();

    if (!AnswersRight() || (settings_.protocol == 1 && !keystreamSeeded_)) {
        FinishAfter(kFinished | kApiErr, duration, nowNs);
        return {};
    }
    const int number = blocksProgrammed_ + 1;
    if (number == failBlock_ && failTimes_ > 0) {
        --failTimes_;
        FinishAfter(kFinished | failBits_, duration, nowNs);
        return {};
    }
    // Decipher with a copy of the keystream: a refused block leaves it where it was, so the same
    // block sent again deciphers right.
    Keystream ks = keystream_;
    std::vector<std::pair<uint32_t, uint16_t>> words;
    words.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        uint16_t w = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * k]) | static_cast<uint8_t>(bytes[2 * k + 1]) << 8);
        if (settings_.protocol == 1) w = static_cast<uint16_t>(w ^ ks.NextWord());
        const uint64_t address = uint64_t(address_) + uint64_t(k) * uint64_t(settings_.units);
        const int sector = address > 0xFFFFFFFFull ? -1 : SectorOf(static_cast<uint32_t>(address));
        if (sector < 0 || !core.erased[static_cast<size_t>(sector)] ||
            core.programmed.count(static_cast<uint32_t>(address))) {
            FinishAfter(kFinished | kApiErr, duration, nowNs);
            return {};
        }
        words.push_back({static_cast<uint32_t>(address), w});
    }
    for (const auto& [address, w] : words) {
        core.programmed[address] = w;
        core.sum += static_cast<uint16_t>(w + 1);
    }
    keystream_ = ks;
    core.valid = false;
    core.checkValue = 0;
    ++blocksProgrammed_;
    FinishAfter(kFinished, duration, nowNs);
    return {};
}

void BootloaderCore::Tick(uint64_t nowNs)
{
    if (running_ && nowNs >= finishNs_) {
        running_ = false;
        status_ = finishStatus_;
    }
}

std::string BootloaderCore::Dump(int core) const
{
    std::string out;
    char line[32];
    for (const auto& [address, word] : cores_[static_cast<size_t>(std::clamp(core, 1, 2) - 1)].programmed) {
        std::snprintf(line, sizeof line, "%08X %04X\n", address, word);
        out += line;
    }
    return out;
}

bool BootloaderCore::Command(const std::vector<std::string>& args, std::string& reply)
{
    const auto num = [&](size_t i, uint64_t max, uint64_t& v) { return i < args.size() && ParseNumber(args[i], max, v); };
    const std::string what = args.empty() ? "" : args[0];
    uint64_t a, b, c;
    if (what == "dump" && args.size() == 3 && num(1, 2, a) && a >= 1) {
        std::ofstream f(args[2], std::ios::binary | std::ios::trunc);
        f << Dump(static_cast<int>(a));
        if (!f) return reply = "cannot write " + args[2], false;
        reply = "dumped core " + args[1];
        return true;
    }
    if (what == "key" && args.size() == 9) {
        std::string words;
        for (size_t i = 1; i < 9; ++i) words += args[i] + " ";
        if (!ParseWords(words, settings_.key, 0xFFFF)) return reply = "boot key: eight hexadecimal words", false;
        reply = "key set";
        return true;
    }
    if (what == "quest" && args.size() == 5) {
        std::string words;
        for (size_t i = 1; i < 5; ++i) words += args[i] + " ";
        if (!ParseWords(words, quest_, 0xFFFFFFFFu)) return reply = "boot quest: four hexadecimal words", false;
        reply = "challenges set";
        return true;
    }
    if (what == "fail" && num(1, 100000, a) && num(2, 100000, b) && num(3, 0xFFFF, c)) {
        failBlock_ = static_cast<int>(a);
        failTimes_ = static_cast<int>(b);
        failBits_ = static_cast<uint32_t>(c);
        reply = "block fault set";
        return true;
    }
    if (what == "erasefail" && num(1, 0xFFFF, a)) {
        eraseFailBits_ = static_cast<uint32_t>(a);
        reply = "erase fault set";
        return true;
    }
    if (what == "crc" && args.size() == 2) {
        const bool negative = !args[1].empty() && args[1][0] == '-';
        if (!ParseNumber(negative ? args[1].substr(1) : args[1], 0x7FFFFFFF, a)) return reply = "boot crc: a number", false;
        checkDelta_ = negative ? -static_cast<int32_t>(a) : static_cast<int32_t>(a);
        reply = "check value offset set";
        return true;
    }
    if (what == "hang" && num(1, 255, a)) {
        hangCommand_ = a == 0 ? -1 : static_cast<int>(a);
        reply = "hang set";
        return true;
    }
    if (what == "notake" && num(1, 255, a) && num(2, 100000, b)) {
        notakeCommand_ = static_cast<int>(a);
        notakeCount_ = static_cast<int>(b);
        reply = "notake set";
        return true;
    }
    if (what == "status" && num(1, 0xFFFF, a) && num(2, 100000, b)) {
        forcedStatus_ = static_cast<uint32_t>(a);
        forcedStatusCount_ = static_cast<int>(b);
        reply = "status set";
        return true;
    }
    if (what == "reset" && args.size() == 1) {
        // A reset whose boot-up message is lost: the session starts over, the flash stays.
        const uint32_t first = quest_[0];
        StartSession();
        if (keepFirstQuest_) quest_[0] = first;
        reply = "bootloader reset";
        return true;
    }
    if (what == "keepquest1" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
        keepFirstQuest_ = args[1] == "on";
        reply = keepFirstQuest_ ? "reset keeps 0x2701.03" : "reset clears 0x2701.03";
        return true;
    }
    if (what == "startup" && num(1, 60000, a)) {
        settings_.startupMs = static_cast<uint32_t>(a);
        reply = "start-up time set";
        return true;
    }
    if (what == "valid" && args.size() == 2 && num(1, 2, a) && a >= 1) {
        reply = cores_[static_cast<size_t>(a - 1)].valid ? "1" : "0";
        return true;
    }
    if (what == "cpu" && num(1, 2, a) && a >= 1 && num(2, 0xFFFF, b)) {
        settings_.cpu[static_cast<size_t>(a - 1)] = static_cast<uint16_t>(b);
        reply = "cpu set";
        return true;
    }
    reply = "unknown boot command";
    return false;
}

// ---- the drive's service ----

namespace {

uint32_t Little(std::string_view bytes)
{
    uint32_t raw = 0;
    for (size_t k = 0; k < bytes.size() && k < 4; ++k) raw |= uint32_t(uint8_t(bytes[k])) << (8 * k);
    return raw;
}

constexpr uint16_t kInterp = 0x2700;
constexpr uint16_t kRecord = 0x2701;

}  // namespace

SimBootloader::SimBootloader(SimDrive& drive, const BootloaderSettings& settings)
    : drive_(drive), core_(settings, 0xB007u + drive.Node() * 131u)
{
    drive.Claim(*this, kInterp, 0);
    drive.Claim(*this, kRecord, 0x01, 0x0F);
    lastRunImage_ = core_.CheckValue(1);
}

void SimBootloader::ApplicationStarts()
{
    const uint32_t image = core_.CheckValue(1);
    if (image == lastRunImage_) return;
    lastRunImage_ = image;
    const auto variant = variants_.find(image);
    if (variant != variants_.end()) drive_.SwitchModel(variant->second);
}

std::string SimBootloader::Wire(uint16_t index, uint8_t sub, uint32_t value) const
{
    const int pos = drive_.Model().Find(index, sub);
    const int size = pos >= 0 ? drive_.Model().elements[static_cast<size_t>(pos)].size : 4;
    std::string bytes;
    for (int k = 0; k < size; ++k) bytes.push_back(static_cast<char>(value >> (8 * k)));
    return bytes;
}

bool SimBootloader::Hides(uint16_t index, uint8_t sub) const
{
    // The programmer node of a CAN bootloader answers its whole dictionary.
    if (mode_ != Mode::Bootloader || drive_.Model().programmerNode) return false;
    // What the bootloader answers: the identity, the heartbeat time, the manufacturer key, its own
    // switch, record and erase mask, and the transfer buffer.
    switch (index) {
    case 0x1000:
    case 0x1017: return sub != 0;
    case 0x1018: return false;
    case 0x2600: return sub != 1;
    case kInterp: return sub != 0;
    case kRecord: return sub < 0x01 || sub > 0x0F;
    case 0x2702: return sub != 0;
    case 0x2602: return sub != 0;
    default: return true;
    }
}

std::error_code SimBootloader::Read(uint16_t index, uint8_t sub, std::string& bytes)
{
    if (mode_ != Mode::Bootloader) return drive_.DictionaryRead(index, sub, bytes);
    uint32_t value = 1;  // 0x2700.00: the bootloader runs
    // A command that finished before the request came reads finished, whenever the drive's next
    // step would have seen it.
    core_.Tick(drive_.Now());
    if (index == kRecord)
        if (const std::error_code ec = core_.Read(sub, value)) return ec;
    bytes = Wire(index, sub, value);
    return {};
}

std::error_code SimBootloader::Write(uint16_t index, uint8_t sub, std::string_view bytes)
{
    const uint32_t value = Little(bytes);
    if (index == kInterp) {
        // The programmer node of a CAN bootloader is its bootloader already: it acknowledges and stays.
        if (value == 1 && !(mode_ == Mode::Bootloader && drive_.Model().programmerNode)) RestartSoon(true);
        else if (mode_ == Mode::Application) drive_.Set(index, sub, value);
        return {};
    }
    if (mode_ != Mode::Bootloader) {
        drive_.Set(index, sub, value);
        return {};
    }
    bool restart = false;
    const std::error_code ec = core_.Write(sub, value, drive_.Now(), restart);
    if (restart) RestartSoon(false);
    return ec;
}

std::error_code SimBootloader::TakeBlock(std::string_view bytes)
{
    return mode_ == Mode::Bootloader ? core_.WriteBuffer(bytes, drive_.Now()) : std::error_code(SdoAbort::DeviceState);
}

void SimBootloader::RestartSoon(bool intoBootloader)
{
    forceBootloader_ = intoBootloader;
    restartPending_ = true;
    // Once the acknowledgement of this write is on the bus.
    restartNs_ = drive_.Now() + (drive_.Model().responseUs + drive_.extraDelayUs) * 1000ull + 1'000'000ull;
}

void SimBootloader::Enter(Mode mode)
{
    mode_ = mode;
    if (mode == Mode::Bootloader) {
        core_.StartSession();
        drive_.Transfer().SetSink(this);
    } else {
        drive_.Transfer().SetSink(nullptr);
        ApplicationStarts();
    }
}

void SimBootloader::PowerUp(uint64_t tNs)
{
    restartPending_ = false;
    if (drive_.Restarting()) {
        // A restart: the processor starts again and answers nothing for its start-up time.
        mode_ = Mode::Starting;
        startedNs_ = tNs + uint64_t(core_.StartupMs()) * 1'000'000ull;
        drive_.Transfer().SetSink(nullptr);
        return;
    }
    Enter(core_.ImageValid() ? Mode::Application : Mode::Bootloader);
}

void SimBootloader::Tick(uint64_t tNs)
{
    if (restartPending_ && tNs >= restartNs_) {
        const bool into = forceBootloader_;
        drive_.Restart(tNs);
        forceBootloader_ = into;
    }
    if (mode_ == Mode::Starting && tNs >= startedNs_) {
        Enter(forceBootloader_ || !core_.ImageValid() ? Mode::Bootloader : Mode::Application);
        forceBootloader_ = false;
        drive_.BootUp();
    }
    core_.Tick(tNs);
}

DriveService::Command SimBootloader::OnCommand(const std::vector<std::string>& w, std::string& reply)
{
    if (w.empty() || w[0] != "boot") return Command::NotMine;
    if (w.size() == 4 && w[1] == "variant") {
        uint64_t check = 0;
        if (!ParseNumber(w[2], 0xFFFFFFFFu, check)) {
            reply = "boot variant <check value> <model file>";
            return Command::Failed;
        }
        std::string error;
        auto model = DeviceModel::Load(w[3], error);
        if (!model) {
            reply = error;
            return Command::Failed;
        }
        variants_[static_cast<uint32_t>(check)] = std::move(model);
        reply = "variant set";
        return Command::Done;
    }
    if (w.size() == 2 && w[1] == "mode") {
        reply = mode_ == Mode::Application ? "application" : mode_ == Mode::Starting ? "starting" : "bootloader";
        return Command::Done;
    }
    return core_.Command(std::vector<std::string>(w.begin() + 1, w.end()), reply) ? Command::Done : Command::Failed;
}

std::unique_ptr<DriveService> MakeBootloader(SimDrive& drive)
{
    if (!drive.Model().bootloader) return nullptr;
    return std::make_unique<SimBootloader>(drive, *drive.Model().bootloader);
}

}  // namespace codrv::sim
