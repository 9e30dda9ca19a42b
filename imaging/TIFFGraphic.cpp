#include "imaging/TIFFGraphic.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>

#include "imaging/ImageCodecs.h"
#include "imaging/ImageCodecsCCITT.h"
#include "imaging/ImageCodecsMisc.h"
#include "platform/rtl/Handles.h"

namespace imaging {

namespace {

constexpr const char* kFormatName = "TIF/TIFF";

constexpr size_t kHeaderSize = 8;
constexpr size_t kEntrySize = 12;
constexpr uint16_t kVersion = 42;

enum : uint16_t {
  kTagWidth = 256,
  kTagHeight = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagFillOrder = 266,
  kTagStripOffsets = 273,
  kTagSamplesPerPixel = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagPlanarConfiguration = 284,
  kTagT4Options = 292,
  kTagResolutionUnit = 296,
  kTagPredictor = 317,
  kTagColorMap = 320,
  kTagTileWidth = 322,
  kTagTileLength = 323,
  kTagExtraSamples = 338,
  kTagJPEGTables = 347,
  kTagYCbCrCoefficients = 529,
  kTagYCbCrSubSampling = 530,
  kTagYCbCrPositioning = 531,
};

enum : uint8_t {
  kTypeByte = 1,
  kTypeASCII = 2,
  kTypeShort = 3,
  kTypeLong = 4,
  kTypeRational = 5,
  kTypeSignedByte = 6,
  kTypeUndefined = 7,
  kTypeSignedShort = 8,
  kTypeSignedLong = 9,
  kTypeSignedRational = 10,
  kTypeFloat = 11,
  kTypeDouble = 12,
};

size_t TypeSize(uint16_t type) {
  static constexpr uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < std::size(kSizes) ? kSizes[type] : 0;
}

bool IsIntegerType(uint16_t type) {
  switch (type) {
    case kTypeByte:
    case kTypeShort:
    case kTypeLong:
    case kTypeSignedByte:
    case kTypeUndefined:
    case kTypeSignedShort:
    case kTypeSignedLong:
      return true;
    default:
      return false;
  }
}

TColorModel ModelOfPhotometric(uint32_t photometric, uint32_t samples, TImagePropertyFlags& flags) {
  switch (photometric) {
    case 0:
      flags |= pfMinimumIsWhite;
      return cmGray;
    case 1:
      return cmGray;
    case 2:
      return samples < 4 ? cmRGB : cmRGBA;
    case 3:
      return cmIndexed;
    case 5:
      return cmCMYK;
    case 6:
      return cmYCbCr;
    case 8:
      return cmCIELab;
    default:
      return cmUnknown;
  }
}

TCompressionKind CompressionOf(uint32_t value) {
  switch (value) {
    case 1:
      return ctNone;
    case 2:
      return ctFaxRLE;
    case 3:
      return ctFaxCCITT3;
    case 4:
      return ctFaxCCITT4;
    case 5:
      return ctLZW;
    case 6:
      return ctOJPEG;
    case 7:
      return ctJPEG;
    case 8:
    case 32946:
      return ctLZ77;
    case 32766:
      return ctNext;
    case 32771:
      return ctFaxRLEW;
    case 32773:
      return ctPackBits;
    case 32809:
      return ctThunderscan;
    case 32895:
      return ctIT8CTPAD;
    case 32896:
      return ctIT8LW;
    case 32897:
      return ctIT8MP;
    case 32898:
      return ctIT8BL;
    case 32908:
      return ctPixarFilm;
    case 32909:
      return ctPixarLog;
    case 32947:
      return ctDCS;
    case 34661:
      return ctJBIG;
    default:
      return ctUnknown;
  }
}

bool IsFax(TCompressionKind c) {
  return c == ctFaxCCITT3 || c == ctFaxRLE || c == ctFaxRLEW;
}

// Horizontal differencing of 16-bit samples, distance samples apart, in the
// file's byte order.
void UndoPredictor16(std::span<uint8_t> row, size_t count, size_t distance, bool bigEndian) {
  const size_t samples = row.size() / 2;
  if (samples <= distance) return;
  const size_t n = std::min(count * distance, samples - distance);
  auto get = [&](size_t i) -> uint16_t {
    return bigEndian ? BigEndian16(&row[2 * i]) : LittleEndian16(&row[2 * i]);
  };
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(get(i + distance) + get(i));
    uint8_t* p = &row[2 * (i + distance)];
    p[bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
    p[bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
  }
}

}  // namespace

graphics::TGraphicClass TTIFFGraphic::StaticClass() {
  return RasterClassRecord<TTIFFGraphic>("TTIFFGraphic", TRasterGraphic::StaticClass());
}

bool TTIFFGraphic::CanReadStream(rtl::TStream& stream) {
  uint8_t h[kHeaderSize];
  if (!PeekHeader(stream, h, kHeaderSize)) return false;
  const bool big = h[0] == 'M' && h[1] == 'M';
  if (!big && !(h[0] == 'I' && h[1] == 'I')) return false;
  const uint16_t version = big ? BigEndian16(h + 2) : LittleEndian16(h + 2);
  const uint32_t first = big ? BigEndian32(h + 4) : LittleEndian32(h + 4);
  return version == kVersion && first < BytesLeft(stream);
}

void TTIFFGraphic::SaveToStream(rtl::TStream&) const {}

uint16_t TTIFFGraphic::Get16(const uint8_t* p) const {
  return BigEndian() ? BigEndian16(p) : LittleEndian16(p);
}

uint32_t TTIFFGraphic::Get32(const uint8_t* p) const {
  return BigEndian() ? BigEndian32(p) : LittleEndian32(p);
}

void TTIFFGraphic::Warn(const std::string& message) const {
  if (OnWarning) OnWarning(SWarning, message);
}

// ---------------------------------------------------------------------------
// The directory

void TTIFFGraphic::ReadDirectory(uint32_t offset) {
  rtl::TStream& stream = *stream_;
  stream.SetPosition(basePosition_ + offset);
  uint8_t countBytes[2];
  ReadExact(stream, countBytes, sizeof countBytes, kFormatName);
  const uint16_t count = Get16(countBytes);
  std::vector<uint8_t> raw(size_t{count} * kEntrySize);
  ReadExact(stream, raw.data(), raw.size(), kFormatName);
  directory_.assign(count, {});
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &raw[i * kEntrySize];
    TDirectoryEntry& d = directory_[i];
    d.Tag = Get16(e);
    d.DataType = Get16(e + 2);
    d.Count = Get32(e + 4);
    std::memcpy(d.Field.data(), e + 8, 4);
  }
  std::stable_sort(directory_.begin(), directory_.end(),
                   [](const TDirectoryEntry& a, const TDirectoryEntry& b) { return a.Tag < b.Tag; });
}

bool TTIFFGraphic::FindTag(uint16_t tag, size_t& index) const {
  const auto it = std::lower_bound(directory_.begin(), directory_.end(), tag,
                                   [](const TDirectoryEntry& e, uint16_t t) { return e.Tag < t; });
  index = static_cast<size_t>(it - directory_.begin());
  return it != directory_.end() && it->Tag == tag;
}

std::vector<uint8_t> TTIFFGraphic::EntryBytes(const TDirectoryEntry& entry) const {
  // The count is the file's: the product is taken in 64 bits and checked
  // against the stream before anything is allocated.
  const uint64_t size = uint64_t{entry.Count} * TypeSize(entry.DataType);
  if (size <= 4) return {entry.Field.begin(), entry.Field.begin() + static_cast<std::ptrdiff_t>(size)};
  rtl::TStream& stream = *stream_;
  const uint64_t offset = Get32(entry.Field.data());
  const int64_t end = stream.Size();
  if (basePosition_ < 0 || offset > static_cast<uint64_t>(std::max<int64_t>(0, end - basePosition_)) ||
      size > static_cast<uint64_t>(end - basePosition_) - offset)
    RaiseInvalidGraphicFmt(SStreamReadError, {kFormatName});
  std::vector<uint8_t> bytes(size);
  stream.SetPosition(basePosition_ + static_cast<int64_t>(offset));
  ReadExact(stream, bytes.data(), bytes.size(), kFormatName);
  return bytes;
}

uint32_t TTIFFGraphic::TagValue(uint16_t tag, uint32_t defaultValue) const {
  uint32_t count = 0;
  return TagOffsetAndCount(tag, count, defaultValue);
}

uint32_t TTIFFGraphic::TagOffsetAndCount(uint16_t tag, uint32_t& count, uint32_t defaultValue) const {
  size_t index = 0;
  count = 0;
  if (!FindTag(tag, index)) return defaultValue;
  const TDirectoryEntry& e = directory_[index];
  count = e.Count;
  if (e.Count != 1) return Get32(e.Field.data());
  switch (e.DataType) {
    case kTypeByte:
      return e.Field[0];
    case kTypeSignedByte:
      return static_cast<uint32_t>(static_cast<int8_t>(e.Field[0]));
    case kTypeShort:
      return Get16(e.Field.data());
    case kTypeSignedShort:
      return static_cast<uint32_t>(static_cast<int16_t>(Get16(e.Field.data())));
    case kTypeLong:
    case kTypeSignedLong:
      return Get32(e.Field.data());
    default:
      return defaultValue;
  }
}

TCardinalArray TTIFFGraphic::TagCardinals(uint16_t tag) const {
  size_t index = 0;
  if (!FindTag(tag, index)) return {};
  const TDirectoryEntry& e = directory_[index];
  if (!IsIntegerType(e.DataType)) return {};
  const std::vector<uint8_t> bytes = EntryBytes(e);
  const size_t size = TypeSize(e.DataType);
  TCardinalArray values(e.Count);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint8_t* p = &bytes[i * size];
    values[i] = size == 1 ? *p : size == 2 ? Get16(p) : Get32(p);
  }
  return values;
}

TByteArray TTIFFGraphic::TagBytes(uint16_t tag) const {
  size_t index = 0;
  if (!FindTag(tag, index)) return {};
  const TDirectoryEntry& e = directory_[index];
  if (TypeSize(e.DataType) == 1) return EntryBytes(e);
  if (!IsIntegerType(e.DataType)) return {};
  const TCardinalArray values = TagCardinals(tag);
  TByteArray bytes(values.size());
  std::transform(values.begin(), values.end(), bytes.begin(),
                 [](uint32_t v) { return static_cast<uint8_t>(v); });
  return bytes;
}

TFloatArray TTIFFGraphic::TagFloats(uint16_t tag) const {
  size_t index = 0;
  if (!FindTag(tag, index)) return {};
  const TDirectoryEntry& e = directory_[index];
  if (IsIntegerType(e.DataType)) {
    const TCardinalArray values = TagCardinals(tag);
    return {values.begin(), values.end()};
  }
  const size_t size = TypeSize(e.DataType);
  if (size == 0 || e.DataType == kTypeASCII) return {};
  const std::vector<uint8_t> bytes = EntryBytes(e);
  TFloatArray values(e.Count);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint8_t* p = &bytes[i * size];
    switch (e.DataType) {
      case kTypeRational: {
        const uint32_t d = Get32(p + 4);
        values[i] = d ? static_cast<float>(static_cast<double>(Get32(p)) / d) : 0.0f;
        break;
      }
      case kTypeSignedRational: {
        const auto d = static_cast<int32_t>(Get32(p + 4));
        values[i] = d ? static_cast<float>(static_cast<double>(static_cast<int32_t>(Get32(p))) / d) : 0.0f;
        break;
      }
      case kTypeFloat: {
        const uint32_t bits = Get32(p);
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        values[i] = f;
        break;
      }
      case kTypeDouble: {
        const uint64_t bits =
            BigEndian() ? uint64_t{Get32(p)} << 32 | Get32(p + 4) : uint64_t{Get32(p + 4)} << 32 | Get32(p);
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        values[i] = static_cast<float>(d);
        break;
      }
      default:
        break;
    }
  }
  return values;
}

float TTIFFGraphic::TagFloat(uint16_t tag, float defaultValue) const {
  size_t index = 0;
  if (!FindTag(tag, index) || directory_[index].Count != 1) return defaultValue;
  const TFloatArray values = TagFloats(tag);
  return values.empty() ? defaultValue : values[0];
}

// ---------------------------------------------------------------------------
// The steps

namespace {
struct TLoadPlan;
class TStripReader;
}  // namespace

class TTIFFGraphic::TLoadSteps {
 public:
  explicit TLoadSteps(TTIFFGraphic& graphic) : g(graphic) {}

  // The steps of ReadProperties, in their order.
  bool ReadHeader(rtl::TStream& stream);
  bool FindDirectory(rtl::TStream& stream, int imageIndex, uint32_t& offset);
  void ReadSampleTags();
  void ReadStripTags();
  void ReadColourTags();
  void ReadLayoutTags();

  TLoadPlan PlanLoad();
  std::unique_ptr<TDecoder> MakeDecoder(const TLoadPlan& plan);
  void SetUpColours(const TLoadPlan& plan);
  void PrepareBitmap(const TLoadPlan& plan, rtl::TStream& stream);
  void TransferStrips(const TLoadPlan& plan, TDecoder* decoder, rtl::TStream& stream);

 private:
  // The steps of PlanLoad that read the graphic's own fields.
  TLoadPlan ReadShape() const;
  void CheckSamples(TLoadPlan& plan) const;
  void LocateStrips(TLoadPlan& plan) const;
  // The steps of TransferStrips.
  void TransferStrip(const TLoadPlan& plan, TStripReader& strips, uint64_t units, uint32_t rows,
                     std::span<uint8_t> interleaved);
  void PutRow(const TLoadPlan& plan, std::span<const uint8_t> row);

  TTIFFGraphic& g;
};

// ---------------------------------------------------------------------------
// Properties

// The byte order, the version and the first directory's offset; false for
// a file too short for the header or of another kind.
bool TTIFFGraphic::TLoadSteps::ReadHeader(rtl::TStream& stream) {
  TImageProperties& p = g.ImageProperties;
  uint8_t h[kHeaderSize];
  if (BytesLeft(stream) < kHeaderSize) return false;
  ReadExact(stream, h, kHeaderSize, kFormatName);
  if (h[0] == 'M' && h[1] == 'M')
    p.Flags |= pfMotorolaOrder;
  else if (h[0] != 'I' || h[1] != 'I')
    return false;
  p.FormatVersion = g.Get16(h + 2);
  p.FirstIFDOffset = g.Get32(h + 4);
  return p.FormatVersion == kVersion;
}

// Walks the chain to the wanted directory. A chain that comes back to a
// directory it has passed would never end.
bool TTIFFGraphic::TLoadSteps::FindDirectory(rtl::TStream& stream, int imageIndex, uint32_t& offset) {
  offset = g.ImageProperties.FirstIFDOffset;
  std::set<uint32_t> seen;
  for (int index = imageIndex; index > 0; --index) {
    if (offset == 0 || !seen.insert(offset).second) return false;
    stream.SetPosition(g.basePosition_ + offset);
    uint8_t countBytes[2];
    ReadExact(stream, countBytes, sizeof countBytes, kFormatName);
    const uint64_t entries = uint64_t{g.Get16(countBytes)} * kEntrySize;
    CheckDataLeft(entries, BytesLeft(stream), kFormatName);
    stream.Seek(static_cast<int64_t>(entries), rtl::soCurrent);
    uint8_t next[4];
    ReadExact(stream, next, sizeof next, kFormatName);
    offset = g.Get32(next);
  }
  return offset != 0 && !seen.count(offset);
}

// The size and the samples.
void TTIFFGraphic::TLoadSteps::ReadSampleTags() {
  TImageProperties& p = g.ImageProperties;
  p.Width = g.TagValue(kTagWidth, 0);
  p.Height = g.TagValue(kTagHeight, 0);
  const TCardinalArray bits = g.TagCardinals(kTagBitsPerSample);
  g.bitsPerSample_ = bits.empty() ? 1 : bits[0];
  g.sampleBitsDiffer_ =
      std::any_of(bits.begin(), bits.end(), [&](uint32_t b) { return b != g.bitsPerSample_; });
  g.samplesPerPixel_ = g.TagValue(kTagSamplesPerPixel, 1);
  p.BitsPerSample = static_cast<uint8_t>(g.bitsPerSample_);
  p.SamplesPerPixel = static_cast<uint8_t>(g.samplesPerPixel_);
  p.BitsPerPixel = static_cast<uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
}

// Strips and tiles.
void TTIFFGraphic::TLoadSteps::ReadStripTags() {
  TImageProperties& p = g.ImageProperties;
  p.RowsPerStrip = g.TagCardinals(kTagRowsPerStrip);
  if (p.RowsPerStrip.empty() || p.RowsPerStrip[0] == 0xFFFFFFFFu) p.RowsPerStrip.assign(1, p.Height);
  p.TileWidth = g.TagValue(kTagTileWidth, 0);
  p.TileLength = g.TagValue(kTagTileLength, 0);
  if (p.TileWidth && p.TileLength) p.Flags |= pfTiled;
}

// The colour model, alpha, the scheme and what YCbCr needs.
void TTIFFGraphic::TLoadSteps::ReadColourTags() {
  TImageProperties& p = g.ImageProperties;
  p.ColorModel = ModelOfPhotometric(g.TagValue(kTagPhotometric, 0xFFFFFFFFu), g.samplesPerPixel_, p.Flags);
  const TCardinalArray extra = g.TagCardinals(kTagExtraSamples);
  p.AlphaPresent =
      !extra.empty() && std::all_of(extra.begin(), extra.end(), [](uint32_t v) { return v <= 2; });
  p.Compression = CompressionOf(g.TagValue(kTagCompression, 0));
  if (p.ColorModel != cmYCbCr) return;
  p.YCbCrSubSampling = g.TagBytes(kTagYCbCrSubSampling);
  if (p.YCbCrSubSampling.size() < 2) p.YCbCrSubSampling = {2, 2};
  g.ycbcrPositioning_ = g.TagValue(kTagYCbCrPositioning, 1);
  g.ycbcrCoefficients_ = g.TagFloats(kTagYCbCrCoefficients);
  if (g.ycbcrCoefficients_.size() < 3) g.ycbcrCoefficients_ = {0.299f, 0.587f, 0.114f};
}

// The JPEG modes, the arrangement of samples, the resolution, the
// predictor and the bit order.
void TTIFFGraphic::TLoadSteps::ReadLayoutTags() {
  TImageProperties& p = g.ImageProperties;
  p.JPEGColorMode = 0;
  p.JPEGTablesMode = 3;
  // Contiguous samples unless the file says otherwise: the format's own
  // default, and what a file of one sample per pixel means.
  p.PlanarConfiguration = g.TagValue(kTagPlanarConfiguration, 1);
  p.XResolution = g.TagFloat(kTagXResolution, 0);
  p.YResolution = g.TagFloat(kTagYResolution, 0);
  if (g.TagValue(kTagResolutionUnit, 2) == 3) {
    p.XResolution *= 2.54f;
    p.YResolution *= 2.54f;
  }
  p.Predictor = static_cast<int32_t>(g.TagValue(kTagPredictor, 0));
  if (g.TagValue(kTagFillOrder, 1) == 2) p.Flags |= pfReversedBits;
}

bool TTIFFGraphic::ReadProperties(rtl::TStream& stream, int imageIndex) {
  TRasterGraphic::ReadProperties(stream, imageIndex);
  directory_.clear();
  ycbcrPositioning_ = 1;
  ycbcrCoefficients_.clear();

  rtl::TStream* const previous = stream_;
  stream_ = &stream;
  rtl::TScopeGuard restore([this, previous] { stream_ = previous; });

  basePosition_ = stream.Position();
  TLoadSteps steps(*this);
  if (!steps.ReadHeader(stream) || imageIndex < 0) return false;
  uint32_t offset = 0;
  if (!steps.FindDirectory(stream, imageIndex, offset)) return false;
  ReadDirectory(offset);
  steps.ReadSampleTags();
  steps.ReadStripTags();
  steps.ReadColourTags();
  steps.ReadLayoutTags();
  return ImageProperties.Width != 0 && ImageProperties.Height != 0;
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// How the stored samples reach the bitmap.
struct TSampleLayout {
  TColorModel source = cmUnknown;
  TColorModel target = cmUnknown;
  uint8_t targetCount = 1;
};

// The converter's view of the file's samples; false for layouts that no
// converter takes (the colour manager would refuse them mid-load).
bool LayoutOf(TColorModel model, uint32_t bits, uint32_t samples, TSampleLayout& l) {
  const bool wide = bits == 8 || bits == 16;
  l.source = model;
  switch (model) {
    case cmGray:
      l.source = samples == 2 ? cmGrayAlpha : cmGray;
      l.target = cmGray;
      return samples == 1 || (samples == 2 && wide);
    case cmIndexed:
      // An index with an alpha sample passes as grey with alpha: the grey
      // converter hands the index over and drops the alpha.
      l.source = samples == 2 ? cmGrayAlpha : cmIndexed;
      l.target = cmIndexed;
      return bits <= 8 && (samples == 1 || (samples == 2 && bits == 8));
    case cmRGB:
      l.target = cmBGR;
      l.targetCount = 3;
      return wide && samples == 3;
    case cmRGBA:
      l.target = cmBGRA;
      l.targetCount = 4;
      return wide && samples == 4;
    case cmCMYK:
    case cmCIELab:
    case cmYCbCr:
      l.target = cmBGR;
      l.targetCount = 3;
      return wide && samples == (model == cmCMYK ? 4u : 3u);
    default:
      return false;
  }
}

bool ValidLumaWeights(const TFloatArray& w) {
  return w.size() >= 3 && std::all_of(w.begin(), w.begin() + 3, [](float v) { return v > 0.0f && v < 1.0f; });
}

// The fewest bytes in which a scheme can hold decoded bytes of a plane of
// width x height pixels: a file shorter than that cannot hold the image,
// whatever its strips claim.
uint64_t LeastCodedBytes(TCompressionKind compression, uint64_t decoded, uint32_t width, uint32_t height) {
  switch (compression) {
    case ctNone:
      return decoded;
    case ctPackBits:
      return decoded / TPackbitsRLEDecoder::kMaxExpansion;
    case ctLZ77:
      return decoded / TLZ77Decoder::kMaxExpansion;
    case ctThunderscan:
      return decoded / TThunderDecoder::kMaxExpansion;
    case ctFaxCCITT3:
      // A two-dimensional row the same as the one above: its tag bit and
      // one code.
      return (uint64_t{height} * 2 + 7) / 8;
    case ctFaxRLE:
    case ctFaxRLEW:
      // Rows start on a byte.
      return height;
    case ctJPEG:
      // At the least a bit for every block of 16 x 16 pixels.
      return ((uint64_t{width} + 15) / 16 * ((uint64_t{height} + 15) / 16) + 7) / 8;
    default:
      return 0;
  }
}

// What the directory says of the load, judged before the bitmap is made.
struct TLoadPlan {
  uint32_t width = 0, height = 0, bits = 0, samples = 0;
  TCompressionKind compression = ctUnknown;
  TSampleLayout layout;
  bool jpeg = false, fax = false, planar = false, predictor = false, reverse = false;
  uint8_t hSub = 1, vSub = 1;
  bool subsampled = false;
  size_t planes = 1, stripsPerPlane = 0;
  TCardinalArray offsets, byteCounts;
  // Bytes of one stored row (all samples), of one row of a plane, and of the
  // unit in which a strip holds its rows: a row, or with subsampled chroma a
  // band of vSub rows of blocks of hSub x vSub luma samples and one Cb, one
  // Cr.
  uint64_t rowBytes = 0, planeRowBytes = 0, unitBytes = 0;
  uint32_t rowsPerUnit = 1;
};

// Depths of a sample that the readers take.
bool ValidSampleBits(uint32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Whether the arrangement and the scheme take the samples: separate planes
// take whole bytes (8 bits a sample at least), the fax schemes one bit of one
// sample, Thunderscan four bits of one sample.
bool SamplesFitScheme(const TLoadPlan& plan) {
  const uint32_t bits = plan.bits, samples = plan.samples;
  if (plan.planar && bits < 8) return false;
  if (plan.fax && (bits != 1 || samples != 1)) return false;
  return plan.compression != ctThunderscan || (bits == 4 && samples == 1);
}

// The chroma subsampling of a YCbCr source.
void ReadSubsampling(const TImageProperties& p, TLoadPlan& plan) {
  if (plan.layout.source == cmYCbCr) {
    plan.hSub = p.YCbCrSubSampling[0];
    plan.vSub = p.YCbCrSubSampling[1];
    const bool sub = plan.hSub != 1 || plan.vSub != 1;
    auto valid = [](uint8_t v) { return v == 1 || v == 2 || v == 4; };
    // Separate planes of subsampled chroma would need each plane at its own
    // size; no file in use is written that way.
    if (plan.planar && sub)
      RaiseInvalidGraphicFmt(SUnsupportedFeature, {SSubsampledYCbCrPlanes, kFormatName});
    if (!valid(plan.hSub) || !valid(plan.vSub) || (plan.bits != 8 && sub))
      RaiseInvalidGraphicFmt(SUnsupportedFeature, {SSubsampledYCbCr, kFormatName});
  }
  plan.subsampled = plan.hSub != 1 || plan.vSub != 1;
}

// The schemes that a decoder exists for (MakeDecoder).
void RequireReadableScheme(TCompressionKind compression) {
  static constexpr TCompressionKind kReadable[] = {ctNone,    ctPackBits, ctFaxCCITT3, ctFaxRLE,
                                                   ctFaxRLEW, ctLZ77,     ctJPEG,      ctThunderscan};
  if (std::find(std::begin(kReadable), std::end(kReadable), compression) == std::end(kReadable))
    RaiseInvalidGraphicFmt(SUnsupportedFeature, {SCompressionScheme, kFormatName});
}

// Differencing runs on whole samples of 8 or 16 bits; other predictors
// (floating point) would leave the differences in the picture.
void ReadPredictor(const TImageProperties& p, TLoadPlan& plan) {
  const bool coded = plan.compression != ctNone;
  plan.predictor = coded && p.Predictor == 2;
  if (coded && p.Predictor > 2) RaiseInvalidGraphicFmt(SUnsupportedFeature, {SPredictorScheme, kFormatName});
  if (plan.predictor && (plan.bits < 8 || plan.subsampled || plan.jpeg))
    RaiseInvalidGraphicFmt(SUnsupportedFeature, {SPredictorScheme, kFormatName});
}

// The bytes of a stored row, of a row of a plane and of a strip's unit.
void MeasureRows(TLoadPlan& plan) {
  const uint32_t bits = plan.bits, samples = plan.samples, width = plan.width;
  plan.rowBytes = (uint64_t{bits} * samples * width + 7) / 8;
  plan.planeRowBytes = plan.planar ? (uint64_t{bits} * width + 7) / 8 : plan.rowBytes;
  const uint64_t blocksAcross = (uint64_t{width} + plan.hSub - 1) / plan.hSub;
  plan.unitBytes =
      plan.subsampled ? blocksAcross * (uint64_t{plan.hSub} * plan.vSub + 2) : plan.planeRowBytes;
  plan.rowsPerUnit = plan.subsampled ? plan.vSub : 1;
  if (!rtl::Fits<uint32_t>(plan.rowBytes) || !rtl::Fits<uint32_t>(plan.unitBytes))
    RaiseInvalidGraphicFmt(SImageTooLarge, {kFormatName, width, plan.height});
}

}  // namespace

// The image's size, depths, scheme and arrangement of samples.
TLoadPlan TTIFFGraphic::TLoadSteps::ReadShape() const {
  const TImageProperties& p = g.ImageProperties;
  TLoadPlan plan;
  plan.width = p.Width;
  plan.height = p.Height;
  plan.bits = g.bitsPerSample_;
  plan.samples = g.samplesPerPixel_;
  plan.compression = p.Compression;
  plan.jpeg = plan.compression == ctJPEG;
  plan.fax = IsFax(plan.compression);
  plan.planar = p.PlanarConfiguration == 2 && plan.samples > 1;
  return plan;
}

// The samples must be ones a converter and the scheme take; the layout of
// the converter is chosen here.
void TTIFFGraphic::TLoadSteps::CheckSamples(TLoadPlan& plan) const {
  const bool bitsValid = ValidSampleBits(plan.bits) && !g.sampleBitsDiffer_;
  if (!bitsValid || !LayoutOf(g.ImageProperties.ColorModel, plan.bits, plan.samples, plan.layout) ||
      !SamplesFitScheme(plan))
    RaiseInvalidGraphicFmt(SInvalidColorFormat, {kFormatName});
  // libjpeg hands YCbCr over as red, green, blue; separate planes it hands
  // over as stored, for the colour manager to convert.
  if (plan.jpeg && !plan.planar && plan.layout.source == cmYCbCr) plan.layout.source = cmRGB;
}

void TTIFFGraphic::TLoadSteps::LocateStrips(TLoadPlan& plan) const {
  plan.offsets = g.TagCardinals(kTagStripOffsets);
  plan.byteCounts = g.TagCardinals(kTagStripByteCounts);
  plan.planes = plan.planar ? plan.samples : 1;
  plan.stripsPerPlane = plan.offsets.size() / plan.planes;
  if (plan.stripsPerPlane == 0) RaiseInvalidGraphicFmt(SInvalidImage, {kFormatName});
}

TLoadPlan TTIFFGraphic::TLoadSteps::PlanLoad() {
  TImageProperties& p = g.ImageProperties;
  // Tiles are recognised, not read: an empty page in their place would pass
  // for a loaded image.
  if (p.Flags & pfTiled) RaiseInvalidGraphicFmt(SUnsupportedFeature, {STiledImages, kFormatName});
  TLoadPlan plan = ReadShape();
  CheckSamples(plan);
  ReadSubsampling(p, plan);
  RequireReadableScheme(plan.compression);
  ReadPredictor(p, plan);
  plan.reverse = (p.Flags & pfReversedBits) && !plan.fax;
  LocateStrips(plan);
  MeasureRows(plan);
  p.RowBytes = static_cast<uint32_t>(plan.rowBytes);
  return plan;
}

std::unique_ptr<TDecoder> TTIFFGraphic::TLoadSteps::MakeDecoder(const TLoadPlan& plan) {
  TImageProperties& p = g.ImageProperties;
  const bool reversed = (p.Flags & pfReversedBits) != 0;
  switch (plan.compression) {
    case ctPackBits:
      return std::make_unique<TPackbitsRLEDecoder>();
    case ctFaxCCITT3:
      return std::make_unique<TCCITTFax3Decoder>(g.TagValue(kTagT4Options, 0), plan.width, false, reversed);
    case ctFaxRLE:
    case ctFaxRLEW:
      return std::make_unique<TCCITTMHDecoder>(g.TagValue(kTagT4Options, 0), plan.width,
                                               plan.compression == ctFaxRLEW, reversed);
    case ctLZ77:
      // One stream per strip, reset by the strip reader: a strip may be
      // inflated a band at a time.
      return std::make_unique<TLZ77Decoder>(1, false);
    case ctJPEG: {
      p.JPEGTables = g.TagBytes(kTagJPEGTables);
      auto d = std::make_unique<TTIFFJPEGDecoder>(p);
      d->OnWarning = [&graphic = g](const std::string& message) { graphic.Warn(message); };
      return d;
    }
    case ctThunderscan:
      return std::make_unique<TThunderDecoder>(
          static_cast<int32_t>(std::min<uint32_t>(plan.width, INT32_MAX)));
    default:
      return nullptr;
  }
}

void TTIFFGraphic::TLoadSteps::SetUpColours(const TLoadPlan& plan) {
  const TImageProperties& p = g.ImageProperties;
  const TSampleLayout& layout = plan.layout;
  TColorManager& cm = g.ColorManager();
  if (layout.target == cmIndexed) {
    size_t index = 0;
    if (!g.FindTag(kTagColorMap, index) || g.directory_[index].DataType != kTypeShort ||
        g.directory_[index].Count < 3)
      RaiseInvalidGraphicFmt(SInvalidPalette, {kFormatName});
    // Three planes of 16-bit values; a map of any other size gives the
    // entries it has (the palette is black beyond them).
    const std::vector<uint8_t> map = g.EntryBytes(g.directory_[index]);
    const size_t n = g.directory_[index].Count / 3;
    const std::span<const uint8_t> all(map);
    const std::array<TRowPlane, 3> rgb{all.subspan(0, 2 * n), all.subspan(2 * n, 2 * n),
                                       all.subspan(4 * n, 2 * n)};
    g.SetPalette(cm.MakePaletteFromColormap(rgb, cml16Planar3, static_cast<uint32_t>(n), false));
  } else if (layout.target == cmGray) {
    g.SetPalette(cm.MakeGrayPalette((p.Flags & pfMinimumIsWhite) != 0));
  } else if (layout.source == cmYCbCr) {
    // Weights outside (0, 1) would divide by zero in the chroma tables.
    const TFloatArray weights =
        ValidLumaWeights(g.ycbcrCoefficients_) ? g.ycbcrCoefficients_ : TFloatArray{0.299f, 0.587f, 0.114f};
    cm.ConfigureYCbCr(weights, std::max(plan.hSub, plan.vSub), std::min(plan.hSub, plan.vSub));
  }
}

// The strips' bytes, handed out a band of rows at a time, for each plane.
// Plain strips are read, deflate and PackBits strips decoded and JPEG
// strips (of contiguous samples) decoded one band after the other, so that
// a strip as large as the image (the one strip of most files) is never held
// whole beside the bitmap; the other schemes decode a strip whole, and
// their bands are parts of it. The file is read through a
// window of its own per plane: strips that follow one another in the file,
// however many and however small, cost a read of the stream per window
// rather than a seek and a read each; a small file whose strips are stored
// out of order is read whole, once for all planes.
namespace {

class TStripReader {
 public:
  // Band size: large enough that a call per band costs nothing beside the
  // conversion of its rows, small beside any image worth banding.
  static constexpr uint64_t kBandBytes = uint64_t{1} << 20;
  static constexpr size_t kWindowBytes = size_t{256} << 10;
  // A strip that begins this close after the last one read is taken as the
  // file read in order, and the window reads ahead.
  static constexpr uint64_t kAheadGap = 4096;
  // A file up to this size whose strips are met out of order is read whole,
  // once for all planes: what it holds beside the bitmap stays small.
  static constexpr uint64_t kWholeFileBytes = uint64_t{8} << 20;

  TStripReader(const TLoadPlan& plan, TDecoder* decoder, rtl::TStream& stream, int64_t base)
      : plan_(plan),
        decoder_(decoder),
        inflater_(dynamic_cast<TLZ77Decoder*>(decoder)),
        packbits_(dynamic_cast<TPackbitsRLEDecoder*>(decoder) != nullptr),
        // Separate planes of JPEG data would each need a decompressor of
        // their own: they decode a strip whole.
        jpeg_(plan.planes == 1 ? dynamic_cast<TTIFFJPEGDecoder*>(decoder) : nullptr),
        stream_(stream),
        base_(base),
        fileBytes_(static_cast<uint64_t>(std::max<int64_t>(stream.Size() - base, 0))),
        planes_(plan.planes) {
    // Separate planes go on side by side: each inflates a stream of its own.
    for (size_t plane = 0; inflater_ && plane < planes_.size(); ++plane) {
      TPlane& pl = planes_[plane];
      if (plane == 0) {
        pl.inflater = inflater_;
        continue;
      }
      pl.ownInflater = std::make_unique<TLZ77Decoder>(1, false);
      pl.ownInflater->StartDecoding();
      pl.inflater = pl.ownInflater.get();
    }
  }

  // Units of rows per band.
  uint64_t BandUnits() const { return std::max<uint64_t>(1, kBandBytes / plan_.unitBytes); }

  // Starts strip `strip` of every plane, of which `units` units of rows
  // belong to the image.
  void Begin(size_t strip, uint64_t units, TImageProperties& p) {
    for (size_t plane = 0; plane < planes_.size(); ++plane) {
      const size_t index = plane * plan_.stripsPerPlane + strip;
      p.StripIndex = static_cast<int32_t>(std::min<size_t>(index, INT32_MAX));
      TPlane& pl = planes_[plane];
      pl.offset = plan_.offsets[index];
      pl.handed = 0;
      if (!decoder_) continue;
      if (index >= plan_.byteCounts.size()) RaiseInvalidGraphicFmt(SInvalidImage, {kFormatName});
      // The count is the file's: checked before anything is allocated.
      CheckInFile(pl.offset, plan_.byteCounts[index]);
      pl.encoded.resize(plan_.byteCounts[index]);
      Read(pl, pl.offset, pl.encoded);
      if (plan_.reverse) ReverseBits(pl.encoded);
      if (inflater_) {
        pl.inflater->ResetStream();
        pl.consumed = 0;
        continue;
      }
      if (packbits_) {
        pl.packbits.Start(pl.encoded);
        continue;
      }
      if (jpeg_) {
        pl.total = rtl::CheckedProduct<size_t>(units, plan_.unitBytes);
        jpeg_->BeginStrip(pl.encoded, pl.total);
        continue;
      }
      pl.block.resize(rtl::CheckedProduct<size_t>(units, plan_.unitBytes));
      const TDecodeResult r = decoder_->DecodeBlock(pl.encoded, pl.block);
      CheckDecoded(r);
      // What a cut JPEG strip did not reach is black, not the strip before.
      std::fill(pl.block.begin() + static_cast<std::ptrdiff_t>(std::min(r.produced, pl.block.size())),
                pl.block.end(), 0);
    }
  }

  // The next `units` units of rows of every plane's strip, in Band(plane).
  void Next(uint64_t units) {
    const size_t bytes = rtl::CheckedProduct<size_t>(units, plan_.unitBytes);
    for (TPlane& pl : planes_) {
      if (decoder_ && !inflater_ && !jpeg_ && !packbits_) {
        pl.band = std::span<uint8_t>(pl.block).subspan(pl.handed, bytes);
        pl.handed += bytes;
        continue;
      }
      pl.block.resize(bytes);
      pl.band = pl.block;
      if (jpeg_) {
        // A strip cut short has been reported; what it did not reach is
        // black, not the band before.
        const TDecodeResult r = jpeg_->ReadRows(pl.block);
        std::fill(pl.block.begin() + static_cast<std::ptrdiff_t>(std::min(r.produced, pl.block.size())),
                  pl.block.end(), 0);
        pl.handed += bytes;
        if (pl.handed >= pl.total) jpeg_->EndStrip();
        continue;
      }
      if (packbits_) {
        // Data that ends before the strip's rows have lost pixels.
        if (pl.packbits.Read(pl.block) != bytes) RaiseInvalidGraphicFmt(SCompressionError, {kFormatName});
        continue;
      }
      if (inflater_) {
        const TDecodeResult r =
            pl.inflater->DecodeBlock(std::span<const uint8_t>(pl.encoded).subspan(pl.consumed), pl.block);
        pl.consumed += r.consumed;
        CheckDecoded(r);
        continue;
      }
      Read(pl, pl.offset + pl.handed, pl.block);
      pl.handed += bytes;
      if (plan_.reverse) ReverseBits(pl.block);
    }
  }

  std::span<uint8_t> Band(size_t plane) const { return planes_[plane].band; }

 private:
  struct TPlane {
    std::vector<uint8_t> block, encoded, window;
    TLZ77Decoder* inflater = nullptr;
    std::unique_ptr<TLZ77Decoder> ownInflater;
    TPackbitsStream packbits;
    std::span<uint8_t> band;
    uint64_t offset = 0;            // of the strip in the file
    size_t handed = 0;              // bytes of the strip handed out (plain, JPEG, or decoded whole)
    size_t total = 0;               // JPEG: bytes of the strip's rows
    size_t consumed = 0;            // encoded bytes inflated
    uint64_t windowAt = 0;          // the window's place in the file
    uint64_t lastEnd = UINT64_MAX;  // the end of the last read; none yet
  };

  void CheckDecoded(const TDecodeResult& r) const {
    // A fax strip keeps what it has (the rows it lost stay white) and a cut
    // JPEG strip has been reported; other schemes that come up short or
    // fail have lost pixels without a trace.
    if (r.status != dsComplete && !plan_.fax && !plan_.jpeg)
      RaiseInvalidGraphicFmt(SCompressionError, {kFormatName});
  }

  void CheckInFile(uint64_t offset, uint64_t count) const {
    if (offset > fileBytes_ || count > fileBytes_ - offset)
      RaiseInvalidGraphicFmt(SStreamReadError, {kFormatName});
  }

  // Copies dest.size() bytes at offset (from the image's start) into dest.
  void Read(TPlane& pl, uint64_t offset, std::span<uint8_t> dest) {
    CheckInFile(offset, dest.size());
    // A plane's first strip begins a run wherever it lies (the planes
    // follow one another in the file, or lie side by side): only a step
    // back within a plane shows strips stored out of order.
    const bool first = pl.lastEnd == UINT64_MAX;
    const bool back = !first && offset < pl.lastEnd;
    const bool inOrder = first || (!back && offset - pl.lastEnd <= kAheadGap);
    pl.lastEnd = offset + dest.size();
    if (dest.empty()) return;
    if (offset >= pl.windowAt && offset + dest.size() <= pl.windowAt + pl.window.size()) {
      std::memcpy(dest.data(), pl.window.data() + (offset - pl.windowAt), dest.size());
      return;
    }
    if (!whole_.empty()) {
      std::memcpy(dest.data(), whole_.data() + offset, dest.size());
      return;
    }
    // Large reads, and strips a step ahead, go straight in.
    if (dest.size() >= kWindowBytes / 2 || (!inOrder && !back)) {
      ReadStream(offset, dest);
      return;
    }
    if (back) {
      // Strips stored out of the file's order (written last to first, or
      // in any order): in a large file each goes straight in, but a small
      // file is read whole once, and that copy serves every plane, so that
      // its strips, however many, do not cost a seek and a read each.
      if (fileBytes_ > kWholeFileBytes) {
        ReadStream(offset, dest);
        return;
      }
      whole_.resize(static_cast<size_t>(fileBytes_));
      ReadStream(0, whole_);
      std::memcpy(dest.data(), whole_.data() + offset, dest.size());
      return;
    }
    pl.window.clear();
    pl.window.resize(static_cast<size_t>(std::min<uint64_t>(kWindowBytes, fileBytes_ - offset)));
    ReadStream(offset, pl.window);
    pl.windowAt = offset;
    std::memcpy(dest.data(), pl.window.data(), dest.size());
  }

  void ReadStream(uint64_t offset, std::span<uint8_t> dest) {
    if (position_ != offset) stream_.SetPosition(base_ + static_cast<int64_t>(offset));
    position_ = UINT64_MAX;
    if (stream_.Read(dest.data(), static_cast<int64_t>(dest.size())) != static_cast<int64_t>(dest.size()))
      RaiseInvalidGraphicFmt(SStreamReadError, {kFormatName});
    position_ = offset + dest.size();
  }

  const TLoadPlan& plan_;
  TDecoder* decoder_;
  TLZ77Decoder* inflater_;
  bool packbits_;
  TTIFFJPEGDecoder* jpeg_;
  rtl::TStream& stream_;
  int64_t base_;
  uint64_t fileBytes_;
  uint64_t position_ = UINT64_MAX;  // where the stream stands, from base_
  std::vector<TPlane> planes_;
  std::vector<uint8_t> whole_;  // the file, once its strips have been met out of order
};

// One stored row of a band of subsampled YCbCr as interleaved Y, Cb, Cr.
void AssembleSubsampledRow(const TLoadPlan& plan, const uint8_t* unit, uint32_t sub, std::span<uint8_t> row) {
  const size_t blockSize = size_t{plan.hSub} * plan.vSub + 2;
  for (uint32_t x = 0; x < plan.width; ++x) {
    const uint8_t* b = unit + (x / plan.hSub) * blockSize;
    row[3 * size_t{x}] = b[sub * plan.hSub + x % plan.hSub];
    row[3 * size_t{x} + 1] = b[blockSize - 2];
    row[3 * size_t{x} + 2] = b[blockSize - 1];
  }
}

// The rows of separate planes put together into the contiguous row the
// converters take.
void AssemblePlanarRow(const TLoadPlan& plan, const TStripReader& strips, uint64_t offset,
                       std::span<uint8_t> row) {
  const size_t sampleBytes = plan.bits / 8;
  for (size_t plane = 0; plane < plan.planes; ++plane) {
    const uint8_t* src = strips.Band(plane).data() + offset;
    for (uint32_t x = 0; x < plan.width; ++x)
      std::memcpy(&row[(size_t{x} * plan.samples + plane) * sampleBytes], src + size_t{x} * sampleBytes,
                  sampleBytes);
  }
}

void UndoPredictor(const TLoadPlan& plan, std::span<uint8_t> row, bool bigEndian) {
  const size_t distance = plan.planar ? 1 : plan.samples;
  if (plan.bits == 16)
    UndoPredictor16(row, plan.width - 1, distance, bigEndian);
  else
    UndoPredictorN(row, plan.width - 1, distance);
}

// Row `sub` of the unit at `offset` of the current band, as the converters
// take it: subsampled chroma and separate planes are put together in
// `interleaved`, differences undone.
std::span<uint8_t> RowOf(const TLoadPlan& plan, const TStripReader& strips, uint64_t offset, uint32_t sub,
                         std::span<uint8_t> interleaved, bool bigEndian) {
  if (plan.subsampled) {
    AssembleSubsampledRow(plan, strips.Band(0).data() + offset, sub, interleaved);
    return interleaved;
  }
  std::span<uint8_t> row;
  for (size_t plane = 0; plane < plan.planes; ++plane) {
    row = strips.Band(plane).subspan(static_cast<size_t>(offset), static_cast<size_t>(plan.unitBytes));
    if (plan.predictor) UndoPredictor(plan, row, bigEndian);
  }
  if (!plan.planar) return row;
  AssemblePlanarRow(plan, strips, offset, interleaved);
  return interleaved;
}

// The colour manager, for the plan's layout and the file's byte order.
void SetUpConverter(TColorManager& cm, const TLoadPlan& plan, bool bigEndian) {
  cm.SourceFlags = bigEndian ? cfSwapBytes : 0;
  cm.TargetFlags = 0;
  cm.SetSourceSampleBits(static_cast<uint8_t>(plan.bits));
  // A bitmap has no 2-bit format: such samples are spread into 4-bit
  // fields (and the palette with them); 16-bit samples are cut to 8.
  cm.SetTargetSampleBits(static_cast<uint8_t>(plan.bits == 16 ? 8 : plan.bits == 2 ? 4 : plan.bits));
  cm.SetSourceModel(plan.layout.source);
  cm.SetTargetModel(plan.layout.target);
  cm.SetSourceSampleCount(static_cast<uint8_t>(plan.samples));
  cm.SetTargetSampleCount(plan.layout.targetCount);
  if (plan.layout.source == cmCIELab) cm.SourceFlags |= cfLabByteRange;
}

// The strips may lie anywhere in the file: every plane's data must fit in
// it, at the most its scheme expands.
uint64_t LeastData(const TLoadPlan& plan) {
  const uint64_t planeBytes =
      SaturatingProduct(plan.planar ? plan.planeRowBytes : plan.rowBytes, plan.height);
  return SaturatingProduct(LeastCodedBytes(plan.compression, planeBytes, plan.width, plan.height),
                           plan.planes);
}

}  // namespace

// The colour manager, the bitmap, its palette or colour tables.
void TTIFFGraphic::TLoadSteps::PrepareBitmap(const TLoadPlan& plan, rtl::TStream& stream) {
  TColorManager& cm = g.ColorManager();
  SetUpConverter(cm, plan, g.BigEndian());
  const uint64_t fileBytes = static_cast<uint64_t>(std::max<int64_t>(stream.Size() - g.basePosition_, 0));
  g.PrepareImage(plan.width, plan.height, cm.ChoosePixelFormat(true), kFormatName,
                 {LeastData(plan), fileBytes});
  SetUpColours(plan);
  g.progressRect_ = graphics::Rect(0, 0, static_cast<int32_t>(plan.width), 1);
}

// Every strip's rows, band by band, into the bitmap.
void TTIFFGraphic::TLoadSteps::TransferStrips(const TLoadPlan& plan, TDecoder* decoder,
                                              rtl::TStream& stream) {
  TImageProperties& p = g.ImageProperties;
  const uint32_t height = plan.height;
  p.RowIndex = 0;
  p.StripIndex = 0;
  p.StripCount = static_cast<int32_t>(std::min<size_t>(plan.offsets.size(), INT32_MAX));

  TStripReader strips(plan, decoder, stream, g.basePosition_);
  std::vector<uint8_t> interleaved(plan.planar || plan.subsampled ? static_cast<size_t>(plan.rowBytes) : 0);
  if (plan.subsampled) interleaved.resize(3 * size_t{plan.width});

  for (size_t strip = 0; p.RowIndex < height; ++strip) {
    // Strips that end before the image does leave rows that nothing
    // fills: the file is short.
    if (strip >= plan.stripsPerPlane) RaiseInvalidGraphicFmt(SStreamReadError, {kFormatName});
    const uint32_t stored = p.RowsPerStrip[std::min(strip, p.RowsPerStrip.size() - 1)];
    if (stored == 0) RaiseInvalidGraphicFmt(SInvalidImage, {kFormatName});
    const uint32_t rows = std::min(stored, height - p.RowIndex);
    const uint64_t units = (uint64_t{rows} + plan.rowsPerUnit - 1) / plan.rowsPerUnit;
    strips.Begin(strip, units, p);
    TransferStrip(plan, strips, units, rows, interleaved);
  }
}

// The `rows` rows of the strip begun, held in `units` units.
void TTIFFGraphic::TLoadSteps::TransferStrip(const TLoadPlan& plan, TStripReader& strips, uint64_t units,
                                             uint32_t rows, std::span<uint8_t> interleaved) {
  uint32_t done = 0;
  for (uint64_t first = 0; first < units; first += strips.BandUnits()) {
    const uint64_t bandUnits = std::min(strips.BandUnits(), units - first);
    strips.Next(bandUnits);
    for (uint64_t unit = 0; unit < bandUnits; ++unit) {
      const uint64_t offset = unit * plan.unitBytes;
      for (uint32_t sub = 0; sub < plan.rowsPerUnit && done < rows; ++sub, ++done)
        PutRow(plan, RowOf(plan, strips, offset, sub, interleaved, g.BigEndian()));
    }
  }
}

// One row converted into the bitmap's next row.
void TTIFFGraphic::TLoadSteps::PutRow(const TLoadPlan& plan, std::span<const uint8_t> row) {
  TImageProperties& p = g.ImageProperties;
  g.ColorManager().ConvertRow(
      row, std::span<uint8_t>(g.ScanLine(static_cast<int>(p.RowIndex)), static_cast<size_t>(g.Stride())),
      plan.width);
  ++p.RowIndex;
  g.RowProgress(p.RowIndex, plan.height);
}

void TTIFFGraphic::LoadFromStream(rtl::TStream& stream) {
  BeginLoad(stream);
  rtl::TScopeGuard release([this] { stream_ = nullptr; });

  if (!ReadProperties(stream, 0)) RaiseInvalidGraphicFmt(SInvalidImage, {kFormatName});
  TLoadSteps steps(*this);
  const TLoadPlan plan = steps.PlanLoad();
  std::unique_ptr<TDecoder> decoder = steps.MakeDecoder(plan);

  StartProgress(SPreparing, 0);
  bool started = false;
  try {
    steps.PrepareBitmap(plan, stream);
    EndProgress();
    StartProgress(STransfering, static_cast<int32_t>(plan.width));
    if (decoder) decoder->StartDecoding();
    started = true;
    steps.TransferStrips(plan, decoder.get(), stream);
  } catch (...) {
    EndProgress();
    if (started && decoder) decoder->FinishDecoding();
    throw;
  }
  EndProgress();
  if (decoder) decoder->FinishDecoding();
}

}  // namespace imaging
