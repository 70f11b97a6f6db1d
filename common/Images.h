// Pictures for windows: images from the program's resources and from memory, saving in a format
// chosen by its name, and window shapes cut out of a picture (QWidget::setMask).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRegion>
#include <QString>

// Start-up and shutdown steps of the image system. Qt's needs neither; they remain so that start-up
// keeps its order of steps.
void GdiplusStart();
void GdiplusStop();

// The picture of a resource of the program (":/" + name unless the name starts with ":"), fully
// decoded; a null image when there is none, it is empty or it is no picture.
QImage LoadImageFromResource(const QString& name);
// A picture decoded from a copy of the bytes; null for bytes that are no picture. Pictures above
// the toolkit's allocation limit are refused, so hostile sizes allocate nothing. Windows metafiles
// are drawn through their converter (common/Metafiles.h) where the machine has one.
QImage LoadImageFromMemory(const void* bytes, qint64 count);

// Saves the picture in the format of the MIME type "image/" + format ("png", "bmp", "jpeg"),
// through a temporary file renamed over the target. False when there is no writer for the format
// or the write failed.
bool SaveBitmapAsImage(const QImage& image, const QString& fileName, const QString& format);
// Index of the first image writer whose MIME type equals the text exactly (case-sensitive), with
// its format name; -1 when there is none.
int FindImageEncoder(const QString& mimeType, QByteArray* format = nullptr);

// The window shape of a picture: every pixel except those of the top-left pixel's colour.
// FromImage compares whole ARGB values, FromBitmap only the colour (alpha ignored). Every row and
// column is tested; an empty region means no pixel is taken.
QRegion MakeRegionFromImage(const QImage& image);
QRegion MakeRegionFromBitmap(const QImage& image);
