#include "imaging/PSDGraphic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#include "imaging/ImageCodecs.h"

namespace imaging {

namespace {

constexpr const char* kFormatName = "PSD or PDD";

constexpr size_t kHeaderSize = 26;
constexpr char kSignature[] = "8BPS";
constexpr uint16_t kVersion = 1;

enum : uint16_t {
  kCompressionRaw = 0,
  kCompressionPackBits = 1,
  kCompressionZip = 2,
  kCompressionZipPredicted = 3
};
constexpr uint16_t kModeBitmap = 0;

// One PackBits run of two bytes gives at most 128 bytes of a row.
constexpr uint64_t kBytesPerRun = 128;

struct THeader {
  std::array<uint8_t, kHeaderSize> bytes{};
  uint16_t Version() const { return BigEndian16(&bytes[4]); }
  uint16_t Channels() const { return BigEndian16(&bytes[12]); }
  uint32_t Height() const { return BigEndian32(&bytes[14]); }
  uint32_t Width() const { return BigEndian32(&bytes[18]); }
  uint16_t Depth() const { return BigEndian16(&bytes[22]); }
  uint16_t Mode() const { return BigEndian16(&bytes[24]); }
};

TColorModel ModelOf(uint16_t mode, uint32_t channels) {
  switch (mode) {
    case 0:  // bitmap
    case 1:  // grey
    case 8:  // duotone: the first channel is its grey
      return cmGray;
    case 2:
      return cmIndexed;
    case 3:
    case 7:  // multichannel is shown as RGB
      return channels == 3 ? cmRGB : cmRGBA;
    case 4:
      return cmCMYK;
    case 9:
      return cmCIELab;
    default:
      return cmUnknown;
  }
}

// Channels a model's rows are converted from.
size_t PlanesOf(TColorModel model) {
  switch (model) {
    case cmGray:
    case cmIndexed:
      return 1;
    case cmRGB:
    case cmCIELab:
      return 3;
    default:
      return 4;
  }
}

// The reading aids TRasterGraphic keeps for its readers, for the steps
// below that are not members of the graphic.
struct TReadAids : TRasterGraphic {
  using TRasterGraphic::BytesLeft;
  using TRasterGraphic::CheckDataLeft;
  using TRasterGraphic::ReadExact;
};

// What of the header decides how the rows are read and converted.
struct TPSDLayout {
  uint32_t width = 0, height = 0;
  uint8_t bits = 0;
  TColorModel model = cmUnknown;
  size_t planes = 0;      // channels that are converted
  bool oneBit = false;    // a 1-bit bitmap
  bool packed = false;    // PackBits rather than raw
  uint64_t rowBytes = 0;  // of one channel
};

// What has a converter: 1-bit bitmaps, 8-bit indexed images, 8- and
// 16-bit grey and colour with every channel the model needs.
bool HasConverter(TColorModel model, uint8_t bits, size_t planes, uint32_t channels, uint16_t mode) {
  const bool oneBit = model == cmGray && bits == 1;
  return model != cmUnknown && planes <= channels &&
         (oneBit ? mode == kModeBitmap
                 : mode != kModeBitmap && (bits == 8 || (bits == 16 && model != cmIndexed)));
}

// The checks that the image can be loaded, in their order, and the layout
// of its rows.
TPSDLayout CheckLayout(const TImageProperties& p, uint32_t channels, uint16_t mode) {
  TPSDLayout l;
  l.width = p.Width, l.height = p.Height;
  l.bits = p.BitsPerSample;
  l.model = p.ColorModel;
  l.planes = PlanesOf(l.model);
  l.oneBit = l.model == cmGray && l.bits == 1;
  if (!HasConverter(l.model, l.bits, l.planes, channels, mode))
    RaiseInvalidGraphicFmt(SInvalidColorFormat, {kFormatName});
  if (p.Compression != ctNone && p.Compression != ctPackBits)
    RaiseInvalidGraphicFmt(SUnsupportedFeature, {SCompressionScheme, kFormatName});
  if (l.width == 0 || l.height == 0) RaiseInvalidGraphicFmt(SInvalidImage, {kFormatName});
  l.packed = p.Compression == ctPackBits;
  const uint64_t sampleBytes = l.bits / 8;
  l.rowBytes = l.oneBit ? (static_cast<uint64_t>(l.width) + 7) / 8 : l.width * sampleBytes;
  return l;
}

// Where each row of each channel that is converted lies, and how long it
// is. Everything must be in the stream before the bitmap is made.
struct TPSDRows {
  std::vector<uint32_t> lengths;  // PackBits: channel by channel, row by row
  std::vector<int64_t> channelAt;
  TImageData data;
};

// PackBits: the table of every channel's row lengths, then the rows.
TPSDRows LocatePackedRows(rtl::TStream& stream, const TPSDLayout& l, int64_t dataAt, uint32_t channels) {
  TPSDRows rows;
  rows.channelAt.resize(l.planes);
  const uint64_t tableBytes = 2 * static_cast<uint64_t>(l.height) * channels;
  TReadAids::CheckDataLeft(tableBytes, TReadAids::BytesLeft(stream), kFormatName);
  // Only the counts of the channels that are converted are kept.
  const size_t kept = l.planes * static_cast<size_t>(l.height);
  std::vector<uint8_t> table(2 * kept);
  TReadAids::ReadExact(stream, table.data(), table.size(), kFormatName);
  rows.lengths.resize(kept);
  uint64_t total = 0;
  for (size_t i = 0; i < kept; ++i) {
    if (i % l.height == 0) rows.channelAt[i / l.height] = static_cast<int64_t>(total);
    rows.lengths[i] = BigEndian16(&table[2 * i]);
    total += rows.lengths[i];
  }
  const int64_t packedAt = dataAt + static_cast<int64_t>(tableBytes);
  for (int64_t& at : rows.channelAt) at += packedAt;
  stream.SetPosition(packedAt);
  rows.data = {total, TReadAids::BytesLeft(stream)};
  // Fewer packed bytes than the shortest coding of every row cannot be
  // the image.
  const uint64_t minRowBytes = 2 * ((l.rowBytes + kBytesPerRun - 1) / kBytesPerRun);
  if (total < minRowBytes * kept) RaiseInvalidGraphicFmt(SStreamReadError, {kFormatName});
  return rows;
}

// Raw: each channel's plane whole, one after the other.
TPSDRows LocatePlainRows(rtl::TStream& stream, const TPSDLayout& l, int64_t dataAt) {
  TPSDRows rows;
  rows.channelAt.resize(l.planes);
  const uint64_t planeBytes = l.rowBytes * l.height;
  rows.data = {SaturatingProduct(planeBytes, l.planes), TReadAids::BytesLeft(stream)};
  for (size_t c = 0; c < l.planes; ++c) rows.channelAt[c] = dataAt + static_cast<int64_t>(c * planeBytes);
  return rows;
}

// The bitmap's model for each of the file's.
TColorModel TargetModelOf(TColorModel model) {
  switch (model) {
    case cmGray:
    case cmIndexed:
      return model;
    case cmRGBA:
      return cmBGRA;
    default:
      return cmBGR;
  }
}

void SetUpConverter(TColorManager& cm, const TPSDLayout& l) {
  cm.SourceFlags = cfSwapBytes;
  cm.TargetFlags = 0;
  cm.SetSourceSampleBits(l.bits);
  cm.SetTargetSampleBits(l.bits == 16 ? 8 : l.bits);
  cm.SetSourceModel(l.model);
  if (l.model == cmCIELab) cm.SourceFlags |= cfLabByteRange | cfLabChromaOffset;
  cm.SetTargetModel(TargetModelOf(l.model));
  cm.SetSourceSampleCount(static_cast<uint8_t>(l.planes));
  cm.SetTargetSampleCount(static_cast<uint8_t>(l.model == cmRGBA ? 4 : l.planes == 1 ? 1 : 3));
}

// An indexed image's palette: the colour mode data, all reds, then all
// greens, then all blues.
graphics::HPALETTE ReadIndexedPalette(rtl::TStream& stream, TColorManager& cm, int64_t at, uint32_t size) {
  std::vector<uint8_t> map(size);
  stream.SetPosition(at);
  TReadAids::ReadExact(stream, map.data(), map.size(), kFormatName);
  const size_t n = map.size() / 3;
  const std::span<const uint8_t> all(map);
  const std::array<TRowPlane, 3> rgb{all.subspan(0, n), all.subspan(n, n), all.subspan(2 * n, n)};
  return cm.MakePaletteFromColormap(rgb, cml8Planar3, static_cast<uint32_t>(n), false);
}

// Reads one row of each converted channel at a time, from where that
// channel's rows have got to.
class TPSDRowReader {
 public:
  TPSDRowReader(rtl::TStream& stream, const TPSDLayout& layout, TPSDRows& rows)
      : stream_(stream),
        layout_(layout),
        rows_(rows),
        planeRows_(layout.planes, std::vector<uint8_t>(static_cast<size_t>(layout.rowBytes))) {
    for (size_t c = 0; c < layout.planes; ++c) rowPlanes_[c] = planeRows_[c];
    decoder_.StartDecoding();
  }

  void ReadRow(uint32_t y) {
    for (size_t c = 0; c < layout_.planes; ++c) {
      std::vector<uint8_t>& row = planeRows_[c];
      stream_.SetPosition(rows_.channelAt[c]);
      if (layout_.packed)
        ReadPackedRow(c, y, row);
      else
        ReadPlainRow(c, row);
      // CMYK is stored as the inverse of the ink.
      if (layout_.model == cmCMYK)
        for (uint8_t& b : row) b = static_cast<uint8_t>(~b);
    }
  }

  const std::vector<uint8_t>& Row(size_t c) const { return planeRows_[c]; }
  std::span<const TRowPlane> Planes() const { return {rowPlanes_.data(), layout_.planes}; }
  void Finish() { decoder_.FinishDecoding(); }

 private:
  void ReadPackedRow(size_t c, uint32_t y, std::vector<uint8_t>& row) {
    packed_.resize(rows_.lengths[c * layout_.height + y]);
    TReadAids::ReadExact(stream_, packed_.data(), packed_.size(), kFormatName);
    rows_.channelAt[c] += static_cast<int64_t>(packed_.size());
    // A damaged row is blank beyond its data, not the row before.
    std::fill(row.begin(), row.end(), uint8_t{0});
    decoder_.DecodeBlock(packed_, row);
  }

  void ReadPlainRow(size_t c, std::vector<uint8_t>& row) {
    TReadAids::ReadExact(stream_, row.data(), row.size(), kFormatName);
    rows_.channelAt[c] += static_cast<int64_t>(row.size());
  }

  rtl::TStream& stream_;
  const TPSDLayout& layout_;
  TPSDRows& rows_;
  std::vector<std::vector<uint8_t>> planeRows_;
  std::array<TRowPlane, 4> rowPlanes_{};
  std::vector<uint8_t> packed_;
  TPackbitsRLEDecoder decoder_;
};

}  // namespace

graphics::TGraphicClass TPSDGraphic::StaticClass() {
  return RasterClassRecord<TPSDGraphic>("TPSDGraphic", TRasterGraphic::StaticClass());
}

bool TPSDGraphic::CanReadStream(rtl::TStream& stream) {
  THeader h;
  if (!PeekHeader(stream, h.bytes.data(), kHeaderSize)) return false;
  for (size_t i = 0; i < 4; ++i)
    if (std::toupper(h.bytes[i]) != kSignature[i]) return false;
  return h.Version() == kVersion;
}

bool TPSDGraphic::ReadProperties(rtl::TStream& stream, int imageIndex) {
  TRasterGraphic::ReadProperties(stream, imageIndex);
  const int64_t base = stream.Position();
  THeader h;
  ReadExact(stream, h.bytes.data(), kHeaderSize, kFormatName);
  // Version 2 documents have wider lengths and counts; read as version 1
  // they would give garbage.
  if (std::memcmp(h.bytes.data(), kSignature, 4) != 0 || h.Version() != kVersion) return false;
  TImageProperties& p = ImageProperties;
  p.Flags = pfMotorolaOrder;
  channels_ = h.Channels();
  mode_ = h.Mode();
  p.BitsPerSample = static_cast<uint8_t>(h.Depth());
  p.ChannelCount = static_cast<uint8_t>(channels_);
  p.SamplesPerPixel = static_cast<uint8_t>(std::min<uint32_t>(channels_, 4));
  p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
  p.ColorModel = ModelOf(mode_, channels_);
  if (mode_ == kModeBitmap) p.Flags |= pfMinimumIsWhite;
  p.Width = h.Width();
  p.Height = h.Height();

  // The colour mode data, the image resources and the layers, each behind
  // its 32-bit length; a length beyond the stream is a read error, not a
  // seek past the end.
  auto skipSection = [&](int64_t& at) {
    uint8_t length[4];
    ReadExact(stream, length, sizeof length, kFormatName);
    const uint32_t n = BigEndian32(length);
    at = stream.Position() - base;
    CheckDataLeft(n, BytesLeft(stream), kFormatName);
    stream.Seek(n, rtl::soCurrent);
    return n;
  };
  int64_t unused = 0;
  colourDataSize_ = skipSection(colourDataAt_);
  skipSection(unused);
  skipSection(unused);
  uint8_t compression[2];
  ReadExact(stream, compression, sizeof compression, kFormatName);
  imageDataAt_ = stream.Position() - base;
  switch (BigEndian16(compression)) {
    case kCompressionRaw:
      p.Compression = ctNone;
      break;
    case kCompressionPackBits:
      p.Compression = ctPackBits;
      break;
    case kCompressionZip:
    case kCompressionZipPredicted:
      // Named for what it is, so that the loader refuses it rather than
      // showing deflated bytes as raw pixels.
      p.Compression = ctLZ77;
      break;
    default:
      p.Compression = ctUnknown;
  }
  return true;
}

void TPSDGraphic::LoadFromStream(rtl::TStream& stream) {
  BeginLoad(stream, kFormatName);
  const TImageProperties& p = ImageProperties;
  const uint32_t width = p.Width, height = p.Height;
  StartProgress(SPreparing, static_cast<int32_t>(width));
  const TPSDLayout layout = CheckLayout(p, channels_, mode_);
  const int64_t dataAt = basePosition_ + imageDataAt_;
  stream.SetPosition(dataAt);
  TPSDRows rows = layout.packed ? LocatePackedRows(stream, layout, dataAt, channels_)
                                : LocatePlainRows(stream, layout, dataAt);
  TColorManager& cm = ColorManager();
  SetUpConverter(cm, layout);
  PrepareImage(width, height, cm.ChoosePixelFormat(true), kFormatName, rows.data);
  if (layout.model == cmIndexed)
    SetPalette(ReadIndexedPalette(stream, cm, basePosition_ + colourDataAt_, colourDataSize_));
  else if (layout.model == cmGray)
    SetPalette(cm.MakeGrayPalette((p.Flags & pfMinimumIsWhite) != 0));
  EndProgress();

  // Every model goes through one loop that reads each channel's row just
  // before it is converted, so no whole-image block is loaded first. Colour
  // files still report their loading stage, as a caller that shows the
  // stages of such a file expects it; its work (finding where each
  // channel's rows lie) is done by now.
  if (layout.planes > 1) {
    StartProgress(SLoadingData, static_cast<int32_t>(width));
    EndProgress();
  }
  // Rows pass the colour manager unless they are already the bitmap's.
  const bool direct = layout.planes == 1 && layout.bits <= 8;
  TPSDRowReader reader(stream, layout, rows);
  StartProgress(STransfering, static_cast<int32_t>(width));
  for (uint32_t y = 0; y < height; ++y) {
    reader.ReadRow(y);
    uint8_t* line = ScanLine(static_cast<int>(y));
    if (direct)
      std::memcpy(line, reader.Row(0).data(), reader.Row(0).size());
    else
      cm.ConvertRow(reader.Planes(), std::span<uint8_t>(line, static_cast<size_t>(Stride())), width);
    RowProgress(y, height);
  }
  reader.Finish();
  EndProgress();
  stream_ = nullptr;
}

}  // namespace imaging
