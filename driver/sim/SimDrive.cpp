/*
 * Plays one CANopen node from a table of raw 32-bit values that is laid out like the model's
 * elements. OnFrame and Tick set the drive's time and move the NMT state, the SDO server, the
 * services and the dynamics; the SDO server calls back into Read and Write, where abort rules,
 * hidden objects and service claims come before the dictionary. values_ holds the current raw
 * values, real_ the unrounded state of the dynamics and nv_ the stored copy. All three are indexed
 * by model position, so they have to change together with the model.
 */
#include "SimDrive.h"

#include "../SdoProtocol.h"
#include "common/NodeAddressObjects.h"
#include "DriveServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace codrv::sim {

namespace {

constexpr uint16_t kHeartbeatIndex = 0x1017;
constexpr uint64_t kDynamicsStepNs = 10'000'000;
constexpr int64_t kUnix2000 = 946684800;

// Decides from the bits of the type word. With bits 12 and 13 clear, bit 0x800 must be set and the
// number in bits 8 to 10 must be odd: 0x0B00 has 3 there and is signed, 0x0A00 has 2 and is not.
bool IsSigned(uint16_t type)
{
    switch ((type >> 12) & 3) {
    case 0: return (type & 0x800) && ((type >> 8) & 7) % 2 == 1;  // I8, I16, I32
    case 1: return true;                                           // IQ
    default: return false;
    }
}

}  // namespace

// The order matters: the values, their stored copy and the clock are in place before the first
// service is added, because services receive this drive and may read it. The send callback reads
// nowNs_ when it runs, so answers are timed from the request being handled. The random generator
// is seeded from the node number, which makes the noise repeatable for a node.
SimDrive::SimDrive(uint8_t node, std::shared_ptr<const DeviceModel> model, uint32_t serial, bool extendedFrames)
    : node_(node),
      model_(std::move(model)),
      extendedFrames_(extendedFrames),
      server_(node, *this, [this](const CanFrame& f) { Send(f, nowNs_ + (model_->responseUs + extraDelayUs) * 1000ull); }),
      rng_(node * 7919u + 17u)
{
    const auto& els = model_->elements;
    values_.resize(els.size());
    real_.resize(els.size());
    for (size_t i = 0; i < els.size(); ++i) values_[i] = els[i].value;
    const int serialPos = model_->Find(0x1018, 4);
    if (serialPos >= 0 && serial) values_[serialPos] = static_cast<int32_t>(serial);
    // The drive's address object holds the address it answers at.
    const int addressPos = model_->Find(kNodeAddressIndex, kNodeAddressSubindex);
    if (addressPos >= 0) values_[addressPos] = node;
    // Copied after the serial number and the address are set, so that both survive a Reboot, which
    // reloads values_ from here.
    nv_ = values_;
    for (size_t i = 0; i < els.size(); ++i) real_[i] = Number(static_cast<int>(i));

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Adding the zone offset turns UTC into local time kept as plain seconds: 12:00 UTC in a zone
    // one hour ahead is stored as 13:00. From here on it is converted with the UTC functions, or
    // the offset would count twice.
    clockBaseS_ = static_cast<int64_t>(now) + local.tm_gmtoff - kUnix2000;

    auto transfer = std::make_unique<TransferBuffer>(*this);
    // The bare pointer stays valid because services_ owns the buffer and gives no service up while
    // the drive lives. It is set before AddDriveServices so that Transfer() already works there.
    transfer_ = transfer.get();
    AddService(std::move(transfer));
    AddDriveServices(*this);
    for (auto& service : services_) service->PowerUp(0);
}

SimDrive::~SimDrive() = default;

void SimDrive::AddService(std::unique_ptr<DriveService> service)
{
    if (service) services_.push_back(std::move(service));
}

void SimDrive::Claim(DriveService& service, uint16_t index, uint8_t firstSub, uint8_t lastSub)
{
    // The counter is wider than lastSub on purpose: an 8-bit one would wrap at 255 and the loop
    // would not end. A later claim of the same object replaces the earlier one. The key for 0x1018
    // sub 4 is 0x101804.
    for (unsigned sub = firstSub; sub <= lastSub; ++sub) claims_[(uint32_t(index) << 8) | sub] = &service;
}

DriveService* SimDrive::ClaimOf(uint16_t index, uint8_t sub) const
{
    const auto it = claims_.find((uint32_t(index) << 8) | sub);
    return it == claims_.end() ? nullptr : it->second;
}

int32_t SimDrive::RawOf(int pos) const
{
    const ModelElement& e = model_->elements[pos];
    // A bit field has no value of its own but is cut out of its parent's word: with shift 4 and
    // width 8, 0xABCD gives 0xBC. The parent is read directly, so it must be an element with its
    // own value, and the width must be below 32.
    if (e.parent >= 0)
        return static_cast<int32_t>((static_cast<uint32_t>(values_[e.parent]) >> e.shift) & ((1u << e.width) - 1));
    return values_[pos];
}

double SimDrive::Number(int pos) const
{
    return RawNumber(model_->elements[pos], static_cast<uint32_t>(RawOf(pos)));
}

// Reads the low bytes of the raw word as the element's type, ignoring the bits above its size:
// 0xFFFF in two bytes is -1 when signed and 65535 when not. The float case copies the bits, as a
// cast would convert the number instead.
double SimDrive::RawNumber(const ModelElement& e, uint32_t u)
{
    if (e.isFloat) {
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    switch (e.size) {
    case 1: return IsSigned(e.type) ? double(int8_t(u)) : double(uint8_t(u));
    case 2: return IsSigned(e.type) ? double(int16_t(u)) : double(uint16_t(u));
    default: return IsSigned(e.type) ? double(int32_t(u)) : double(u);
    }
}

// Rounds and then clamps to the range of the element's type, so dynamics that run out of range
// stick at the end instead of wrapping: 40000.4 becomes 32767 in a signed two-byte element, and -3
// becomes 0 in an unsigned one. Negative values are stored sign-extended to 32 bits; WireValue
// cuts them back.
void SimDrive::StoreNumber(int pos, double v)
{
    const ModelElement& e = model_->elements[pos];
    if (e.isFloat) {
        const float f = static_cast<float>(v);
        std::memcpy(&values_[pos], &f, 4);
        return;
    }
    const int bits = e.size * 8;
    const bool sign = IsSigned(e.type);
    const double lo = sign ? -std::ldexp(1.0, bits - 1) : 0.0;
    const double hi = sign ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    const double r = std::clamp(std::round(v), lo, hi);
    values_[pos] = sign ? static_cast<int32_t>(static_cast<int64_t>(r)) : static_cast<int32_t>(static_cast<uint32_t>(r));
}

// Packs the date and time into one word, from the low bit up: 6 bits of seconds, 6 of minutes, 5
// of hours, 6 of years since 2000, 4 of month from 1 and 5 of day. DictionaryWrite unpacks the
// same layout, so the two must change together.
uint32_t SimDrive::ClockWord(uint64_t tNs) const
{
    const int64_t s2000 = clockBaseS_ + static_cast<int64_t>(tNs / 1'000'000'000ull) + clockOffsetS_;
    const std::time_t t = static_cast<std::time_t>(s2000 + kUnix2000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const uint32_t year = static_cast<uint32_t>(std::clamp(tm.tm_year + 1900 - 2000, 0, 63));
    return uint32_t(tm.tm_sec & 63) | uint32_t(tm.tm_min) << 6 | uint32_t(tm.tm_hour) << 12 | year << 17 |
           uint32_t(tm.tm_mon + 1) << 23 | uint32_t(tm.tm_mday) << 27;
}

DriveService* SimDrive::BusOwner() const
{
    for (const auto& service : services_)
        if (service->TakesOverBus()) return service.get();
    return nullptr;
}

void SimDrive::OnFrame(const CanFrame& f, uint64_t tNs)
{
    // Set before anything is handled, since answers and BootUp take their time from it.
    nowNs_ = tNs;
    // While a service owns the bus it gets the raw frames, and the drive's own NMT and SDO
    // handling is bypassed.
    if (DriveService* owner = BusOwner()) {
        owner->OnFrame(f, tNs);
        return;
    }
    if (f.rtr) return;
    // Node 0 in the second byte addresses all nodes. A command for another node does not match and
    // goes on to the services below.
    if (f.id == 0 && f.len >= 2 && (f.data[1] == 0 || f.data[1] == node_)) {  // NMT
        switch (f.data[0]) {
        case 0x01: nmtState_ = 0x05; break;
        case 0x02: nmtState_ = 0x04; break;
        case 0x80: nmtState_ = 0x7F; break;
        case 0x81: Restart(tNs); break;
        // Resets communication alone: the values and the services stay as they are, while 0x81
        // above reloads the stored values through Restart.
        case 0x82:
            nmtState_ = 0x7F;
            server_.Reset();
            SendBootUp(tNs);
            break;
        }
        return;
    }
    if (f.id == sdo::kRequestBase + node_) {
        // A stopped node (state 0x04) does not serve SDO. The request is still used up here, so no
        // service gets to see it.
        if (nmtState_ != 0x04 && !sdoSilent && !ServicesSilent()) server_.OnFrame(f, tNs / 1000);
        return;
    }
    for (auto& service : services_)
        if (service->OnFrame(f, tNs)) return;
}

void SimDrive::Tick(uint64_t tNs)
{
    nowNs_ = tNs;
    const int hbPos = model_->Find(kHeartbeatIndex, 0);
    // The object holds milliseconds; a model without it beats once a second, and a period of 0
    // stops the heartbeats.
    const uint64_t period = (hbPos >= 0 ? uint16_t(values_[hbPos]) : 1000) * 1'000'000ull;
    // Catches up after a long step with one heartbeat for each period gone by, queued at its due
    // time: with 1000 ms and the next one due at 1000 ms, a tick at 2500 ms queues those of 1000
    // and 2000.
    while (period && nextHeartbeatNs_ <= tNs) {
        CanFrame hb{0x700u + node_, extendedFrames_, false, 1, {nmtState_}};
        Send(hb, nextHeartbeatNs_);
        nextHeartbeatNs_ += period;
    }
    for (auto& service : services_) service->Tick(tNs);
    while (nextDynamicsNs_ <= tNs) {
        // The step time moves on even with the dynamics off, so switching them on again does not
        // replay the time in between.
        if (dynamics) RunDynamics(kDynamicsStepNs / 1e9, nextDynamicsNs_);
        nextDynamicsNs_ += kDynamicsStepNs;
    }
}

// Values are reloaded before the services power up, so PowerUp sees the stored state. Clearing the
// queue drops frames still waiting, but one already on the wire is still delivered. clockOffsetS_
// is left alone, so a clock that was set keeps its offset.
void SimDrive::Reboot(uint64_t tNs)
{
    nowNs_ = tNs;
    values_ = nv_;
    for (size_t i = 0; i < values_.size(); ++i) real_[i] = Number(static_cast<int>(i));
    server_.Reset();
    txQueue.clear();
    for (auto& service : services_) service->PowerUp(tNs);
    nmtState_ = 0x7F;
    bool held = false;
    // Asked after PowerUp, where a service can decide to hold the message back; that service then
    // has to call BootUp, or neither boot-up nor heartbeats follow.
    for (const auto& service : services_) held = held || service->HoldsBootUp();
    // A node's first message after a restart is its boot-up: no heartbeat comes before it.
    nextHeartbeatNs_ = UINT64_MAX;
    if (!held) SendBootUp(tNs);
    nextDynamicsNs_ = tNs;
}

void SimDrive::Restart(uint64_t tNs)
{
    // True just for the length of the Reboot call, so a service that needs to know must look
    // during PowerUp or HoldsBootUp.
    restarting_ = true;
    Reboot(tNs);
    restarting_ = false;
}

void SimDrive::SwitchModel(std::shared_ptr<const DeviceModel> model)
{
    uint32_t serial = 0;
    // Read through the old model, before model_ is replaced and the position may mean another
    // element.
    const bool hasSerial = Get(0x1018, 4, serial);
    model_ = std::move(model);
    const auto& els = model_->elements;
    values_.assign(els.size(), 0);
    for (size_t i = 0; i < els.size(); ++i) values_[i] = els[i].value;
    const int serialPos = model_->Find(0x1018, 4);
    if (serialPos >= 0 && hasSerial) values_[static_cast<size_t>(serialPos)] = static_cast<int32_t>(serial);
    const int addressPos = model_->Find(kNodeAddressIndex, kNodeAddressSubindex);
    if (addressPos >= 0) values_[static_cast<size_t>(addressPos)] = node_;
    nv_ = values_;
    real_.assign(els.size(), 0.0);
    for (size_t i = 0; i < els.size(); ++i) real_[i] = Number(static_cast<int>(i));
    // Told last, when the model and all value tables agree again. Claims are kept across the
    // switch, but a position found in the old model may no longer fit.
    for (auto& service : services_) service->ModelChanged();
}

void SimDrive::BootUp()
{
    nmtState_ = 0x7F;
    server_.Reset();
    SendBootUp(nowNs_);
}

void SimDrive::SendBootUp(uint64_t tNs)
{
    // The loss is spent on one message, and the heartbeat time is set either way, so listeners see
    // the node come back with a heartbeat alone.
    if (loseBootUp_) loseBootUp_ = false;
    else Send(CanFrame{0x700u + node_, extendedFrames_, false, 1, {0}}, tNs);
    nextHeartbeatNs_ = tNs + 1'000'000;
}

void SimDrive::LoseBootUp()
{
    // Heartbeats share this identifier and length, but carry the NMT state, which is 0x04, 0x05 or
    // 0x7F here; the zero byte marks the boot-up. A boot-up already on the wire has left the
    // queue, so the loss then falls on the next one.
    const auto waiting = std::find_if(txQueue.begin(), txQueue.end(), [this](const Pending& p) {
        return p.frame.id == 0x700u + node_ && p.frame.len == 1 && p.frame.data[0] == 0;
    });
    if (waiting != txQueue.end()) txQueue.erase(waiting);
    else loseBootUp_ = true;
}

bool SimDrive::Hidden(uint16_t index, uint8_t sub) const
{
    for (const auto& service : services_)
        if (service->Hides(index, sub)) return true;
    return false;
}

bool SimDrive::ServicesSilent() const
{
    for (const auto& service : services_)
        if (service->Silent()) return true;
    return false;
}

// The code goes out low byte first: 0x8130 is sent as 30 81. Code 0 reports that the error is
// gone, so the error register is zero with it.
void SimDrive::SendEmergency(uint16_t code, uint64_t tNs)
{
    CanFrame f{0x80u + node_, extendedFrames_, false, 8, {}};
    f.data[0] = static_cast<uint8_t>(code);
    f.data[1] = static_cast<uint8_t>(code >> 8);
    f.data[2] = code ? 0x01 : 0x00;  // error register: generic error
    Send(f, tNs);
}

void SimDrive::RunDynamics(double dt, uint64_t tNs)
{
    std::normal_distribution<double> gauss(0.0, 1.0);
    const auto& els = model_->elements;
    // Elements are updated in model order, so a follower whose source stands earlier uses this
    // step's value, and one whose source stands later uses the previous step's.
    for (size_t i = 0; i < els.size(); ++i) {
        const ModelElement& e = els[i];
        const int pos = static_cast<int>(i);
        switch (e.dyn) {
        case ModelElement::Dyn::None: break;
        case ModelElement::Dyn::Follow: {
            double src = e.source >= 0 ? Number(e.source) : 0.0;
            if (e.absSource) src = std::fabs(src);
            const double target = e.offset + e.gain * src;
            double& v = real_[i];
            // A first-order lag with tau in milliseconds: with a 10 ms step and tau 50, a fifth of
            // the gap closes each time, so 0 heading for 100 goes to 20 and then 36. The cap at
            // 1.0 stops a tau shorter than the step from overshooting.
            v = e.tau > 0 ? v + (target - v) * std::min(1.0, dt * 1000.0 / e.tau) : target;
            // Noise goes into the stored value but not into real_, so it does not build up from
            // step to step.
            StoreNumber(pos, v + (e.noise > 0 ? e.noise * gauss(rng_) : 0.0));
            break;
        }
        case ModelElement::Dyn::Counter:
            real_[i] += e.rate * dt;
            // real_ keeps the fraction that the stored value loses: at 30 per second a step adds
            // 0.3, and the value shows 0, 0, 0 and then 1.
            StoreNumber(pos, std::floor(real_[i]));
            break;
        case ModelElement::Dyn::Clock: values_[pos] = static_cast<int32_t>(ClockWord(tNs)); break;
        }
    }
}

uint32_t SimDrive::WireValue(int pos) const
{
    const ModelElement& e = model_->elements[pos];
    const uint32_t raw = static_cast<uint32_t>(RawOf(pos));
    // A two-byte -1 stored as 0xFFFFFFFF comes out as 0xFFFF. Four-byte values skip the mask
    // because shifting a 32-bit one by 32 is undefined.
    return e.size >= 4 ? raw : raw & ((1u << (8 * e.size)) - 1);
}

std::error_code SimDrive::NoSuchObject(uint16_t index, uint8_t) const
{
    // The lookup is ordered by key, so the first entry at or after sub 0 tells whether the index
    // exists at all: sub 9 of an object that has just sub 4 gives NoSubindex, an index without
    // entries NoObject.
    const auto it = model_->lookup.lower_bound(uint32_t(index) << 8);
    return it != model_->lookup.end() && (it->first >> 8) == index ? SdoAbort::NoSubindex : SdoAbort::NoObject;
}

std::error_code SimDrive::AbortRule(uint16_t index, uint8_t sub)
{
    const uint32_t key = (uint32_t(index) << 8) | sub;
    const auto rule = abortRules.find(key);
    if (rule == abortRules.end()) return {};
    const SdoAbort code = rule->second;
    // A count of 2 aborts two calls and then removes itself and the rule; without a count the rule
    // stays. Read, BeginDownload and Write each use up one when called.
    if (const auto count = abortCounts.find(key); count != abortCounts.end() && --count->second == 0) {
        abortCounts.erase(count);
        abortRules.erase(rule);
    }
    return code;
}

std::error_code SimDrive::Read(uint16_t index, uint8_t sub, std::string& bytes)
{
    if (const std::error_code rule = AbortRule(index, sub)) return rule;
    // A hidden object gives the same abort as an unknown index, even when a service claims it.
    if (Hidden(index, sub)) return SdoAbort::NoObject;
    if (DriveService* service = ClaimOf(index, sub)) return service->Read(index, sub, bytes);
    return DictionaryRead(index, sub, bytes);
}

std::error_code SimDrive::DictionaryRead(uint16_t index, uint8_t sub, std::string& bytes) const
{
    const int pos = model_->Find(index, sub);
    if (pos < 0) return NoSuchObject(index, sub);
    const uint32_t raw = static_cast<uint32_t>(RawOf(pos));
    bytes.clear();
    // Low byte first, as SDO carries numbers: 0x1234 in two bytes becomes 34 12.
    for (int k = 0; k < model_->elements[pos].size; ++k) bytes.push_back(static_cast<char>(raw >> (8 * k)));
    return {};
}

std::error_code SimDrive::BeginDownload(uint16_t index, uint8_t sub, size_t size)
{
    if (const std::error_code rule = AbortRule(index, sub)) return rule;
    if (Hidden(index, sub)) return SdoAbort::NoObject;
    if (DriveService* service = ClaimOf(index, sub)) return service->BeginDownload(index, sub, size);
    // Accepted without a look at the dictionary; an unknown object, a read-only one or a wrong
    // length is refused in Write.
    return {};
}

void SimDrive::UploadEnded(uint16_t index, uint8_t sub, bool complete)
{
    if (DriveService* service = ClaimOf(index, sub)) service->UploadEnded(index, sub, complete);
}

std::error_code SimDrive::Write(uint16_t index, uint8_t sub, std::string_view bytes)
{
    if (const std::error_code rule = AbortRule(index, sub)) return rule;
    if (Hidden(index, sub)) return SdoAbort::NoObject;
    DriveService* service = ClaimOf(index, sub);
    const int pos = model_->Find(index, sub);
    // A claimed object outside the model reaches its service unchecked, so the service has to
    // judge length and access itself. For objects in the model, the checks below run first,
    // claimed or not.
    if (pos < 0) return service ? service->Write(index, sub, bytes) : NoSuchObject(index, sub);
    const ModelElement& e = model_->elements[pos];
    if (!e.writable) return SdoAbort::ReadOnly;
    if (bytes.size() > e.size) return SdoAbort::LengthTooHigh;
    if (bytes.size() < e.size) return SdoAbort::LengthTooLow;
    // Comes after the access and length checks, so a refused write does not use up a count, but
    // before the limits, so an out-of-range value is confirmed too.
    if (const auto drop = droppedWrites.find((uint32_t(index) << 8) | sub); drop != droppedWrites.end()) {
        // The drive confirms the write and keeps its old value, as firmware that manages the
        // element itself does.
        if (--drop->second == 0) droppedWrites.erase(drop);
        return {};
    }
    return service ? service->Write(index, sub, bytes) : DictionaryWrite(pos, bytes);
}

std::error_code SimDrive::DictionaryWrite(int pos, std::string_view bytes)
{
    const ModelElement& e = model_->elements[pos];
    uint32_t raw = 0;
    for (size_t k = 0; k < bytes.size() && k < 4; ++k) raw |= uint32_t(uint8_t(bytes[k])) << (8 * k);
    const int32_t previous = values_[pos];
    values_[pos] = static_cast<int32_t>(raw);
    const double v = Number(pos);
    // The old value goes back before the limit checks, so a refused write leaves the dictionary as
    // it was.
    values_[pos] = previous;
    if (e.enforceLimits) {
        // The limits as 32-bit numbers of the element's sign, floats as floats; an I16's limits are
        // kept zero-extended from 16 bits and are read as I16 values.
        const auto limit = [&e](int32_t raw) {
            // A two-byte minimum kept as 0x8000 reads as -32768 this way; taken as a 32-bit number
            // it would be 32768 and refuse every I16 value.
            if (e.isFloat || (e.type & 0x3F10) == 0x0B00) return RawNumber(e, static_cast<uint32_t>(raw));
            return IsSigned(e.type) ? double(raw) : double(static_cast<uint32_t>(raw));
        };
        const double lo = limit(e.min);
        const double hi = limit(e.max);
        if (v > hi) return SdoAbort::ValueTooHigh;
        if (v < lo) return SdoAbort::ValueTooLow;
    }
    if (e.parent >= 0) {
        const uint32_t mask = (1u << e.width) - 1;
        if (raw > mask) return SdoAbort::ValueTooHigh;
        uint32_t word = static_cast<uint32_t>(values_[e.parent]);
        // Replaces the field and keeps its neighbours: writing 5 with shift 4 and width 3 into
        // 0xFFFF clears 0x70 and gives 0xFFDF. A value of 8 would not fit three bits and is
        // refused above.
        word = (word & ~(mask << e.shift)) | (raw << e.shift);
        values_[e.parent] = static_cast<int32_t>(word);
        return {};
    }
    if (e.dyn == ModelElement::Dyn::Clock) {
        // Setting the clock: keep the offset between the written time and the running clock.
        std::tm tm{};
        tm.tm_sec = raw & 63;
        tm.tm_min = (raw >> 6) & 63;
        tm.tm_hour = (raw >> 12) & 31;
        // tm_year counts from 1900 and the word from 2000, so 24 becomes 124.
        tm.tm_year = static_cast<int>((raw >> 17) & 63) + 100;
        tm.tm_mon = static_cast<int>((raw >> 23) & 15) - 1;
        tm.tm_mday = static_cast<int>(raw >> 27);
        if (tm.tm_mday < 1 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
            return SdoAbort::InvalidValue;
        const int64_t wanted = static_cast<int64_t>(timegm(&tm)) - kUnix2000;
        // The earlier offset is left out of the sum, so it is replaced, not added to: a base clock
        // at 1000 s set to 1600 s gives 600, whatever was set before.
        clockOffsetS_ = wanted - (clockBaseS_ + static_cast<int64_t>(nowNs_ / 1'000'000'000ull));
        values_[pos] = static_cast<int32_t>(raw);
        return {};
    }
    values_[pos] = static_cast<int32_t>(raw);
    // The dynamics go on from the written value instead of their old state.
    real_[pos] = v;
    return {};
}

bool SimDrive::Get(uint16_t index, uint8_t sub, uint32_t& value) const
{
    const int pos = model_->Find(index, sub);
    if (pos < 0) return false;
    value = static_cast<uint32_t>(RawOf(pos));
    return true;
}

// Sets a value past faults, claims, access rights and limits. A bit field value is cut to its
// width, not refused: 9 in three bits becomes 1. nv_ is not touched, so a Reboot brings the stored
// value back.
bool SimDrive::Set(uint16_t index, uint8_t sub, uint32_t value)
{
    const int pos = model_->Find(index, sub);
    if (pos < 0) return false;
    const ModelElement& e = model_->elements[pos];
    if (e.parent >= 0) {
        const uint32_t mask = (1u << e.width) - 1;
        uint32_t word = static_cast<uint32_t>(values_[e.parent]);
        values_[e.parent] = static_cast<int32_t>((word & ~(mask << e.shift)) | ((value & mask) << e.shift));
        return true;
    }
    values_[pos] = static_cast<int32_t>(value);
    real_[pos] = Number(pos);
    return true;
}

void SimDrive::NvStore(int command)
{
    const auto& els = model_->elements;
    for (size_t i = 0; i < els.size(); ++i) {
        // Bit fields are skipped because their bits are saved and loaded with the parent's word.
        if (!els[i].writable || els[i].parent >= 0 || ClaimOf(els[i].index, els[i].sub)) continue;
        switch (command) {
        case 1: nv_[i] = values_[i]; break;
        case 2: values_[i] = nv_[i]; break;
        // Factory defaults reach the current values alone; until a save follows, a Reboot still
        // loads the earlier stored ones.
        case 3: values_[i] = els[i].def; break;
        }
        real_[i] = Number(static_cast<int>(i));
    }
}

bool SimDrive::ServiceCommand(const std::vector<std::string>& words, std::string& reply)
{
    // Services are asked in the order they were added, and the first that knows the command
    // settles it; on Failed, reply is left as that service set it.
    for (auto& service : services_) {
        switch (service->OnCommand(words, reply)) {
        case DriveService::Command::NotMine: continue;
        case DriveService::Command::Done: return true;
        case DriveService::Command::Failed: return false;
        }
    }
    reply = "unknown node command";
    return false;
}

}  // namespace codrv::sim
