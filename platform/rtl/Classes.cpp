/*
 * Implements the memory and POSIX file streams, component ownership and the string list. TStream's
 * ReadBuffer, WriteBuffer and CopyFrom loop over the virtual Read, Write and Seek that each stream
 * overrides. They turn a short transfer into an exception that carries a file stream's errno and
 * name. A memory stream keeps its logical size apart from its vector's length, which grows by at
 * least half. The string list keeps its items in a vector and routes every change through Changed,
 * so BeginUpdate and EndUpdate batch OnChange; it frees objects only when OwnsObjects is set.
 */
#include "platform/rtl/Classes.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

// ---- TStream --------------------------------------------------------------

int64_t TStream::Size() {
  // Size is found by seeking to the end and back, so it needs a seekable stream; the position is
  // restored before returning.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

// The base accepts and ignores a new size; the memory and file streams override it.
void TStream::SetSize(int64_t) {}

namespace {

// The error of a read or write that came short: with the system error and
// the file of a file stream (the message names neither); a stream in memory
// has neither to give.
template <typename E>
E ShortTransfer(const TStream& stream, const char* message) {
  // Only a file stream has an errno and a name; the cast yields null for any other stream, memory
  // streams included.
  if (const auto* file = dynamic_cast<const TFileStream*>(&stream))
    return WithContext(E(message), file->LastError(), file->FileName());
  return E(message);
}

}  // namespace

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A negative count is refused here, because the loop would otherwise exit at once and report
  // success.
  if (count < 0) throw EReadError(SReadError);
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // Read may return fewer bytes than asked, so the loop asks again for the remainder; a return
    // of 0 or below ends it with an error. Example: for count 10, reads of 6 then 4 finish, while
    // 6 then 0 raises.
    int64_t n = Read(p + done, count - done);
    if (n <= 0) throw ShortTransfer<EReadError>(*this, SReadError);
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0) throw EWriteError(SWriteError);
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // As in ReadBuffer, a partial write is continued, and a write of nothing raises EWriteError.
    int64_t n = Write(p + done, count - done);
    if (n <= 0) throw ShortTransfer<EWriteError>(*this, SWriteError);
    done += n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source: it is rewound and its full size copied, so the return
  // gives that size rather than 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr int64_t kChunk = 1 << 16;
  // The buffer is one 64 KiB chunk, or the count when that is smaller, so a small copy allocates
  // little.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(count, kChunk)) + 1);
  int64_t left = count;
  while (left > 0) {
    // Each pass moves at most one chunk; ReadBuffer raises if the source runs out first, so a copy
    // never completes short.
    int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream --------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A position at or past the end, which Seek allows, reads nothing rather than failing.
  if (count <= 0 || pos_ >= size_) return 0;
  // Example: with size 100, position 90 and count 50, this copies 10 bytes and leaves the position
  // at 100.
  int64_t n = std::min(count, size_ - pos_);
  std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The position may lie anywhere past the end (Seek): the end of the write
  // is refused rather than wrapped.
  const int64_t end = CheckedSum(pos_, count);
  // Writing past the end first grows the stream through SetSize, so data_ covers the range from
  // pos_ to end before the memcpy.
  if (end > size_) SetSize(end);
  std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  // soEnd counts from the logical size, not from the vector's length.
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
  // An offset that overflows the 64-bit position raises EIntOverflow rather than wrapping to a
  // negative value that would then be clamped to 0.
  const int64_t np = CheckedSum(base, offset);
  // A position before the start is clamped; one past the end is allowed
  // (a later write grows the stream).
  pos_ = np < 0 ? 0 : np;
  return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  // A negative size is treated as 0.
  if (newSize < 0) newSize = 0;
  // The vector is touched only when the new size exceeds its length; shrinking keeps the bytes and
  // changes only size_.
  if (static_cast<uint64_t>(newSize) > data_.size()) {
    try {
      // The vector grows to at least one and a half times its length, so a run of small writes
      // does not reallocate each time. Example: length 1000 and new size 1010 give 1500; new size
      // 4000 gives 4000.
      size_t cap = std::max<size_t>(static_cast<size_t>(newSize), data_.size() + data_.size() / 2);
      data_.resize(cap);
    } catch (const std::bad_alloc&) {
      // Either failure to grow is reported as EOutOfMemory; size_ and pos_ stay unchanged because
      // they are assigned only afterwards.
      throw EOutOfMemory(SMemoryStreamError);
    } catch (const std::length_error&) {
      throw EOutOfMemory(SMemoryStreamError);
    }
  }
  size_ = newSize;
  // This keeps the position within the stream after a shrink; Seek and Write may later move it
  // beyond again.
  if (pos_ > size_) pos_ = size_;
}

void TMemoryStream::Clear() {
  data_.clear();
  size_ = 0;
  pos_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // The whole source is loaded from its start whatever its current position; ReadBuffer fills
  // data_ directly and raises if the source comes short.
  source.SetPosition(0);
  int64_t n = source.Size();
  SetSize(n);
  pos_ = 0;
  if (n > 0) source.ReadBuffer(data_.data(), n);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  // The file stream lives only for the load, and its destructor closes the descriptor even when
  // reading raises.
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& dest) {
  // Only the logical size is written, not the vector's length, which may be larger after growth.
  if (size_ > 0) dest.WriteBuffer(data_.data(), size_);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

TStringStream::TStringStream(const std::string& s) {
  // The content is written through the memory stream, then the position is rewound so that reads
  // start at the first byte.
  WriteString(s);
  SetPosition(0);
}

// ---- TFileStream ----------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
  // fmCreate is 0xFF00 and fmOpenRead is 0, so testing the high byte alone still creates when
  // fmCreate is combined with a share flag such as fmShareDenyWrite (0xFF20).
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    // The file is opened read-write, created if missing and truncated, with close-on-exec; the
    // 0666 permissions are narrowed by the process umask.
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      // errno is saved at once, because formatting the message may change it.
      const int error = errno;
      throw WithContext(EFCreateError(Format(SFCreateError, {fileName, SysErrorMessage(error)})), error,
                        fileName, true);
    }
    return;
  }
  int flags = O_CLOEXEC;
  // Only the low two bits choose the access; the share bits are ignored, and the value 3 falls to
  // read-only.
  switch (mode & 0x3) {
    case fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  fd_ = ::open(fileName.c_str(), flags);
  if (fd_ >= 0) {
    struct stat st {};
    // Opening a directory read-only can succeed, so a directory is refused here and reported as
    // EISDIR through the same error path below.
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      errno = EISDIR;
    }
  }
  if (fd_ < 0) {
    const int error = errno;
    throw WithContext(EFOpenError(Format(SFOpenError, {fileName, SysErrorMessage(error)})), error, fileName,
                      true);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
    // lastError_ is reset to 0 on success, so a later end-of-file read is not reported with a
    // stale errno.
    lastError_ = n >= 0 ? 0 : errno;
    if (n >= 0) return n;
    // A call interrupted by a signal is retried; any other failure returns 0, which ReadBuffer
    // turns into EReadError with lastError_ attached.
    if (errno != EINTR) return 0;
  }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(fd_, buffer, static_cast<size_t>(count));
    lastError_ = n >= 0 ? 0 : errno;
    if (n >= 0) return n;
    // This has the same retry rule as Read; a failure returns 0, which WriteBuffer reports with
    // lastError_.
    if (errno != EINTR) return 0;
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, offset, whence);
  // A failed lseek leaves the offset unchanged, so the current position is returned instead of -1
  // and the caller sees an unmoved stream.
  if (r < 0) r = ::lseek(fd_, 0, SEEK_CUR);
  return r;
}

void TFileStream::SetSize(int64_t newSize) {
  // ftruncate can grow the file as well as shrink it; a failure raises EWriteError with errno and
  // the file name.
  if (::ftruncate(fd_, newSize) != 0) throw WithContext(EWriteError(SWriteError), errno, fileName_);
  // After a shrink, the position is moved to the new end, as the memory stream does.
  if (Position() > newSize) Seek(newSize, soBeginning);
}

// ---- TComponent -----------------------------------------------------------

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  // Registering with the owner ties this component's lifetime to it.
  if (owner_) owner_->InsertComponent(this);
}

TComponent::~TComponent() {
  // Free owned components last-created first; each removes itself.
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    // owner_ is cleared before the delete, so the child's destructor does not call RemoveComponent
    // on the list being emptied here.
    c->owner_ = nullptr;
    delete c;
  }
  // A component freed on its own leaves its owner's list, so the owner never deletes it a second
  // time.
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  // Indexes outside 0 to ComponentCount minus one raise EListError with the index in the message.
  if (index < 0 || index >= ComponentCount()) throw EListError(Format(SListIndexError, {index}));
  return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  for (TComponent* c : components_)
    if (!name.empty() && ::strcasecmp(c->Name.c_str(), name.c_str()) == 0) return c;
  return nullptr;
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  // A component absent from the list is ignored.
  if (it != components_.end()) components_.erase(it);
}

}  // namespace rtl

namespace rtl {

// ---- TStringList ----------------------------------------------------------------

TStringList::~TStringList() {
  // Objects are deleted only when OwnsObjects is set; otherwise they are borrowed and left alone.
  if (OwnsObjects)
    for (auto& it : items_) delete it.obj;
}

TStringList::TStringList(const TStringList& other) : TPersistent() {
  // Assign does not copy OwnsObjects, so it stays false and the copy never frees the shared
  // objects.
  Assign(other);
}

TStringList& TStringList::operator=(const TStringList& other) {
  if (this != &other) Assign(other);
  return *this;
}

void TStringList::Assign(const TStringList& other) {
  // Self-assignment would clear the source before copying it.
  if (this == &other) return;
  // The update bracket folds the Clear and the refill into a single OnChange.
  BeginUpdate();
  Clear();
  Duplicates = other.Duplicates;
  CaseSensitive = other.CaseSensitive;
  // sorted_ is copied directly rather than through SetSorted, because the items arrive already in
  // the source's order.
  sorted_ = other.sorted_;
  NameValueSeparator = other.NameValueSeparator;
  Delimiter = other.Delimiter;
  QuoteChar = other.QuoteChar;
  LineBreak = other.LineBreak;
  items_.reserve(other.items_.size());
  for (const auto& it : other.items_) items_.push_back(it);
  Changed();
  EndUpdate();
}

int TStringList::Compare(const std::string& a, const std::string& b) const {
  // Find, IndexOf, Sort and IndexOfName all rely on this one ordering.
  return CaseSensitive ? CompareStr(a, b) : AnsiCompareText(a, b);
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(Format(SListIndexError, {index}));
}

void TStringList::FreeObject(TObject* obj) {
  if (OwnsObjects) delete obj;
}

void TStringList::Changed() {
  // Inside BeginUpdate and EndUpdate, a change is only noted; the counter lets the brackets nest.
  if (updating_ > 0) {
    changedWhileUpdating_ = true;
    return;
  }
  if (OnChange) OnChange(*this);
}

void TStringList::EndUpdate() {
  // OnChange fires once when the outermost EndUpdate closes and something changed; an EndUpdate at
  // count 0 does nothing.
  if (updating_ > 0 && --updating_ == 0 && changedWhileUpdating_) {
    changedWhileUpdating_ = false;
    Changed();
  }
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].s;
}

void TStringList::PutStrings(int index, const std::string& s) {
  // Replacing a string could break the sorted order, so a sorted list refuses it.
  if (sorted_) throw EStringListError(SSortedListError);
  CheckIndex(index);
  items_[static_cast<size_t>(index)].s = s;
  Changed();
}

TObject* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].obj;
}

void TStringList::PutObject(int index, TObject* obj) {
  CheckIndex(index);
  auto& it = items_[static_cast<size_t>(index)];
  // The same pointer is not freed, since freeing it would leave the entry holding a deleted
  // object.
  if (it.obj != obj) FreeObject(it.obj);
  it.obj = obj;
  Changed();
}

int TStringList::Add(const std::string& s) {
  return AddObject(s, nullptr);
}

int TStringList::AddObject(const std::string& s, TObject* obj) {
  // An unsorted list appends; a sorted one inserts where Find points.
  int index = Count();
  if (sorted_) {
    // With dupAccept, control falls through and the new entry goes before the first equal one.
    if (Find(s, index)) {
      if (Duplicates == dupIgnore) {
        // The entry is not added; an owned object that came with it is freed.
        if (obj != items_[static_cast<size_t>(index)].obj) FreeObject(obj);
        return index;
      }
      if (Duplicates == dupError) {
        // The object is freed before the throw, since the entry that would have held it is
        // refused.
        if (obj != items_[static_cast<size_t>(index)].obj) FreeObject(obj);
        throw EStringListError(SDuplicateString);
      }
    }
  }
  InsertItem(index, s, obj);
  return index;
}

void TStringList::AddStrings(const TStringList& other) {
  // Adding a list to itself would grow items_ while iterating it, so a copy is added instead.
  if (this == &other) {
    TStringList copy(other);
    AddStrings(copy);
    return;
  }
  BeginUpdate();
  // Each entry goes through AddObject, so a sorted target applies Duplicates to it; one OnChange
  // covers them all.
  for (const auto& it : other.items_) AddObject(it.s, it.obj);
  EndUpdate();
}

void TStringList::Insert(int index, const std::string& s) {
  InsertObject(index, s, nullptr);
}

void TStringList::InsertObject(int index, const std::string& s, TObject* obj) {
  if (sorted_) throw EStringListError(SSortedListError);
  // An index equal to Count appends.
  if (index < 0 || index > Count()) throw EStringListError(Format(SListIndexError, {index}));
  InsertItem(index, s, obj);
}

void TStringList::InsertItem(int index, const std::string& s, TObject* obj) {
  items_.insert(items_.begin() + index, Item{s, obj});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  // The object is taken before the erase and freed after it, before OnChange runs.
  TObject* obj = items_[static_cast<size_t>(index)].obj;
  items_.erase(items_.begin() + index);
  FreeObject(obj);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  // The items are swapped out first, so anything reached while the objects are freed sees this
  // list already empty.
  std::vector<Item> old;
  old.swap(items_);
  for (auto& it : old) FreeObject(it.obj);
  Changed();
}

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
  Changed();
}

void TStringList::Move(int from, int to) {
  // Equal indexes return early without firing OnChange.
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  // The item is removed first, which shifts later items down, so to names its final index.
  // Example: Move(0,2) on a, b, c gives b, c, a.
  Item it = items_[static_cast<size_t>(from)];
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, it);
  Changed();
}

int TStringList::IndexOf(const std::string& s) const {
  // A sorted list uses the binary search.
  if (sorted_) {
    int i;
    return Find(s, i) ? i : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (Compare(items_[static_cast<size_t>(i)].s, s) == 0) return i;
  return -1;
}

int TStringList::IndexOfObject(const TObject* obj) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)].obj == obj) return i;
  return -1;
}

bool TStringList::Find(const std::string& s, int& index) const {
  // The first of equal entries, so that IndexOf agrees with an unsorted list.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = Compare(items_[static_cast<size_t>(mid)].s, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      // An equal entry also moves hi left, so the search continues toward the first of a run.
      // Example: searching b in a, b, b, c ends with lo 1 and found true.
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  // lo is the first index whose string is not less than s, so it is also the insert position when
  // s is not found.
  index = lo;
  return found;
}

void TStringList::Sort() {
  // Stable, so that equal strings keep their order.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return Compare(a.s, b.s) < 0; });
  Changed();
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  // A custom order could disagree with Compare, on which Find and AddObject rely for a sorted
  // list.
  if (sorted_) throw EStringListError(SSortedListError);
  // The comparison sees indexes into this list: sort a permutation, then apply it.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(items_[static_cast<size_t>(i)]);
  items_.swap(sorted);
  Changed();
}

void TStringList::SetSorted(bool value) {
  if (value == sorted_) return;
  // Turning sorting on sorts first; turning it off leaves the order as it is.
  if (value) Sort();
  sorted_ = value;
}

std::string TStringList::Names(int index) const {
  const std::string& s = Strings(index);
  // The first separator splits, so for a=b=c Names gives a and ValueFromIndex gives b=c; an entry
  // with no separator has an empty name and value.
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Strings(index);
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

int TStringList::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[static_cast<size_t>(i)].s;
    size_t p = s.find(NameValueSeparator);
    // The search is linear even on a sorted list, because the list is ordered by whole strings,
    // not by names.
    if (p != std::string::npos && Compare(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // An empty value deletes the entry rather than storing the name with nothing after the
  // separator.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = name + NameValueSeparator + value;
  if (i < 0) {
    Add(line);
  } else if (sorted_) {
    // A sorted list keeps its order: take the entry out and add it again.
    TObject* obj = items_[static_cast<size_t>(i)].obj;
    items_.erase(items_.begin() + i);
    AddObject(line, obj);
  } else {
    PutStrings(i, line);
  }
}

std::string TStringList::Text() const {
  std::string r;
  for (const auto& it : items_) {
    r += it.s;
    // Every string, the last included, is followed by LineBreak, so a and b give a, newline, b,
    // newline.
    r += LineBreak;
  }
  return r;
}

void TStringList::SetText(const std::string& text) {
  BeginUpdate();
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    // Each CR or LF ends a line, and a CR followed by LF counts as one break. Example: a CR LF b
    // LF LF c gives a, b, an empty string and c; a trailing break adds no empty line.
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string::npos) {
      Add(text.substr(i));
      break;
    }
    Add(text.substr(i, e - i));
    i = e + 1;
    if (text[e] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  EndUpdate();
}

std::string TStringList::DelimitedText() const {
  return Join(Delimiter, QuoteChar);
}

std::string TStringList::Join(char delimiter, char quote) const {
  // A single empty string would otherwise join to nothing, the same as an empty list, so it is
  // written as two quotes.
  if (Count() == 1 && items_[0].s.empty()) return std::string(2, quote);
  std::string r;
  for (size_t k = 0; k < items_.size(); ++k) {
    const std::string& s = items_[k].s;
    bool quoted = false;
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      // Stepping by character length means only lead bytes are tested, so a trail byte equal to
      // the delimiter or quote does not force quoting.
      size_t len = CharByteLength(s, i);
      // A lone lead byte at the end would take the delimiter after it as its
      // trail byte; inside quotes it is followed by the quote, never a trail.
      bool loneLead = len == 1 && i + 1 == s.size() && IsDBCSLeadByte(c);
      // Any byte up to space, meaning controls and the blank, forces quoting, as do the quote and
      // the delimiter.
      if (c <= ' ' || s[i] == quote || s[i] == delimiter || loneLead) {
        quoted = true;
        break;
      }
      i += len;
    }
    if (k) r += delimiter;
    r += quoted ? AnsiQuotedStr(s, quote) : s;
  }
  return r;
}

void TStringList::SetDelimitedText(const std::string& text) {
  Split(text, Delimiter, QuoteChar);
}

void TStringList::Split(const std::string& text, char delimiter, char quote) {
  auto blank = [&](size_t i) {
    // NUL counts as a blank: it ends nothing, unlike in C strings.
    return static_cast<unsigned char>(text[i]) <= ' ';
  };
  BeginUpdate();
  Clear();
  size_t i = 0, n = text.size();
  while (i < n && blank(i)) ++i;
  while (i < n) {
    std::string s;
    if (text[i] == quote) {
      // A quoted string: a doubled quote stands for one; the closing quote ends it.
      ++i;
      while (i < n) {
        size_t len = CharByteLength(text, i);
        // Only a single-byte character can be the quote, so a trail byte equal to it stays part of
        // the string.
        if (len == 1 && text[i] == quote) {
          if (i + 1 < n && text[i + 1] == quote) {
            s += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        // An unclosed quote takes the rest of the text.
        s.append(text, i, len);
        i += len;
      }
    } else {
      size_t b = i;
      // An unquoted item ends at a blank or the delimiter. Example: a b,c gives a, b and c.
      while (i<n&& static_cast<unsigned char>(text[i])> ' ' && text[i] != delimiter)
        i += CharByteLength(text, i);
      s = text.substr(b, i - b);
    }
    Add(s);
    while (i < n && blank(i)) ++i;
    if (i < n && text[i] == delimiter) {
      // A delimiter at the very end still yields an empty last item, so a, gives a and an empty
      // string.
      if (i + 1 == n) Add("");
      do {
        ++i;
      } while (i < n && blank(i));
    }
  }
  EndUpdate();
}

std::string TStringList::CommaText() const {
  return Join(',', '"');
}

void TStringList::SetCommaText(const std::string& text) {
  Split(text, ',', '"');
}

void TStringList::LoadFromStream(TStream& stream) {
  // Only the bytes from the current position onward are taken.
  int64_t size = stream.Size() - stream.Position();
  std::string bytes;
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    // The string is cut to whatever the single Read returned.
    bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), size)));
  }
  SetText(bytes);
}

void TStringList::SaveToStream(TStream& stream) const {
  // A short write raises through WriteString's WriteBuffer.
  stream.WriteString(Text());
}

void TStringList::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TStringList::SaveToFile(const std::string& fileName) const {
  // fmCreate truncates an existing file before the text is written.
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

}  // namespace rtl
