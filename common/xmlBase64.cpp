// Base64 of the XML library (RFC 4648, standard alphabet, "=" padding).
#include "common/xmlParser.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Turns bytes into padded Base64 text and back. Encoding writes into a buffer that the tool object
// owns, grows on demand and frees in its destructor, so a returned pointer must be used before the
// next encoding or the end of the tool. Decoding takes two passes: decodedSize checks the
// characters and works out the byte count, then decodeInto fills a buffer of that size. The
// std::string functions encode and decode run these steps and leave the caller no buffer to
// manage.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The 6-bit value of a letter of the alphabet, -1 for any other character.
int Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

void SetError(XMLErrorCode* error, XMLErrorCode code)
{
    if (error) *error = code;
}

// Significant characters of a text in turn: white space skipped; '\0' at the end.
class Reader {
public:
    explicit Reader(const char* text) : p_(text) {}
    // False on an illegal character.
    bool Next(char& c)
    {
        while (IsWhite(*p_)) ++p_;
        c = *p_;
        // The end is not stepped over, so a further call gives '\0' again instead of reading past
        // the text.
        if (c == '\0') return true;
        ++p_;
        // '=' passes although Value gives -1 for it, so a caller must rule out '=' and '\0' before
        // using Value.
        return c == '=' || Value(c) >= 0;
    }

private:
    const char* p_;
};

}  // namespace

XMLParserBase64Tool::~XMLParserBase64Tool() { releaseBuffer(); }

size_t XMLParserBase64Tool::encodedLength(size_t length, int formatted)
{
    // The terminating zero is counted: 1 to 3 bytes need 4 letters + 1 = 5, and 4 bytes need 9.
    const size_t base = length == 0 ? 5 : (length - 1) / 3 * 4 + 5;
    // A line holds 18 groups of 3 bytes, so one line feed is added for each full 54 bytes.
    return base + (formatted ? length / 54 : 0);
}

const char* XMLParserBase64Tool::encodeBytes(const void* bytes, size_t length, int formatted)
{
    reserveBuffer(encodedLength(length, formatted));
    const auto* in = static_cast<const unsigned char*>(bytes);
    if (!in) length = 0;
    char* out = buf_;
    size_t i = 0;
    for (size_t group = 1; i + 3 <= length; i += 3, ++group) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
        if (formatted && group % 18 == 0) *out++ = '\n';
    }
    if (i < length) {
        const bool two = i + 1 < length;
        // The missing bytes count as zero bits: the single byte "A" gives "QQ==", the two bytes
        // "AB" give "QUI=".
        const unsigned v = (in[i] << 16) | (two ? in[i + 1] << 8 : 0);
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = two ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return buf_;
}

size_t XMLParserBase64Tool::decodedSize(const char* text, XMLErrorCode* error)
{
    SetError(error, XMLErrorNone);
    if (!text) return 0;
    size_t count = 0, padding = 0;
    for (const char* p = text; *p; ++p) {
        if (IsWhite(*p)) continue;
        if (*p != '=' && Value(*p) < 0) {
            SetError(error, XMLErrorBase64IllegalChar);
            return 0;
        }
        ++count;
        padding = *p == '=' ? padding + 1 : 0;  // only the run of "=" at the end counts
    }
    if (count % 4 != 0) SetError(error, XMLWarningBase64DataSize);
    // "QUI=" has 4 characters, 1 of them padding: 3 * 3 / 4 = 2 bytes.
    return 3 * (count - padding) / 4;
}

// Returns 2 when the text was decoded to its end, 1 when it stopped early and 0 on an illegal
// character, a full buffer or a null text. Bytes written before a failure stay in the buffer.
int XMLParserBase64Tool::decodeInto(const char* text, void* buffer, size_t size, XMLErrorCode* error)
{
    SetError(error, XMLErrorNone);
    if (!text) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t written = 0;
    Reader in(text);
    const auto illegal = [&] { SetError(error, XMLErrorBase64IllegalChar); return 0; };
    const auto truncated = [&] { SetError(error, XMLWarningBase64Truncated); return 1; };
    const auto tooSmall = [&] { SetError(error, XMLErrorBase64BufferTooSmall); return 0; };
    for (;;) {
        char c1, c2, c3, c4;
        if (!in.Next(c1)) return illegal();
        if (c1 == '\0') return 2;
        if (c1 == '=') return written == size ? 2 : truncated();

        if (!in.Next(c2)) return illegal();
        if (c2 == '\0' || c2 == '=') return truncated();
        if (written == size) return tooSmall();
        out[written++] = static_cast<unsigned char>((Value(c1) << 2) | (Value(c2) >> 4));

        if (!in.Next(c3)) return illegal();
        if (c3 == '\0') return truncated();
        // With the buffer full, "=" is the proper end and a letter means more data than room. "="
        // before the buffer is full counts as truncated, so padded text needs a buffer of exactly
        // decodedSize bytes.
        if (written == size) return c3 == '=' ? 2 : tooSmall();
        if (c3 == '=') return truncated();
        out[written++] = static_cast<unsigned char>(((Value(c2) & 15) << 4) | (Value(c3) >> 2));

        if (!in.Next(c4)) return illegal();
        if (c4 == '\0') return truncated();
        if (written == size) return c4 == '=' ? 2 : tooSmall();
        if (c4 == '=') return truncated();
        out[written++] = static_cast<unsigned char>(((Value(c3) & 3) << 6) | Value(c4));
    }
}

void XMLParserBase64Tool::reserveBuffer(size_t n)
{
    if (n <= size_) return;
    // realloc leaves the old block alone when it fails, so buf_ is replaced only after the check
    // and the destructor still frees it.
    char* grown = static_cast<char*>(std::realloc(buf_, n));
    if (!grown) throw std::bad_alloc();
    buf_ = grown;
    size_ = n;
}

void XMLParserBase64Tool::releaseBuffer()
{
    std::free(buf_);
    buf_ = nullptr;
    size_ = 0;
}

std::string XMLParserBase64Tool::encode(std::string_view bytes)
{
    XMLParserBase64Tool tool;
    return tool.encodeBytes(bytes.data(), bytes.size(), 0);
}

bool XMLParserBase64Tool::decode(const char* text, std::string& bytes, XMLErrorCode* error)
{
    XMLErrorCode sizeError = XMLErrorNone, decodeError = XMLErrorNone;
    bytes.assign(decodedSize(text, &sizeError), '\0');
    const int done = sizeError == XMLErrorBase64IllegalChar
                         ? 0 : decodeInto(text, bytes.data(), bytes.size(), &decodeError);
    SetError(error, sizeError != XMLErrorNone ? sizeError : decodeError);
    // A length that is not a multiple of 4 fails here even if every byte was decoded; a failed
    // call leaves `bytes` empty.
    if (done == 2 && sizeError == XMLErrorNone) return true;
    bytes.clear();
    return false;
}
