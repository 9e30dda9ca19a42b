/*
 * Lists one folder's files and sub-folders as rows. TFileInfoList reads the folder with
 * FindFirst/FindNext, keeps files whose extension passes the mask, and stable-sorts the entries by
 * the chosen key, with names breaking ties. TFileListBoxEx owns one such list and refills its rows
 * from it on Reload, walking it forward or backward, with folders first when they are shown; each
 * row's object is a pointer to an entry the list owns. TDirFileListBox puts one row per part of
 * the folder's path before those rows, so its overrides treat indexes up to pathDepth_ as path
 * rows and the rest as entries. Only a new folder or mask, or Rescan, reads the disk again.
 */
#include "controls/FLBoxEx.h"

#include <algorithm>
#include <vector>

#include "platform/forms/FileCtrl.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"

namespace controls {

namespace {

constexpr const char* kDirText = "<DIR>";
constexpr const char* kEllipsis = "..";

template <typename T>
int Compare3(const T& a, const T& b) {
  // Needs only operator<: sizes 10 and 20 give -1, equal sizes 0, so equal keys fall through to
  // the name order.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Names first by their letters regardless of case, then byte by byte, so
// that names differing only in case (both may exist here) keep one order.
int CompareNames(const TFileInfo& a, const TFileInfo& b) {
  if (int c = rtl::CompareText(a.Name, b.Name)) return c;
  return rtl::CompareStr(a.Name, b.Name);
}

}  // namespace

// ---- entries of a folder --------------------------------------------------------

TFileInfoList::TFileInfoList() = default;
TFileInfoList::~TFileInfoList() = default;

void TFileInfoList::SetFolder(const std::string& folder) {
  // An unchanged path reads nothing; reading the same folder again goes through Scan, as Rescan
  // does.
  if (folder == folder_) return;
  folder_ = folder;
  Scan();
  SortEntries();
}

void TFileInfoList::SetMask(const std::string& mask) {
  if (mask == mask_) return;
  mask_ = mask;
  extensions_.clear();
  allFiles_ = false;
  size_t start = 0;
  // Using <= gives the text after the last ";" a turn, even when it is empty. An empty mask leaves
  // no extension and allFiles_ false, so no file passes, while folders still do.
  while (start <= mask.size()) {
    size_t end = mask.find(';', start);
    if (end == std::string::npos) end = mask.size();
    // Blanks after a ";" are the way people write lists of masks.
    std::string piece = rtl::Trim(mask.substr(start, end - start));
    if (piece == "*.*" || piece == "*") {
      allFiles_ = true;
    } else if (!piece.empty()) {
      // Drops the first character, so "*.pdf" and " *.TIF" (trimmed first) give ".pdf" and ".TIF";
      // Passes compares them without regard to case.
      extensions_.push_back(piece.substr(1));  // "*.pdf" gives ".pdf"
    }
    start = end + 1;
  }
  // One "*.*" anywhere in the list makes every other piece pointless, which keeps Extensions()
  // empty whenever allFiles_ is set.
  if (allFiles_) extensions_.clear();
  // Files are filtered while the folder is read, so a new mask needs a fresh scan before the sort.
  Scan();
  SortEntries();
}

void TFileInfoList::SetSortOrder(TSortOrder order) {
  if (order == sortOrder_) return;
  sortOrder_ = order;
  SortEntries();
}

TFileInfo* TFileInfoList::Items(int index) const {
  // Index -1 or Count() raises EListError rather than reading outside entries_.
  if (index < 0 || index >= Count()) throw rtl::EListError(rtl::Format(rtl::SListIndexError, {index}));
  return entries_[static_cast<size_t>(index)].get();
}

void TFileInfoList::Clear() {
  entries_.clear();
}

bool TFileInfoList::Passes(const std::string& ext) const {
  if (allFiles_) return true;
  return std::any_of(extensions_.begin(), extensions_.end(),
                     [&](const std::string& e) { return rtl::AnsiSameText(e, ext); });
}

void TFileInfoList::Scan() {
  // Scan destroys every entry, and any row still pointing at one must be refilled, as Rescan does.
  Clear();
  if (folder_.empty()) return;
  rtl::TSearchRec rec;
  // A folder that cannot be searched leaves the list empty, since Clear ran first.
  if (rtl::FindFirst(JoinPath(folder_, "*.*"), rtl::faAnyFile, rec) != 0) return;
  do {
    if (rec.Name == "." || rec.Name == "..") continue;
    auto e = std::make_unique<TFileInfo>();
    e->Name = rec.Name;
    e->Time = rec.Time;
    e->Attributes = rec.Attr;
    // Folders skip the mask and keep Size 0 and an empty Ext.
    if (rec.Attr & rtl::faDirectory) {
      e->IsFolder = true;
    } else {
      e->Ext = rtl::ExtractFileExt(rec.Name);
      // Inside do-while, continue jumps to the FindNext test, so the search goes on and the
      // skipped entry is freed.
      if (!Passes(e->Ext)) continue;
      e->Size = rec.Size;
    }
    entries_.push_back(std::move(e));
  } while (rtl::FindNext(rec) == 0);
  rtl::FindClose(rec);
}

void TFileInfoList::SortEntries() {
  // soName returns 0 here so that the order comes wholly from CompareNames.
  auto key = [this](const TFileInfo& a, const TFileInfo& b) {
    switch (sortOrder_) {
      case soExt:
        return rtl::CompareText(a.Ext, b.Ext);
      case soSize:
        return Compare3(a.Size, b.Size);
      case soTime:
        return Compare3(a.Time, b.Time);
      case soName:
        break;
    }
    return 0;
  };
  // With soSize, two empty files "b.pdf" and "A.pdf" compare equal on size and end up as "A.pdf",
  // "b.pdf" by name.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [&](const std::unique_ptr<TFileInfo>& a, const std::unique_ptr<TFileInfo>& b) {
                     int c = key(*a, *b);
                     if (c == 0) c = CompareNames(*a, *b);
                     return c < 0;
                   });
}

// ---- the list box ------------------------------------------------------------------

TFileListBoxEx::TFileListBoxEx(rtl::TComponent* owner) : forms::TCustomListBox(owner) {
  SetBounds(Left, Top, 150, 300);
  Style = forms::lbOwnerDrawFixed;
  ItemHeight = 18;
  // drive_ is the first character of the folder, or 0 when GetCurrentDir gives nothing.
  directory_ = rtl::ExcludeTrailingPathDelimiter(rtl::GetCurrentDir());
  drive_ = directory_.empty() ? 0 : directory_[0];
  // Only the entries are read here; the rows come when Loaded calls Reload.
  list_.SetFolder(directory_);
}

TFileListBoxEx::~TFileListBoxEx() = default;

void TFileListBoxEx::SetDirectory(const std::string& path) {
  if (path.empty()) return;
  // A relative path is made absolute first, so "." and the full form of the current folder compare
  // equal.
  std::string dir = rtl::ExcludeTrailingPathDelimiter(rtl::ExpandFileName(path));
  if (dir == directory_) return;
  directory_ = dir;
  drive_ = directory_[0];
  list_.SetFolder(directory_);
  Reload();
}

void TFileListBoxEx::SetDrive(char drive) {
  if (drive == drive_) return;
  std::string root = forms::TDriveComboBox::DriveRoot(drive);
  if (!root.empty()) SetDirectory(root);
}

void TFileListBoxEx::SetMask(const std::string& mask) {
  list_.SetMask(mask);
  Reload();
}

void TFileListBoxEx::SetSortOrder(TSortOrder order) {
  list_.SetSortOrder(order);
  Reload();
}

// The direction does not re-sort; FillItems reads the sorted list from its far end.
void TFileListBoxEx::SetSortDirection(TSortDirection value) {
  sortDirection_ = value;
  Reload();
}

void TFileListBoxEx::SetShowDirectory(bool value) {
  showDirectory_ = value;
  Reload();
}

void TFileListBoxEx::SetShowHiddenSysFile(bool value) {
  showHiddenSysFile_ = value;
  Reload();
}

void TFileListBoxEx::SetSeparateExt(bool value) {
  separateExt_ = value;
  Reload();
}

TFileInfo* TFileListBoxEx::Entry(int index) const {
  // A row whose object is not a TFileInfo, such as a path row of TDirFileListBox, raises
  // EListError like an index out of range.
  auto* e = dynamic_cast<TFileInfo*>(Items().Objects(index));
  if (!e) throw rtl::EListError(rtl::Format(rtl::SListIndexError, {index}));
  return e;
}

std::string TFileListBoxEx::GetSelectedPath() {
  if (ItemIndex() < 0) return {};
  return GetItemPath(ItemIndex());
}

std::string TFileListBoxEx::GetItemPath(int index) {
  return JoinPath(directory_, Entry(index)->Name);
}

void TFileListBoxEx::SelectFile(const std::string& path) {
  const std::string name = rtl::ExtractFileName(path);
  for (int i = 0; i < Count(); ++i) {
    auto* e = dynamic_cast<TFileInfo*>(Items().Objects(i));
    // The name must match exactly in case; with no match the current row stays as it was.
    if (e && e->Name == name) {
      SetItemIndex(i);
      return;
    }
  }
}

void TFileListBoxEx::Rescan() {
  list_.Scan();
  list_.SortEntries();
  Reload();
}

void TFileListBoxEx::Reload() {
  Clear();
  FillItems();
}

void TFileListBoxEx::FillItems() {
  Items().BeginUpdate();
  // Called once for folders and once for files, so folders come first, and none appear at all when
  // showDirectory_ is off. With sdDownword a list a, b, c gives c, b, a.
  auto walk = [&](bool folders) {
    const int n = list_.Count();
    for (int k = 0; k < n; ++k) {
      TFileInfo* e = list_.Items(sortDirection_ == sdUpword ? k : n - 1 - k);
      if (e->IsFolder != folders) continue;
      if (!showHiddenSysFile_ && (e->Attributes & (rtl::faHidden | rtl::faSysFile))) continue;
      // Each row borrows the entry from list_; the pointer stays valid only until list_ scans
      // again.
      Items().AddObject(e->Name, e);
    }
  };
  if (showDirectory_) walk(true);
  walk(false);
  Items().EndUpdate();
  // OnChange follows every refill, whatever setter caused it.
  if (OnChange) OnChange(this);
}

bool TFileListBoxEx::IsDirectory(int index) {
  return Entry(index)->IsFolder;
}

void TFileListBoxEx::GetItemInfo(int index, std::string& path, int64_t& size, rtl::TDateTime& time,
                                 int& attributes) {
  path = GetItemPath(index);
  const TFileInfo* e = Entry(index);
  size = e->Size;
  time = e->Time;
  attributes = e->Attributes;
}

void TFileListBoxEx::Loaded() {
  Reload();
}

void TFileListBoxEx::Notification(rtl::TComponent* component, TOperation operation) {
  // Forgets the borrowed edit when it is removed, so Click never writes into a freed control.
  if (operation == opRemove && component == fileEdit_) fileEdit_ = nullptr;
}

void TFileListBoxEx::Click() {
  if (fileEdit_) fileEdit_->Text = GetSelectedPath();
  forms::TCustomListBox::Click();
}

std::string TFileListBoxEx::Shorten(const std::string& text, int width) {
  // Measures in the list's font on the screen canvas, so each cut matches the width the drawn text
  // takes.
  graphics::TCanvas& canvas = graphics::ScreenCanvas();
  canvas.SetFont(Font);
  return ShortenText(canvas, text, width);
}

std::string TFileListBoxEx::ShortenFileName(const std::string& name, int width) {
  graphics::TCanvas& canvas = graphics::ScreenCanvas();
  canvas.SetFont(Font);
  return ShortenName(canvas, name, width);
}

TDrawnRow TFileListBoxEx::DrawItem(int index) {
  return DrawRow(index, 0);
}

TDrawnRow TFileListBoxEx::DrawRow(int index, int rowLeft) {
  const TFileInfo* e = Entry(index);
  TDrawnRow row;
  row.Selected = Selected(index);
  row.Icon = e->IsFolder ? ikFolder : ikFile;
  row.IconLeft = rowLeft + 2;
  const int right = Width;
  // With the default widths and rowLeft 0, the name starts at 20, the size cell spans 120 to 185
  // without an extension column, the time starts at 200 and the attributes span 350 to 380.
  int x = row.IconLeft + kIconSpace;

  std::string name = e->Name;
  // "scan.pdf" with Ext ".pdf" shows as "scan"; the extension gets its own cell.
  if (separateExt_ && !e->Ext.empty()) name.resize(name.size() - e->Ext.size());
  // Names that differ near their end (scan-rc4.pdf, scan-rc40.pdf) stay
  // apart in a narrow column; the whole name is the row's hint.
  row.Cells.push_back(
      {ShortenFileName(name, e->IsFolder ? NameWidth + ExtWidth : NameWidth), x, right, taLeftJustify});
  row.Hint = e->Name;
  x += NameWidth;
  if (separateExt_) {
    row.Cells.push_back({Shorten(e->Ext, ExtWidth), x, right, taLeftJustify});
    x += ExtWidth;
  }
  row.Cells.push_back({e->IsFolder ? std::string(kDirText) : rtl::IntToStr(e->Size), x,
                       x + SizeWidth - kSizeGap, taRightJustify});
  x += SizeWidth;
  row.Cells.push_back({FormatFileTime(e->Time), x, right, taLeftJustify});
  x += TimeWidth;
  row.Cells.push_back({AttributeLetters(e->Attributes), x, x + AttrWidth, taRightJustify});
  return row;
}

// ---- with path rows ------------------------------------------------------------------

TDirFileListBox::TDirFileListBox(rtl::TComponent* owner) : TFileListBoxEx(owner) {}
TDirFileListBox::~TDirFileListBox() = default;

void TDirFileListBox::Reload() {
  Clear();
  pathDepth_ = 0;
  const std::string& dir = Directory();
  Items().BeginUpdate();
  // Splitting starts after the root's delimiter: "/home/user" gives the rows "/", "home", "user"
  // and pathDepth_ 2. Empty parts from doubled delimiters give no row.
  Items().Add(std::string(1, rtl::PathDelim));
  size_t start = 1;
  while (start < dir.size()) {
    size_t end = dir.find(rtl::PathDelim, start);
    if (end == std::string::npos) end = dir.size();
    if (end > start) {
      Items().Add(dir.substr(start, end - start));
      ++pathDepth_;
    }
    start = end + 1;
  }
  Items().EndUpdate();
  // Entry rows follow the path rows; path rows carry no object, which is why every override tests
  // pathDepth_ before calling Entry.
  FillItems();
}

bool TDirFileListBox::IsDirectory(int index) {
  if (index <= pathDepth_) return true;
  return TFileListBoxEx::IsDirectory(index);
}

std::string TDirFileListBox::GetItemPath(int index) {
  if (index > pathDepth_) return TFileListBoxEx::GetItemPath(index);
  std::string path = Items()[0];
  if (index == 0) return path;
  // For index 2 of "/", "home", "user", this builds "/home/user/", and pop_back drops the last
  // delimiter, giving "/home/user".
  for (int k = 1; k <= index; ++k) path += Items()[k] + rtl::PathDelim;
  path.pop_back();
  return path;
}

std::string TDirFileListBox::GetSelectedPath() {
  if (ItemIndex() < 0) return {};
  return GetItemPath(ItemIndex());
}

void TDirFileListBox::SelectFile(const std::string& path) {
  const std::string name = rtl::ExtractFileName(path);
  for (int i = 0; i < Count(); ++i) {
    bool match = i <= pathDepth_ ? Items()[i] == name : Entry(i)->Name == name;
    if (match) {
      SetItemIndex(i);
      return;
    }
  }
}

void TDirFileListBox::GetItemInfo(int index, std::string& path, int64_t& size, rtl::TDateTime& time,
                                  int& attributes) {
  // Path rows report zero size, time and attributes.
  if (index > pathDepth_) return TFileListBoxEx::GetItemInfo(index, path, size, time, attributes);
  path = GetItemPath(index);
  size = 0;
  time = 0;
  attributes = 0;
}

TDrawnRow TDirFileListBox::DrawItem(int index) {
  // Entry rows are indented past the deepest path row: depth 2 with Offset 5 starts them at 15.
  const int contentLeft = (pathDepth_ + 1) * Offset;
  if (index > pathDepth_) return DrawRow(index, contentLeft);
  TDrawnRow row;
  row.Selected = Selected(index);
  row.Icon = ikOpenFolder;
  row.IconLeft = index * Offset + 2;
  row.Cells.push_back({Shorten(Items()[index], NameWidth), row.IconLeft + kIconSpace, Width, taLeftJustify});
  row.Hint = GetItemPath(index);
  const int dirLeft = contentLeft + 2 + kIconSpace;
  // Ends where an entry row's size cell ends, so the path rows' "<DIR>" lines up with the sizes
  // below.
  const int dirRight = dirLeft + NameWidth + SizeWidth + (SeparateExt() ? ExtWidth : 0) - kSizeGap;
  row.Cells.push_back({kDirText, dirLeft, dirRight, taRightJustify});
  return row;
}

void TDirFileListBox::DblClick() {
  const int i = ItemIndex();
  // A path row moves up to that folder and a folder entry opens it; SetDirectory's Reload then
  // rebuilds the path rows.
  if (i >= 0 && IsDirectory(i)) SetDirectory(GetSelectedPath());
  forms::TCustomListBox::DblClick();
}

// ---- text routines -----------------------------------------------------------------

std::string FormatFileTime(rtl::TDateTime time) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  rtl::DecodeDate(time, y, mo, d);
  rtl::DecodeTime(time, h, mi, s, ms);
  // The year is taken modulo 100, and every field is padded to two digits: a month of 3 prints
  // "03".
  return rtl::Format("%.2d/%.2d/%.2d %.2d:%.2d:%.2d", {y % 100, mo, d, h, mi, s});
}

std::string AttributeLetters(int attributes) {
  std::string s;
  if (attributes & rtl::faSysFile) s += 'S';
  if (attributes & rtl::faHidden) s += 'H';
  if (attributes & rtl::faReadOnly) s += 'R';
  if (attributes & rtl::faArchive) s += 'A';
  return s;
}

std::string ShortenText(graphics::TCanvas& canvas, const std::string& text, int width) {
  // Empty text or text that fits comes back unchanged.
  if (text.empty() || canvas.TextWidth(text) <= width) return text;
  // Cut only between characters: half a double-byte character would show
  // as another one.
  size_t keep = rtl::CharByteLength(text, 0);
  for (size_t k = keep; k < text.size();) {
    size_t next = k + rtl::CharByteLength(text, k);
    // The prefix grows one character at a time and stops at the first one that would push the text
    // past width.
    if (canvas.TextWidth(text.substr(0, next) + kEllipsis) > width) break;
    keep = k = next;
  }
  return text.substr(0, keep) + kEllipsis;
}

std::string ShortenName(graphics::TCanvas& canvas, const std::string& name, int width) {
  if (name.empty() || canvas.TextWidth(name) <= width) return name;
  // Where each character starts: the cut falls between characters only.
  std::vector<size_t> starts;
  for (size_t k = 0; k < name.size(); k += rtl::CharByteLength(name, k)) starts.push_back(k);
  const size_t count = starts.size();
  // at(count) is the end of the name, so a tail of 0 takes nothing from the end.
  auto at = [&](size_t i) { return i < count ? starts[i] : name.size(); };
  // head characters of the start, ".." and tail characters of the end.
  auto cut = [&](size_t head, size_t tail) {
    return name.substr(0, at(head)) + kEllipsis + name.substr(at(count - tail));
  };
  const size_t dot = name.rfind('.');
  size_t tail = 0;
  if (dot != std::string::npos && dot > 0)
    while (tail < count && at(count - tail) > dot) ++tail;
  size_t head = 1;
  // When the head and the extension already cover the whole name, or "x...ext" alone does not fit,
  // the cut falls back to the end.
  if (head + tail >= count || canvas.TextWidth(cut(head, tail)) > width)
    return ShortenText(canvas, name, width);
  // The start and the end grow in turn, a character each, while they fit.
  for (bool grew = true; grew;) {
    grew = false;
    // Each round tries one more head character, then one more tail character; head+tail+1 < count
    // keeps at least one character left out for "..".
    for (int side = 0; side < 2 && head + tail + 1 < count; ++side) {
      const size_t h = head + (side == 0 ? 1 : 0), t = tail + (side == 1 ? 1 : 0);
      if (canvas.TextWidth(cut(h, t)) > width) continue;
      head = h;
      tail = t;
      grew = true;
    }
  }
  return cut(head, tail);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder gives the bare name; "/" and "a" give "/a" without a doubled delimiter.
  if (folder.empty()) return name;
  if (folder.back() == rtl::PathDelim) return folder + name;
  return folder + rtl::PathDelim + name;
}

}  // namespace controls
