// Converters of one user run side by side (the scanner software starts one
// per scan), and two scans may share a TIFF name (a.pdf and a.PDF, scan and
// scan.pdf). A converter holds the TIFF's name while it places its TIFF and
// decides its source's fate, so that no other converter places one at that
// name meanwhile; and it keeps a claim on the TIFF it placed until it has
// handed it over (or it ends), so that a converter that comes later keeps
// its own source rather than replace that TIFF.
//
// Hold and claim are advisory locks (open file description locks) on a file
// in the user's runtime folder, the one of the window records, named after
// the identity of the TIFF's folder (device and inode, whatever path leads
// there) and the TIFF's file name: byte 0 is the hold, the byte at the
// placed TIFF's inode number past it a claim. The kernel lets them go with
// the converter, killed or not; a lock file left behind holds nothing, and
// the last hold on it removes it. Used on the form's thread.
#pragma once

#include <functional>
#include <string>

#include "converter/FileGuard.h"
#include "platform/rtl/Handles.h"

namespace converter {

class TTiffNameHold {
 public:
  // Holds target's name: waits while another converter holds it, calling
  // waiting between looks (which may raise to give the wait up). Raises
  // EFileGuardError when the lock file cannot be made.
  TTiffNameHold(const std::string& target, const std::function<void()>& waiting);
  // Lets the name go, and the claim, if any.
  ~TTiffNameHold();
  TTiffNameHold(const TTiffNameHold&) = delete;
  TTiffNameHold& operator=(const TTiffNameHold&) = delete;

  // Whether the file at target is a TIFF that another running converter
  // placed and still claims.
  bool ClaimedElsewhere() const;
  // Claims the TIFF just placed at target, and lets the name go: the claim
  // lasts as long as this object.
  void Claim(const TFileIdentity& placed);

 private:
  std::string target_;
  std::string lockFile_;
  rtl::TFileDescriptor fd_;
};

}  // namespace converter
