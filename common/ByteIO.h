// Little-endian records: a bounds-checked reader over bytes and an appending writer. Device answers
// and binary files are read through the reader, so a short or hostile input fails cleanly.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Turns little-endian bytes into numbers and back: the reader walks a borrowed buffer, the writer
// grows its own string, and the free functions work on raw memory without a bounds check. Numeric
// reads and Bytes share one position and one failure flag. That flag never returns to true, so a
// caller can read a whole record and test Ok() once at the end. The buffer must outlive the
// reader.
class ByteReader {
public:
    ByteReader(const void* data, size_t size) : p_(static_cast<const unsigned char*>(data)), size_(size) {}
    explicit ByteReader(std::string_view bytes) : ByteReader(bytes.data(), bytes.size()) {}

    size_t Position() const { return pos_; }
    size_t Remaining() const { return size_ - pos_; }
    bool Ok() const { return ok_; }  // false once any read ran past the end

    // A position equal to size_ is accepted and leaves nothing to read. Past it, the position
    // stays where it was, unlike a failed read, which moves to the end. A later good Seek does not
    // restore Ok().
    bool Seek(size_t pos)
    {
        if (pos > size_) return ok_ = false;
        pos_ = pos;
        return true;
    }
    bool Skip(size_t n) { return Seek(pos_ + n <= size_ ? pos_ + n : size_ + 1); }

    uint8_t U8() { return static_cast<uint8_t>(Get(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Get(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Get(4)); }
    uint64_t U64() { return Get(8); }
    int8_t I8() { return static_cast<int8_t>(U8()); }
    int16_t I16() { return static_cast<int16_t>(U16()); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() { return static_cast<int64_t>(U64()); }
    float F32()
    {
        const uint32_t bits = U32();
        float f;
        // Copying the bytes keeps the bit pattern without breaking the aliasing rules: 0x3F800000
        // becomes 1.0.
        std::memcpy(&f, &bits, 4);
        return f;
    }
    double F64()
    {
        const uint64_t bits = U64();
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    // n raw bytes; an empty string (and Ok() false) when fewer remain.
    std::string Bytes(size_t n)
    {
        // Tested before the string is built, so an oversized length field costs no allocation.
        if (n > Remaining()) {
            ok_ = false;
            pos_ = size_;
            return {};
        }
        std::string out(reinterpret_cast<const char*>(p_ + pos_), n);
        pos_ += n;
        return out;
    }

private:
    // Bytes 34 12 read with n = 2 give 0x34 | 0x12 << 8 = 0x1234. With 3 bytes left, U32() returns
    // 0 rather than a partial value.
    uint64_t Get(size_t n)
    {
        if (n > Remaining()) {
            ok_ = false;
            pos_ = size_;
            return 0;
        }
        uint64_t v = 0;
        // Widened before the shift, because shifts of up to 56 bits do not fit an int.
        for (size_t k = 0; k < n; ++k) v |= static_cast<uint64_t>(p_[pos_ + k]) << (8 * k);
        pos_ += n;
        return v;
    }

    const unsigned char* p_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class ByteWriter {
public:
    void U8(uint8_t v) { Put(v, 1); }
    void U16(uint16_t v) { Put(v, 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void I8(int8_t v) { U8(static_cast<uint8_t>(v)); }
    void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
    void F32(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void F64(double d)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        U64(bits);
    }
    void Bytes(std::string_view b) { out_.append(b); }
    void Zeros(size_t n) { out_.append(n, '\0'); }
    // Overwrites already written bytes (a length field known only at the end).
    void PatchU32(size_t pos, uint32_t v)
    {
        // A patch never lengthens the output: bytes past the end are dropped. Note Size() as the
        // position before writing the placeholder.
        for (size_t k = 0; k < 4 && pos + k < out_.size(); ++k) out_[pos + k] = static_cast<char>(v >> (8 * k));
    }

    size_t Size() const { return out_.size(); }
    const std::string& Data() const { return out_; }
    // Moves the buffer out, so call it last.
    std::string Take() { return std::move(out_); }

private:
    void Put(uint64_t v, size_t n)
    {
        for (size_t k = 0; k < n; ++k) out_.push_back(static_cast<char>(v >> (8 * k)));
    }
    std::string out_;
};

// Plain little-endian loads and stores on raw memory.
inline uint16_t LoadU16(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadU32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    // The casts keep a top byte of 0x80 or more from being shifted into the sign bit of an int.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}
inline void StoreU16(void* p, uint16_t v)
{
    auto* b = static_cast<unsigned char*>(p);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
}
inline void StoreU32(void* p, uint32_t v)
{
    auto* b = static_cast<unsigned char*>(p);
    for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(v >> (8 * k));
}
