// Page resources (image XObjects and fonts) and the stream and string
// encodings of the document component.
#include "pdf/kvPDFResources.h"

#include <algorithm>

#include "pdf/kvConsts.h"
#include "pdf/kvFilters.h"
#include "pdf/kvPDFCrypt.h"
#include "pdf/kvPDFFont.h"
#include "pdf/kvPDFObjects.h"
#include "pdf/kvPDFTypes.h"
#include "pdf/kvPDFUtils.h"
#include "pdf/kvdzlib.h"
#include "platform/graphics/Jpeg.h"
#include "platform/rtl/CodePages.h"

namespace pdf {

namespace {

// The five simple-font encodings by index: AddFontResource clamps its index below 5 before reading
// this table, and writes the chosen one as a name with a leading "/".
constexpr const char* kEncodingNames[] = {"WinAnsiEncoding", "MacRomanEncoding", "MacExpertEncoding",
                                          "StandardEncoding", "PDFDocEncoding"};

// Puts name in front of the stream's filter list, keeping /DecodeParms in
// step with it (its entries belong to the filters in order).
void PrependFilter(TkvPDFDictObject& dict, std::unique_ptr<TkvPDFObject> filter, const std::string& name) {
  // Without a filter the new one stands alone as a name, and any /DecodeParms is left as it is.
  if (!filter) {
    dict.SetName("/Filter", name);
    return;
  }
  // Example: /Filter /FlateDecode with the name /ASCII85Decode becomes [/ASCII85Decode
  // /FlateDecode]; an existing array is copied item by item behind the new name.
  auto list = std::make_unique<TkvPDFArrayObject>();
  list->Add(std::make_unique<TkvPDFNameObject>(name));
  if (filter->IsName()) {
    list->Add(std::move(filter));
  } else {
    const auto& old = filter->As<TkvPDFArrayObject>();
    for (int i = 0; i < old.Count(); ++i) list->Add(old.GetItem(i)->Clone());
  }
  dict.SetValue("/Filter", std::move(list));
  // The parameters shift in step with the filters: a null goes first for the new filter, so
  // <<...>> becomes [null <<...>>] and an array [a b] becomes [null a b].
  if (const TkvPDFObject* parms = dict.Find("/DecodeParms")) {
    auto plist = std::make_unique<TkvPDFArrayObject>();
    plist->Add(std::make_unique<TkvPDFNullObject>());
    if (parms->IsArray()) {
      const auto& old = parms->As<TkvPDFArrayObject>();
      for (int i = 0; i < old.Count(); ++i) plist->Add(old.GetItem(i)->Clone());
    } else {
      plist->Add(parms->Clone());
    }
    dict.SetValue("/DecodeParms", std::move(plist));
  }
}

// False for null and for any object that is not a name, so callers can pass an entry that may be
// absent.
bool IsNamed(const TkvPDFObject* o, const std::string& name) {
  return o && o->IsName() && o->As<TkvPDFNameObject>().Text == name;
}

// Requires an array: callers reach this only after CheckFilterObject has ruled out anything but a
// name or an array, and a name takes the other branch.
bool ArrayHasName(const TkvPDFObject* a, std::initializer_list<const char*> names) {
  const auto& arr = a->As<TkvPDFArrayObject>();
  for (int i = 0; i < arr.Count(); ++i)
    for (const char* n : names)
      if (IsNamed(arr.GetItem(i), n)) return true;
  return false;
}

// An absent filter passes; a filter of any other type raises EUnexpectedObjectError quoting the
// type's name.
void CheckFilterObject(const TkvPDFObject* filter) {
  if (filter && !filter->IsName() && !filter->IsArray())
    throw kvCstPDFDoc::EUnexpectedObjectError(rtl::Format(SUnexpectedFilterObject, {filter->TypeName()}));
}

// The filter entry is resolved through direct, and an explicit null counts as no filter at all.
const TkvPDFObject* FilterOf(const TkvPDFDictObject& dict, const TkvDirectResolver& direct) {
  const TkvPDFObject* f = direct(dict.Find("/Filter"));
  return f && f->IsNull() ? nullptr : f;
}

// The filters DecodeStreamData undoes here; any other filter, and everything behind it in a list,
// is left encoded.
bool IsDecodable(const TkvPDFObject* o) {
  return IsNamed(o, "/ASCIIHexDecode") || IsNamed(o, "/ASCII85Decode") || IsNamed(o, "/FlateDecode") ||
         IsNamed(o, "/RunLengthDecode");
}

}  // namespace

// kind 0 deflates at level, capped at lvMax; kind 1 run-length encodes; any other kind returns the
// bytes unchanged.
std::string CompressString(const std::string& data, uint8_t kind, uint8_t level) {
  std::string out;
  if (kind == 0)
    TkvFlateFilter().EncodeStringLevel(data, static_cast<TkvCompressionLevel>(std::min<int>(level, lvMax)),
                                       out);
  else if (kind == 1)
    TkvRLEFilter().EncodeString(data, out);
  else
    return data;
  return out;
}

// kind 0 writes hexadecimal, kind 1 ASCII85; any other kind returns the bytes unchanged.
std::string ASCIIEncodeString(const std::string& data, uint8_t kind) {
  std::string out;
  if (kind == 0)
    TkvAsciiHexFilter().EncodeString(data, out);
  else if (kind == 1)
    TkvAscii85Filter().EncodeString(data, out);
  else
    return data;
  return out;
}

std::string CompressStreamData(TkvPDFDictObject& dict, std::string data, const TkvCompression& compression,
                               const TkvDirectResolver& direct) {
  // Disabled compression or a kind other than 0 or 1 leaves both the data and the dictionary
  // untouched.
  if (!compression.Enabled || compression.Kind > 1) return data;
  const std::string chosen = compression.Kind == 0 ? "/FlateDecode" : "/RunLengthDecode";
  const TkvPDFObject* filter = FilterOf(dict, direct);
  CheckFilterObject(filter);
  // Data already carrying the chosen filter or /CCITTFaxDecode as its single name, or an array
  // holding /FlateDecode or /CCITTFaxDecode at any place, is returned as it is.
  if (filter && (filter->IsName() ? IsNamed(filter, chosen) || IsNamed(filter, "/CCITTFaxDecode")
                                  : ArrayHasName(filter, {"/FlateDecode", "/CCITTFaxDecode"})))
    return data;
  data = CompressString(data, compression.Kind, compression.Level);
  // The new filter goes in front because it is the last one applied, so a reader undoes it first;
  // /Length then gives the encoded size.
  PrependFilter(dict, filter ? filter->Clone() : nullptr, chosen);
  dict.SetInteger("/Length", static_cast<int32_t>(data.size()));
  return data;
}

std::string ASCIIEncodeStreamData(TkvPDFDictObject& dict, std::string data, const TkvASCIIEncode& encode,
                                  const TkvDirectResolver& direct) {
  if (!encode.Enabled || encode.Kind > 1) return data;
  const std::string chosen = encode.Kind == 0 ? "/ASCIIHexDecode" : "/ASCII85Decode";
  const TkvPDFObject* filter = FilterOf(dict, direct);
  CheckFilterObject(filter);
  // Only a first filter equal to the chosen one counts as already encoded; the same filter further
  // back in the list does not stop a new layer in front.
  if (IsNamed(filter, chosen)) return data;
  if (filter && filter->IsArray() && IsNamed(filter->As<TkvPDFArrayObject>().GetItem(0), chosen)) return data;
  data = ASCIIEncodeString(data, encode.Kind);
  PrependFilter(dict, filter ? filter->Clone() : nullptr, chosen);
  dict.SetInteger("/Length", static_cast<int32_t>(data.size()));
  return data;
}

// Undoes filters from the front of the list while each is one IsDecodable names and has no
// parameters, then rewrites /Filter, /DecodeParms and /Length to describe the bytes left.
std::string DecodeStreamData(TkvPDFDictObject& dict, std::string data, const TkvDirectResolver& direct) {
  const TkvPDFObject* filter = FilterOf(dict, direct);
  if (!filter) return data;
  CheckFilterObject(filter);
  const TkvPDFObject* parms = direct(dict.Find("/DecodeParms"));
  // The parameters of the i-th filter: a single non-array value belongs to filter 0 only, and null
  // entries count as none.
  auto parmsAt = [&](int i) -> const TkvPDFObject* {
    if (!parms || parms->IsNull()) return nullptr;
    if (!parms->IsArray()) return i == 0 ? parms : nullptr;
    const TkvPDFObject* p = direct(parms->As<TkvPDFArrayObject>().GetItem(i));
    return p && p->IsNull() ? nullptr : p;
  };
  if (filter->IsName()) {
    // A single filter is decoded only when decodable and without parameters; the stream then
    // carries neither /Filter nor /DecodeParms.
    if (!IsDecodable(filter) || parmsAt(0)) return data;
    data = DecodeStringFilter(FilterKindOf(filter->As<TkvPDFNameObject>().Text), data);
    dict.Remove("/Filter");
    dict.Remove("/DecodeParms");
  } else {
    auto list = CloneAs(filter->As<TkvPDFArrayObject>());
    int removed = 0;
    // Example: [/ASCII85Decode /FlateDecode /DCTDecode] with no parameters decodes twice and
    // leaves [/DCTDecode]; with /DecodeParms [null <<...>>] it stops after the first, because the
    // second filter has parameters.
    while (list->Count() > 0 && IsDecodable(list->GetItem(0)) && !parmsAt(removed)) {
      data = DecodeStringFilter(FilterKindOf(list->GetItem(0)->As<TkvPDFNameObject>().Text), data);
      list->Delete(0);
      ++removed;
    }
    // Nothing decoded: the dictionary stays as it was, /Length included.
    if (removed == 0) return data;
    if (parms && parms->IsArray()) {
      auto plist = CloneAs(parms->As<TkvPDFArrayObject>());
      // The parameters of the removed filters are dropped from the front, so the rest stay aligned
      // with the filters left.
      for (int i = 0; i < removed && plist->Count() > 0; ++i) plist->Delete(0);
      if (plist->Count() == 0 || list->Count() == 0)
        dict.Remove("/DecodeParms");
      else
        dict.SetValue("/DecodeParms", std::move(plist));
    } else if (parms) {
      dict.Remove("/DecodeParms");  // it belonged to the first filter, now gone
    }
    if (list->Count() == 0)
      dict.Remove("/Filter");
    else
      dict.SetValue("/Filter", std::move(list));
  }
  // /Length follows the decoded size whenever at least one filter was removed.
  dict.SetInteger("/Length", static_cast<int32_t>(data.size()));
  return data;
}

// ---------------------------------------------------------------------------
// The document component's operations.

namespace {

// Without a store, objects are handed back as given, so an indirect /Filter or /DecodeParms stays
// unresolved.
TkvDirectResolver StoreResolver(const TkvPDFObjectStore* store) {
  return [store](const TkvPDFObject* o) -> const TkvPDFObject* { return store ? store->FetchDirect(o) : o; };
}

}  // namespace

std::string TkvCustomPDFDocument::CompressStreamData(TkvPDFDictObject& Dict, const std::string& Data) const {
  return pdf::CompressStreamData(Dict, Data, Compression, StoreResolver(ObjectStore.get()));
}

std::string TkvCustomPDFDocument::ASCIIEncodeStreamData(TkvPDFDictObject& Dict,
                                                        const std::string& Data) const {
  return pdf::ASCIIEncodeStreamData(Dict, Data, AsciiEncode, StoreResolver(ObjectStore.get()));
}

std::string TkvCustomPDFDocument::DecodeStreamData(TkvPDFDictObject& Dict, const std::string& Data) const {
  return pdf::DecodeStreamData(Dict, Data, StoreResolver(ObjectStore.get()));
}

// Writes the byte-order mark FE FF, then each UTF-16 unit high byte first, escaped as a literal
// string; "A" becomes the bytes FE FF 00 41.
std::string TkvCustomPDFDocument::EncodeTextString(const std::u16string& Text, int32_t /*ObjectNumber*/) {
  std::string bytes = "\xFE\xFF";
  for (char16_t c : Text) {
    bytes.push_back(static_cast<char>(c >> 8));
    bytes.push_back(static_cast<char>(c & 0xFF));
  }
  return EscapePDFString(bytes);
}

std::u16string TkvCustomPDFDocument::DecodeTextString(const std::string& Text) {
  // Empty text and empty strings of either form give an empty result.
  if (Text.empty() || Text == "()" || Text == "<>") return {};
  // Hexadecimal digits are the bytes of the text, with or without FE FF in
  // front; a backslash means nothing between angle brackets.
  if (Text.front() == '<')
    return DecodeHexText(Text.size() >= 2 && Text.back() == '>' ? Text.substr(1, Text.size() - 2)
                                                                : Text.substr(1));
  // Literal text is unescaped, then, when it starts with "(" or "<", that first character and the
  // last one are stripped.
  std::string s = UnescapePDFString(Text);
  if (!s.empty() && (s[0] == '(' || s[0] == '<'))
    s = s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string();
  bool utf16 = false;
  // A leading FE FF marks UTF-16 big-endian; the mark itself is dropped.
  if (s.size() >= 2 && static_cast<uint8_t>(s[0]) == 0xFE && static_cast<uint8_t>(s[1]) == 0xFF) {
    s.erase(0, 2);
    utf16 = true;
  }
  // Text whose characters spell "FEFF" is read as hexadecimal digits.
  if (s.size() >= 4 && (s.compare(0, 4, "FEFF") == 0 || s.compare(0, 4, "feff") == 0))
    return DecodeHexText(s);
  // Bytes are read as UTF-16 pairs, high byte first, when marked or when the first byte is a
  // control character or space; a trailing odd byte is dropped, so bytes 00 41 42 give "A".
  if (utf16 || (!s.empty() && static_cast<uint8_t>(s[0]) <= 32)) {
    std::u16string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
      out.push_back(
          static_cast<char16_t>((static_cast<uint8_t>(s[i]) << 8) | static_cast<uint8_t>(s[i + 1])));
    return out;
  }
  // Otherwise the bytes are converted as multi-byte text by rtl::MultiByteToWide.
  return rtl::MultiByteToWide(s);
}

// The bitmap is copied so that forcing 24-bit pixels leaves the caller's bitmap as it was.
std::unique_ptr<rtl::TMemoryStream> TkvCustomPDFDocument::BitmapToRGBData(const graphics::TBitmap& Bitmap) {
  graphics::TBitmap copy;
  copy.Assign(Bitmap);
  copy.SetPixelFormat(graphics::pf24bit);
  auto out = std::make_unique<rtl::TMemoryStream>();
  const int w = copy.Width(), h = copy.Height();
  // Rows are written top to bottom with no padding, 3 bytes per pixel: a 2×2 bitmap gives 12
  // bytes.
  std::string row(static_cast<size_t>(w) * 3, '\0');
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = copy.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      // Scan lines store blue, green, red; this swaps them into the red, green, blue order of
      // /DeviceRGB: bytes 10 20 30 become 30 20 10.
      row[static_cast<size_t>(x) * 3] = static_cast<char>(p[x * 3 + 2]);
      row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>(p[x * 3 + 1]);
      row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>(p[x * 3]);
    }
    out->Write(row.data(), static_cast<int64_t>(row.size()));
  }
  return out;
}

int64_t TkvCustomPDFDocument::CompressToStream(rtl::TMemoryStream& Source, rtl::TStream& Dest) {
  // Dest may already hold data: the return value counts only the bytes added.
  const int64_t before = Dest.Size();
  {
    // The block ends the compression stream before Dest's size is read, so the count includes what
    // it writes on ending.
    TCompressionStream z(lvDefault, Dest);
    z.Write(Source.Memory(), Source.Size());
  }
  return Dest.Size() - before;
}

namespace {

std::unique_ptr<TkvPDFIndirectReference> AddToStore(TkvCustomPDFDocument& doc,
                                                    std::unique_ptr<TkvPDFObject> value) {
  // Each call takes the store's next object number with generation 0; the store keeps the object
  // and the caller gets a reference to it.
  const int32_t number = doc.ObjectStore->NextObjectNumber();
  auto obj = std::make_unique<TkvPDFIndirectObject>(static_cast<int32_t>(doc.DocumentID), number, 0,
                                                    std::move(value), true);
  auto ref = MakeReference(*obj);
  doc.ObjectStore->AddObject(std::move(obj));
  return ref;
}

// A stream of data deflated, with /Length and /Filter after the entries
// already in dict.
std::unique_ptr<TkvPDFStreamObject> DeflatedStream(std::unique_ptr<TkvPDFDictObject> dict,
                                                   rtl::TMemoryStream& data) {
  // The data is deflated into a stream of its own; /Length is the packed size, not the size of
  // data.
  auto packed = std::make_unique<rtl::TMemoryStream>();
  const int64_t size = TkvCustomPDFDocument::CompressToStream(data, *packed);
  dict->SetInteger("/Length", static_cast<int32_t>(size));
  dict->SetName("/Filter", "/FlateDecode");
  return std::make_unique<TkvPDFStreamObject>(std::move(dict), std::move(packed));
}

}  // namespace

std::unique_ptr<TkvPDFIndirectReference> TkvCustomPDFDocument::AddImageXObject(
    const graphics::TGraphic& Graphic, const std::string& Name) {
  const graphics::TBitmap* bitmap = nullptr;
  // Only an exact TBitmap or TJPEGImage is accepted, compared by class, so a subclass of either
  // raises EUnsupportedImageError too.
  if (Graphic.ClassType() == graphics::TBitmap::StaticClass())
    bitmap = static_cast<const graphics::TBitmap*>(&Graphic);
  else if (Graphic.ClassType() == graphics::TJPEGImage::StaticClass())
    bitmap = &static_cast<const graphics::TJPEGImage&>(Graphic).Bitmap();
  // An image without pixels would be an image XObject no reader accepts.
  if (!bitmap || bitmap->Empty())
    throw EUnsupportedImageError(rtl::Format(SUnsupportedImage, {Graphic.ClassName()}));
  // Samples are 8-bit RGB rows, matching /BitsPerComponent 8 and /DeviceRGB below.
  auto samples = BitmapToRGBData(*bitmap);
  auto dict = std::make_unique<TkvPDFDictObject>();
  dict->AddName("/Type", "/XObject");
  dict->AddName("/Subtype", "/Image");
  dict->AddName("/Name", Name);
  dict->AddInteger("/Width", bitmap->Width());
  dict->AddInteger("/Height", bitmap->Height());
  dict->AddInteger("/BitsPerComponent", 8);
  dict->AddName("/ColorSpace", "/DeviceRGB");
  return AddToStore(*this, DeflatedStream(std::move(dict), *samples));
}

std::string TkvCustomPDFDocument::StyledFontName(const graphics::TFont& Font) {
  return StyledName(Font);
}

namespace {

// The six capitals in front of a subset's name, drawn from what makes the
// subset: its face, kind, encoding and glyphs. Subsets of other glyphs get
// other tags, so a viewer never takes one subset for another; the same
// subset made again gets the same tag.
std::string SubsetTag(const TkvPDFFont& font, const std::string& styled, bool composite, uint8_t encoding) {
  // The key joins the styled name, a composite flag, the encoding and each used character as two
  // bytes, high first, so a difference in any of them changes the digest.
  std::string key = styled + (composite ? "|0|" : "|1|") + std::to_string(encoding) + "|";
  for (uint16_t c : font.UsedChars()) {
    key.push_back(static_cast<char>(c >> 8));
    key.push_back(static_cast<char>(c & 0xFF));
  }
  const TkvDigest d = TkvMD5::Digest(key);
  std::string tag;
  // Each of the first six digest bytes maps to a capital by its remainder modulo 26: byte 27 gives
  // "B", byte 0 gives "A".
  for (int i = 0; i < 6; ++i) tag.push_back(static_cast<char>('A' + d[static_cast<size_t>(i)] % 26));
  return tag + "+";
}

std::unique_ptr<TkvPDFIndirectReference> BuildFontDescriptor(TkvCustomPDFDocument& doc, TkvPDFFont& font,
                                                             uint8_t embedMode,
                                                             const std::string& subsetTag) {
  const TkvPDFFontInfo& info = font.Info();
  // Only fonts whose info reports type 0 are treated as TrueType: those alone get a subset tag and
  // an embedded program.
  const bool trueType = info.FontType == 0;
  std::string name = font.Font().Name;
  // Spaces are removed from the face name before it becomes /FontName.
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  auto d = std::make_unique<TkvPDFDictObject>();
  d->AddName("/Type", "/FontDescriptor");
  // The tag prefixes /FontName only for subsets (mode 2) of TrueType faces, matching the /BaseFont
  // AddFontResource writes for them.
  d->AddName("/FontName", PDFNameToken((embedMode == 2 && trueType ? subsetTag : "") + name));
  d->AddInteger("/Flags", info.Flags);
  auto box = std::make_unique<TkvPDFArrayObject>();
  for (int32_t v : {info.BoxLeft, info.Descent, info.MaxWidth, info.Ascent}) box->AddInteger(v);
  d->AddEntry("/FontBBox", std::move(box));
  d->AddInteger("/Ascent", info.Ascent);
  d->AddInteger("/Descent", info.Descent);
  d->AddInteger("/CapHeight", info.CapHeight);
  d->AddInteger("/AvgWidth", info.AvgWidth);
  d->AddInteger("/MaxWidth", info.MaxWidth);
  d->AddInteger("/MissingWidth", info.MaxWidth);
  d->AddInteger("/StemV", info.StemV);
  d->AddInteger("/ItalicAngle", info.ItalicAngle);
  // Modes 1 and 2 embed the TrueType program; mode 2 first cuts it down to the subset. An empty
  // program adds no /FontFile2.
  if ((embedMode == 1 || embedMode == 2) && trueType) {
    rtl::TMemoryStream program;
    font.ReadFontFile(program);
    if (embedMode == 2) font.BuildSubset(program);
    if (program.Size() > 0) {
      auto sd = std::make_unique<TkvPDFDictObject>();
      // /Length1 holds the program's unpacked size, while DeflatedStream sets /Length to the
      // packed one.
      sd->AddInteger("/Length1", static_cast<int32_t>(program.Size()));
      d->AddEntry("/FontFile2", AddToStore(doc, DeflatedStream(std::move(sd), program)));
    }
  }
  return AddToStore(doc, std::move(d));
}

// Glyph widths as /W triples from glyph 1 on: each run of equal widths
// becomes (first, last, width).
std::unique_ptr<TkvPDFArrayObject> WidthArray(const std::vector<int32_t>& widths) {
  // Glyph 0 is left out: the runs start at index 1.
  auto w = std::make_unique<TkvPDFArrayObject>();
  size_t g = 1;
  while (g < widths.size()) {
    // Example: widths {0, 500, 500, 600} give 1 2 500, then 3 3 600.
    size_t last = g;
    while (last + 1 < widths.size() && widths[last + 1] == widths[g]) ++last;
    w->AddInteger(static_cast<int32_t>(g));
    w->AddInteger(static_cast<int32_t>(last));
    w->AddInteger(widths[g]);
    g = last + 1;
  }
  return w;
}

// The font's character map, compressed, as an object of its own; nothing
// when the font maps no character.
std::unique_ptr<TkvPDFIndirectReference> BuildToUnicodeStream(TkvCustomPDFDocument& doc, TkvPDFFont& font) {
  rtl::TMemoryStream cmap;
  font.BuildCMapText(cmap);
  // An empty map adds no object, and the caller then writes no /ToUnicode.
  if (cmap.Size() == 0) return nullptr;
  return AddToStore(doc, DeflatedStream(std::make_unique<TkvPDFDictObject>(), cmap));
}

// The descendant of a composite font: its glyphs by their ids, with their
// widths, as an object of its own.
std::unique_ptr<TkvPDFIndirectReference> BuildCIDFont(TkvCustomPDFDocument& doc, TkvPDFFont& font,
                                                      uint8_t embedMode, const std::string& tag,
                                                      const std::string& baseFont) {
  auto cid = std::make_unique<TkvPDFDictObject>();
  cid->AddName("/Type", "/Font");
  cid->AddName("/Subtype", "/CIDFontType2");
  cid->AddName("/BaseFont", baseFont);
  cid->AddEntry("/FontDescriptor", BuildFontDescriptor(doc, font, embedMode, tag));
  auto info = std::make_unique<TkvPDFDictObject>();
  // Identity ordering with /CIDToGIDMap /Identity: the codes in the text are the glyph ids
  // themselves.
  info->AddEntry("/Registry", std::make_unique<TkvPDFStringObject>("(Adobe)"));
  info->AddEntry("/Ordering", std::make_unique<TkvPDFStringObject>("(Identity)"));
  info->AddInteger("/Supplement", 0);
  cid->AddEntry("/CIDSystemInfo", std::move(info));
  cid->AddEntry("/W", WidthArray(font.GlyphWidths()));
  // Glyphs not covered by /W take the default width 1000.
  cid->AddInteger("/DW", 1000);
  cid->AddName("/CIDToGIDMap", "/Identity");
  return AddToStore(doc, std::move(cid));
}

// A font a page already has that draws text as a new one would: the same
// face and kind and the same encoding. A simple font under a composite
// text (or the other way round) would draw other glyphs than the codes
// name.
const TkvPDFObject* FindReusableFont(const TkvCustomPDFDocument& doc, bool trueType, bool composite,
                                     const std::string& encoding, const std::string& styled) {
  const TkvPDFObjectStore& store = *doc.ObjectStore;
  auto nameIs = [&](const TkvPDFDictObject& d, const char* key, const std::string& value) {
    const TkvPDFObject* o = store.FetchDirect(d.Find(key));
    return o && o->IsName() && o->As<TkvPDFNameObject>().Text == value;
  };
  // Pages are searched in order and the first match wins; the entry is returned as it stands in
  // the /Font dictionary, reference or direct.
  for (size_t n = 0; n < doc.PageList.size(); ++n) {
    const TkvPDFDictObject* pageDict = store.FetchDict(doc.PageList[n]->Value.get());
    if (!pageDict) continue;
    // Errors while resolving the resources are raised under SayingWhere with the page number
    // counted from 1.
    const TkvPDFDictObject* fonts = SayingWhere("the /Resources of page " + std::to_string(n + 1), [&] {
      const TkvPDFDictObject* resources = store.FetchDict(pageDict->Find("/Resources"));
      return resources ? store.FetchDict(resources->Find("/Font")) : nullptr;
    });
    if (!fonts) continue;
    for (int i = 0; i < fonts->Count(); ++i) {
      const TkvPDFObject* entry = fonts->ValueAt(i);
      const TkvPDFObject* target = store.FetchDirect(entry);
      // Entries that resolve to nothing, or to something other than a dictionary, are skipped.
      if (!target || !target->IsDict()) continue;
      const auto& f = target->As<TkvPDFDictObject>();
      // A subset holds only the glyphs of the text it was made for: its
      // tagged name never matches, so it is never taken for another text.
      if (!nameIs(f, "/BaseFont", PDFNameToken(styled)) || !nameIs(f, "/Encoding", encoding)) continue;
      if (composite) {
        // Glyph ids are drawn as codes: the descendant must map them as
        // they stand.
        const TkvPDFArrayObject* descendants = store.FetchArray(f.Find("/DescendantFonts"));
        const TkvPDFDictObject* cid =
            descendants && descendants->Count() == 1 ? store.FetchDict(descendants->GetItem(0)) : nullptr;
        // A composite match needs a /Type0 font with exactly one descendant, a /CIDFontType2 with
        // an identity glyph map.
        if (nameIs(f, "/Subtype", "/Type0") && cid && nameIs(*cid, "/Subtype", "/CIDFontType2") &&
            nameIs(*cid, "/CIDToGIDMap", "/Identity"))
          return entry;
      } else if (nameIs(f, "/Subtype", "/Type1") || (trueType && nameIs(f, "/Subtype", "/TrueType"))) {
        // A simple match: any /Type1 font, or a /TrueType one only when the new font is TrueType
        // as well.
        return entry;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TkvPDFIndirectReference> TkvCustomPDFDocument::AddFontResource(const graphics::TFont& Font,
                                                                               const std::string& Name,
                                                                               uint8_t EmbedMode,
                                                                               uint8_t EncodingIndex,
                                                                               const std::u16string& Text) {
  // The second argument turns on subset mode for embed mode 2.
  auto font = std::make_unique<TkvPDFFont>(Font, EmbedMode == 2);
  const bool trueType = font->Info().FontType == 0;
  const std::string styled = StyledFontName(Font);
  const uint8_t charset = Font.Charset;
  // Composite fonts are used for every charset except ANSI and symbol, and for the default charset
  // unless the system code page is 1252.
  const bool composite = charset != graphics::ANSI_CHARSET && charset != graphics::SYMBOL_CHARSET &&
                         !(charset == graphics::DEFAULT_CHARSET && rtl::GetACP() == 1252);
  // An index past the table would name no encoding at all.
  const uint8_t encoding = EncodingIndex < 5 ? EncodingIndex : 0;
  const std::string encodingName = composite ? "/Identity-H" : std::string("/") + kEncodingNames[encoding];
  // Reuse is tried before any glyph work, so a reused font never records this text's glyphs.
  if (const TkvPDFObject* existing = FindReusableFont(*this, trueType, composite, encodingName, styled)) {
    // A direct font dictionary cannot be shared by reference: only a
    // reference is reused.
    if (existing->IsReference()) return CloneAs(existing->As<TkvPDFIndirectReference>());
  }
  // Composite text needs a TrueType face; any other kind raises EUnsupportedFontError with the
  // face name.
  if (composite && !trueType) throw EUnsupportedFontError(rtl::Format(SUnsupportedFont, {Font.Name}));
  // The glyphs of the text are the ones the subset keeps, and the
  // characters its ToUnicode map gives back.
  if (composite || EmbedMode == 2) font->TextToGlyphHex(Text);
  // The tag is always computed but reaches the names only in mode 2.
  const std::string tag = SubsetTag(*font, styled, composite, encoding);
  const std::string baseFont = PDFNameToken((EmbedMode == 2 ? tag : "") + styled);
  auto dict = std::make_unique<TkvPDFDictObject>();
  dict->AddName("/Type", "/Font");
  if (composite) {
    dict->AddName("/Subtype", "/Type0");
    dict->AddName("/Name", Name);
    dict->AddName("/BaseFont", baseFont);
    // The composite font uses /Identity-H, with its one descendant listed in an array of one.
    dict->AddName("/Encoding", "/Identity-H");
    if (auto toUnicode = BuildToUnicodeStream(*this, *font))
      dict->AddEntry("/ToUnicode", std::move(toUnicode));
    auto descendants = std::make_unique<TkvPDFArrayObject>();
    descendants->Add(BuildCIDFont(*this, *font, EmbedMode, tag, baseFont));
    dict->AddEntry("/DescendantFonts", std::move(descendants));
  } else {
    dict->AddName("/Subtype", trueType ? "/TrueType" : "/Type1");
    // A Type1 font keeps its untagged name, since only TrueType programs are subset.
    dict->AddName("/BaseFont", trueType ? baseFont : PDFNameToken(styled));
    dict->AddName("/Name", Name);
    // An index past the table would name no encoding at all.
    dict->AddName("/Encoding", encodingName);
    // Widths are written as the font info holds them, for codes 32 through 255.
    dict->AddInteger("/FirstChar", 32);
    dict->AddInteger("/LastChar", 255);
    auto widths = std::make_unique<TkvPDFArrayObject>();
    for (int32_t w : font->Info().Widths) widths->AddInteger(w);
    dict->AddEntry("/Widths", std::move(widths));
    dict->AddEntry("/FontDescriptor", BuildFontDescriptor(*this, *font, EmbedMode, tag));
  }
  // The font dictionary becomes an object of its own, and the caller gets a fresh reference to it.
  return AddToStore(*this, std::move(dict));
}

}  // namespace pdf
