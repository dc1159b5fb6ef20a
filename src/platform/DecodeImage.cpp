#include "platform/DecodeImage.h"

#include <QBuffer>
#include <QImageReader>

namespace lumitune {

QImage DecodeImage(const QByteArray& bytes, int allocationLimitMiB, qsizetype maxBytes) {
  if (bytes.isEmpty() || bytes.size() > maxBytes) return {};
  QByteArray copy = bytes;  // QBuffer wants a mutable array; the copy shares the data
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  reader.setAllocationLimit(allocationLimitMiB);
  reader.setDecideFormatFromContent(true);
  return reader.read();
}

}  // namespace lumitune
