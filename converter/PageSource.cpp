#include "converter/PageSource.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "converter/FileGuard.h"
#include "converter/PageMarks.h"
#include "pdf/kvPDFDoc.h"
#include "pdf/kvPDFObjects.h"
#include "pdf/kvPDFTypes.h"
#include "pdf/kvPDFUtils.h"
#include "platform/rtl/Classes.h"

namespace converter {

namespace {

// Decoded content streams of one page, each decoded once however often it is
// drawn.
using TDecodedStreams = std::map<const pdf::TkvPDFStreamObject*, std::shared_ptr<const std::string>>;

// A content stream's bytes through its filters; raises where they cannot be
// taken off (a filter the library lacks, parameters of a predictor).
std::shared_ptr<const std::string> DecodedContent(const pdf::TkvPDFObjectStore& store,
                                                  const pdf::TkvPDFStreamObject& stream,
                                                  TDecodedStreams& decoded) {
  if (auto found = decoded.find(&stream); found != decoded.end()) return found->second;
  if (store.FetchDirect(stream.Dict->Find("/DecodeParms")))
    throw rtl::Exception("content with decode parameters");
  rtl::TMemoryStream bytes;
  const std::string stored = stream.StoredBytes();
  bytes.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
  auto data = pdf::DecodeFilterChain(bytes, store.FetchDirect(stream.Dict->Find("/Filter")));
  // What a page's streams hold decoded together is bounded as the scan is:
  // distinct forms, each within the filters' own bound, could add up.
  uint64_t held = static_cast<uint64_t>(data->Size());
  for (const auto& [id, text] : decoded) held += text->size();
  if (held > kMaxScannedContentBytes) throw rtl::Exception("content past the scan's bound");
  auto& slot = decoded[&stream];
  auto text = std::make_shared<std::string>(static_cast<size_t>(data->Size()), '\0');
  data->SetPosition(0);
  if (!text->empty()) data->ReadBuffer(text->data(), static_cast<int64_t>(text->size()));
  slot = std::move(text);
  return slot;
}

// The numbers of an array, when it holds n of them.
bool Numbers(const pdf::TkvPDFObjectStore& store, const pdf::TkvPDFObject* object, double* out, int n) {
  pdf::TkvPDFArrayObject* array = store.FetchArray(object);
  if (!array || array->Count() < n) return false;
  for (int i = 0; i < n; ++i) out[i] = pdf::NumberValue(store.FetchDirect(array->GetItem(i)));
  return true;
}

// The XObjects of a resource dictionary in the document.
class TStoreNames : public TContentNames {
 public:
  TStoreNames(const pdf::TkvPDFObjectStore& store, const pdf::TkvPDFObject* resources,
              TDecodedStreams& decoded)
      : store_(store), resources_(resources), decoded_(decoded) {}
  TKind XObject(std::string_view name, TContentForm& form) override {
    try {
      pdf::TkvPDFDictObject* res = store_.FetchDict(resources_);
      pdf::TkvPDFDictObject* xobjects = res ? store_.FetchDict(res->Find("/XObject")) : nullptr;
      pdf::TkvPDFStreamObject* x = xobjects ? store_.FetchStream(xobjects->Find(std::string(name))) : nullptr;
      if (!x || !x->Dict) return nkNothing;
      pdf::TkvPDFNameObject* subtype = store_.FetchName(x->Dict->Find("/Subtype"));
      if (subtype && subtype->Text == "/Image")
        return SeeThroughImage(*x->Dict) ? nkSeeThroughImage : nkImage;
      if (!subtype || subtype->Text != "/Form") return nkNothing;
      // A form without resources of its own draws with its page's (as
      // files older than forms' own resources have it).
      ReadForm(*x, form, x->Dict->Find("/Resources") ? x->Dict->Find("/Resources") : resources_);
      return nkForm;
    } catch (const std::exception&) {
      return nkUnreadable;
    }
  }
  bool SeeThroughState(std::string_view name) override {
    try {
      pdf::TkvPDFDictObject* res = store_.FetchDict(resources_);
      pdf::TkvPDFDictObject* states = res ? store_.FetchDict(res->Find("/ExtGState")) : nullptr;
      pdf::TkvPDFDictObject* gs = states ? store_.FetchDict(states->Find(std::string(name))) : nullptr;
      // A state that is not there sets nothing.
      if (!gs) return false;
      const pdf::TkvPDFObject* alpha = store_.FetchDirect(gs->Find("/ca"));
      if (alpha && pdf::NumberValue(alpha) < 1) return true;
      if (!IsNameOrAbsent(gs->Find("/SMask"), {"/None"})) return true;
      return !IsNameOrAbsent(gs->Find("/BM"), {"/Normal", "/Compatible"});
    } catch (const std::exception&) {
      return true;
    }
  }
  // Raises the library's errors.
  void ReadForm(const pdf::TkvPDFStreamObject& x, TContentForm& form, const pdf::TkvPDFObject* resources) {
    form.Content = DecodedContent(store_, x, decoded_);
    if (!Numbers(store_, x.Dict->Find("/Matrix"), form.Matrix, 6)) {
      const double identity[6] = {1, 0, 0, 1, 0, 0};
      std::copy(identity, identity + 6, form.Matrix);
    }
    form.HasBBox = Numbers(store_, x.Dict->Find("/BBox"), form.BBox, 4);
    form.Id = &x;
    form.Names = std::make_unique<TStoreNames>(store_, resources, decoded_);
  }

 private:
  // Whether an entry is absent, or one of the names given.
  bool IsNameOrAbsent(const pdf::TkvPDFObject* entry, std::initializer_list<std::string_view> names) const {
    const pdf::TkvPDFObject* value = store_.FetchDirect(entry);
    if (!value || dynamic_cast<const pdf::TkvPDFNullObject*>(value)) return true;
    auto* name = dynamic_cast<const pdf::TkvPDFNameObject*>(value);
    return name && std::find(names.begin(), names.end(), name->Text) != names.end();
  }
  // A stencil mask, or an image with a mask of its own (soft, explicit,
  // a colour key, or in its JPEG 2000 data), lets what lies beneath show.
  bool SeeThroughImage(const pdf::TkvPDFDictObject& image) const {
    const pdf::TkvPDFObject* stencil = store_.FetchDirect(image.Find("/ImageMask"));
    auto* flag = dynamic_cast<const pdf::TkvPDFBooleanObject*>(stencil);
    if (flag && flag->Value) return true;
    if (!IsNameOrAbsent(image.Find("/SMask"), {"/None"}) || !IsNameOrAbsent(image.Find("/Mask"), {}))
      return true;
    const pdf::TkvPDFObject* inData = store_.FetchDirect(image.Find("/SMaskInData"));
    return inData && pdf::NumberValue(inData) != 0;
  }

  const pdf::TkvPDFObjectStore& store_;
  const pdf::TkvPDFObject* resources_;
  TDecodedStreams& decoded_;
};

// Annotation flags that keep an annotation from being shown.
constexpr int kAnnotationHidden = 2;
constexpr int kAnnotationNoView = 32;

class TPDFDocPages : public TPageSource {
 public:
  explicit TPDFDocPages(pdf::TkvPDFDocument& doc) : doc_(doc) {}
  // The file is read here, by exactly its name: the document's own loader
  // would take "doc" for "doc.pdf", and wait for ever on a pipe.
  void LoadFromFile(const std::string& path) override {
    rtl::TMemoryStream bytes;
    ReadRegularFile(path, bytes);
    doc_.LoadFromStream(bytes);
  }
  int PageCount() override { return doc_.PageCount(); }
  void FreeOutlines() override { doc_.FreeOutlines(); }
  void ExtractPage(const std::string& pageFile, int page) override {
    doc_.ShowSetupDialog = false;
    doc_.ExtractPages(pageFile, std::to_string(page));
  }
  void ExtractPages(const std::string& file, int first, int last) override {
    doc_.ShowSetupDialog = false;
    doc_.ExtractPages(
        file, first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last));
  }
  TPageBox PageSize(int page) override {
    doc_.MeasurementUnit = pdf::muMM;
    pdf::TkvPageSize s;
    doc_.GetPageSize(page, s);
    return {s.X1, s.Y1, s.X2, s.Y2};
  }
  int PageRotation(int page) override { return static_cast<int>(doc_.GetPageRotation(page)); }
  bool JpegSamplesInverted(int page) override {
    // A page that cannot be read cannot be shown to hold its image alone.
    if (page < 1 || page > doc_.PageCount()) return true;
    pdf::TkvPDFIndirectObject* object = doc_.PageList[static_cast<size_t>(page - 1)];
    auto* dict = object ? dynamic_cast<pdf::TkvPDFDictObject*>(object->Value.get()) : nullptr;
    if (!dict) return true;
    try {
      std::set<const pdf::TkvPDFStreamObject*> seen;
      return FirstJpegInverted(dict->Find("/Resources"), seen).value_or(false);
    } catch (const rtl::Exception&) {
      // A resource of another type than it should be: the page tool reads
      // it as it can, and the samples are taken as stored.
      return false;
    }
  }
  bool ShowsMarks(int page) override {
    if (page < 1 || page > doc_.PageCount()) return false;
    pdf::TkvPDFIndirectObject* object = doc_.PageList[static_cast<size_t>(page - 1)];
    auto* dict = object ? dynamic_cast<pdf::TkvPDFDictObject*>(object->Value.get()) : nullptr;
    if (!dict) return false;
    const pdf::TkvPDFObjectStore& store = *doc_.ObjectStore;
    TDecodedStreams decoded;
    double media[4];
    bool hasMedia = false;
    try {
      hasMedia = Numbers(store, dict->Find("/MediaBox"), media, 4);
    } catch (const std::exception&) {
    }
    TMarkScanner scanner(hasMedia ? media : nullptr);
    TStoreNames names(store, dict->Find("/Resources"), decoded);
    try {
      // The streams of an array are one content, as if joined.
      std::string content;
      const pdf::TkvPDFObject* contents = store.FetchDirect(dict->Find("/Contents"));
      auto* list = dynamic_cast<const pdf::TkvPDFArrayObject*>(contents);
      for (int i = 0; list ? i < list->Count() : i < 1; ++i) {
        pdf::TkvPDFStreamObject* stream =
            store.FetchStream(list ? list->GetItem(i) : dict->Find("/Contents"));
        if (!stream || !stream->Dict) continue;
        // The same stream listed again is decoded once, but joined again.
        const std::shared_ptr<const std::string> piece = DecodedContent(store, *stream, decoded);
        if (content.size() + piece->size() > kMaxScannedContentBytes)
          throw rtl::Exception("content past the scan's bound");
        content += *piece + "\n";
      }
      scanner.Page(content, names);
    } catch (const std::exception&) {
      scanner.Unreadable();
    }
    try {
      pdf::TkvPDFArrayObject* annots = store.FetchArray(dict->Find("/Annots"));
      for (int i = 0; annots && i < annots->Count(); ++i)
        AnnotationMarks(store, annots->GetItem(i), names, scanner);
    } catch (const std::exception&) {
      scanner.Unreadable();
    }
    return scanner.ShowsMarks();
  }

 private:
  // An annotation that the page shows with its normal appearance (a stamp,
  // a note's icon, a form's field) marks the page as its appearance paints;
  // a popup is shown only when opened.
  static void AnnotationMarks(const pdf::TkvPDFObjectStore& store, const pdf::TkvPDFObject* annotation,
                              TStoreNames& names, TMarkScanner& scanner) {
    pdf::TkvPDFDictObject* a = store.FetchDict(annotation);
    if (!a) return;
    pdf::TkvPDFNameObject* subtype = store.FetchName(a->Find("/Subtype"));
    if (subtype && subtype->Text == "/Popup") return;
    pdf::TkvPDFIntegerObject* flags = store.FetchInteger(a->Find("/F"));
    if (flags && (flags->Value & (kAnnotationHidden | kAnnotationNoView)) != 0) return;
    pdf::TkvPDFDictObject* ap = store.FetchDict(a->Find("/AP"));
    const pdf::TkvPDFObject* normal = ap ? store.FetchDirect(ap->Find("/N")) : nullptr;
    if (!normal) return;
    std::vector<const pdf::TkvPDFStreamObject*> shown;
    if (auto* stream = dynamic_cast<const pdf::TkvPDFStreamObject*>(normal)) {
      shown.push_back(stream);
    } else if (auto* states = dynamic_cast<const pdf::TkvPDFDictObject*>(normal)) {
      // The state the annotation is in; without one, whichever it may be.
      pdf::TkvPDFNameObject* state = store.FetchName(a->Find("/AS"));
      for (int i = 0; i < states->Count(); ++i)
        if (!state || states->KeyAt(i)->Text == state->Text)
          if (auto* stream = store.FetchStream(states->ValueAt(i))) shown.push_back(stream);
    }
    for (const pdf::TkvPDFStreamObject* stream : shown) {
      if (!stream->Dict) continue;
      TContentForm form;
      names.ReadForm(*stream, form, stream->Dict->Find("/Resources"));
      scanner.Appearance(form);
    }
  }

  // Whether the first JPEG image of the resources, or of a form they hold,
  // has its samples turned round; nothing when they hold none. Each form is
  // looked into once, so that forms drawing each other end, and forms no
  // deeper than the library's bound on trees, so that a hostile chain of
  // them does not exhaust the stack.
  std::optional<bool> FirstJpegInverted(const pdf::TkvPDFObject* resources,
                                        std::set<const pdf::TkvPDFStreamObject*>& seen, int depth = 0) {
    if (depth > pdf::TkvCustomPDFDocument::kMaxTreeDepth) return std::nullopt;
    const pdf::TkvPDFObjectStore& store = *doc_.ObjectStore;
    pdf::TkvPDFDictObject* res = store.FetchDict(resources);
    pdf::TkvPDFDictObject* xobjects = res ? store.FetchDict(res->Find("/XObject")) : nullptr;
    if (!xobjects) return std::nullopt;
    for (int i = 0; i < xobjects->Count(); ++i) {
      pdf::TkvPDFStreamObject* x = store.FetchStream(xobjects->ValueAt(i));
      if (!x || !x->Dict || !seen.insert(x).second) continue;
      pdf::TkvPDFNameObject* subtype = store.FetchName(x->Dict->Find("/Subtype"));
      if (subtype && subtype->Text == "/Form") {
        if (auto inverted = FirstJpegInverted(x->Dict->Find("/Resources"), seen, depth + 1)) return inverted;
        continue;
      }
      if (!subtype || subtype->Text != "/Image" || !IsJpeg(*x->Dict)) continue;
      pdf::TkvPDFArrayObject* decode = store.FetchArray(x->Dict->Find("/Decode"));
      if (!decode || decode->Count() < 2) return false;
      return pdf::NumberValue(store.FetchDirect(decode->GetItem(0))) >
             pdf::NumberValue(store.FetchDirect(decode->GetItem(1)));
    }
    return std::nullopt;
  }
  // The last filter decodes the image: a JPEG the page tool writes as it is.
  bool IsJpeg(const pdf::TkvPDFDictObject& dict) {
    const pdf::TkvPDFObjectStore& store = *doc_.ObjectStore;
    const pdf::TkvPDFObject* filter = store.FetchDirect(dict.Find("/Filter"));
    if (auto* list = dynamic_cast<const pdf::TkvPDFArrayObject*>(filter))
      filter = list->Count() > 0 ? store.FetchDirect(list->GetItem(list->Count() - 1)) : nullptr;
    auto* name = dynamic_cast<const pdf::TkvPDFNameObject*>(filter);
    return name && (name->Text == "/DCTDecode" || name->Text == "/DCT");
  }

  pdf::TkvPDFDocument& doc_;
};

}  // namespace

std::unique_ptr<TPageSource> MakePDFDocPages(pdf::TkvPDFDocument& doc) {
  return std::make_unique<TPDFDocPages>(doc);
}

}  // namespace converter
