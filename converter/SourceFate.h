// Whether a scan's source survives its conversion, decided from what the
// conversion came to and nothing else: the rule that guards the user's only
// copy can be read, and tested, on its own.
#pragma once

#include <string>
#include <vector>

namespace converter {

// Status texts of a document whose source is kept because its TIFF is not
// complete (the first also where the document has no page at all).
inline constexpr const char* kKeptNoPage = "変換できるページがありません（ＰＤＦを残します）";
inline constexpr const char* kKeptPagesMissing = "ページ変換できません（ＰＤＦを残します）";
inline constexpr const char* kKeptNotCopied = "ＴＩＦＦを保存できません（ＰＤＦを残します）";
// After the page numbers, as in "2,5ページ…".
inline constexpr const char* kKeptSeveralImages = "ページに画像が複数あります（ＰＤＦを残します）";
// After the page numbers: pages that show more than their image (text, a
// box, a stamp drawn over the scan).
inline constexpr const char* kKeptMarks = "ページに画像以外の描画があります（ＰＤＦを残します）";
inline constexpr const char* kKeptChanged = "変換中にＰＤＦが変わりました（ＰＤＦを残します）";
// A source that another run took away while this one converted it.
inline constexpr const char* kSourceGone = "変換中にＰＤＦがなくなりました";

// What became of a document's TIFF at its name beside the source: placed
// there; not placed (it could not be); or not placed because the name was
// another file's, which stays.
enum TTiffPlace { tpNotPlaced, tpPlaced, tpNameTaken };

// What became of one document's conversion.
struct TDocumentOutcome {
  int PageCount = 0;               // pages the document has
  int Converted = 0;               // of them, those that reached the TIFF
  std::vector<int> SeveralImages;  // numbers of pages that draw more than one image
  std::vector<int> Marked;         // numbers of pages that show more than their image
  TTiffPlace Placing = tpNotPlaced;
  bool StillPlaced = false;      // the file at the TIFF's name is still the one placed
  bool SourceUnchanged = false;  // the source is still the file that was read
  bool SourceExists = false;     // something is still at the source's name
  bool KeepSources = false;      // the user keeps every source, converted or not
};

// What is done with the source: deleted, or kept; a source kept for a
// reason is said to the user with State, one kept by the settings is not.
struct TSourceFate {
  bool Delete = false;
  std::string State;
};

// The source goes only when the file at the TIFF's name is the one just
// placed there, holding every page whole, and the source is still the file
// that was read.
TSourceFate DecideSourceFate(const TDocumentOutcome& outcome);

}  // namespace converter
