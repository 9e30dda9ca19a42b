/*
 * Tests the PDF settings dialog as it is shown through a document's setup-dialog step. A scripted
 * presenter stands in for the user: each test sets presenter->OnShowModal, drives the dialog's
 * controls, and then checks what the document holds afterwards. The fixture points the window
 * directory at a scratch folder, creates an application that owns the presenter, and installs the
 * settings dialog; its destructor undoes these steps in reverse order. Load writes a generated
 * three-page file with an information dictionary and loads it, and Run wraps a script and calls
 * RunSetupDialog. The last tests save files and read them back with qpdf and pdfinfo, and are
 * skipped when those tools are absent.
 */
#include "pdf/kvSettingsDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PdfFixture.h"
#include "pdf/kvPDFDoc.h"
#include "pdf/kvPDFObjects.h"
#include "pdf/kvPDFTypes.h"
#include "platform/forms/Dialogs.h"
#include "platform/os/Windows.h"
#include "platform/rtl/CodePages.h"
#include "support/TestSupport.h"

namespace pdf {
namespace {

namespace fs = std::filesystem;
using forms::mrCancel;
using forms::mrNone;
using forms::mrOk;
using tk::test::ReadFileBytes;
using tk::test::RunTool;
using tk::test::WriteFileBytes;

// The escaped parentheses in the title must reach the dialog unescaped, as "Report (final)". The
// dialog shows this Creator value but not this Producer value, as the first test checks.
constexpr const char* kInfo =
    "<< /Title (Report \\(final\\)) /Author (Ann) /Keywords (scan) /Creator (scanner) /Producer (probe) >>";

class SettingsDlgTest : public ::testing::Test {
 protected:
  SettingsDlgTest() {
    // This is set before the application is created, and the destructor clears it only after the
    // application is gone.
    os::TWindowDirectory::SetDefaultFolder(scratch / "windows");
    app = std::make_unique<forms::TApplication>();
    auto p = std::make_unique<forms::TScriptedPresenter>();
    // The fixture keeps a raw pointer while the application takes ownership. The pointer stays
    // valid until app.reset() in the destructor.
    presenter = p.get();
    app->SetPresenter(std::move(p));
    // This is paired with SetSetupDialogRunner(nullptr) in the destructor.
    InstallSettingsDialog();
  }
  ~SettingsDlgTest() override {
    // These steps run in the reverse order of the constructor: the runner first, then the
    // application together with the presenter it owns, then the folder.
    SetSetupDialogRunner(nullptr);
    app.reset();
    os::TWindowDirectory::SetDefaultFolder({});
  }

  // A three-page document with an information dictionary, loaded.
  void Load(TkvCustomPDFDocument& doc, const std::string& bytes = {}) {
    // Object 2 is replaced by kInfo. With empty bytes the built document is written; otherwise the
    // given bytes are written as they are.
    auto b = tk::test::pdf::SimpleDocument(3);
    b.Obj(2, kInfo);
    // The counter gives each load its own file name (in0.pdf, in1.pdf, …), so two loads in one
    // test never share a file.
    const fs::path file = scratch / ("in" + std::to_string(files++) + ".pdf");
    WriteFileBytes(file, bytes.empty() ? b.Build() : bytes);
    // An ASSERT inside a void helper returns only from Load, so the calling test goes on running
    // after a failed load.
    ASSERT_TRUE(doc.LoadFromFile(file.string()));
  }

  // Shows the dialog through the save's dialog step; the script plays the
  // user and ends with a button click.
  int Run(TkvCustomPDFDocument& doc, const std::function<void(TkvPDFSettingsDlg&)>& script) {
    // The handler returns mrNone, so the result that RunSetupDialog reports comes from the OK or
    // Cancel button the script clicks.
    presenter->OnShowModal = [&](forms::TForm& form) {
      auto* dlg = dynamic_cast<TkvPDFSettingsDlg*>(&form);
      // When the cast fails, the failure is recorded and the script is skipped rather than run on
      // a null dialog.
      EXPECT_NE(dlg, nullptr);
      if (dlg) script(*dlg);
      ++shown;
      return mrNone;
    };
    // The tests show this returns the dialog's modal result: mrOk after OK, mrCancel after Cancel.
    return doc.RunSetupDialog();
  }

  static bool HasTrans(const TkvCustomPDFDocument& doc, int page) {
    // Pages are numbered from 1 here, while PageList starts at 0, so page 1 reads index 0. A page
    // whose value is not a dictionary counts as having no transition.
    auto* dict = dynamic_cast<TkvPDFDictObject*>(doc.PageList[static_cast<size_t>(page - 1)]->Value.get());
    return dict && dict->Find("/Trans");
  }

  tk::test::ScratchDir scratch;
  std::unique_ptr<forms::TApplication> app;
  forms::TScriptedPresenter* presenter = nullptr;
  // files numbers the input files. shown counts how often the dialog was shown; tests that check
  // it reset it first.
  int files = 0;
  int shown = 0;
};

TEST_F(SettingsDlgTest, ShowsTheDocumentAndCancelChangesNothing) {
  TkvPDFDocument doc;
  Load(doc);
  // The document gets non-default values before the dialog opens, so the script can check that
  // each one is reflected.
  doc.PageLayout = plTwoColumnLeft;
  doc.PageMode = pmUseOutlines;
  doc.ViewerPreferences()->SetFitWindow(true);
  doc.OpenAfterSave = true;
  doc.EMailAfterSave = true;
  doc.EMailInfo()->Host = "smtp.example.jp";
  doc.EMailInfo()->RecipientList = {"a@example.jp", "b@example.jp"};
  doc.EMailInfo()->Body = {"first", "second"};
  // After this call the document reports Compression.Enabled and Kind both as 1, which the dialog
  // shows as Runlength with level None.
  doc.SetCompression(1, 0);

  const int result = Run(doc, [&](TkvPDFSettingsDlg& d) {
    EXPECT_EQ(d.Caption(), "ＰＤＦドキュメントに関する設定");
    EXPECT_EQ(d.pcSettings->ActivePage(), d.tsDocInfo);
    EXPECT_EQ(d.edtTitle->Text, "Report (final)");
    EXPECT_EQ(d.edtAuthor->Text, "Ann");
    EXPECT_EQ(d.edtKeywords->Text, "scan");
    EXPECT_EQ(d.edtCreator->Text, "scanner");
    EXPECT_TRUE(d.edtCreator->ReadOnly);
    // The producer box shows a fixed string of the program's own, not the /Producer value from
    // kInfo.
    EXPECT_EQ(d.edtProducer->Text, "Veltrane Pagewright V2.02");
    EXPECT_EQ(d.edtVersion->Text, "1.4 (Acrobat 5.x)");
    EXPECT_EQ(d.edtNoPages->Text, "3");
    // The open-after-save box is hidden, yet it still carries the document's flag.
    EXPECT_FALSE(d.chkOpenAfterSave->Visible());
    EXPECT_TRUE(d.chkOpenAfterSave->Checked());
    EXPECT_EQ(d.cbPageLayout->Text(), "Two Column Left");
    EXPECT_EQ(d.cbPageMode->Text(), "Use Outlines");
    EXPECT_EQ(d.cbPageTransitionEffect->Items.size(), 17u);
    // The transition list has 17 items, and each item's Objects value is its own index, so item 16
    // maps to 16.
    EXPECT_EQ(d.cbPageTransitionEffect->Objects[16], 16);
    // Of the six preferences only item 3 is checked; it matches SetFitWindow(true).
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.chklstViewerPreferences->Checked(i), i == 3) << i;
    EXPECT_TRUE(d.chkEmailAfterSave->Checked());
    EXPECT_TRUE(d.edtHost->Enabled());
    EXPECT_EQ(d.edtHost->Text, "smtp.example.jp");
    EXPECT_EQ(d.edtTo->Text, "a@example.jp, b@example.jp");
    // The memo is for a message to add: the body is not shown in it.
    EXPECT_TRUE(d.memoBody->Lines.empty());
    EXPECT_TRUE(d.chkComp->Checked());
    EXPECT_EQ(d.cbCompType->Text(), "Runlength");
    EXPECT_EQ(d.cbCompLevel->Text(), "None");
    EXPECT_FALSE(d.cbCompLevel->Enabled());
    EXPECT_FALSE(d.chkEnableEncryption->Checked());
    EXPECT_FALSE(d.edtOwnerPassword->Enabled());
    // While encryption is off, the password edits are greyed with clInactiveBorder; turning it on
    // gives them clWindow.
    EXPECT_EQ(d.edtOwnerPassword->Color, forms::clInactiveBorder);
    EXPECT_EQ(d.edtOwnerPassword->PasswordChar, '*');
    // The document's default permissions are All(), so all eight items start checked.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(d.chklstUserPermissions->Checked(i)) << i;

    // Everything changed, then abandoned.
    d.edtTitle->Text = "changed";
    // From here on every group is changed, then abandoned with Cancel.
    d.chkEnableEncryption->Click();
    d.edtUserPassword->Text = d.edtConfirmUserPassword->Text = "pw";
    d.chklstUserPermissions->ClickCheck(0);
    d.chklstViewerPreferences->ClickCheck(3);
    d.cbPageLayout->Select(0);
    d.chkEmailAfterSave->Click();
    d.chkComp->Click();
    d.chkOpenAfterSave->SetChecked(false);
    d.CancelBtn->Click();
  });
  // Cancel returns mrCancel, and each value set above is still in the document unchanged.
  EXPECT_EQ(result, mrCancel);
  EXPECT_EQ(doc.DocInfo->Title(), u"Report (final)");
  EXPECT_EQ(doc.PageLayout, plTwoColumnLeft);
  EXPECT_EQ(doc.PageMode, pmUseOutlines);
  EXPECT_TRUE(doc.ViewerPreferences()->FitWindow());
  EXPECT_TRUE(doc.OpenAfterSave);
  EXPECT_TRUE(doc.EMailAfterSave);
  EXPECT_EQ(doc.EMailInfo()->Body.size(), 2u);
  EXPECT_EQ(doc.Compression.Enabled, 1);
  EXPECT_EQ(doc.Compression.Kind, 1);
  EXPECT_FALSE(doc.Encryption->Enabled());
  EXPECT_EQ(doc.Encryption->UserPermissions(), TkvUserPermissions::All());
}

TEST_F(SettingsDlgTest, OkWritesTheChoicesBack) {
  TkvPDFDocument doc;
  Load(doc);
  doc.OpenAfterSave = true;
  doc.ViewerPreferences()->SetFitWindow(true);
  const int result = Run(doc, [&](TkvPDFSettingsDlg& d) {
    d.edtTitle->Text = "新しい題名";
    d.edtAuthor->Text = "Bo";
    d.chklstViewerPreferences->ClickCheck(0);  // hide the toolbar
    d.chklstViewerPreferences->ClickCheck(3);  // fit the window no more
    // Item 13 is Dissolve. The layout Select below does not take effect while a transition is
    // chosen, so the layout stays Single Page.
    d.cbPageTransitionEffect->Select(13);      // Dissolve
    EXPECT_EQ(d.cbPageLayout->Text(), "Single Page");
    d.cbPageLayout->Select(4);
    EXPECT_EQ(d.cbPageLayout->Text(), "Single Page");  // while a transition is chosen
    d.edtDur->Text.clear();
    // Typing into the page-range edit selects rbPages on its own, and "2-3" limits the transition
    // to pages 2 and 3.
    for (char c : std::string("2-3")) d.edtPresentationPages->KeyPress(c);
    EXPECT_TRUE(d.rbPages->Checked());
    // Page-mode item 3 is written back as pmFullScreen.
    d.cbPageMode->Select(3);
    d.chkEmailAfterSave->Click();
    d.edtHost->Text = "smtp.example.jp";
    // The trailing comma yields no empty recipient, and spaces after the commas are trimmed, as
    // the list checked below shows.
    d.edtTo->Text = "Taro Yamada <taro@example.jp>, b@example.jp,";
    d.edtSubject->Text = "scan";
    d.memoBody->Lines = {"hello"};
    // Turning compression off leaves the document's compression as it was loaded, which here is
    // disabled (Enabled 0).
    d.chkComp->Click();
    d.OKBtn->Click();
  });
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(doc.DocInfo->Title(), rtl::MultiByteToWide("新しい題名"));
  EXPECT_EQ(doc.DocInfo->Author(), u"Bo");
  EXPECT_EQ(doc.DocInfo->Keywords(), u"scan");
  EXPECT_EQ(doc.PageLayout, plSinglePage);
  EXPECT_EQ(doc.PageMode, pmFullScreen);
  EXPECT_TRUE(doc.ViewerPreferences()->HideToolbar());
  EXPECT_FALSE(doc.ViewerPreferences()->FitWindow());
  // Only pages 2 and 3 get a /Trans entry, which matches the range "2-3".
  EXPECT_FALSE(HasTrans(doc, 1));
  EXPECT_TRUE(HasTrans(doc, 2));
  EXPECT_TRUE(HasTrans(doc, 3));
  EXPECT_TRUE(doc.EMailAfterSave);
  EXPECT_EQ(doc.EMailInfo()->RecipientList,
            (std::vector<std::string>{"Taro Yamada <taro@example.jp>", "b@example.jp"}));
  EXPECT_EQ(doc.EMailInfo()->Body, std::vector<std::string>{"hello"});
  EXPECT_EQ(doc.Compression.Enabled, 0);
  // The hidden box kept the program's choice.
  EXPECT_TRUE(doc.OpenAfterSave);
  // Encryption was left off, and nothing of it changed.
  EXPECT_FALSE(doc.Encryption->Enabled());
  // Because the encryption box stayed off, the level keeps the document's own value, el40bit.
  EXPECT_EQ(doc.Encryption->Level(), el40bit);

  // A second OK with nothing touched keeps the choices, and adds no empty
  // information entries. Compression is the dialog's default each time.
  ASSERT_EQ(Run(doc,
                [](TkvPDFSettingsDlg& d) {
                  EXPECT_TRUE(d.chkComp->Checked());
                  EXPECT_EQ(d.cbCompLevel->Text(), "Max");
                  d.OKBtn->Click();
                }),
            mrOk);
  // An empty memo appends no line to the body.
  EXPECT_EQ(doc.EMailInfo()->Body, std::vector<std::string>{"hello"});
  // Fields left empty create no information entries, so no /Subject entry appears.
  EXPECT_EQ(doc.DocInfo->InfoDictionary()->Find("/Subject"), nullptr);
  EXPECT_EQ(doc.PageMode, pmFullScreen);
  EXPECT_EQ(doc.PageLayout, plSinglePage);
  EXPECT_TRUE(doc.ViewerPreferences()->HideToolbar());
  EXPECT_TRUE(doc.OpenAfterSave);
  EXPECT_EQ(doc.Compression.Enabled, 1);
  // With the box on at Max, the document ends with Enabled 1 and Level 3.
  EXPECT_EQ(doc.Compression.Level, 3);
}

// With the encryption or the compression box off, OK leaves that setting
// as the document had it; the memo's text is one more line of the body.
TEST_F(SettingsDlgTest, OkWithABoxOffLeavesItsSettingsAndTheMemoAddsALine) {
  TkvPDFDocument doc;
  Load(doc);
  // This is a reference to the document's own settings object, so the checks after OK read its
  // live state.
  TkvPDFEncryptionSettings& enc = *doc.Encryption;
  enc.SetEnabled(true);
  enc.SetLevel(el128bit);
  enc.SetOwnerPassword("own");
  enc.SetUserPassword("usr");
  TkvUserPermissions rights = TkvUserPermissions::All();
  // The user may do everything except print.
  rights.Exclude(AllowPrint);
  enc.SetUserPermissions(rights);
  doc.SetCompression(1, 0);
  doc.EMailAfterSave = true;
  doc.EMailInfo()->Body = {"first"};
  ASSERT_EQ(Run(doc,
                [](TkvPDFSettingsDlg& d) {
                  ASSERT_TRUE(d.chkEnableEncryption->Checked());
                  // The box is turned off first, so the level and password changes below, made in
                  // a disabled group, never reach the document.
                  d.chkEnableEncryption->Click();
                  d.rgLevel->Select(0);
                  d.edtUserPassword->Text = d.edtConfirmUserPassword->Text = "other";
                  ASSERT_TRUE(d.chkComp->Checked());
                  d.chkComp->Click();
                  d.memoBody->Lines = {"a", "b"};
                  d.OKBtn->Click();
                }),
            mrOk);
  EXPECT_TRUE(enc.Enabled());
  EXPECT_EQ(enc.Level(), el128bit);
  EXPECT_EQ(enc.OwnerPassword(), "own");
  EXPECT_EQ(enc.UserPassword(), "usr");
  EXPECT_EQ(enc.UserPermissions(), rights);
  EXPECT_EQ(doc.Compression.Enabled, 1);
  EXPECT_EQ(doc.Compression.Kind, 1);
  // The memo's lines are joined with CRLF into one new body entry, appended after the existing
  // "first".
  EXPECT_EQ(doc.EMailInfo()->Body, (std::vector<std::string>{"first", "a\r\nb"}));
  // OK again with the memo left empty adds nothing.
  ASSERT_EQ(Run(doc, [](TkvPDFSettingsDlg& d) { d.OKBtn->Click(); }), mrOk);
  EXPECT_EQ(doc.EMailInfo()->Body, (std::vector<std::string>{"first", "a\r\nb"}));
}

TEST_F(SettingsDlgTest, BadEntriesKeepTheDialogOpenAndWriteNothing) {
  using Dlg = TkvPDFSettingsDlg;
  // Each case gives a bad entry, the one error message it must raise, and the control that must
  // receive focus.
  const struct {
    const char* name;
    std::function<void(Dlg&)> enter;
    std::string message;
    std::function<forms::TControl*(Dlg&)> focus;
  } cases[] = {
      {"owner passwords differ",
       [](Dlg& d) {
         d.chkEnableEncryption->Click();
         d.edtOwnerPassword->Text = "Secret";
         // The two values differ only in case, so the comparison is case-sensitive.
         d.edtConfirmOwnerPassword->Text = "secret";
       },
       "The Owner Passwords do not match.\r\nPlease re-enter.", [](Dlg& d) { return d.edtOwnerPassword; }},
      {"user passwords differ",
       [](Dlg& d) {
         d.chkEnableEncryption->Click();
         // The confirmation is left empty, so "a" is compared with an empty string.
         d.edtUserPassword->Text = "a";
       },
       "The User Passwords do not match.\r\nPlease re-enter.", [](Dlg& d) { return d.edtUserPassword; }},
      {"page beyond the document",
       [](Dlg& d) {
         d.cbPageTransitionEffect->Select(1);
         // Page 9 lies past the document's three pages.
         d.edtPresentationPages->KeyPress('9');
       },
       "Invalid page number (9)", [](Dlg& d) { return d.edtPresentationPages; }},
      {"range backwards",
       [](Dlg& d) {
         d.cbPageTransitionEffect->Select(1);
         for (char c : std::string("3-1")) d.edtPresentationPages->KeyPress(c);
       },
       "Invalid page range (3-1)", [](Dlg& d) { return d.edtPresentationPages; }},
      {"pasted duration",
       [](Dlg& d) {
         d.cbPageTransitionEffect->Select(1);
         // Setting Text directly bypasses the key filter. The value is still refused when OK is
         // clicked.
         d.edtDur->Text = "1,5";
       },
       "'1,5' is not a valid floating point value", [](Dlg& d) { return d.edtDur; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TkvPDFDocument doc;
    Load(doc);
    // The presenter persists across cases, so its messages are cleared for each one.
    presenter->Messages.clear();
    const int result = Run(doc, [&](Dlg& d) {
      d.edtTitle->Text = "changed";
      d.cbPageMode->Select(2);
      c.enter(d);
      // OK fails validation: ModalResult stays mrNone, the dialog stays open, and focus moves to
      // the offending control. Cancel then closes the dialog.
      d.OKBtn->Click();
      EXPECT_EQ(d.ModalResult, mrNone);
      EXPECT_EQ(d.ActiveControl, c.focus(d));
      d.CancelBtn->Click();
    });
    EXPECT_EQ(result, mrCancel);
    ASSERT_EQ(presenter->Messages.size(), 1u);
    EXPECT_EQ(presenter->Messages[0].Text, c.message);
    EXPECT_EQ(presenter->Messages[0].Type, forms::mtError);
    EXPECT_EQ(doc.DocInfo->Title(), u"Report (final)");
    // The title and page-mode changes made before the bad entry are not written either, so a
    // failed check writes nothing.
    EXPECT_EQ(doc.PageMode, pmNone);
    EXPECT_FALSE(doc.Encryption->Enabled());
    EXPECT_FALSE(HasTrans(doc, 1));
  }
}

TEST_F(SettingsDlgTest, ControlsFollowEachOther) {
  TkvPDFDocument doc;
  Load(doc);
  Run(doc, [&](TkvPDFSettingsDlg& d) {
    // Compression type and level.
    d.cbCompType->Select(1);
    EXPECT_FALSE(d.cbCompLevel->Enabled());
    EXPECT_EQ(d.cbCompLevel->Text(), "None");
    d.chkComp->Click();
    d.chkComp->Click();
    // Toggling compression off and on does not re-enable the level while the type is run-length.
    EXPECT_FALSE(d.cbCompLevel->Enabled());  // still run-length
    d.cbCompType->Select(0);
    EXPECT_TRUE(d.cbCompLevel->Enabled());
    // Switching back to type 0 enables the level box and sets it to Default.
    EXPECT_EQ(d.cbCompLevel->Text(), "Default");
    // Keys of the duration and the page range.
    d.edtDur->Text.clear();
    // Trace of the keys: "1" is accepted, "a" is dropped, "2" gives "12", "." is dropped,
    // backspace removes the 2, and "3" gives "13".
    for (char c : std::string("1a2.\b3")) d.edtDur->KeyPress(c);
    EXPECT_EQ(d.edtDur->Text, "13");
    // A non-digit in the page range is dropped and does not select rbPages.
    d.edtPresentationPages->KeyPress('x');
    EXPECT_TRUE(d.rbAllPages->Checked());
    EXPECT_EQ(d.edtPresentationPages->Text, "");
    d.edtPresentationPages->KeyPress('4');
    EXPECT_TRUE(d.rbPages->Checked());
    EXPECT_FALSE(d.rbAllPages->Checked());
    // Choosing all pages also clears the range text.
    d.rbAllPages->Click();
    EXPECT_FALSE(d.rbPages->Checked());
    EXPECT_EQ(d.edtPresentationPages->Text, "");
    // The encryption group follows its box, at any depth.
    d.chkEnableEncryption->Click();
    EXPECT_TRUE(d.chklstUserPermissions->Enabled());
    // Turning encryption on sets the password edits' color to clWindow.
    EXPECT_EQ(d.edtUserPassword->Color, forms::clWindow);
    d.chkEnableEncryption->Click();
    EXPECT_FALSE(d.chklstUserPermissions->Enabled());
    d.CancelBtn->Click();
  });
  // The cancelled run raised no validation messages.
  EXPECT_TRUE(presenter->Messages.empty());

  // Both password pairs empty: encryption with empty passwords; a transition
  // with an empty duration lasts one second over every page.
  ASSERT_EQ(Run(doc,
                [&](TkvPDFSettingsDlg& d) {
                  d.chkEnableEncryption->Click();
                  d.rgLevel->Select(1);
                  // With the duration and the range left empty, the transition lasts 1.0 second
                  // and covers every page, as checked below.
                  d.cbPageTransitionEffect->Select(9);
                  d.edtDur->Text.clear();
                  d.OKBtn->Click();
                }),
            mrOk);
  EXPECT_TRUE(doc.Encryption->Enabled());
  EXPECT_EQ(doc.Encryption->Level(), el128bit);
  // Both pairs are empty, so they match, and encryption is enabled with empty passwords.
  EXPECT_EQ(doc.Encryption->OwnerPassword(), "");
  EXPECT_EQ(doc.Encryption->UserPassword(), "");
  for (int p = 1; p <= 3; ++p) EXPECT_TRUE(HasTrans(doc, p)) << p;
  auto* page = dynamic_cast<TkvPDFDictObject*>(doc.PageList[0]->Value.get());
  auto* trans = dynamic_cast<TkvPDFDictObject*>(page->Find("/Trans"));
  ASSERT_NE(trans, nullptr);
  auto* d = dynamic_cast<TkvPDFRealObject*>(trans->Find("/D"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Value, 1.0);
}

// A dialog of the program's own, given as the document's SetupDialog.
class TOwnDialog : public TkvBaseDlg {
 public:
  // It derives from TkvBaseDlg, which makes RunSetupDialog accept it as a document dialog.
  explicit TOwnDialog(rtl::TComponent* owner) : TkvBaseDlg(owner) {}
};

TEST_F(SettingsDlgTest, TheDocumentsOwnDialogIsShownInstead) {
  TkvPDFDocument doc;
  TOwnDialog own(nullptr);
  // The document does not own this dialog; it lives on the test's stack.
  doc.SetupDialog = &own;
  TkvCustomPDFDocument* seen = nullptr;
  presenter->OnShowModal = [&](forms::TForm& f) {
    EXPECT_EQ(&f, &own);
    // The document is attached to the dialog only while it is shown. Once RunSetupDialog returns,
    // Document() is nullptr again.
    seen = own.Document();
    return mrOk;
  };
  EXPECT_EQ(doc.RunSetupDialog(), mrOk);
  EXPECT_EQ(seen, &doc);
  EXPECT_EQ(own.Document(), nullptr);

  // A component that is no document dialog is refused, not shown.
  forms::TForm other(nullptr);
  doc.SetupDialog = &other;
  // A TForm that is not a TkvBaseDlg makes RunSetupDialog throw EPDFException instead of showing
  // it.
  EXPECT_THROW(doc.RunSetupDialog(), EPDFException);
}

TEST_F(SettingsDlgTest, CancelledSaveWritesNothing) {
  TkvPDFDocument doc;
  Load(doc);
  const fs::path existing = scratch / "existing.pdf";
  WriteFileBytes(existing, "old bytes");
  const fs::path fresh = scratch / "fresh.pdf";
  // The cancelled save is tried against both an existing file and a path that does not exist yet.
  for (const fs::path& target : {existing, fresh}) {
    // A cancelled direct run comes first; its title change is never written.
    Run(doc, [](TkvPDFSettingsDlg& d) {
      d.edtTitle->Text = "never written";
      d.CancelBtn->Click();
    });
    shown = 0;
    // Next comes the save's own dialog step, cancelled through the button.
    presenter->OnShowModal = [&](forms::TForm& f) {
      ++shown;
      dynamic_cast<TkvPDFSettingsDlg&>(f).CancelBtn->Click();
      return mrNone;
    };
    doc.SaveToFile(target.string());
    // Each save shows the dialog exactly once.
    EXPECT_EQ(shown, 1);
  }
  // A cancelled save leaves the existing file's bytes alone and creates no new file.
  EXPECT_EQ(ReadFileBytes(existing), "old bytes");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(doc.DocInfo->Title(), u"Report (final)");

  // Without the dialog switch the save asks nobody.
  doc.ShowSetupDialog = false;
  shown = 0;
  doc.SaveToFile(fresh.string());
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(fs::exists(fresh));
}

// ---- saved files checked by outside tools ---------------------------------------

using tk::test::pdf::Qpdf;

TEST_F(SettingsDlgTest, EncryptionChosenInTheDialogIsWhatTheFileCarries) {
  // The test is skipped when either tool is not installed.
  TK_REQUIRE_TOOL("qpdf");
  TK_REQUIRE_TOOL("pdfinfo");
  // Per the case names, permission item 0 is printing, 1 and 2 are copying and changing, 3 is
  // notes, and 4 and 6 are assembly and forms. qpdf reports R = 3 for 128-bit and R = 2 for
  // 40-bit.
  const struct {
    const char* name;
    int level;                       // rgLevel item
    std::vector<int> withheld;       // permission items unchecked
    std::vector<std::string> lines;  // in qpdf --show-encryption
  } cases[] = {
      {"128 bit, no copying or changing",
       1,
       {1, 2},
       {"R = 3", "extract for any purpose: not allowed", "modify other: not allowed",
        "print high resolution: allowed", "modify annotations: allowed", "modify forms: allowed"}},
      {"128 bit, no printing",
       1,
       {0},
       {"R = 3", "print low resolution: not allowed", "print high resolution: not allowed",
        "extract for any purpose: allowed", "modify document assembly: allowed"}},
      {"128 bit, no assembly or forms",
       1,
       {4, 6},
       {"R = 3", "modify document assembly: not allowed", "modify forms: not allowed",
        "extract for accessibility: allowed"}},
      {"40 bit, no notes",
       0,
       {3},
       {"R = 2", "modify annotations: not allowed", "print low resolution: allowed"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TkvPDFDocument doc;
    Load(doc);
    const std::string file = (scratch / ("enc" + std::to_string(n++) + ".pdf")).string();
    // The dialog step of SaveToFile fills in encryption and information through this handler.
    presenter->OnShowModal = [&](forms::TForm& f) {
      auto& d = dynamic_cast<TkvPDFSettingsDlg&>(f);
      d.edtTitle->Text = "Quarterly report";
      d.edtAuthor->Text = "Ann Lee";
      d.chkEnableEncryption->Click();
      d.edtOwnerPassword->Text = d.edtConfirmOwnerPassword->Text = "0wner";
      d.edtUserPassword->Text = d.edtConfirmUserPassword->Text = "us3r";
      d.rgLevel->Select(c.level);
      for (int i : c.withheld) d.chklstUserPermissions->ClickCheck(i);
      d.OKBtn->Click();
      return mrNone;
    };
    doc.SaveToFile(file);
    int rc = -1;
    // An exit code of 0 means qpdf's check passes when it opens the file with the user password.
    const std::string check = Qpdf({"--check", "--password=us3r", file}, &rc);
    EXPECT_EQ(rc, 0) << check;
    const std::string shownEnc = Qpdf({"--show-encryption", "--password=us3r", file});
    EXPECT_NE(shownEnc.find("Supplied password is user password"), std::string::npos) << shownEnc;
    for (const auto& line : c.lines)
      EXPECT_NE(shownEnc.find(line + "\n"), std::string::npos) << line << "\n" << shownEnc;
    EXPECT_NE(
        Qpdf({"--show-encryption", "--password=0wner", file}).find("Supplied password is owner password"),
        std::string::npos);
    // A wrong password makes the check fail.
    Qpdf({"--check", "--password=wrong", file}, &rc);
    EXPECT_NE(rc, 0);
    // pdfinfo opens the file with the user password and must read the title, author and page
    // count. The spaces follow its aligned columns.
    const auto info = RunTool({"pdfinfo", "-upw", "us3r", file});
    EXPECT_NE(info.out.find("Title:           Quarterly report\n"), std::string::npos)
        << info.out << info.err;
    EXPECT_NE(info.out.find("Author:          Ann Lee\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Pages:           3\n"), std::string::npos) << info.out;
  }
}

TEST_F(SettingsDlgTest, NewPasswordsTakeEffectOnTheNextSave) {
  TK_REQUIRE_TOOL("qpdf");
  TkvPDFDocument doc;
  Load(doc);
  auto choose = [&](const std::string& user) {
    // user is captured by value because the handler outlives each call to choose.
    presenter->OnShowModal = [user](forms::TForm& f) {
      auto& d = dynamic_cast<TkvPDFSettingsDlg&>(f);
      // On the second save the box is already checked from the first, so clicking it again would
      // turn encryption off.
      if (!d.chkEnableEncryption->Checked()) d.chkEnableEncryption->Click();
      d.rgLevel->Select(1);
      d.edtOwnerPassword->Text = d.edtConfirmOwnerPassword->Text = "owner";
      d.edtUserPassword->Text = d.edtConfirmUserPassword->Text = user;
      d.OKBtn->Click();
      return mrNone;
    };
  };
  const std::string first = (scratch / "first.pdf").string(), second = (scratch / "second.pdf").string();
  choose("one");
  doc.SaveToFile(first);
  choose("two");
  doc.SaveToFile(second);
  int rc = -1;
  Qpdf({"--check", "--password=one", first}, &rc);
  EXPECT_EQ(rc, 0);
  Qpdf({"--check", "--password=two", second}, &rc);
  EXPECT_EQ(rc, 0);
  // The second file refuses the first password, so the new password replaced the old one instead
  // of being added.
  Qpdf({"--check", "--password=one", second}, &rc);
  EXPECT_NE(rc, 0);
}

TEST_F(SettingsDlgTest, AUserPasswordOpenKeepsTheEncryptionLocked) {
  TK_REQUIRE_TOOL("qpdf");
  auto b = tk::test::pdf::SimpleDocument(3);
  b.Obj(2, kInfo);
  const fs::path plain = scratch / "plain.pdf", locked = scratch / "locked.pdf";
  WriteFileBytes(plain, b.Build());
  // qpdf writes a 128-bit file with the user and owner passwords and printing denied.
  // --allow-weak-crypto lets it write that older scheme.
  auto r = RunTool({"qpdf", "--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--print=none", "--",
                    plain.string(), locked.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  TkvPDFDocument doc;
  // The callback supplies only the user password, so the document opens without owner rights.
  doc.OnPassword = [](rtl::TPersistent*, std::string& pw, bool&) { pw = "user"; };
  ASSERT_TRUE(doc.LoadFromFile(locked.string()));
  ASSERT_FALSE(doc.IsOwner());

  const int result = Run(doc, [&](TkvPDFSettingsDlg& d) {
    EXPECT_TRUE(d.chkEnableEncryption->Checked());
    // The encryption group is locked: the box stays checked when clicked, and the user password
    // edit stays disabled.
    EXPECT_FALSE(d.edtUserPassword->Enabled());
    EXPECT_EQ(d.edtOwnerPassword->Text, "");  // never shown to a user
    d.chkEnableEncryption->Click();
    EXPECT_TRUE(d.chkEnableEncryption->Checked());
    EXPECT_FALSE(d.edtUserPassword->Enabled());
    d.edtTitle->Text = "retitled";
    d.OKBtn->Click();
  });
  EXPECT_EQ(result, mrOk);
  // OK still succeeds and applies the other changes, but exactly one information message says that
  // only the owner can change encryption.
  ASSERT_EQ(presenter->Messages.size(), 1u);
  EXPECT_EQ(presenter->Messages[0].Text, "Only the owner can change the encryption settings");
  EXPECT_EQ(presenter->Messages[0].Type, forms::mtInformation);
  EXPECT_EQ(doc.DocInfo->Title(), u"retitled");
  EXPECT_TRUE(doc.Encryption->Enabled());
  // The permissions read from the file remain, so printing is still denied.
  EXPECT_FALSE(doc.Encryption->UserPermissions().Contains(AllowPrint));

  // Saved again, it opens with the user password and still may not print.
  presenter->OnShowModal = [](forms::TForm& f) {
    dynamic_cast<TkvPDFSettingsDlg&>(f).OKBtn->Click();
    return mrNone;
  };
  const std::string out = (scratch / "resaved.pdf").string();
  doc.SaveToFile(out);
  const std::string enc = Qpdf({"--show-encryption", "--password=user", out});
  // The resaved file opens with the user password and keeps printing denied.
  EXPECT_NE(enc.find("print low resolution: not allowed"), std::string::npos) << enc;
}

}  // namespace
}  // namespace pdf
