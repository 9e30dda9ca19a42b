/*
 * Keeps the indirect objects read from PDF sources, owning each one, and resolves references to
 * them. TkvPDFObjectStore indexes objects by source, object number and generation. For the first
 * source added, object numbers within reach go to a dense table indexed by number, and every other
 * key goes to a hash map. Each lookup tries the table before the map. The Fetch methods follow
 * reference chains, reject cycles and check the kind of the value they reach.
 * TkvPDFViewerPreferences keeps boolean flags in a dictionary it creates on demand and writes the
 * entries that are set as dictionary text.
 */
#include "pdf/kvPDFTypes.h"

#include <algorithm>
#include <unordered_set>

namespace pdf {

namespace {

constexpr const char* SReferenceCycle = "Reference cycle through object %d %d R";

constexpr const char* SFoundInObject = "%s: object %d %d R is %s where %s belongs";
constexpr const char* SFoundDirect = "%s: %s where %s belongs";
constexpr const char* SSelfReference = "%s: a value that contains itself";

// A value of the wrong kind: the library's message, then what was found
// where another kind belongs, and in which object when a reference led
// there.
[[noreturn]] void RaiseUnexpected(const TkvPDFObject& found, TkvPDFObjectType wanted,
                                  const TkvPDFIndirectReference* via) {
  // With no reference, the value was direct and the message names no object.
  if (via)
    throw kvPDFUtils::EUnexpectedObjectError(rtl::Format(
        SFoundInObject,
        {SUnexpectedPDFObject, via->ObjNum, via->GenNum, KindNameOf(found.ObjectType), KindNameOf(wanted)}));
  throw kvPDFUtils::EUnexpectedObjectError(
      rtl::Format(SFoundDirect, {SUnexpectedPDFObject, KindNameOf(found.ObjectType), KindNameOf(wanted)}));
}

}  // namespace

// ---- TkvPDFObjectStore ------------------------------------------------------

TkvPDFObjectStore::TSlot* TkvPDFObjectStore::Slot(const TkvObjectKey& key, bool grow) {
  // Only the source of the first object added uses the dense table; keys of any other source, and
  // negative numbers, always go to the hash index.
  if (key.SourceID != denseSource_ || key.ObjNum < 0) return nullptr;
  const auto n = static_cast<size_t>(key.ObjNum);
  if (n < dense_.size()) return &dense_[n];
  // A number far beyond the others (a damaged or hostile file) goes to the
  // hash index rather than grow the table to it.
  const size_t limit = std::max({expected_, 2 * dense_.size(), size_t{1024}});
  if (!grow || n >= limit) return nullptr;
  dense_.resize(std::min(limit, std::max({n + 1, 2 * dense_.size(), expected_})));
  return &dense_[n];
}

// Lookup only: this overload never grows the table, so a number beyond it is left to the hash
// index.
const TkvPDFObjectStore::TSlot* TkvPDFObjectStore::Slot(const TkvObjectKey& key) const {
  if (key.SourceID != denseSource_ || key.ObjNum < 0 || static_cast<size_t>(key.ObjNum) >= dense_.size())
    return nullptr;
  return &dense_[static_cast<size_t>(key.ObjNum)];
}

// The object's position in objects_ becomes its index, so indexes stay valid only while nothing is
// removed.
void TkvPDFObjectStore::AddObject(std::unique_ptr<TkvPDFIndirectObject> obj) {
  if (!obj) throw ENullObjectError(SNullObjectError);
  if (obj->SourceID < 0 || obj->ObjNum < 0) throw EInvalidID(rtl::Format(SInvalidUniqueID, {obj->ObjNum}));
  const int index = ObjectCount();
  const TkvObjectKey key = KeyOf(*obj);
  // The first object ever added fixes which source the dense table serves.
  if (denseSource_ < 0) denseSource_ = key.SourceID;
  // Room is made before the index learns the key, so that a failed
  // allocation leaves both as they were; it grows geometrically, as
  // push_back would.
  TSlot* slot = Slot(key, true);
  // Reserving here means the push_back below cannot reallocate, so it cannot fail after the index
  // has been updated.
  if (objects_.size() == objects_.capacity()) objects_.reserve(std::max<size_t>(16, objects_.capacity() * 2));
  // The first object of a key stays the one found.
  if (slot && slot->Index < 0 && (index_.empty() || !index_.count(key)))
    *slot = TSlot{key.GenNum, index};
  else if (!slot || slot->GenNum != key.GenNum)
    index_.try_emplace(key, index);
  objects_.push_back(std::move(obj));
}

// Raising expected_ lets the dense table grow to n in one step instead of stopping at the usual
// limit.
void TkvPDFObjectStore::Reserve(int n) {
  if (n <= 0) return;
  objects_.reserve(static_cast<size_t>(n));
  expected_ = std::max(expected_, static_cast<size_t>(n));
}

TkvPDFIndirectObject* TkvPDFObjectStore::FindObject(const TkvObjectKey& key) const {
  const int index = IndexOfKey(key.SourceID, key.ObjNum, key.GenNum);
  return index < 0 ? nullptr : objects_[static_cast<size_t>(index)].get();
}

TkvPDFIndirectObject* TkvPDFObjectStore::FindObject(const TkvPDFIndirectReference& ref) const {
  return FindObject(KeyOf(ref));
}

int TkvPDFObjectStore::IndexOfKey(int32_t sourceID, int32_t objNum, int32_t genNum) const {
  const TkvObjectKey key{sourceID, objNum, genNum};
  // A slot hit counts only when the generation matches, because the slot holds one generation per
  // number and other generations live in the hash map.
  if (const TSlot* slot = Slot(key); slot && slot->Index >= 0 && slot->GenNum == genNum) return slot->Index;
  if (index_.empty()) return -1;
  auto it = index_.find(key);
  return it == index_.end() ? -1 : it->second;
}

// Linear scan that rebuilds each object's UniqueID; the first object whose concatenated ID equals
// uniqueID wins, and -1 means no match.
int TkvPDFObjectStore::IndexOfUniqueID(int64_t uniqueID) const {
  for (size_t i = 0; i < objects_.size(); ++i) {
    const auto& o = *objects_[i];
    if (UniqueID(o.SourceID, o.ObjNum, o.GenNum) == uniqueID) return static_cast<int>(i);
  }
  return -1;
}

TkvPDFIndirectObject* TkvPDFObjectStore::ObjectAt(int index) const {
  // Throws rather than returning null for an index outside 0..ObjectCount()-1.
  if (index < 0 || index >= ObjectCount()) throw rtl::EListError(rtl::Format(rtl::SListIndexError, {index}));
  return objects_[static_cast<size_t>(index)].get();
}

// Takes ownership of every entry; an object whose key is already known, including a repeat within
// the vector, is dropped and freed when the vector goes out of scope.
void TkvPDFObjectStore::MergeObjects(std::vector<std::unique_ptr<TkvPDFIndirectObject>> objects) {
  for (auto& o : objects) {
    if (!o) continue;
    if (!FindObject(KeyOf(*o))) AddObject(std::move(o));
    // else: o is freed with the vector
  }
}

void TkvPDFObjectStore::MergeObjects(TkvObjectList& list) {
  std::vector<std::unique_ptr<TkvPDFIndirectObject>> taken;
  std::unordered_set<TkvObject*> seen;
  // Check every object first, so that a bad entry leaves both sides as they
  // were.
  for (int i = 0; i < list.Count(); ++i) {
    TkvObject* o = list.Objects(i);
    // A non-null entry that is not an indirect object makes the whole merge fail before anything
    // is taken.
    if (o && !dynamic_cast<TkvPDFIndirectObject*>(o)) RaiseInvalidCast();
  }
  for (int i = 0; i < list.Count(); ++i) {
    TkvObject* o = list.Objects(i);
    auto* io = static_cast<TkvPDFIndirectObject*>(o);
    // An object this store holds already stays as it is, owned once.
    if (!o || FindObject(KeyOf(*io)) == io || !seen.insert(o).second) continue;
    taken.emplace_back(io);
  }
  // The list is emptied before the merge takes over ownership of the collected pointers.
  list.Clear();
  MergeObjects(std::move(taken));
}

TkvPDFObject* TkvPDFObjectStore::Follow(const TkvPDFObject* obj) const {
  // Chains are followed iteratively; a key met twice is a cycle.
  std::unordered_set<TkvObjectKey, TkvObjectKeyHash> visited;
  while (obj && obj->IsReference()) {
    const auto& ref = static_cast<const TkvPDFIndirectReference&>(*obj);
    if (!visited.insert(KeyOf(ref)).second)
      throw kvPDFUtils::EUnexpectedObjectError(rtl::Format(SReferenceCycle, {ref.ObjNum, ref.GenNum}));
    const TkvPDFIndirectObject* target = FindObject(ref);
    // A reference to an unknown object ends the chain with null instead of throwing.
    obj = target ? target->Value.get() : nullptr;
  }
  return const_cast<TkvPDFObject*>(obj);
}

template <typename T>
T* TkvPDFObjectStore::Fetch(const TkvPDFObject* obj, TkvPDFObjectType type) const {
  TkvPDFObject* o = Follow(obj);
  // Null here covers a missing object, a broken reference and a PDF null value, so callers treat
  // all three as absent.
  if (!o || o->IsNull()) return nullptr;  // a null entry is an absent entry
  if (o->ObjectType != type) {
    // The last reference of the chain names the object that holds the value.
    const TkvPDFIndirectReference* via = nullptr;
    // This second walk cannot loop, because Follow has already thrown on any cycle in the same
    // chain.
    for (const TkvPDFObject* v = obj; v && v->IsReference();) {
      via = static_cast<const TkvPDFIndirectReference*>(v);
      const TkvPDFIndirectObject* target = FindObject(*via);
      v = target ? target->Value.get() : nullptr;
    }
    RaiseUnexpected(*o, type, via);
  }
  return static_cast<T*>(o);
}

TkvPDFArrayObject* TkvPDFObjectStore::FetchArray(const TkvPDFObject* obj) const {
  return Fetch<TkvPDFArrayObject>(obj, otArray);
}
TkvPDFDictObject* TkvPDFObjectStore::FetchDict(const TkvPDFObject* obj) const {
  return Fetch<TkvPDFDictObject>(obj, otDict);
}
TkvPDFIntegerObject* TkvPDFObjectStore::FetchInteger(const TkvPDFObject* obj) const {
  return Fetch<TkvPDFIntegerObject>(obj, otInteger);
}
TkvPDFNameObject* TkvPDFObjectStore::FetchName(const TkvPDFObject* obj) const {
  return Fetch<TkvPDFNameObject>(obj, otName);
}
TkvPDFStreamObject* TkvPDFObjectStore::FetchStream(const TkvPDFObject* obj) const {
  return Fetch<TkvPDFStreamObject>(obj, otStream);
}
TkvPDFStringObject* TkvPDFObjectStore::FetchString(const TkvPDFObject* obj) const {
  return Fetch<TkvPDFStringObject>(obj, otString);
}

TkvPDFObject* TkvPDFObjectStore::FetchDirect(const TkvPDFObject* obj) const {
  // Tracks pointers instead of keys, because this walk also steps through indirect objects reached
  // directly.
  std::unordered_set<const TkvPDFObject*> visited;
  for (;;) {
    if (!obj) return nullptr;
    if (!visited.insert(obj).second)
      throw kvPDFUtils::EUnexpectedObjectError(rtl::Format(SSelfReference, {SUnexpectedPDFObject}));
    if (obj->IsReference()) {
      const auto& ref = static_cast<const TkvPDFIndirectReference&>(*obj);
      obj = FindObject(ref);
      if (obj && !visited.insert(obj).second)
        throw kvPDFUtils::EUnexpectedObjectError(rtl::Format(SReferenceCycle, {ref.ObjNum, ref.GenNum}));
      obj = obj ? static_cast<const TkvPDFIndirectObject*>(obj)->Value.get() : nullptr;
    } else if (obj->IsIndirectObject()) {
      obj = static_cast<const TkvPDFIndirectObject*>(obj)->Value.get();
    } else {
      return const_cast<TkvPDFObject*>(obj);
    }
  }
}

// ---- TkvPDFViewerPreferences ------------------------------------------------

bool TkvPDFViewerPreferences::Get(const std::string& key) const {
  // An absent key, a missing dictionary or a non-boolean value all read as false.
  const TkvPDFObject* v = Dictionary ? Dictionary->Find(key) : nullptr;
  return v && v->IsBoolean() && static_cast<const TkvPDFBooleanObject*>(v)->Value;
}

void TkvPDFViewerPreferences::Set(const std::string& key, bool v) {
  if (!Dictionary) Dictionary = std::make_unique<TkvPDFDictObject>();
  // False removes the key instead of storing false, so the dictionary holds only flags that are
  // set; it is still created even when only removing.
  if (v)
    Dictionary->SetBoolean(key, true);
  else
    Dictionary->Remove(key);
}

std::string TkvPDFViewerPreferences::ViewerPreferencesText() const {
  if (!Dictionary || Dictionary->Count() == 0) return {};
  // Fixed output order; keys outside this list are never written.
  static const char* const kKeys[] = {"/HideToolbar",
                                      "/HideMenubar",
                                      "/HideWindowUI",
                                      "/FitWindow",
                                      "/CenterWindow",
                                      "/DisplayDocTitle",
                                      "/NonFullScreenPageMode",
                                      "/Direction",
                                      "/ViewArea",
                                      "/ViewClip",
                                      "/PrintArea",
                                      "/PrintClip"};
  std::string lines;
  for (const char* key : kKeys) {
    const TkvPDFObject* v = Dictionary->Find(key);
    std::string text;
    // A false boolean gives empty text and so no line; any kind other than boolean or name is
    // skipped the same way.
    if (v && v->IsBoolean())
      text = static_cast<const TkvPDFBooleanObject*>(v)->Value ? "true" : "";
    else if (v && v->IsName())
      text = static_cast<const TkvPDFNameObject*>(v)->Text;
    if (!text.empty()) lines += std::string(key) + " " + text + "\r\n";
  }
  // With only /FitWindow set to true the result is "<<\r\n/FitWindow true\r\n>>"; when nothing
  // qualifies the result is empty, not an empty dictionary.
  return lines.empty() ? std::string() : "<<\r\n" + lines + ">>";
}

}  // namespace pdf
