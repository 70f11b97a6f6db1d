// Pictures from resources and memory, saving by format name, and window shapes tested on every pixel.
#include "common/Images.h"
#include "common/Metafiles.h"
#include "support/FileSizeLimit.h"
#include "support/TestDirs.h"

#include <QFile>
#include <QStandardPaths>
#include <QImageReader>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Every pixel of the picture is in the region exactly when its value (masked) differs from the
// top-left pixel's.
void ExpectRegionMatchesPixels(const QRegion& region, const QImage& image, QRgb mask)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb transparent = argb.pixel(0, 0) & mask;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            EXPECT_EQ(region.contains(QPoint(x, y)), (argb.pixel(x, y) & mask) != transparent)
                << "pixel " << x << "," << y << " of " << argb.width() << "x" << argb.height();
    EXPECT_TRUE(region.boundingRect().isEmpty() || QRect(0, 0, argb.width(), argb.height()).contains(region.boundingRect()));
}

QImage Picture(const std::vector<std::string>& rows)
{
    // '.' the background colour, '#' another colour, 'a' the background colour half transparent.
    QImage image(int(rows[0].size()), int(rows.size()), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const char c = rows[size_t(y)][size_t(x)];
            image.setPixel(x, y, c == '#' ? 0xFF102030u : c == 'a' ? 0x80FFFFFFu : 0xFFFFFFFFu);
        }
    return image;
}

TEST(WindowShape, EveryPixelIsTested)
{
    const std::vector<std::vector<std::string>> pictures = {
        {".##."},                          // one pixel high
        {"."},                             // one pixel: nothing taken
        {".", "#", "#"},                   // one pixel wide
        {"...", "...", "..#"},             // only the last row and column
        {".#.#", "##..", "#..#"},          // runs opening and closing in every row
        {"#..", "...", "..."},             // the top-left colour found nowhere else
        {".a#", "aa.", "#.a"},             // the same colour with another alpha
    };
    for (const auto& rows : pictures) {
        const QImage image = Picture(rows);
        SCOPED_TRACE(rows[0]);
        ExpectRegionMatchesPixels(MakeRegionFromImage(image), image, 0xFFFFFFFFu);
        ExpectRegionMatchesPixels(MakeRegionFromBitmap(image), image, 0x00FFFFFFu);
    }
    EXPECT_TRUE(MakeRegionFromBitmap(Picture({"..", ".."})).isEmpty()) << "no pixel taken";
    EXPECT_TRUE(MakeRegionFromImage(QImage()).isEmpty());

    // A picture whose top-left colour occurs nowhere else: the whole rectangle less that pixel.
    const QRegion almostAll = MakeRegionFromImage(Picture({"#..", "...", "..."}));
    EXPECT_EQ(almostAll, QRegion(0, 0, 3, 3).subtracted(QRegion(0, 0, 1, 1)));
}

TEST(WindowShape, DrawnPicture)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::darkBlue);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(0, 0, 40, 30).adjusted(1, 1, 0, 0));  // touches the last row and column
    p.end();
    const QRegion region = MakeRegionFromBitmap(image);
    ExpectRegionMatchesPixels(region, image, 0x00FFFFFFu);
    EXPECT_TRUE(region.contains(QPoint(39, 15)));
    EXPECT_TRUE(region.contains(QPoint(20, 29)));
}

TEST(Images, FromResources)
{
    const QImage logo = LoadImageFromResource("TESTLOGO");
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(logo.size(), QSize(6, 4));
    EXPECT_EQ(QRgb(logo.pixel(0, 0)) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(MakeRegionFromImage(logo).boundingRect(), QRect(0, 0, 6, 4));
    EXPECT_FALSE(MakeRegionFromImage(logo).contains(QPoint(5, 3)));
    EXPECT_FALSE(LoadImageFromResource(":/TESTLOGO").isNull());
    EXPECT_TRUE(LoadImageFromResource("NOSUCHLOGO").isNull());
    EXPECT_TRUE(LoadImageFromResource("EMPTY").isNull()) << "a resource of size 0";
}

TEST(Images, FromMemory)
{
    QFile file(":/TESTLOGO");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    QImage image = LoadImageFromMemory(bytes.constData(), bytes.size());
    bytes.fill('\0');  // the picture does not depend on the caller's bytes
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(QRgb(image.pixel(1, 1)) & 0xFFFFFFu, 0x00FF00u);

    const char junk[] = "no picture at all";
    EXPECT_TRUE(LoadImageFromMemory(junk, sizeof junk).isNull());
    EXPECT_TRUE(LoadImageFromMemory(nullptr, 10).isNull());
    EXPECT_TRUE(LoadImageFromMemory(junk, 0).isNull());

    // A header that claims a huge picture allocates nothing.
    QByteArray bmp(54, '\0');
    bmp[0] = 'B', bmp[1] = 'M';
    bmp[10] = 54, bmp[14] = 40;
    const int32_t side = 1 << 20;
    memcpy(bmp.data() + 18, &side, 4);
    memcpy(bmp.data() + 22, &side, 4);
    bmp[26] = 1, bmp[28] = 24;
    EXPECT_TRUE(LoadImageFromMemory(bmp.constData(), bmp.size()).isNull());
}

// Windows metafiles go through their converter: a picture of the size the file gives, kept by the
// bytes' digest; no converter, or one that fails, gives no picture.
TEST(Images, MetafilesThroughTheirConverter)
{
    const auto bytes = [](const char* name) {
        QFile file(QString::fromStdString(TestData(std::string("images/") + name).string()));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return file.readAll();
    };
    const QByteArray wmf = bytes("box.wmf"), emf = bytes("box.emf"), broken = bytes("bad_truncatedRecords.wmf");
    EXPECT_EQ(MetafileKindOf(wmf.constData(), wmf.size()), MetafileKind::Wmf);
    EXPECT_EQ(MetafileKindOf(wmf.constData() + 22, wmf.size() - 22), MetafileKind::Wmf) << "without the placeable header";
    EXPECT_EQ(MetafileKindOf(emf.constData(), emf.size()), MetafileKind::Emf);
    EXPECT_EQ(MetafileKindOf("GIF89a............................", 34), MetafileKind::None);
    EXPECT_EQ(MetafileKindOf(wmf.constData(), 10), MetafileKind::None);

    ClearMetafileCache();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "");
    EXPECT_TRUE(LoadImageFromMemory(wmf.constData(), wmf.size()).isNull()) << "no converter on this machine";
    ClearMetafileCache();
    qputenv("PATH", path);
    if (QStandardPaths::findExecutable("wmf2svg").isEmpty() || QStandardPaths::findExecutable("emf2svg-conv").isEmpty())
        GTEST_SKIP() << "the metafile converters are not installed (scripts/setup.sh installs them)";

    const QImage picture = LoadImageFromMemory(wmf.constData(), wmf.size());
    ASSERT_EQ(picture.size(), QSize(100, 50));
    EXPECT_EQ(QColor(picture.pixel(50, 25)), QColor(Qt::red));
    EXPECT_EQ(LoadImageFromMemory(emf.constData(), emf.size()).size(), QSize(99, 49));
    EXPECT_TRUE(LoadImageFromMemory(broken.constData(), broken.size()).isNull()) << "a converter that fails";

    // Shown again without the converter: the kept picture.
    qputenv("PATH", "");
    EXPECT_EQ(LoadImageFromMemory(wmf.constData(), wmf.size()).size(), QSize(100, 50));
    qputenv("PATH", path);
}

TEST(Images, SavedByFormatName)
{
    ScratchExeDir dir;
    QImage image(8, 5, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    struct Case {
        const char* format;
        const char* readBack;  // format the reader sees, empty when the save must fail
    } cases[] = {{"png", "png"}, {"bmp", "bmp"}, {"jpeg", "jpeg"}, {"PNG", ""}, {"x-unknown", ""}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QString file = QString::fromStdString((dir / (std::string("out_") + c.format)).string());
        const bool expected = c.readBack[0] != '\0';
        EXPECT_EQ(SaveBitmapAsImage(image, file, c.format), expected);
        EXPECT_EQ(QFile::exists(file), expected);
        if (expected) {
            QImageReader reader(file);
            EXPECT_EQ(reader.format(), QByteArray(c.readBack));
            EXPECT_EQ(reader.size(), QSize(8, 5));
        }
    }
    EXPECT_FALSE(SaveBitmapAsImage(QImage(), QString::fromStdString((dir / "null.png").string()), "png"));
    EXPECT_FALSE(SaveBitmapAsImage(image, QString::fromStdString((dir / "no" / "folder.png").string()), "png"));
    // A picture that does not fit on the disk (here a file-size limit) fails and the old one stays.
    const QString kept = QString::fromStdString((dir / "out_bmp").string());
    const std::string before = dir.Read("out_bmp");
    {
        FileSizeLimit limit(16);
        EXPECT_FALSE(SaveBitmapAsImage(image, kept, "bmp"));
    }
    EXPECT_EQ(dir.Read("out_bmp"), before);

    QByteArray format;
    EXPECT_GE(FindImageEncoder("image/png", &format), 0);
    EXPECT_EQ(format, "png");
    EXPECT_EQ(FindImageEncoder("image/PNG"), -1) << "MIME types compare exactly";
    EXPECT_EQ(FindImageEncoder("image/x-none"), -1);
}

}  // namespace
