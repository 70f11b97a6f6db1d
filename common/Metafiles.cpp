/*
 * Recognises a metafile by its leading bytes, has an external converter turn it into SVG, and
 * draws that into an image. LoadMetafile drives the path: kind, size limit, cache lookup by
 * digest, search for the converter, Convert, then storing the result. The cache is one
 * process-wide object behind a mutex, and the mutex is not held during a conversion, so a slow
 * converter does not block lookups of other pictures. Failed conversions are stored too, as null
 * images.
 */
#include "common/Metafiles.h"

#include "common/Logger.h"
#include "common/Md5.h"

#include <QByteArray>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace {

constexpr size_t kCacheEntries = 32;

// Assembled byte by byte, so the data needs no alignment: D7 CD C6 9A gives 0x9AC6CDD7. The top
// byte is widened first because shifting a promoted int by 24 could reach its sign bit.
uint32_t Word32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Word16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Both containers hold the same keys and change together under the lock; order runs from the
// oldest insertion to the newest.
struct Cache {
    std::mutex lock;
    std::map<std::string, QImage> images;
    std::deque<std::string> order;
};
Cache& TheCache()
{
    static Cache cache;
    return cache;
}

const char* ConverterName(MetafileKind kind) { return kind == MetafileKind::Wmf ? "wmf2svg" : "emf2svg-conv"; }

QImage Convert(const QByteArray& bytes, MetafileKind kind, const QString& path)
{
    const char* program = ConverterName(kind);
    // The folder and both files in it go when this object is destroyed, on every return path.
    QTemporaryDir dir;
    if (!dir.isValid()) return QImage();
    const QString in = dir.filePath(kind == MetafileKind::Wmf ? "in.wmf" : "in.emf");
    const QString out = dir.filePath("out.svg");
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QImage();
    // Closing flushes Qt's write buffer; the converter must find the complete file.
    file.close();

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList args = kind == MetafileKind::Wmf ? QStringList{"-o", out, in} : QStringList{"-i", in, "-o", out};
    process.start(path, args);
    // Blocks the calling thread for up to kMetafileTimeoutMs, and up to one more second after the
    // kill.
    if (!process.waitForFinished(kMetafileTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        LogLineF(2, "LoadMetafile: %s did not finish within %d ms", program, kMetafileTimeoutMs);
        return QImage();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        LogLineF(2, "LoadMetafile: %s failed (exit code %d)", program, process.exitCode());
        return QImage();
    }
    QFile svgFile(out);
    // The size is checked before readAll, so an oversized SVG is never loaded into memory.
    if (!svgFile.open(QIODevice::ReadOnly) || svgFile.size() > kMetafileMaxSvgBytes) {
        LogLineF(2, "LoadMetafile: %s gave no usable SVG", program);
        return QImage();
    }
    QSvgRenderer renderer(svgFile.readAll());
    const QSize size = renderer.defaultSize();
    if (!renderer.isValid() || size.isEmpty() || size.width() > kMetafileMaxSide || size.height() > kMetafileMaxSide) {
        LogLineF(2, "LoadMetafile: the SVG of %s is no picture within %d pixels", program, kMetafileMaxSide);
        return QImage();
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and the drawing need not cover them all.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

}  // namespace

MetafileKind MetafileKindOf(const void* bytes, qint64 count)
{
    if (!bytes || count < 18) return MetafileKind::None;
    const auto* p = static_cast<const unsigned char*>(bytes);
    if (Word32(p) == 0x9AC6CDD7u) return MetafileKind::Wmf;  // placeable header
    if ((Word16(p) == 1 || Word16(p) == 2) && Word16(p + 2) == 9 && (Word16(p + 4) == 0x100 || Word16(p + 4) == 0x300))
        return MetafileKind::Wmf;
    // The signature lies at offset 40, so 44 bytes are needed; read low byte first it is the text
    // " EMF".
    if (count >= 44 && Word32(p) == 1 && Word32(p + 40) == 0x464D4520u) return MetafileKind::Emf;
    return MetafileKind::None;
}

QImage LoadMetafile(const void* bytes, qint64 count)
{
    const MetafileKind kind = MetafileKindOf(bytes, count);
    if (kind == MetafileKind::None) return QImage();
    if (count > kMetafileMaxBytes) {
        LogLineF(2, "LoadMetafile: a metafile of %lld bytes is beyond %lld", static_cast<long long>(count),
                 static_cast<long long>(kMetafileMaxBytes));
        return QImage();
    }
    uint8_t digest[16];
    // The cast loses nothing, because the size limit above has already been applied.
    MD5Digest(bytes, static_cast<uint32_t>(count), digest);
    const std::string key = MD5DigestText(digest);
    Cache& cache = TheCache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        const auto it = cache.images.find(key);
        // A null image found here is an earlier failure, returned without another try until it is
        // evicted or the cache is cleared.
        if (it != cache.images.end()) return it->second;
    }
    // A missing converter is not kept: one installed later is used.
    const QString converter = QStandardPaths::findExecutable(QString::fromLatin1(ConverterName(kind)));
    if (converter.isEmpty()) {
        LogLineF(3, "LoadMetafile: no %s on this machine, the picture is not shown", ConverterName(kind));
        return QImage();
    }
    const QImage image =
        Convert(QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(count)), kind, converter);
    std::lock_guard<std::mutex> guard(cache.lock);
    // Another thread may have converted the same bytes meanwhile; then emplace inserts nothing and
    // the key must not enter order twice.
    if (cache.images.emplace(key, image).second) {
        cache.order.push_back(key);
        // The 33rd entry pushes out the one inserted first; a cache hit does not renew an entry's
        // place.
        if (cache.order.size() > kCacheEntries) {
            cache.images.erase(cache.order.front());
            cache.order.pop_front();
        }
    }
    return image;
}

void ClearMetafileCache()
{
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.images.clear();
    cache.order.clear();
}
