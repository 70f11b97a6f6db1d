// MD5 digests: the RFC 1321 test suite in one piece and in split updates, the padding boundaries,
// and the cleared context.
#include "common/Md5.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <random>
#include <string>

namespace {

// Compares the MD5 routines with known digests and with Qt's implementation. One path hashes the
// input in a single call, the other feeds it in pieces through init, update and final, and both
// must give the same upper-case hex text. The pieces matter because a context has to carry a
// partly filled 64-byte block from one update to the next.
std::string Digest(const std::string& data)
{
    uint8_t d[16];
    MD5Digest(data.data(), static_cast<uint32_t>(data.size()), d);
    return MD5DigestText(d);
}

// The digest of the pieces data[0, cuts[0]), data[cuts[0], cuts[1]), ..., data[cuts.back(), end).
std::string DigestInPieces(const std::string& data, const std::vector<size_t>& cuts)
{
    // The cuts must ascend and stay within the data, or the unsigned cut - from wraps round. Equal
    // neighbours are allowed and give an update of length zero.
    MD5_CTX ctx;
    MD5Init(&ctx);
    size_t from = 0;
    for (size_t cut : cuts) {
        MD5Update(&ctx, data.data() + from, static_cast<uint32_t>(cut - from));
        from = cut;
    }
    MD5Update(&ctx, data.data() + from, static_cast<uint32_t>(data.size() - from));
    uint8_t d[16];
    MD5Final(d, &ctx);
    return MD5DigestText(d);
}

// Qt returns lower-case hex, so it is raised to match MD5DigestText.
std::string Reference(const std::string& data)
{
    return QCryptographicHash::hash(QByteArray(data.data(), static_cast<qsizetype>(data.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toUpper()
        .toStdString();
}

const struct {
    const char* input;
    const char* digest;
} kSuite[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(MD5, TestSuiteWholeAndSplitAtEveryPoint)
{
    for (const auto& c : kSuite) {
        const std::string in = c.input;
        EXPECT_EQ(Digest(in), c.digest) << '"' << in << '"';
        for (size_t cut = 0; cut <= in.size(); ++cut)
            EXPECT_EQ(DigestInPieces(in, {cut}), c.digest) << '"' << in << "\" split at " << cut;
        // Since b starts at a, an empty middle piece is covered as well.
        for (size_t a = 0; a <= in.size(); a += 3)
            for (size_t b = a; b <= in.size(); b += 7)
                EXPECT_EQ(DigestInPieces(in, {a, b}), c.digest) << '"' << in << "\" split at " << a << ", " << b;
        std::vector<size_t> everyByte;
        // For n bytes the cuts 1 to n - 1 give n pieces of one byte; the empty input gets no cuts
        // and a single empty update.
        for (size_t k = 1; k < in.size(); ++k) everyByte.push_back(k);
        EXPECT_EQ(DigestInPieces(in, everyByte), c.digest) << '"' << in << "\" byte by byte";
    }
}

TEST(MD5, PaddingBoundariesAndLongInput)
{
    // The fixed seed gives the same data on each run, so a failing length can be reproduced.
    std::mt19937 rng(1321);
    std::string data(300, '\0');
    for (char& ch : data) ch = static_cast<char>(rng());
    // Every length up to 300 crosses 55/56 (the count still fits), 63/64/65 and 119/120 twice.
    for (size_t len = 0; len <= data.size(); ++len) {
        const std::string in = data.substr(0, len);
        EXPECT_EQ(Digest(in), Reference(in)) << "length " << len;
    }

    std::string big(1 << 20, '\0');
    for (char& ch : big) ch = static_cast<char>(rng());
    std::vector<size_t> cuts;
    // The first cut is 0, so the first update is empty. The "1 +" keeps the loop moving when the
    // remainder is 0.
    for (size_t at = 0; at < big.size(); at += 1 + rng() % 5000) cuts.push_back(at);
    EXPECT_EQ(DigestInPieces(big, cuts), Reference(big));
}

TEST(MD5, FinalClearsTheContext)
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, "password", 8);
    uint8_t d[16];
    MD5Final(d, &ctx);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx);
    // Looks at the raw bytes of the whole context, any padding included, so clearing it member by
    // member might not be enough.
    for (size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(MD5DigestText(d), "5F4DCC3B5AA765D61D8327DEB882CF99");
}

}  // namespace
