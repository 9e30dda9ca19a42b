#include "converter/TiffNameHold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/os/Windows.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace converter {

namespace {

// How often a converter looks whether the name it waits for is free: the
// other converter holds it for a placement (a copy read back and renamed)
// and a deletion.
constexpr uint32_t kHoldPollMs = 20;

// Claims lie past the hold, at the placed TIFF's inode number (within what
// a lock's offset can count).
constexpr off_t kClaimsStart = 1;
constexpr uint64_t kInodeMask = (uint64_t{1} << 62) - 1;

off_t ClaimOffset(ino_t inode) {
  return kClaimsStart + static_cast<off_t>(static_cast<uint64_t>(inode) & kInodeMask);
}

bool Lock(int fd, short type, off_t start, off_t length, int command = F_OFD_SETLK) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return ::fcntl(fd, command, &fl) == 0;
}

// A file name's bytes, folded into 64 bits (FNV-1a): the lock file's name
// stays short whatever the TIFF's name is. Letters are taken in one case:
// where the folder's file system ignores case (a memory card, a share),
// Scan.tif and scan.tif are one file, and must be one hold. Two names of
// one folder that fold alike only share a hold; a claim still names its
// very TIFF.
uint64_t Fold(const std::string& name) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    h = (h ^ c) * 1099511628211ull;
  }
  return h;
}

std::string Hex(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
  return s;
}

}  // namespace

TTiffNameHold::TTiffNameHold(const std::string& target, const std::function<void()>& waiting)
    : target_(target) {
  const std::string head = "TIFF Error: " + target + ": ";
  std::string folder = rtl::ExtractFilePath(target);
  struct stat dir {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0)
    throw EFileGuardError(head + rtl::SysErrorMessage(errno));
  os::TWindowDirectory& records = os::TWindowDirectory::Default();
  try {
    records.EnsureFolder();
  } catch (const rtl::Exception& e) {
    throw EFileGuardError(head + e.what());
  }
  lockFile_ = (records.Folder() / ("tiff-" + std::to_string(dir.st_dev) + "-" + std::to_string(dir.st_ino) +
                                   "-" + Hex(Fold(rtl::ExtractFileName(target))) + ".lock"))
                  .string();
  for (;;) {
    fd_.Reset(::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.Valid()) throw EFileGuardError(head + lockFile_ + ": " + rtl::SysErrorMessage(errno));
    while (!Lock(fd_.Get(), F_WRLCK, 0, 1)) {
      if (errno != EAGAIN && errno != EACCES && errno != EINTR)
        throw EFileGuardError(head + lockFile_ + ": " + rtl::SysErrorMessage(errno));
      if (waiting) waiting();
      rtl::Sleep(kHoldPollMs);
    }
    // The last holder removes the file as it lets go: a file held after
    // that is no longer the name's, and is opened afresh.
    struct stat held {
    }, named{};
    if (::fstat(fd_.Get(), &held) == 0 && ::lstat(lockFile_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return;
  }
}

TTiffNameHold::~TTiffNameHold() {
  if (!fd_.Valid()) return;
  // Nobody else holds, claims or probes the file while this takes it whole:
  // it goes, and a converter that opened it meanwhile finds its name gone.
  struct stat held {
  }, named{};
  if (Lock(fd_.Get(), F_WRLCK, 0, 0) && ::fstat(fd_.Get(), &held) == 0 &&
      ::lstat(lockFile_.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    ::unlink(lockFile_.c_str());
}

bool TTiffNameHold::ClaimedElsewhere() const {
  struct stat st {};
  if (::lstat(target_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = ClaimOffset(st.st_ino);
  fl.l_len = 1;
  // A lock of this object's own does not count; any other does. Where the
  // kernel cannot tell, the TIFF counts as claimed: the source is kept.
  if (::fcntl(fd_.Get(), F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

void TTiffNameHold::Claim(const TFileIdentity& placed) {
  // Only another claim's write lock could stand in the way, and claims
  // take none.
  Lock(fd_.Get(), F_RDLCK, ClaimOffset(placed.Inode), 1);
  Lock(fd_.Get(), F_UNLCK, 0, 1);
}

}  // namespace converter
