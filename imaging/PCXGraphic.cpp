#include "imaging/PCXGraphic.h"

#include <algorithm>
#include <array>
#include <vector>

#include "imaging/ImageCodecs.h"

namespace imaging {

namespace {

constexpr const char* kFormatNames = "PCX or SCR";
constexpr const char* kFormatName = "PCX";
constexpr int64_t kHeaderSize = 128;
constexpr uint8_t kPaintbrush = 10;
constexpr uint8_t kScreenCapture = 205;
// The version whose 16-colour images use the system palette.
constexpr uint8_t kVersionSystemPalette = 3;
constexpr uint8_t kGreyPaletteKind = 2;
// An 8-bit image's palette block at the end of the file: a marker byte and
// 256 red, green, blue triples.
constexpr int64_t kPaletteBlockSize = 769;
constexpr uint8_t kPaletteMarker = 12;
// One coded pair gives at most this many bytes.
constexpr uint64_t kLongestRun = 63;

using THeader = std::array<uint8_t, kHeaderSize>;

bool KnownIdentifier(uint8_t b) {
  return b == kPaintbrush || b == kScreenCapture;
}

// False when fewer than 128 bytes are left.
bool ReadHeader(rtl::TStream& stream, THeader& header) {
  return stream.Read(header.data(), kHeaderSize) == kHeaderSize;
}

// The layouts the rows can be placed from: one plane of 1, 2, 4 or 8 bits,
// four bit planes, three byte planes.
bool KnownLayout(uint32_t planes, uint32_t bits) {
  return (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) || (planes == 4 && bits == 1) ||
         (planes == 3 && bits == 8);
}

// The planes of a row and their bytes, as the header gives them.
struct TPCXLayout {
  uint32_t planes = 0, bits = 0;
  uint32_t bytesPerLine = 0;  // of each plane
  uint64_t rowSize = 0;       // of all planes
  bool fourPlanes = false;    // four bit planes, placed by hand
};

// The checks that the rows can be placed, in their order.
TPCXLayout CheckLayout(const TImageProperties& p, const THeader& h) {
  TPCXLayout l;
  l.planes = p.SamplesPerPixel, l.bits = p.BitsPerSample;
  l.bytesPerLine = LittleEndian16(&h[66]);
  if (!KnownLayout(l.planes, l.bits)) RaiseInvalidGraphicFmt(SInvalidColorFormat, {kFormatName});
  if (p.Width == 0 || p.Height == 0) RaiseInvalidGraphicFmt(SInvalidImage, {kFormatNames});
  // Each plane's line must hold the width; reading on would take the next
  // plane's bytes as pixels.
  if (static_cast<uint64_t>(l.bytesPerLine) * 8 < static_cast<uint64_t>(p.Width) * l.bits)
    RaiseInvalidGraphicFmt(SInvalidImage, {kFormatNames});
  l.rowSize = static_cast<uint64_t>(l.planes) * l.bytesPerLine;
  l.fourPlanes = l.planes == 4 && l.bits == 1;
  return l;
}

// The colour manager for the rows, and the bitmap's format.
graphics::TPixelFormat SetUpConverter(TColorManager& cm, const TImageProperties& p, const TPCXLayout& l) {
  cm.SourceFlags = 0;
  cm.TargetFlags = 0;
  cm.SetSourceModel(p.ColorModel);
  cm.SetSourceSampleBits(static_cast<uint8_t>(l.bits));
  cm.SetSourceSampleCount(static_cast<uint8_t>(l.planes));
  cm.SetTargetModel(p.ColorModel == cmIndexed ? cmIndexed : cmBGR);
  cm.SetTargetSampleBits(p.BitsPerPixel == 2 ? 4 : static_cast<uint8_t>(l.bits));
  cm.SetTargetSampleCount(static_cast<uint8_t>(l.planes));
  const graphics::TPixelFormat format = cm.ChoosePixelFormat(true);
  if (!l.fourPlanes) return format;
  // Placed by hand as 4-bit indices; the palettes are made for those.
  cm.SetSourceSampleBits(4);
  cm.SetSourceSampleCount(1);
  cm.SetTargetSampleBits(4);
  cm.SetTargetSampleCount(1);
  return graphics::pf4bit;
}

// The decoded rows, one block, within what any image may take.
uint64_t MeasureBlock(const TPCXLayout& l, uint32_t width, uint32_t height) {
  const uint64_t blockSize = l.rowSize * height;
  if (blockSize >
      static_cast<uint64_t>(std::min(TRasterGraphic::kMaxImageBytes, graphics::TBitmap::PixelMemoryLimit())))
    RaiseInvalidGraphicFmt(SImageTooLarge, {kFormatNames, width, height});
  return blockSize;
}

// An 8-bit image's palette block, when the file ends with one; the pixel
// data ends there.
struct TPaletteBlock {
  bool present = false;
  int64_t at = 0;  // of the marker byte
  int64_t dataEnd = 0;
};

TPaletteBlock FindPaletteBlock(rtl::TStream& stream, graphics::TPixelFormat format, int64_t dataStart,
                               int64_t size) {
  TPaletteBlock b;
  b.at = size - kPaletteBlockSize;
  b.dataEnd = size;
  if (format == graphics::pf8bit && b.at >= dataStart) {
    uint8_t marker = 0;
    stream.SetPosition(b.at);
    b.present = stream.Read(&marker, 1) == 1 && marker == kPaletteMarker;
    if (b.present) b.dataEnd = b.at;
    stream.SetPosition(dataStart);
  }
  return b;
}

// Plain data must be all there; coded data at least what the longest
// runs could code the block in, so that no small file makes a large one.
// Every full run takes two bytes; what is left over takes one literal
// byte, or for two or more bytes at least one more run.
uint64_t LeastData(bool coded, uint64_t blockSize) {
  const uint64_t leftOver = blockSize % kLongestRun;
  return coded ? blockSize / kLongestRun * 2 + std::min<uint64_t>(leftOver, 2) : blockSize;
}

// The rows, decoded when coded.
std::vector<uint8_t> ReadBlock(rtl::TStream& stream, bool coded, uint64_t blockSize, uint64_t dataSize) {
  std::vector<uint8_t> block(static_cast<size_t>(blockSize));
  if (!coded) {
    stream.ReadBuffer(block.data(), static_cast<int64_t>(blockSize));
    return block;
  }
  std::vector<uint8_t> codedBytes(static_cast<size_t>(std::min(dataSize, 2 * blockSize)));
  stream.ReadBuffer(codedBytes.data(), static_cast<int64_t>(codedBytes.size()));
  TPCXRLEDecoder decoder;
  decoder.StartDecoding();
  const TDecodeResult r = decoder.DecodeBlock(codedBytes, block);
  decoder.FinishDecoding();
  // Data that ends before the last line would pass for black lines.
  if (r.status != dsComplete) RaiseInvalidGraphicFmt(SStreamReadError, {kFormatName});
  return block;
}

// The 16 colours of the header.
graphics::HPALETTE HeaderPalette(TColorManager& cm, const THeader& h) {
  const TRowPlane map(&h[16], 48);
  return cm.MakePaletteFromColormap(std::span<const TRowPlane>(&map, 1), cml8Interleaved3, 16, false);
}

// The 256 colours of the palette block at the end of the file.
graphics::HPALETTE BlockPalette(rtl::TStream& stream, TColorManager& cm, const TPaletteBlock& block) {
  std::array<uint8_t, kPaletteBlockSize - 1> entries{};
  stream.SetPosition(block.at + 1);
  stream.ReadBuffer(entries.data(), static_cast<int64_t>(entries.size()));
  const TRowPlane map(entries);
  return cm.MakePaletteFromColormap(std::span<const TRowPlane>(&map, 1), cml8Interleaved3, 256, false);
}

// The palette of an indexed image, or none to set: none for 24 bits.
graphics::HPALETTE ChoosePalette(rtl::TStream& stream, TColorManager& cm, const THeader& h,
                                 graphics::TPixelFormat format, const TPaletteBlock& block) {
  if (format == graphics::pf24bit) return nullptr;
  const bool greyKind = h[68] == kGreyPaletteKind;
  if (h[1] == kVersionSystemPalette && format != graphics::pf1bit) return graphics::MakeVgaPalette();
  if (format == graphics::pf1bit) return cm.MakeGrayPalette(false);
  if (format == graphics::pf4bit) return greyKind ? cm.MakeGrayPalette(false) : HeaderPalette(cm, h);
  if (block.present) return BlockPalette(stream, cm, block);
  if (greyKind) return cm.MakeGrayPalette(false);
  return nullptr;
}

// The row placers. Each places one decoded row (its planes one after the
// other) in the bitmap's scan line.
using TRowPlacer = void (*)(TColorManager& cm, const TPCXLayout& l, const uint8_t* row,
                            std::span<uint8_t> target, uint32_t width);

// Bit k of a pixel's index comes from plane k; two pixels a byte, the
// first in the high nibble.
void PlaceFourPlanes(TColorManager&, const TPCXLayout& l, const uint8_t* row, std::span<uint8_t> target,
                     uint32_t width) {
  uint8_t* line = target.data();
  for (uint32_t x = 0; x < width; ++x) {
    const uint32_t byte = x >> 3, shift = 7 - (x & 7);
    uint8_t v = 0;
    for (uint32_t k = 0; k < 4; ++k)
      v |= static_cast<uint8_t>(((row[k * l.bytesPerLine + byte] >> shift) & 1) << k);
    line[x >> 1] = (x & 1) ? static_cast<uint8_t>((line[x >> 1] & 0xF0) | v) : static_cast<uint8_t>(v << 4);
  }
}

// Three byte planes: red, green, blue.
void ConvertThreePlanes(TColorManager& cm, const TPCXLayout& l, const uint8_t* row, std::span<uint8_t> target,
                        uint32_t width) {
  const uint32_t n = l.bytesPerLine;
  const std::array<TRowPlane, 3> rgb{TRowPlane(row, n), TRowPlane(row + n, n), TRowPlane(row + 2 * n, n)};
  cm.ConvertRow(rgb, target, width);
}

void ConvertOnePlane(TColorManager& cm, const TPCXLayout& l, const uint8_t* row, std::span<uint8_t> target,
                     uint32_t width) {
  cm.ConvertRow(TRowPlane(row, l.bytesPerLine), target, width);
}

TRowPlacer ChooseRowPlacer(const TPCXLayout& l, graphics::TPixelFormat format) {
  if (l.fourPlanes) return &PlaceFourPlanes;
  return format == graphics::pf24bit ? &ConvertThreePlanes : &ConvertOnePlane;
}

}  // namespace

graphics::TGraphicClass TPCXGraphic::StaticClass() {
  return RasterClassRecord<TPCXGraphic>("TPCXGraphic", TRasterGraphic::StaticClass());
}

bool TPCXGraphic::CanReadStream(rtl::TStream& stream) {
  THeader h{};
  return PeekHeader(stream, h.data(), h.size()) && KnownIdentifier(h[0]) &&
         (h[1] == 0 || h[1] == 2 || h[1] == 3 || h[1] == 5) && h[2] <= 1;
}

bool TPCXGraphic::ReadProperties(rtl::TStream& stream, int imageIndex) {
  TRasterGraphic::ReadProperties(stream, imageIndex);
  THeader h{};
  if (!ReadHeader(stream, h) || !KnownIdentifier(h[0])) return false;
  TImageProperties& p = ImageProperties;
  // A maximum below the minimum is no size at all.
  const int32_t width = int32_t{LittleEndian16(&h[8])} - LittleEndian16(&h[4]) + 1;
  const int32_t height = int32_t{LittleEndian16(&h[10])} - LittleEndian16(&h[6]) + 1;
  p.Width = static_cast<uint32_t>(std::max(width, 0));
  p.Height = static_cast<uint32_t>(std::max(height, 0));
  p.SamplesPerPixel = h[65];
  p.BitsPerSample = h[3];
  p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
  p.ColorModel = p.SamplesPerPixel * p.BitsPerSample <= 8 ? cmIndexed : cmRGB;
  p.Compression = h[2] == 1 ? ctRLE : ctNone;
  p.XResolution = LittleEndian16(&h[12]);
  p.YResolution = LittleEndian16(&h[14]);
  return true;
}

void TPCXGraphic::LoadFromStream(rtl::TStream& stream) {
  // A header that is not PCX is an error rather than an empty image, which
  // the caller could not tell from a loaded one.
  BeginLoad(stream, kFormatNames);
  const TImageProperties& p = ImageProperties;
  const uint32_t width = p.Width, height = p.Height;
  stream.SetPosition(basePosition_);
  StartProgress(SPreparing, static_cast<int32_t>(width));

  THeader h{};
  ReadHeader(stream, h);
  const int64_t dataStart = stream.Position();
  const int64_t size = stream.Size();
  const TPCXLayout l = CheckLayout(p, h);
  TColorManager& cm = ColorManager();
  const graphics::TPixelFormat format = SetUpConverter(cm, p, l);
  const uint64_t blockSize = MeasureBlock(l, width, height);
  const TPaletteBlock paletteBlock = FindPaletteBlock(stream, format, dataStart, size);
  const auto dataSize = static_cast<uint64_t>(std::max<int64_t>(paletteBlock.dataEnd - dataStart, 0));
  const bool coded = p.Compression == ctRLE;
  PrepareImage(width, height, format, kFormatName, {LeastData(coded, blockSize), dataSize});
  const std::vector<uint8_t> block = ReadBlock(stream, coded, blockSize, dataSize);
  if (graphics::HPALETTE palette = ChoosePalette(stream, cm, h, format, paletteBlock))
    SetPalette(std::move(palette));
  EndProgress();

  StartProgress(STransfering, static_cast<int32_t>(width));
  const TRowPlacer place = ChooseRowPlacer(l, format);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = block.data() + y * l.rowSize;
    uint8_t* line = ScanLine(static_cast<int>(y));
    place(cm, l, row, std::span<uint8_t>(line, static_cast<size_t>(Stride())), width);
    RowProgress(y, height);
  }
  EndProgress();
  stream_ = nullptr;
}

}  // namespace imaging
