/*
 * Keeps a registry-style tree of keys and values in one INI file per root key, in a folder set by
 * SetRegistryFolder, else by TK_REGISTRY_DIR, else under the application-data folder. Keys are
 * sections named by backslash paths. Values are entries whose text carries a type prefix: "sz:"
 * with quoted text, or "dword:" with an integer. A TRegistry holds its root, the opened key in
 * current_, and its open and read-only flags. Value calls work on the opened key, so OpenKey or
 * OpenKeyReadOnly must succeed first. Each call reads or writes the file anew.
 */
#include "platform/os/Registry.h"

#include <cstdlib>
#include <mutex>

#include "platform/os/KnownFolders.h"
#include "platform/rtl/IniFiles.h"

namespace os {

namespace {
std::mutex g_mutex;
// Guarded by g_mutex; while empty, RegistryFolder uses its fallbacks.
std::string g_folder;

// nullptr marks an unknown root, which SetRootKey refuses; the name is also the store's file name,
// e.g. "HKEY_CURRENT_USER.ini".
const char* RootName(HKEY root) {
  switch (root) {
    case HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS:
      return "HKEY_USERS";
    default:
      return nullptr;
  }
}

// "\A\\B\" -> "A\B".
std::string Normalise(const std::string& path) {
  std::string r;
  for (char c : path) {
    // A backslash at the start or after another is dropped as it comes; trailing ones go after the
    // loop, so a path of backslashes only gives "", the root.
    if (c == '\\' && (r.empty() || r.back() == '\\')) continue;
    r += c;
  }
  while (!r.empty() && r.back() == '\\') r.pop_back();
  return r;
}

std::string ValueKey(const std::string& name) {
  // "@" is the entry name of the unnamed value; GetValueNames turns it back into "".
  return name.empty() ? "@" : name;
}

// The whole store as it is now. A missing store is an empty one; one that
// is there but cannot be read is an error, not a store without keys.
rtl::TIniContent ReadStore(const std::string& file) {
  try {
    return rtl::TIniFile(file).Read();
  } catch (const rtl::EIniFileException& e) {
    // Keeps the INI error's code and file, under a registry exception.
    throw rtl::WithContext(ERegistryException(e.Message), e.ErrorCode, e.File, e.MessageNamesFile);
  }
}

bool IsBelow(const std::string& section, const std::string& key) {
  // The size test comes first so that the index is in range; "A\B" is below "A", "AB" is not.
  return section.size() > key.size() && section[key.size()] == '\\' &&
         rtl::AnsiSameText(section.substr(0, key.size()), key);
}
}  // namespace

std::string RegistryFolder() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_folder.empty()) return g_folder;
  }
  const char* env = std::getenv("TK_REGISTRY_DIR");
  // A relative value is ignored.
  if (env && env[0] == '/') return env;
  return rtl::IncludeTrailingPathDelimiter(AppDataFolder()) + "tarnwick/registry";
}

void SetRegistryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_folder = folder;
}

void TRegistry::SetRootKey(HKEY root) {
  if (!RootName(root)) throw ERegistryException("Invalid root key");
  root_ = root;
  // A key opened under the previous root is not kept.
  CloseKey();
}

std::string TRegistry::FileName() const {
  return rtl::IncludeTrailingPathDelimiter(RegistryFolder()) + RootName(root_) + ".ini";
}

std::string TRegistry::Resolve(const std::string& key) const {
  // A leading backslash makes the path absolute; otherwise it is taken under the opened key:
  // current_ "A" with "B\C" gives "A\B\C".
  if (!key.empty() && key[0] == '\\') return Normalise(key);
  if (current_.empty()) return Normalise(key);
  return Normalise(current_ + "\\" + key);
}

bool TRegistry::KeyExists(const std::string& key) const {
  std::string k = Resolve(key);
  if (k.empty()) return true;  // the root
  for (const auto& section : ReadStore(FileName()).Sections()) {
    std::string s = Normalise(section);
    // A key with only deeper sections still exists, e.g. "A" when only "A\B" is stored.
    if (rtl::AnsiSameText(s, k) || IsBelow(s, k)) return true;
  }
  return false;
}

bool TRegistry::CreateKey(const std::string& key) {
  std::string k = Resolve(key);
  // A section name cannot hold a line break or "]".
  if (k.empty() || k.find_first_of("\r\n]") != std::string::npos) return false;
  // The added backslash keeps KeyExists from resolving k under current_ a second time; substr(1)
  // drops it again.
  if (KeyExists(k.insert(0, "\\"))) return true;
  rtl::ForceDirectories(RegistryFolder());
  try {
    rtl::TIniFile(FileName()).AddSection(k.substr(1));
  } catch (const rtl::EIniFileException&) {
    return false;
  }
  return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  std::string k = Resolve(key);
  // Passing the resolved path as absolute keeps it from being joined to current_ twice.
  if (!KeyExists("\\" + k) && (!canCreate || !CreateKey("\\" + k))) return false;
  current_ = k;
  open_ = true;
  readOnly_ = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
  if (!OpenKey(key, false)) return false;
  readOnly_ = true;
  return true;
}

bool TRegistry::DeleteKey(const std::string& key) {
  std::string k = Resolve(key);
  if (k.empty() || !KeyExists("\\" + k)) return false;
  rtl::TIniFile ini(FileName());
  rtl::TStringList sections;
  ini.ReadSections(sections);
  try {
    for (int i = 0; i < sections.Count(); ++i) {
      std::string s = Normalise(sections[i]);
      // Erases the key and all keys below it, each by its stored, not normalised, name.
      if (rtl::AnsiSameText(s, k) || IsBelow(s, k)) ini.EraseSection(sections[i]);
    }
  } catch (const rtl::EIniFileException&) {
    return false;
  }
  // An opened key that was deleted, or lies below the deleted one, is closed.
  if (open_ && (rtl::AnsiSameText(current_, k) || IsBelow(current_, k))) CloseKey();
  return true;
}

void TRegistry::GetKeyNames(rtl::TStringList& strings) const {
  strings.Clear();
  for (const auto& section : ReadStore(FileName()).Sections()) {
    std::string s = Normalise(section);
    std::string rest;
    if (current_.empty())
      rest = s;
    else if (IsBelow(s, current_))
      rest = s.substr(current_.size() + 1);
    else
      continue;
    // Only the first path element below the opened key is listed, once: "A\B" and "A\B\C" under
    // "A" both give "B".
    std::string child = rest.substr(0, rest.find('\\'));
    if (!child.empty() && strings.IndexOf(child) < 0) strings.Add(child);
  }
}

void TRegistry::GetValueNames(rtl::TStringList& strings) const {
  strings.Clear();
  if (!open_) return;
  for (const auto& key : ReadStore(FileName()).Keys(current_)) strings.Add(key == "@" ? std::string() : key);
}

bool TRegistry::ReadRaw(const std::string& name, std::string& raw) const {
  if (!open_) return false;
  return ReadStore(FileName()).Find(current_, ValueKey(name), raw);
}

bool TRegistry::ValueExists(const std::string& name) const {
  std::string raw;
  return ReadRaw(name, raw);
}

std::string TRegistry::ReadString(const std::string& name) const {
  std::string raw;
  if (!ReadRaw(name, raw)) return {};
  // sz:"text": the quotes keep blanks at the ends of the text.
  if (raw.compare(0, 3, "sz:") != 0) throw ERegistryException("Invalid data type for '" + name + "'");
  std::string t = raw.substr(3);
  // Quotes are stripped only when both ends have one.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

int TRegistry::ReadInteger(const std::string& name) const {
  std::string raw;
  int v;
  // A missing value throws here, where ReadString returns "".
  if (!ReadRaw(name, raw) || raw.compare(0, 6, "dword:") != 0 || !rtl::TryStrToInt(raw.substr(6), v))
    throw ERegistryException("Invalid data type for '" + name + "'");
  return v;
}

void TRegistry::CheckWritable(const std::string& name) const {
  if (!open_ || readOnly_) throw ERegistryException("Failed to set data for '" + name + "'");
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  CheckWritable(name);
  rtl::ForceDirectories(RegistryFolder());
  try {
    // The quotes let ReadString keep blanks at the ends of the value.
    rtl::TIniFile(FileName()).WriteString(current_, ValueKey(name), "sz:\"" + value + "\"");
  } catch (const rtl::EIniFileException&) {
    throw ERegistryException("Failed to set data for '" + name + "'");
  }
}

void TRegistry::WriteInteger(const std::string& name, int value) {
  CheckWritable(name);
  rtl::ForceDirectories(RegistryFolder());
  try {
    rtl::TIniFile(FileName()).WriteString(current_, ValueKey(name), "dword:" + rtl::IntToStr(value));
  } catch (const rtl::EIniFileException&) {
    throw ERegistryException("Failed to set data for '" + name + "'");
  }
}

bool TRegistry::DeleteValue(const std::string& name) {
  // Fails without touching the file when the key is not writable or the value is missing.
  if (!open_ || readOnly_ || !ValueExists(name)) return false;
  try {
    rtl::TIniFile(FileName()).DeleteKey(current_, ValueKey(name));
  } catch (const rtl::EIniFileException&) {
    return false;
  }
  return true;
}

}  // namespace os
