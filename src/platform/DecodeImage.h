#pragma once
#include <QByteArray>
#include <QImage>

namespace lumitune {

// Decodes a picture that came from outside (a cover, a photo) with a bound on what decoding may
// allocate: a small file that claims 30000 x 30000 pixels gives a null image instead of gigabytes.
// Use it in place of QImage::loadFromData, which also takes the size as an int.
constexpr int kImageAllocationLimitMiB = 64;
constexpr qsizetype kImageMaxBytes = 4 * 1024 * 1024;

// A null image when the bytes are more than maxBytes, are no picture Qt reads, or need more than
// allocationLimitMiB to decode.
QImage DecodeImage(const QByteArray& bytes, int allocationLimitMiB = kImageAllocationLimitMiB,
                   qsizetype maxBytes = kImageMaxBytes);

}  // namespace lumitune
