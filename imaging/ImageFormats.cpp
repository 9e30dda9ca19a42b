/*
 * Implements the raster reader base class, the format registry and the byte helpers the readers
 * share. A load runs BeginLoad, which keeps the stream and its start, then PrepareImage, which
 * checks the geometry before any pixel memory exists, then rows reported through the progress
 * calls. TFileFormatList keeps extension entries that point into reference-counted class entries,
 * and mirrors each registration into the picture registry. FileFormats() fills one list from the
 * registration table on its first call, and that first call is forced during static
 * initialisation.
 */
#include "imaging/ImageFormats.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "imaging/AutodeskGraphic.h"
#include "imaging/CUTGraphic.h"
#include "imaging/EPSGraphic.h"
#include "imaging/PCDGraphic.h"
#include "imaging/PCXGraphic.h"
#include "imaging/PNGGraphic.h"
#include "imaging/PPMGraphic.h"
#include "imaging/PSDGraphic.h"
#include "imaging/PSPGraphic.h"
#include "imaging/RLAGraphic.h"
#include "imaging/SGIGraphic.h"
#include "imaging/TIFFGraphic.h"
#include "imaging/TargaGraphic.h"
#include "platform/graphics/Jpeg.h"

namespace imaging {

namespace {

bool SameText(const std::string& a, const std::string& b) {
  // Lengths are compared first so std::equal never reads past b; the unsigned char cast keeps
  // tolower defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---------------------------------------------------------------------------
// Class records

bool TRasterGraphicClassInfo::CanReadStream(rtl::TStream& stream) const {
  // A record without a test function answers false instead of calling through null.
  if (!CanReadStreamFn) return false;
  const int64_t at = stream.Position();
  bool result = false;
  try {
    result = CanReadStreamFn(stream);
  } catch (const rtl::Exception&) {
    // A header test answers; a stream that fails under it is not readable.
    result = false;
  }
  // Reached on success and on a caught rtl::Exception alike, so a failed test still leaves the
  // stream where the caller had it.
  stream.SetPosition(at);
  return result;
}

bool TRasterGraphicClassInfo::CanReadFile(const std::string& fileName) const {
  // An open failure is thrown from the stream's constructor, outside CanReadStream's catch, so it
  // reaches the caller.
  rtl::TFileStream stream(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  return CanReadStream(stream);
}

// ---------------------------------------------------------------------------
// TRasterGraphic

TRasterGraphic::TRasterGraphic() : colorManager_(std::make_unique<TColorManager>()) {}

TRasterGraphic::~TRasterGraphic() = default;

graphics::TGraphicClass TRasterGraphic::StaticClass() {
  // The factory is null and the test always answers false, so this record is a parent for readers
  // and never matches a file itself.
  static const TRasterGraphicClassInfo info{{"TRasterGraphic", graphics::TBitmap::StaticClass(), nullptr},
                                            &TRasterGraphic::CanReadStream};
  return &info;
}

void TRasterGraphic::Assign(const graphics::TGraphic& source) {
  // Self-assignment would copy the properties onto themselves and then reassign the bitmap, so it
  // returns at once.
  if (&source == this) return;
  // A source that is not a raster graphic leaves this object's ImageProperties unchanged; only the
  // bitmap part is copied.
  if (const auto* raster = dynamic_cast<const TRasterGraphic*>(&source))
    ImageProperties = raster->ImageProperties;
  graphics::TBitmap::Assign(source);
}

bool TRasterGraphic::CanReadStream(rtl::TStream&) {
  return false;
}

bool TRasterGraphic::ReadProperties(rtl::TStream&, int) {
  ImageProperties.Clear();
  ImageProperties.Gamma = 1.0f;
  return false;
}

void TRasterGraphic::PrepareImage(uint32_t width, uint32_t height, graphics::TPixelFormat format,
                                  const char* formatName, const TImageData& data) {
  if (width == 0 || height == 0) RaiseInvalidGraphicFmt(SInvalidImage, {formatName});
  CheckDataLeft(data.least, data.available, data.readErrorName ? data.readErrorName : formatName);
  const int bits = graphics::BitsPerPixel(format);
  if (bits == 0) RaiseInvalidGraphicFmt(SInvalidColorFormat, {formatName});
  // Rows are padded to 4 bytes; 32-bit sizes times 32 bits cannot overflow
  // 64 bits.
  const uint64_t stride = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 31) / 32 * 4;
  const uint64_t limit =
      static_cast<uint64_t>(std::min(kMaxImageBytes, graphics::TBitmap::PixelMemoryLimit()));
  // SetSize takes int, so each side must fit int32_t; SaturatingProduct keeps an overflowing
  // product at its ceiling instead of wrapping below the limit.
  if (!rtl::Fits<int32_t>(width) || !rtl::Fits<int32_t>(height) || SaturatingProduct(stride, height) > limit)
    RaiseInvalidGraphicFmt(SImageTooLarge, {formatName, width, height});
  // The format is set while the bitmap is empty, and only then is the size applied.
  SetSize(0, 0);
  SetPixelFormat(format);
  SetSize(static_cast<int>(width), static_cast<int>(height));
}

void TRasterGraphic::BeginLoad(rtl::TStream& stream) {
  SetSize(0, 0);
  // Readers seek back to basePosition_ after ReadProperties has consumed the header, as the PCX
  // loader does before rereading its 128 bytes.
  basePosition_ = stream.Position();
  stream_ = &stream;
}

void TRasterGraphic::BeginLoad(rtl::TStream& stream, const char* formatName) {
  BeginLoad(stream);
  // Only image 0 is tested here; a false answer becomes an error rather than an empty bitmap.
  if (!ReadProperties(stream, 0)) RaiseInvalidGraphicFmt(SInvalidImage, {formatName});
}

void TRasterGraphic::CheckDataLeft(uint64_t needed, uint64_t available, const char* formatName) {
  if (needed > available) RaiseInvalidGraphicFmt(SStreamReadError, {formatName});
}

uint64_t TRasterGraphic::BytesLeft(rtl::TStream& stream) {
  // A position past the end gives a negative difference, which is reported as 0 bytes left.
  const int64_t left = stream.Size() - stream.Position();
  return left > 0 ? static_cast<uint64_t>(left) : 0;
}

bool TRasterGraphic::PeekHeader(rtl::TStream& stream, void* buffer, uint64_t count) {
  const int64_t at = stream.Position();
  // Strictly more than count must remain: with count 128, a stream holding exactly 128 bytes is
  // refused.
  if (BytesLeft(stream) <= count) return false;
  const int64_t got = stream.Read(buffer, static_cast<int64_t>(count));
  stream.SetPosition(at);
  return got == static_cast<int64_t>(count);
}

void TRasterGraphic::ReadExact(rtl::TStream& stream, void* buffer, uint64_t count, const char* formatName) {
  CheckDataLeft(count, BytesLeft(stream), formatName);
  // A count of 0 skips the read, so an empty request never raises.
  if (count && stream.Read(buffer, static_cast<int64_t>(count)) != static_cast<int64_t>(count))
    RaiseInvalidGraphicFmt(SStreamReadError, {formatName});
}

void TRasterGraphic::StartProgress(const char* message, int32_t width) {
  // The rectangle is the image's width and one row high; RowProgress moves it down a row at a
  // time.
  progressRect_ = graphics::Rect(0, 0, width, 1);
  Progress(graphics::psStarting, 0, false, progressRect_, message);
}

void TRasterGraphic::RowProgress(uint32_t row, uint32_t rowCount) {
  // Example: row 50 of 200 gives 50 * 100 / 200 = 25 percent; a rowCount of 0 gives 0 instead of
  // dividing by zero.
  const auto percent = static_cast<uint8_t>(rowCount ? static_cast<uint64_t>(row) * 100 / rowCount : 0);
  Progress(graphics::psRunning, percent, true, progressRect_, "");
  progressRect_.Top += 1;
  progressRect_.Bottom += 1;
}

void TRasterGraphic::EndProgress() {
  Progress(graphics::psEnding, 0, false, progressRect_, "");
}

// ---------------------------------------------------------------------------
// TFileFormatList

TFileFormatList::~TFileFormatList() {
  // Unregisters every class from the picture registry, so the list's lifetime bounds that
  // registration.
  Clear();
}

void TFileFormatList::Clear() {
  for (const auto& c : classes_) graphics::TPicture::UnregisterGraphicClass(c->GraphicClass);
  classes_.clear();
  extensions_.clear();
}

int TFileFormatList::IndexOfExtension(const std::string& extension) const {
  if (extension.empty()) return -1;
  for (size_t i = 0; i < extensions_.size(); ++i)
    if (SameText(extensions_[i]->Extension, extension)) return static_cast<int>(i);
  return -1;
}

int TFileFormatList::IndexOfClass(graphics::TGraphicClass graphicClass) const {
  for (size_t i = 0; i < classes_.size(); ++i)
    if (classes_[i]->GraphicClass == graphicClass) return static_cast<int>(i);
  return -1;
}

graphics::TGraphicClass TFileFormatList::FindClassByContent(const std::string& fileName) const {
  rtl::TFileStream stream(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  return FindClassByStream(stream);
}

graphics::TGraphicClass TFileFormatList::FindClassByStream(rtl::TStream& stream) const {
  const graphics::TGraphicClass raster = TRasterGraphic::StaticClass();
  for (const auto& c : classes_) {
    // Only classes derived from TRasterGraphic carry a TRasterGraphicClassInfo record, so the
    // static_cast below is valid only after this check.
    if (!c->GraphicClass->InheritsFrom(raster)) continue;  // the toolkit's own classes
    const auto* info = static_cast<const TRasterGraphicClassInfo*>(c->GraphicClass);
    // Classes are tried in the order they were first attached, which follows the registration
    // table: Targa's test runs before TIFF's, and PNG's runs last.
    if (info->CanReadStream(stream)) return c->GraphicClass;
  }
  return nullptr;
}

TFileFormatList::TClassEntry* TFileFormatList::AttachClass(graphics::TGraphicClass graphicClass,
                                                           const std::string& commonDescription) {
  // Each call adds one to Count, so every call must be paired with an extension entry that points
  // at the returned entry.
  int index = IndexOfClass(graphicClass);
  TClassEntry* entry;
  if (index < 0) {
    classes_.push_back(std::make_unique<TClassEntry>());
    entry = classes_.back().get();
    entry->GraphicClass = graphicClass;
  } else {
    entry = classes_[static_cast<size_t>(index)].get();
  }
  // An empty description keeps the earlier one: "jpg" passes "", so the JPEG entry keeps the
  // description given with "jfif".
  if (!commonDescription.empty()) entry->Description = commonDescription;
  ++entry->Count;
  return entry;
}

void TFileFormatList::DropClassEntry(TClassEntry* entry) {
  // The entry is unregistered and then destroyed, so any pointer to it is dangling after this
  // call.
  graphics::TPicture::UnregisterGraphicClass(entry->GraphicClass);
  std::erase_if(classes_, [&](const std::unique_ptr<TClassEntry>& c) { return c.get() == entry; });
}

void TFileFormatList::AddFileFormat(const std::string& extension, const std::string& commonDescription,
                                    const std::string& individualDescription, TFileKinds fileKinds,
                                    bool replace, graphics::TGraphicClass graphicClass) {
  // An empty extension or a null class is ignored silently rather than raising.
  if (extension.empty() || !graphicClass) return;
  const int index = IndexOfExtension(extension);
  TExtensionEntry* ext;
  if (index < 0) {
    auto e = std::make_unique<TExtensionEntry>();
    e->Extension = extension;
    e->Description = individualDescription;
    e->FileKinds = fileKinds;
    e->ClassEntry = AttachClass(graphicClass, commonDescription);
    extensions_.push_back(std::move(e));
    ext = extensions_.back().get();
  } else {
    // Without replace, a second registration of the extension raises SDuplicateRegistration.
    if (!replace) RaiseInvalidGraphicFmt(SDuplicateRegistration, {extension});
    ext = extensions_[static_cast<size_t>(index)].get();
    // When the class is the same, the entry's own description and kinds stay as first registered;
    // only the picture registry call below runs again.
    if (ext->ClassEntry->GraphicClass != graphicClass) {
      TClassEntry* old = ext->ClassEntry;
      ext->ClassEntry = AttachClass(graphicClass, commonDescription);
      // The old class entry is erased once no extension points at it any more.
      if (--old->Count == 0) {
        // Only the entry goes: the class's other registrations in the picture
        // registry were replaced already or never existed.
        std::erase_if(classes_, [&](const std::unique_ptr<TClassEntry>& c) { return c.get() == old; });
      }
    }
  }
  // The extension's own description wins, and the class's is used only when it is empty: "emf"
  // shows its enhanced-metafile text, while "wmf" shows the class's.
  graphics::TPicture::RegisterFileFormat(
      ext->Extension, ext->Description.empty() ? ext->ClassEntry->Description : ext->Description,
      graphicClass);
}

void TFileFormatList::RemoveFileFormat(const std::string& extension, graphics::TGraphicClass graphicClass) {
  // With an extension given, graphicClass is not consulted at all.
  if (!extension.empty()) {
    const int index = IndexOfExtension(extension);
    if (index < 0) return;
    TClassEntry* entry = extensions_[static_cast<size_t>(index)]->ClassEntry;
    extensions_.erase(extensions_.begin() + index);
    // The class entry goes with its last extension, together with its picture registry
    // registration.
    if (--entry->Count <= 0) DropClassEntry(entry);
    return;
  }
  const int classIndex = IndexOfClass(graphicClass);
  if (classIndex < 0) return;
  TClassEntry* entry = classes_[static_cast<size_t>(classIndex)].get();
  // Walking from the back means each erase shifts only entries already visited; the loop stops as
  // soon as the class has no extensions left.
  for (size_t i = extensions_.size(); i-- > 0 && entry->Count > 0;) {
    if (extensions_[i]->ClassEntry != entry) continue;
    --entry->Count;
    extensions_.erase(extensions_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The class is dropped even if it had no extensions counted.
  DropClassEntry(entry);
}

// ---------------------------------------------------------------------------
// The registration table, in the order in which the content tests run.
// Each reader adds its rows at its place in the table.

namespace {

struct TRegistration {
  const char* extension;
  const char* commonDescription;
  const char* individualDescription;
  // A function, not a class value: each StaticClass builds its record on first call, so the table
  // holds no class pointer until registration calls it.
  graphics::TGraphicClass (*graphicClass)();
  TFileKinds kinds;
};

// A class's common description comes from its first row with a non-empty one, and the order in
// which classes first appear sets the order of the content tests.
const TRegistration kRegistrations[] = {
    {"bmp", SDescWindowsBitmaps, "", &graphics::TBitmap::StaticClass, fkRaster},
    {"ico", SDescWindowsIcons, "", &graphics::TIcon::StaticClass, fkRaster},
    {"wmf", SDescWindowsMetafiles, "", &graphics::TMetafile::StaticClass, fkVector},
    {"emf", SDescWindowsMetafiles, SDescEnhancedMetafiles, &graphics::TMetafile::StaticClass, fkVector},
    {"jfif", SDescJPGImages, SDescJFIFImages, &graphics::TJPEGImage::StaticClass, fkRaster},
    {"jpg", "", SDescJPGImages, &graphics::TJPEGImage::StaticClass, fkRaster},
    {"jpe", "", SDescJPEImages, &graphics::TJPEGImage::StaticClass, fkRaster},
    {"jpeg", "", SDescJPEGImages, &graphics::TJPEGImage::StaticClass, fkRaster},
    {"rle", SDescWindowsBitmaps, SDescRLEBitmaps, &graphics::TBitmap::StaticClass, fkRaster},
    {"dib", "", SDescDIBBitmaps, &graphics::TBitmap::StaticClass, fkRaster},
    {"win", SDescTruevisionImages, "", &TTargaGraphic::StaticClass, fkRaster},
    {"vst", "", "", &TTargaGraphic::StaticClass, fkRaster},
    {"vda", "", "", &TTargaGraphic::StaticClass, fkRaster},
    {"tga", "", "", &TTargaGraphic::StaticClass, fkRaster},
    {"icb", "", "", &TTargaGraphic::StaticClass, fkRaster},
    {"tiff", SDescTIFFImages, SDescMacTIFFImages, &TTIFFGraphic::StaticClass, fkMultiImage | fkRaster},
    {"tif", "", SDescPCTIFImages, &TTIFFGraphic::StaticClass, fkMultiImage | fkRaster},
    {"fax", "", SDescFaxImages, &TTIFFGraphic::StaticClass, fkMultiImage | fkRaster},
    {"eps", SDescEPSImages, "", &TEPSGraphic::StaticClass, fkRaster},
    {"pcx", SDescPCXImages, "", &TPCXGraphic::StaticClass, fkRaster},
    {"pcc", "", "", &TPCXGraphic::StaticClass, fkRaster},
    {"scr", "", SDescScreenCaptureImages, &TPCXGraphic::StaticClass, fkRaster},
    {"rpf", SDescRLAImages, "", &TRLAGraphic::StaticClass, fkRaster},
    {"rla", "", "", &TRLAGraphic::StaticClass, fkRaster},
    {"sgi", SDescSGIImages, SDescSGITrueColorImages, &TSGIGraphic::StaticClass, fkRaster},
    {"rgba", "", SDescSGITrueColorAlphaImages, &TSGIGraphic::StaticClass, fkRaster},
    {"rgb", "", SDescSGITrueColorImages, &TSGIGraphic::StaticClass, fkRaster},
    {"bw", "", SDescSGIMonoImages, &TSGIGraphic::StaticClass, fkRaster},
    {"psd", SDescPhotoshopImages, "", &TPSDGraphic::StaticClass, fkLayered | fkRaster},
    {"pdd", "", "", &TPSDGraphic::StaticClass, fkLayered | fkRaster},
    {"ppm", SDescPortableMapImages, SDescPortablePixelmapImages, &TPPMGraphic::StaticClass, fkRaster},
    {"pgm", "", SDescPortableGraymapImages, &TPPMGraphic::StaticClass, fkRaster},
    {"pbm", "", SDescPortableBitmapImages, &TPPMGraphic::StaticClass, fkRaster},
    {"cel", SDescAutodeskImages, "", &TAutodeskGraphic::StaticClass, fkRaster},
    {"pic", SDescAutodeskImages, "", &TAutodeskGraphic::StaticClass, fkRaster},
    {"pcd", SDescPhotoCDImages, "", &TPCDGraphic::StaticClass, fkRaster},
    {"cut", SDescHaloImages, "", &TCUTGraphic::StaticClass, fkRaster},
    {"psp", SDescPaintshopProImages, "", &TPSPGraphic::StaticClass, fkRaster | fkVector},
    {"png", SDescPNGImages, "", &TPNGGraphic::StaticClass, fkRaster},
};

// Keeps the registry alive from start-up: linking this unit registers the
// formats with the picture registry before main runs.
const bool kRegisteredAtStartUp = (FileFormats(), true);

}  // namespace

void RegisterStandardFormats(TFileFormatList& list) {
  // Uses replace = false, so a second call on the same list raises at its first row, "bmp".
  for (const TRegistration& r : kRegistrations)
    list.AddFileFormat(r.extension, r.commonDescription, r.individualDescription, r.kinds, false,
                       r.graphicClass());
}

TFileFormatList& FileFormats() {
  static TFileFormatList list;
  // Function-local statics are initialised once even under concurrent first calls, so the table is
  // applied exactly once.
  static const bool filled = (RegisterStandardFormats(list), true);
  (void)filled;
  (void)kRegisteredAtStartUp;
  return list;
}

// ---------------------------------------------------------------------------
// Shared routines

void RaiseInvalidGraphic(const std::string& message) {
  throw EInvalidGraphic(message);
}

void RaiseInvalidGraphicFmt(const std::string& pattern, std::initializer_list<rtl::TVarRec> args) {
  throw EInvalidGraphic(rtl::Format(pattern, args));
}

void SwapWords(std::span<uint8_t> values, size_t count) {
  count = std::min(count, values.size() / 2);
  // Only whole pairs are swapped: a 5-byte span with count 3 gets 2 swaps, and the odd last byte
  // stays as it is.
  for (size_t i = 0; i < count; ++i) std::swap(values[2 * i], values[2 * i + 1]);
}

void SwapLongs(std::span<uint8_t> values, size_t count) {
  // Only whole groups of four are reversed; any trailing bytes stay as they are.
  count = std::min(count, values.size() / 4);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = values.data() + 4 * i;
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
}

uint32_t SwapLong(uint32_t value) {
  // Example: 0x11223344 becomes 0x44332211.
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

void UndoPredictorN(std::span<uint8_t> row, size_t count, size_t distance) {
  // A row no longer than the distance has no byte with a predecessor at that distance.
  if (row.size() <= distance) return;
  const size_t n = std::min(count * distance, row.size() - distance);
  // Each sum uses a byte already restored, so the sums accumulate and wrap modulo 256: distance 1,
  // row {5, 1, 2}, count 2 gives {5, 6, 8}.
  for (size_t i = 0; i < n; ++i) row[i + distance] = static_cast<uint8_t>(row[i + distance] + row[i]);
}

void UndoPredictor1(std::span<uint8_t> row, size_t count) {
  UndoPredictorN(row, count, 1);
}
void UndoPredictor3(std::span<uint8_t> row, size_t count) {
  UndoPredictorN(row, count, 3);
}
void UndoPredictor4(std::span<uint8_t> row, size_t count) {
  UndoPredictorN(row, count, 4);
}

void Upsample2x(uint32_t width, uint32_t height, size_t rowStride, std::span<uint8_t> plane) {
  if (width == 0 || height == 0) return;
  const uint64_t w2 = 2 * static_cast<uint64_t>(width);
  const uint64_t h2 = 2 * static_cast<uint64_t>(height);
  // Written with divisions so the check itself cannot overflow; the last output row needs only 2
  // width bytes. Example: width 3, height 2, stride 8 needs at least 3 * 8 + 6 = 30 bytes.
  if (rowStride < w2 || plane.size() / rowStride < h2 - 1 || plane.size() - (h2 - 1) * rowStride < w2)
    RaiseInvalidGraphic("Upsampling needs a plane of twice the size");
  uint8_t* p = plane.data();
  const size_t W = width;

  // Widen every row into its even row, last row first and each row from its
  // last column down, so that nothing is overwritten before it is read.
  for (size_t r = height; r-- > 0;) {
    const uint8_t* src = p + r * rowStride;
    uint8_t* dst = p + 2 * r * rowStride;
    // The last column has no right neighbour, so it is doubled as it is.
    const uint8_t last = src[W - 1];
    dst[2 * (W - 1)] = last;
    dst[2 * (W - 1) + 1] = last;
    for (size_t x = W - 1; x-- > 0;) {
      const uint8_t a = src[x], b = src[x + 1];
      dst[2 * x] = a;
      // A rounded mean of the two neighbours: 10 and 13 give (24) / 2 = 12.
      dst[2 * x + 1] = static_cast<uint8_t>((a + b + 1) / 2);
    }
  }
  // Odd rows between two even ones.
  for (size_t k = 0; k + 1 < height; ++k) {
    const uint8_t* A = p + 2 * k * rowStride;
    uint8_t* B = p + (2 * k + 1) * rowStride;
    const uint8_t* C = p + (2 * k + 2) * rowStride;
    for (size_t x = 0; x + 1 < W; ++x) {
      // Even columns average the samples above and below; odd columns average the four samples
      // around them, rounded.
      B[2 * x] = static_cast<uint8_t>((A[2 * x] + C[2 * x] + 1) / 2);
      B[2 * x + 1] = static_cast<uint8_t>((A[2 * x] + A[2 * x + 2] + C[2 * x] + C[2 * x + 2] + 2) / 4);
    }
    // The last pair has no column to its right, and in the even rows its two samples are equal, so
    // a vertical mean suffices.
    B[2 * W - 2] = static_cast<uint8_t>((A[2 * W - 2] + C[2 * W - 2] + 1) / 2);
    B[2 * W - 1] = static_cast<uint8_t>((A[2 * W - 1] + C[2 * W - 2] + 1) / 2);
  }
  // The last row repeats the one above it.
  std::copy_n(p + (h2 - 2) * rowStride, w2, p + (h2 - 1) * rowStride);
}

}  // namespace imaging
