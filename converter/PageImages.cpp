#include "converter/PageImages.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "converter/PageMarks.h"
#include "platform/graphics/Jpeg.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Classes.h"

namespace converter {

namespace {
// The bytes that may stand before a page's JPEG data.
constexpr int kJpegLeadMax = 1024;
}  // namespace

// The picture gets a bitmap of the decoded pixels. The page tool writes a
// page's JPEG image as the PDF holds it: its samples as stored, or inverted
// where the image's /Decode says so, whatever marker the data carries.
// A PDF reader also takes a JPEG image from its first SOI marker, whatever
// few bytes stand before it (a line end counted into the stream, say), and
// the page tool writes those bytes as they are. Returns whether more images
// follow the image: the page tool writes an inline JPEG image with the rest
// of the page's content after it, and no image that the rest draws.
bool LoadPageJpeg(const std::string& file, graphics::TPicture& picture, bool samplesInverted) {
  graphics::TJPEGImage jpeg;
  jpeg.SampleStorage = samplesInverted ? graphics::TJPEGImage::ssInverted : graphics::TJPEGImage::ssAsStored;
  rtl::TFileStream stream(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  uint8_t head[kJpegLeadMax + 3];
  const int64_t got = stream.Read(head, sizeof head);
  int64_t start = 0;
  while (start + 3 <= got && !(head[start] == 0xFF && head[start + 1] == 0xD8 && head[start + 2] == 0xFF))
    ++start;
  // No marker near the start: the data as it is, for the reader to refuse.
  stream.SetPosition(start + 3 <= got ? start : 0);
  jpeg.LoadFromStream(stream);
  auto bitmap = std::make_unique<graphics::TBitmap>();
  bitmap->Assign(jpeg);
  picture.TakeGraphic(std::move(bitmap));
  return DrawsImages(jpeg.TrailingData());
}

namespace {
// The header of a PBM, PGM or PPM file in head: its width, height and the
// largest sample ("P4" has none: 1), and where its pixels start; false when
// head holds no such header whole.
bool PortableMapHeader(const char* head, size_t got, int& width, int& height, int& maxValue, size_t& data) {
  if (got < 2 || head[0] != 'P' || head[1] < '1' || head[1] > '6') return false;
  const bool bits = head[1] == '1' || head[1] == '4';
  size_t i = 2;
  int values[3] = {0, 0, 1};
  for (int k = 0; k < (bits ? 2 : 3); ++k) {
    // White space and comments before each number.
    for (;;) {
      while (i < got && head[i] != 0 && std::strchr(" \t\r\n\v\f", head[i])) ++i;
      if (i < got && head[i] == '#') {
        while (i < got && head[i] != '\n' && head[i] != '\r') ++i;
        continue;
      }
      break;
    }
    const size_t start = i;
    int64_t n = 0;
    while (i < got && head[i] >= '0' && head[i] <= '9' && n <= INT32_MAX) n = n * 10 + (head[i++] - '0');
    if (i == start || n > INT32_MAX) return false;
    values[k] = static_cast<int>(n);
  }
  width = values[0], height = values[1], maxValue = values[2];
  // One white space character ends the header.
  if (i >= got) return false;
  data = i + 1;
  return true;
}
}  // namespace

bool PortableMapCutShort(const std::string& file, uint64_t* missing) {
  std::ifstream in(file, std::ios::binary);
  char head[kJpegLeadMax];
  in.read(head, sizeof head);
  int width = 0, height = 0, maxValue = 0;
  size_t data = 0;
  // The plain (text) forms have no length to tell.
  if (!PortableMapHeader(head, static_cast<size_t>(in.gcount()), width, height, maxValue, data) ||
      head[1] < '4' || width <= 0 || height <= 0 || maxValue <= 0)
    return false;
  const uint64_t sample = maxValue < 256 ? 1 : 2;
  const uint64_t row = head[1] == '4'   ? (static_cast<uint64_t>(width) + 7) / 8
                       : head[1] == '5' ? static_cast<uint64_t>(width) * sample
                                        : static_cast<uint64_t>(width) * 3 * sample;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(file, ec);
  // A header's width and height may ask for more than 64 bits can count:
  // no file holds that much.
  const uint64_t pixels = rtl::SaturatingProduct(row, static_cast<uint64_t>(height));
  if (ec || (size >= data && size - data >= pixels)) return false;
  if (missing) *missing = pixels - (size >= data ? size - data : 0);
  return true;
}

namespace {
// The size in a JPEG file's frame header, read from its first start marker
// (see LoadPageJpeg) at start through its segments.
bool JpegFrameSize(std::ifstream& in, size_t start, int& width, int& height) {
  auto byte = [&in]() -> int {
    const int c = in.get();
    return in ? c : -1;
  };
  in.seekg(static_cast<std::streamoff>(start + 2));
  for (;;) {
    int c = byte();
    if (c != 0xFF) return false;
    while (c == 0xFF) c = byte();
    if (c < 0) return false;
    // Markers without a segment.
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD8)) continue;
    // The end of the image, or its data, came before any frame.
    if (c == 0xD9 || c == 0xDA) return false;
    const int hi = byte(), lo = byte();
    if (hi < 0 || lo < 0) return false;
    const int length = hi << 8 | lo;
    if (length < 2) return false;
    // A start of frame: C0 to CF, but for the Huffman and arithmetic
    // coding tables (C4, CC) and the reserved C8.
    if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC) {
      if (length < 7) return false;
      byte();  // the sample precision
      const int h1 = byte(), h2 = byte(), w1 = byte(), w2 = byte();
      if (w2 < 0) return false;
      height = h1 << 8 | h2;
      width = w1 << 8 | w2;
      return width > 0 && height > 0;
    }
    in.seekg(length - 2, std::ios::cur);
    if (!in) return false;
  }
}
}  // namespace

bool PageImageSize(const std::string& file, int& width, int& height) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  char head[kJpegLeadMax + 3];
  in.read(head, sizeof head);
  const auto got = static_cast<size_t>(in.gcount());
  in.clear();
  if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
    // "P4 <width> <height>", white space and comments between.
    int maxValue = 0;
    size_t data = 0;
    if (!PortableMapHeader(head, got, width, height, maxValue, data)) return false;
    return width > 0 && height > 0;
  }
  size_t start = 0;
  while (start + 3 <= got &&
         !(static_cast<uint8_t>(head[start]) == 0xFF && static_cast<uint8_t>(head[start + 1]) == 0xD8 &&
           static_cast<uint8_t>(head[start + 2]) == 0xFF))
    ++start;
  return start + 3 <= got && JpegFrameSize(in, start, width, height);
}

}  // namespace converter
