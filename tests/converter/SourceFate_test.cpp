/*
 * Checks DecideSourceFate, which turns a document's outcome into whether its source is deleted and
 * which message, if any, the user is told. Each row starts from Whole(), the one outcome that
 * deletes, and changes a field or two through a lambda. Rows that spoil it in two ways show which
 * reason the function puts first: no page converted before several images, a TIFF not placed
 * before missing pages, missing pages before several images, and several images before marks or a
 * changed source.
 */
#include "converter/SourceFate.h"

#include <gtest/gtest.h>

#include <string>

namespace tk::test::converter {
namespace {

using ::converter::DecideSourceFate;
using ::converter::TDocumentOutcome;

// A document of four pages, all in a TIFF that still lies at its name, read
// from a source that is still the file it was: the one case whose source
// goes. Each row spoils it in one way, or in two to show which reason wins.
TDocumentOutcome Whole() {
  // Designated initializers must follow the member order of TDocumentOutcome, so reordering its
  // fields breaks this; Converted equals PageCount, so no page is missing.
  return {.PageCount = 4,
          .Converted = 4,
          .SeveralImages = {},
          .Marked = {},
          .Placing = ::converter::tpPlaced,
          .StillPlaced = true,
          .SourceUnchanged = true,
          .SourceExists = true,
          .KeepSources = false};
}

// One expectation: the outcome handed to DecideSourceFate and both parts of the fate it must
// return.
struct FateRow {
  const char* Name;
  TDocumentOutcome Outcome;
  bool Delete;
  std::string State;  // what the user is told, empty for nothing
};

TEST(SourceFate, DeletesOnlyAWholePlacedTiffsUnchangedSource) {
  // Copies Whole() and lets the generic lambda edit the copy, so each row spells out only what it
  // spoils.
  auto with = [](auto change) {
    TDocumentOutcome o = Whole();
    change(o);
    return o;
  };
  const FateRow rows[] = {
      {.Name = "whole", .Outcome = Whole(), .Delete = true, .State = ""},
      {.Name = "whole, sources kept by the settings",
       .Outcome = with([](auto& o) { o.KeepSources = true; }),
       .Delete = false,
       .State = ""},
      {.Name = "no page converted",
       .Outcome = with([](auto& o) {
         o.Converted = 0;
         // Placing is cleared too, yet the no-page message wins over the TIFF one.
         o.Placing = ::converter::tpNotPlaced;
         o.StillPlaced = false;
       }),
       .Delete = false,
       .State = "変換できるページがありません（ＰＤＦを残します）"},
      {.Name = "no page converted outranks several images",
       .Outcome = with([](auto& o) {
         o.Converted = 0;
         o.SeveralImages = {2};
       }),
       .Delete = false,
       .State = "変換できるページがありません（ＰＤＦを残します）"},
      {.Name = "TIFF neither placed nor its name taken",
       .Outcome = with([](auto& o) {
         o.Placing = ::converter::tpNotPlaced;
         o.StillPlaced = false;
       }),
       .Delete = false,
       .State = "ＴＩＦＦを保存できません（ＰＤＦを残します）"},
      {.Name = "TIFF not placed outranks missing pages",
       .Outcome = with([](auto& o) {
         o.Converted = 1;
         // 4 pages less 1 converted is 3 missing, but the TIFF that was not placed is what is
         // said; StillPlaced stays true.
         o.Placing = ::converter::tpNotPlaced;
       }),
       .Delete = false,
       .State = "ＴＩＦＦを保存できません（ＰＤＦを残します）"},
      {.Name = "pages missing from a placed TIFF",
       .Outcome = with([](auto& o) { o.Converted = 1; }),
       .Delete = false,
       .State = "3ページ変換できません（ＰＤＦを残します）"},
      {.Name = "pages missing, the name taken by another file",
       .Outcome = with([](auto& o) {
         o.Converted = 3;
         // 4 pages less 3 is 1 missing, and this reason wins over the taken name, which on its own
         // gives the changed-PDF message of a later row.
         o.Placing = ::converter::tpNameTaken;
         o.StillPlaced = false;
       }),
       .Delete = false,
       .State = "1ページ変換できません（ＰＤＦを残します）"},
      {.Name = "missing pages outrank several images",
       .Outcome = with([](auto& o) {
         o.Converted = 2;
         o.SeveralImages = {1};
       }),
       .Delete = false,
       .State = "2ページ変換できません（ＰＤＦを残します）"},
      {.Name = "missing pages, sources kept by the settings, still said",
       .Outcome = with([](auto& o) {
         o.Converted = 3;
         // KeepSources does not hide the message here.
         o.KeepSources = true;
       }),
       .Delete = false,
       .State = "1ページ変換できません（ＰＤＦを残します）"},
      {.Name = "one page with several images",
       .Outcome = with([](auto& o) { o.SeveralImages = {3}; }),
       .Delete = false,
       .State = "3ページに画像が複数あります（ＰＤＦを残します）"},
      {.Name = "pages with several images, in their order",
       .Outcome = with([](auto& o) {
         // Pages are joined by commas in the order given.
         o.SeveralImages = {1, 2, 4};
       }),
       .Delete = false,
       .State = "1,2,4ページに画像が複数あります（ＰＤＦを残します）"},
      {.Name = "several images outrank a changed source",
       .Outcome = with([](auto& o) {
         o.SeveralImages = {4};
         o.SourceUnchanged = false;
       }),
       .Delete = false,
       .State = "4ページに画像が複数あります（ＰＤＦを残します）"},
      {.Name = "pages that show more than their image, sources kept by the settings",
       .Outcome = with([](auto& o) {
         o.Marked = {2, 3};
         o.KeepSources = true;
       }),
       .Delete = false,
       .State = "2,3ページに画像以外の描画があります（ＰＤＦを残します）"},
      {.Name = "several images outrank marks",
       .Outcome = with([](auto& o) {
         o.SeveralImages = {1};
         o.Marked = {2};
       }),
       .Delete = false,
       .State = "1ページに画像が複数あります（ＰＤＦを残します）"},
      {.Name = "another file at the TIFF's name since",
       .Outcome = with([](auto& o) { o.StillPlaced = false; }),
       .Delete = false,
       .State = "変換中にＰＤＦが変わりました（ＰＤＦを残します）"},
      {.Name = "whole TIFF whose name was taken",
       .Outcome = with([](auto& o) {
         o.Placing = ::converter::tpNameTaken;
         o.StillPlaced = false;
       }),
       .Delete = false,
       .State = "変換中にＰＤＦが変わりました（ＰＤＦを残します）"},
      {.Name = "source changed during the conversion",
       .Outcome = with([](auto& o) { o.SourceUnchanged = false; }),
       .Delete = false,
       .State = "変換中にＰＤＦが変わりました（ＰＤＦを残します）"},
      {.Name = "source gone during the conversion",
       .Outcome = with([](auto& o) {
         o.SourceUnchanged = false;
         // With the source gone as well as changed, the gone message is chosen over the changed
         // one.
         o.SourceExists = false;
       }),
       .Delete = false,
       .State = "変換中にＰＤＦがなくなりました"},
      {.Name = "source gone, sources kept by the settings, still said",
       .Outcome = with([](auto& o) {
         o.SourceUnchanged = false;
         o.SourceExists = false;
         o.KeepSources = true;
       }),
       .Delete = false,
       .State = "変換中にＰＤＦがなくなりました"},
  };
  for (const FateRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Both the delete flag and the exact message are compared, so a right decision with the wrong
    // wording still fails.
    const ::converter::TSourceFate fate = DecideSourceFate(row.Outcome);
    EXPECT_EQ(fate.Delete, row.Delete);
    EXPECT_EQ(fate.State, row.State);
  }
}

}  // namespace
}  // namespace tk::test::converter
