// Windows metafiles (WMF and EMF pictures, as control panels made on Windows carry them), which
// the toolkit does not read: recognised by their signature and converted to SVG by an external
// converter ("wmf2svg", "emf2svg-conv" on the PATH), then drawn at the size they give. A machine
// without the converter shows no picture; callers keep the picture's bytes all the same.
#pragma once

#include <QImage>
#include <cstdint>

enum class MetafileKind { None, Wmf, Emf };

// The kind by the bytes' signature: a placeable or plain WMF header, or an EMF header record.
MetafileKind MetafileKindOf(const void* bytes, qint64 count);

// Limits of one conversion.
inline constexpr qint64 kMetafileMaxBytes = 16 * 1024 * 1024;
inline constexpr qint64 kMetafileMaxSvgBytes = 64 * 1024 * 1024;
inline constexpr int kMetafileMaxSide = 8192;
inline constexpr int kMetafileTimeoutMs = 5000;

// The picture of a metafile; null when the bytes are none, no converter is found, or the
// conversion fails, takes longer than 5 s or gives a picture beyond the limits (each said once in
// the log). Results are kept by the bytes' digest, so a picture shown again is not converted again.
QImage LoadMetafile(const void* bytes, qint64 count);
// Forgets the kept results (tests).
void ClearMetafileCache();
