/*
 * Implements the PDF object classes: type names and value text for messages and output, deep
 * clones, and the array, dictionary and stream containers. Every path that stores an object into a
 * container passes it through Required, so a null pointer raises ENullObjectError instead of being
 * stored, and bad indexes raise rtl::EListError carrying the index. A stream's stored bytes live
 * either in Data or, until LoadData moves them there, in a shared pending source read on demand.
 * Clones copy items, keys, values and bytes, but share the pending source.
 */
#include "pdf/kvPDFObjects.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "pdf/kvPDFUtils.h"
#include "platform/rtl/CodePages.h"

namespace pdf {

namespace {

// Hands ownership straight back, or throws on null before the caller has changed anything.
template <typename T>
std::unique_ptr<T> Required(std::unique_ptr<T> p) {
  if (!p) throw ENullObjectError(SNullObjectError);
  return p;
}

// The message carries the offending index, formatted into rtl::SListIndexError.
void RaiseListIndex(int index) {
  throw rtl::EListError(rtl::Format(rtl::SListIndexError, {index}));
}

// Negative zero compares equal to 0, so it is written as "0", not "-0"; 0.1 comes out as "0.1" and
// 1e20 as twenty-one digits with no exponent.
std::string RealText(double v) {
  // PDF has no exponent syntax and no NaN or infinity; those are written as 0.
  if (!std::isfinite(v) || v == 0) return "0";
  // Shortest fixed notation that reads back as the same double; a double's
  // fixed form needs at most ~330 characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  // Should to_chars fail, the value is written as "0" rather than as a partial number.
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

}  // namespace

void RaiseInvalidCast() {
  throw rtl::EInvalidCast(rtl::SInvalidCast);
}

std::string TypeNameOf(TkvPDFObjectType type) {
  switch (type) {
    case otBoolean:
      return "Boolean Object";
    case otInteger:
      return "Integer Object";
    case otInt64:
      return "Int64 Object";
    case otReal:
      return "Real Object";
    case otString:
      return "String Object";
    case otName:
      return "Name Object";
    case otArray:
      return "Array Object";
    case otDict:
      return "Dictionary Object";
    case otStream:
      return "Stream Object";
    case otNull:
      return "Null Object";
    case otIndirectReference:
      return "IndirectReference Object";
    case otIndirectObject:
      return "Indirect Object";
  }
  // Reached only for a code outside the enumeration, since every listed case returns.
  return "Unknown Object";
}

std::string KindNameOf(TkvPDFObjectType type) {
  switch (type) {
    case otBoolean:
      return "a boolean";
    // Integers and reals are told apart: where an integer belongs, a real
    // is as wrong as a name.
    case otInteger:
      return "an integer";
    case otReal:
      return "a real number";
    case otInt64:
      return "an integer beyond 32 bits";
    case otString:
      return "a string";
    case otName:
      return "a name";
    case otArray:
      return "an array";
    case otDict:
      return "a dictionary";
    case otStream:
      return "a stream";
    case otNull:
      return "null";
    case otIndirectReference:
      return "a reference";
    case otIndirectObject:
      return "an indirect object";
  }
  // Reached only for a code outside the enumeration.
  return "an unknown object";
}

std::string TkvPDFObject::TypeName() const {
  return TypeNameOf(ObjectType);
}

// The static_casts hold because each concrete class passes its own type code to the base
// constructor, so ObjectType always matches the dynamic class.
std::string TkvPDFObject::ValueText() const {
  switch (ObjectType) {
    case otBoolean:
      return static_cast<const TkvPDFBooleanObject*>(this)->Value ? "true" : "false";
    case otInteger:
      return std::to_string(static_cast<const TkvPDFIntegerObject*>(this)->Value);
    case otInt64:
      return std::to_string(static_cast<const TkvPDFInt64Object*>(this)->Value);
    case otReal:
      return RealText(static_cast<const TkvPDFRealObject*>(this)->Value);
    default:
      return {};
  }
}

// ---- scalars ----------------------------------------------------------------

std::unique_ptr<TkvPDFObject> TkvPDFBooleanObject::Clone() const {
  return std::make_unique<TkvPDFBooleanObject>(Value);
}
std::unique_ptr<TkvPDFObject> TkvPDFIntegerObject::Clone() const {
  return std::make_unique<TkvPDFIntegerObject>(Value);
}
std::unique_ptr<TkvPDFObject> TkvPDFInt64Object::Clone() const {
  return std::make_unique<TkvPDFInt64Object>(Value);
}
std::unique_ptr<TkvPDFObject> TkvPDFRealObject::Clone() const {
  return std::make_unique<TkvPDFRealObject>(Value);
}
std::unique_ptr<TkvPDFObject> TkvPDFStringObject::Clone() const {
  // InClear is no constructor parameter and is copied by hand; without it a cloned signature
  // /Contents would lose its exemption from encryption.
  auto copy = std::make_unique<TkvPDFStringObject>(Text, IsHex);
  copy->InClear = InClear;
  return copy;
}
std::string TkvPDFStringObject::Content() const {
  // Strips the two delimiters: "(ab)" gives "ab"; a Text of 0 or 1 characters has no pair to strip
  // and gives "".
  return Text.size() < 2 ? std::string() : Text.substr(1, Text.size() - 2);
}
std::u16string TkvPDFStringObject::AsWideText() const {
  // Hex content is decoded straight to UTF-16; literal content is first resolved to bytes, then
  // widened from the system code page.
  if (IsHex) return DecodeHexText(Content());
  return rtl::MultiByteToWide(DecodeLiteralText(Content()));
}
std::unique_ptr<TkvPDFObject> TkvPDFNameObject::Clone() const {
  return std::make_unique<TkvPDFNameObject>(Text);
}
std::unique_ptr<TkvPDFObject> TkvPDFNullObject::Clone() const {
  return std::make_unique<TkvPDFNullObject>();
}
std::unique_ptr<TkvPDFObject> TkvPDFIndirectReference::Clone() const {
  return std::make_unique<TkvPDFIndirectReference>(SourceID, ObjNum, GenNum);
}

// ---- array ------------------------------------------------------------------

std::unique_ptr<TkvPDFObject> TkvPDFArrayObject::Clone() const {
  // Each item is cloned deeply, with the vector sized once for all of them.
  auto a = std::make_unique<TkvPDFArrayObject>();
  a->items_.reserve(items_.size());
  for (const auto& it : items_) a->items_.push_back(it->Clone());
  return a;
}

int TkvPDFArrayObject::Add(std::unique_ptr<TkvPDFObject> item) {
  items_.push_back(Required(std::move(item)));
  // The new item is last, so its index is the count after the push minus one.
  return Count() - 1;
}

int TkvPDFArrayObject::AddInteger(int32_t n) {
  return Add(std::make_unique<TkvPDFIntegerObject>(n));
}

void TkvPDFArrayObject::Insert(int index, std::unique_ptr<TkvPDFObject> item) {
  // Unlike the other index checks, index == Count is allowed here and appends.
  if (index < 0 || index > Count()) RaiseListIndex(index);
  items_.insert(items_.begin() + index, Required(std::move(item)));
}

TkvPDFObject* TkvPDFArrayObject::GetItem(int index) const {
  // Out of range gives nullptr instead of an exception, so callers can probe.
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

std::unique_ptr<TkvPDFObject> TkvPDFArrayObject::PutItem(int index, std::unique_ptr<TkvPDFObject> item) {
  if (index < 0 || index >= Count()) RaiseListIndex(index);
  // Checked before the swap, so a null item leaves the slot untouched.
  item = Required(std::move(item));
  // After the swap, item holds the previous occupant, which goes back to the caller to keep or
  // free.
  items_[static_cast<size_t>(index)].swap(item);
  return item;
}

void TkvPDFArrayObject::Delete(int index) {
  if (index < 0 || index >= Count()) RaiseListIndex(index);
  items_.erase(items_.begin() + index);
}

void TkvPDFArrayObject::Reserve(int n) {
  // Zero or a negative count is ignored rather than passed to reserve.
  if (n > 0) items_.reserve(static_cast<size_t>(n));
}

// ---- dictionary -------------------------------------------------------------

std::unique_ptr<TkvPDFObject> TkvPDFDictObject::Clone() const {
  auto d = std::make_unique<TkvPDFDictObject>();
  d->entries_.reserve(entries_.size());
  // Duplicate keys are copied as they stand and in order; CloneAs keeps each key a
  // TkvPDFNameObject.
  for (const TEntry& e : entries_) d->entries_.push_back({CloneAs(*e.Key), e.Value->Clone()});
  return d;
}

void TkvPDFDictObject::CheckIndex(int i) const {
  if (i < 0 || i >= Count()) RaiseListIndex(i);
}

void TkvPDFDictObject::Reserve(int n) {
  if (n > 0) entries_.reserve(static_cast<size_t>(n));
}

void TkvPDFDictObject::Add(std::unique_ptr<TkvPDFNameObject> key, std::unique_ptr<TkvPDFObject> value) {
  // Both are checked before the push, so a null value adds no entry (the key moved in here is
  // freed).
  key = Required(std::move(key));
  value = Required(std::move(value));
  entries_.push_back({std::move(key), std::move(value)});
}

void TkvPDFDictObject::AddEntry(const std::string& key, std::unique_ptr<TkvPDFObject> value) {
  Add(std::make_unique<TkvPDFNameObject>(key), std::move(value));
}

void TkvPDFDictObject::AddInteger(const std::string& key, int32_t n) {
  AddEntry(key, std::make_unique<TkvPDFIntegerObject>(n));
}

void TkvPDFDictObject::AddName(const std::string& key, const std::string& name) {
  if (name.empty()) return;
  AddEntry(key, std::make_unique<TkvPDFNameObject>(name));
}

int TkvPDFDictObject::IndexOf(const std::string& key) const {
  // A linear scan that stops at the first match, so a later duplicate is never reached by key.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].Key->Text == key) return static_cast<int>(i);
  return -1;
}

TkvPDFObject* TkvPDFDictObject::Find(const std::string& key) const {
  int i = IndexOf(key);
  return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].Value.get();
}

TkvPDFNameObject* TkvPDFDictObject::KeyAt(int i) const {
  CheckIndex(i);
  return entries_[static_cast<size_t>(i)].Key.get();
}

TkvPDFObject* TkvPDFDictObject::ValueAt(int i) const {
  CheckIndex(i);
  return entries_[static_cast<size_t>(i)].Value.get();
}

void TkvPDFDictObject::SetValue(const std::string& key, std::unique_ptr<TkvPDFObject> value) {
  // Checked before the lookup, so a null value can neither replace an entry nor add one.
  value = Required(std::move(value));
  int i = IndexOf(key);
  if (i >= 0)
    entries_[static_cast<size_t>(i)].Value = std::move(value);
  else
    AddEntry(key, std::move(value));
}

void TkvPDFDictObject::SetName(const std::string& key, const std::string& name) {
  SetValue(key, std::make_unique<TkvPDFNameObject>(name));
}

void TkvPDFDictObject::SetBoolean(const std::string& key, bool v) {
  SetValue(key, std::make_unique<TkvPDFBooleanObject>(v));
}

void TkvPDFDictObject::SetInteger(const std::string& key, int32_t v) {
  SetValue(key, std::make_unique<TkvPDFIntegerObject>(v));
}

void TkvPDFDictObject::SetByName(const TkvPDFNameObject& key, std::unique_ptr<TkvPDFObject> value) {
  SetValue(key.Text, std::move(value));
}

std::unique_ptr<TkvPDFObject> TkvPDFDictObject::PutValueAt(int i, std::unique_ptr<TkvPDFObject> value) {
  // The upper bound is checked first and raises a different exception: with three entries, i = 3
  // raises EInvalidIndex and i = -1 raises rtl::EListError.
  if (i >= Count()) throw EInvalidIndex(SInvalidIndex);
  if (i < 0) RaiseListIndex(i);
  value = Required(std::move(value));
  entries_[static_cast<size_t>(i)].Value.swap(value);
  return value;
}

void TkvPDFDictObject::DeleteAt(int i) {
  CheckIndex(i);
  entries_.erase(entries_.begin() + i);
}

void TkvPDFDictObject::Remove(const std::string& key) {
  int i = IndexOf(key);
  if (i >= 0) DeleteAt(i);
}

void TkvPDFDictObject::Merge(const TkvPDFDictObject* other) {
  if (!other) return;
  if (other == this) {
    // Merging a dictionary into itself replaces each value by a clone of
    // itself: nothing changes.
    return;
  }
  // Each entry goes through SetByName, so a key already here keeps its position; if other holds /A
  // 1 then /A 2, this dictionary's /A ends as 2.
  for (int i = 0; i < other->Count(); ++i) SetByName(*other->KeyAt(i), other->ValueAt(i)->Clone());
}

// ---- stream -----------------------------------------------------------------

TkvPDFStreamObject::TkvPDFStreamObject(std::unique_ptr<TkvPDFDictObject> dict,
                                       std::unique_ptr<rtl::TMemoryStream> data)
    : TkvPDFObject(otStream), Dict(std::move(dict)), Data(std::move(data)) {}

std::unique_ptr<TkvPDFObject> TkvPDFStreamObject::Clone() const {
  // A stream without a dictionary clones to one without a dictionary.
  std::unique_ptr<TkvPDFDictObject> d = Dict ? CloneAs(*Dict) : nullptr;
  std::unique_ptr<rtl::TMemoryStream> data;
  if (Data) {
    data = std::make_unique<rtl::TMemoryStream>();
    // The copy gets a fresh buffer of the same bytes, positioned at 0; an empty Data stays an
    // empty stream, not nullptr.
    if (Data->Size() > 0) data->WriteBuffer(Data->Memory(), Data->Size());
    data->SetPosition(0);
  }
  auto copy = std::make_unique<TkvPDFStreamObject>(std::move(d), std::move(data));
  // The shared_ptr is copied, so original and clone read the same region of the same source when
  // asked.
  copy->Pending = Pending;
  copy->PendingOffset = PendingOffset;
  copy->PendingCount = PendingCount;
  return copy;
}

std::string TkvPDFStreamObject::StoredBytes() const {
  if (Data) return Data->DataString();
  // Pending bytes are read again on each call; nothing is cached, so Pending stays set.
  if (Pending) return Pending->ReadAt(PendingOffset, PendingCount);
  return {};
}

int64_t TkvPDFStreamObject::StoredSize() const {
  if (Data) return Data->Size();
  // The pending size is taken from PendingCount without reading the source.
  return Pending ? PendingCount : 0;
}

rtl::TMemoryStream* TkvPDFStreamObject::LoadData() {
  if (!Data && Pending) {
    // The read comes first: if ReadAt throws, Data, Pending and the offsets are all left as they
    // were.
    const std::string bytes = Pending->ReadAt(PendingOffset, PendingCount);
    auto data = std::make_unique<rtl::TMemoryStream>();
    if (!bytes.empty()) data->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    data->SetPosition(0);
    Data = std::move(data);
    // Dropping the source lets later calls go through Data alone; the source itself lives on while
    // any clone still holds it.
    Pending.reset();
    PendingOffset = PendingCount = 0;
  }
  return Data.get();
}

// ---- indirect object --------------------------------------------------------

TkvPDFIndirectObject::TkvPDFIndirectObject(int32_t sourceID, int32_t objNum, uint16_t genNum,
                                           std::unique_ptr<TkvPDFObject> value, bool addRef)
    : TkvPDFObject(otIndirectObject),
      SourceID(sourceID),
      ObjNum(objNum),
      GenNum(genNum),
      Value(std::move(value)) {
  // Lets the creator register its own use at once, as MakeForm does in the page operations.
  if (addRef) AddRef();
}

std::unique_ptr<TkvPDFObject> TkvPDFIndirectObject::Clone() const {
  // A null Value stays null in the clone.
  auto o = std::make_unique<TkvPDFIndirectObject>(SourceID, ObjNum, GenNum, Value ? Value->Clone() : nullptr);
  o->OutputObjNum = OutputObjNum;
  // The writer's count and output number are carried over, so a clone of an object already
  // registered is not back at 0.
  o->RefCount = RefCount;
  return o;
}

}  // namespace pdf
