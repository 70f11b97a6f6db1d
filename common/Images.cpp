/*
 * Decodes pictures from resources or memory, encodes them through Qt's writers, and turns a
 * picture into a region that leaves out its corner colour. Both loaders share one decoder and
 * report failure as a null image, which the save and region functions accept and answer with false
 * or an empty region.
 */
#include "common/Images.h"

#include "common/Metafiles.h"
#include "common/Paths.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <vector>

void GdiplusStart() {}
void GdiplusStop() {}

namespace {

QImage Decode(QIODevice* device)
{
    QImageReader reader(device);
    QImage image;
    if (!reader.read(&image)) return QImage();
    return image;
}

QRegion RegionWithout(const QImage& source, QRgb mask)
{
    if (source.isNull()) return QRegion();
    // The rows are read as QRgb below, so every pixel must be 32 bits wide.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    // The mask picks the bits that count: with 0x00FFFFFF, pixels 0x00FF0000 and 0xFFFF0000 are
    // equal; with 0xFFFFFFFF they differ.
    const QRgb transparent = image.pixel(0, 0) & mask;
    QRegion region;
    std::vector<QRect> runs;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        runs.clear();
        int start = -1;
        for (int x = 0; x < image.width(); ++x) {
            const bool taken = (row[x] & mask) != transparent;
            if (taken && start < 0) start = x;
            if (!taken && start >= 0) {
                runs.emplace_back(start, y, x - start, 1);
                start = -1;
            }
        }
        // A run that reaches the right edge meets no transparent pixel to close it.
        if (start >= 0) runs.emplace_back(start, y, image.width() - start, 1);
        if (runs.empty()) continue;
        QRegion line;
        // setRects needs sorted rectangles that neither overlap nor touch; the scan runs left to
        // right and leaves at least one transparent pixel between runs.
        line.setRects(runs.data(), static_cast<int>(runs.size()));
        region += line;
    }
    return region;
}

}  // namespace

QImage LoadImageFromResource(const QString& name)
{
    QFile file(name.startsWith(QLatin1Char(':')) ? name : QStringLiteral(":/") + name);
    if (!file.exists() || file.size() == 0 || !file.open(QIODevice::ReadOnly)) return QImage();
    return Decode(&file);
}

QImage LoadImageFromMemory(const void* bytes, qint64 count)
{
    if (!bytes || count <= 0) return QImage();
    QByteArray copy(static_cast<const char*>(bytes), count);
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    const QImage image = Decode(&buffer);
    // The metafile converter is tried only after Qt's readers fail, and gets the caller's bytes.
    return image.isNull() ? LoadMetafile(bytes, count) : image;
}

int FindImageEncoder(const QString& mimeType, QByteArray* format)
{
    const QList<QByteArray> types = QImageWriter::supportedMimeTypes();
    for (int i = 0; i < types.size(); ++i) {
        if (QString::fromLatin1(types[i]) != mimeType) continue;
        const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(types[i]);
        // A type without a format name cannot be written, so the search goes on.
        if (formats.isEmpty()) continue;
        if (format) *format = formats.first();
        return i;
    }
    return -1;
}

bool SaveBitmapAsImage(const QImage& image, const QString& fileName, const QString& format)
{
    QByteArray writerFormat;
    if (image.isNull() || FindImageEncoder(QStringLiteral("image/") + format, &writerFormat) < 0) return false;
    // Encoded in memory, then written whole: a full disk fails the save and keeps the old picture.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, writerFormat);
    if (!writer.write(image)) return false;
    return WriteFileAtomic(fs::path(fileName.toStdString()), std::string_view(bytes.constData(), size_t(bytes.size())));
}

QRegion MakeRegionFromImage(const QImage& image) { return RegionWithout(image, 0xFFFFFFFFu); }
QRegion MakeRegionFromBitmap(const QImage& image) { return RegionWithout(image, 0x00FFFFFFu); }
