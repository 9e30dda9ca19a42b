/*
 * Builds a modal settings dialog for a PDF document and writes the user's choices back into that
 * document. The dialog has tabs for document info, security, presentation, e-mail and compression.
 * The constructor creates every control and wires the handlers. FormCreate fills the lists and
 * disables the dependent groups, and FormShow loads the attached document's values into the
 * controls. The click and change handlers keep dependent controls enabled and consistent.
 * OKBtnClick runs ValidateEntries first, then the Apply methods in a fixed order. A document must
 * be attached with SetDocument before the dialog is shown; RunSettingsDialog does that for either
 * the document's own dialog or a new one.
 */
#include "pdf/kvSettingsDlg.h"

#include <cmath>
#include <functional>
#include <memory>

#include "pdf/kvCstPDFDoc.h"
#include "pdf/kvPDFTypes.h"
#include "platform/forms/Dialogs.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Handles.h"
#include "platform/rtl/SysUtils.h"

namespace pdf {

namespace {

using namespace forms;

// Item index equals the page layout value: FormShow selects doc->PageLayout by index and
// ApplyPresentation casts the index back.
constexpr const char* kPageLayoutItems[] = {"None", "Single Page", "One Column", "Two Column Left",
                                            "Two Column Right"};
// Same index-to-value rule as the layout list, for doc->PageMode.
constexpr const char* kPageModeItems[] = {"None", "Use Outlines", "Use Thumbs", "Full Screen"};
// Index = transition effect code of the document's page transitions.
constexpr const char* kTransitionItems[] = {"None",
                                            "Split Horizontal Inward",
                                            "Split Horizontal Outward",
                                            "Split Vertical Inward",
                                            "Split Vertical Outward",
                                            "Blinds Horizontal",
                                            "Blinds Vertical",
                                            "Box Inward",
                                            "Box Outward",
                                            "Wipe Left To Right",
                                            "Wipe Bottom To Top",
                                            "Wipe Right To Left",
                                            "Wipe Top To Bottom",
                                            "Dissolve",
                                            "Glitter Left To Right",
                                            "Glitter Top To Bottom",
                                            "Glitter Top-Left To Bottom-Right"};
// Indexed by doc->PageVersion values up to pvPDF15; FormShow shows an empty text for anything
// later instead of reading past the six entries.
constexpr const char* kVersionTexts[] = {"1.0 (Acrobat 1.x)", "1.1 (Acrobat 2.x)", "1.2 (Acrobat 3.x)",
                                         "1.3 (Acrobat 4.x)", "1.4 (Acrobat 5.x)", "1.5 (Acrobat 6.x)"};

// The permission items in the order the list shows them.
constexpr TkvUserPermissionsType kPermissionItems[] = {AllowPrint,       AllowModify,      AllowCopy,
                                                       AllowAnnotation,  AllowFormFill,    AllowAccessibility,
                                                       AllowDocAssembly, AllowHighResPrint};
// Same order and count as kPermissionItems, so a list row i maps to kPermissionItems[i] in both
// FormShow and ApplyEncryption.
constexpr const char* kPermissionTexts[] = {"印刷",
                                            "文書の変更",
                                            "内容のコピーと抽出",
                                            "注釈",
                                            "フォームフィールドへの入力",
                                            "アクセシビリティのための内容抽出",
                                            "文書アセンブリ",
                                            "高解像度印刷"};
// Row order is fixed: FormShow's prefValues array and ApplyPresentation's checked(0)..checked(5)
// rely on it.
constexpr const char* kViewerPreferenceTexts[] = {"ツールバーを隠す",    "メニューバーを隠す",
                                                  "Window UI　を隠す",   "Window に合わせる",
                                                  "Window の中央に表示", "文書タイトルを表示する"};

// Compression values of the level items, in list order (None, Max, Fastest,
// Default).
constexpr uint8_t kLevelValues[] = {0, 3, 1, 2};

// Shown on every FormShow and put back by ValidateEntries when the field is left empty.
constexpr const char* kDefaultDuration = "1";
// Item index of "Single Page" in kPageLayoutItems.
constexpr int kPageLayoutSinglePage = 1;

// The choice of compression the user made last, for the next dialog of the
// program (a document that compresses already shows its own).
int gLastCompType = ctiFlate;
// Both values are combo item indexes; only ApplyCompression updates them, and FormShow reads them
// only when the document does not compress yet.
int gLastCompLevel = cliMax;

// Converts between the document's wide strings and the edit fields' multibyte text; ApplyDocInfo
// compares through this round trip.
std::string FromWide(const std::u16string& s) {
  return rtl::WideToMultiByte(s);
}
std::u16string ToWide(const std::string& s) {
  return rtl::MultiByteToWide(s);
}

// Inverse of SplitAddresses for display: {"a@x", "b@y"} becomes "a@x, b@y", and an empty list
// gives an empty field.
std::string JoinAddresses(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& a : list) {
    if (!out.empty()) out += ", ";
    out += a;
  }
  return out;
}

// A memo's text: its lines joined by line breaks, without one after the
// last (it becomes a line of its own where it is added).
std::string MemoText(const std::vector<std::string>& lines) {
  // Example: {"Hello", "Bye"} gives "Hello\r\nBye"; an empty memo gives an empty string, which
  // ApplyEMail treats as no message.
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// Addresses are separated by commas only: a display name with blanks
// ("Taro Yamada <taro@example.jp>") stays one address.
std::vector<std::string> SplitAddresses(const std::string& text) {
  // Items are trimmed and empty ones dropped. Example: "a, b,,c" gives {"a", "b", "c"}. The loop
  // runs while start <= size, so a trailing part is read, and an empty text gives an empty list.
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = rtl::Trim(text.substr(start, comma - start));
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  return out;
}

// Maps a stored compression value back to its combo row. A value missing from kLevelValues selects
// cliDefault as the row.
int LevelItemOf(uint8_t level) {
  for (int i = 0; i < 4; ++i)
    if (kLevelValues[i] == level) return i;
  return cliDefault;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Builds the whole control tree in code; parents must exist before their children, so each group
// is made before the controls placed in it.
TkvPDFSettingsDlg::TkvPDFSettingsDlg(rtl::TComponent* owner) : TkvBaseDlg(owner) {
  Name = "kvPDFSettingsDlg";
  SetCaption("ＰＤＦドキュメントに関する設定");
  BorderStyle = bsDialog;
  BorderIcons = biSystemMenu;
  Position = poScreenCenter;
  Font.Name = "ＭＳ Ｐゴシック";
  Font.Charset = graphics::SHIFTJIS_CHARSET;

  // Shared by all helpers: names the control, puts it in its parent and returns it typed, so the
  // result can be stored in a member.
  auto place = [&](auto* c, const char* name, TWinControl* parent) {
    c->Name = name;
    c->SetParent(parent);
    return c;
  };
  auto label = [&](TWinControl* parent, const std::string& name, const char* caption) {
    auto* l = place(new TLabel(this), name.c_str(), parent);
    l->SetCaption(caption);
    return l;
  };
  // An entry field with the label that names it.
  auto edit = [&](const char* name, TWinControl* parent, const char* caption) {
    // Derives the label name by skipping the three-letter "edt" prefix, e.g. "edtTitle" gives
    // "lblTitle"; every name passed here starts with that prefix.
    label(parent, std::string("lbl") + (name + 3), caption);
    return place(new TEdit(this), name, parent);
  };
  auto combo = [&](const char* name, TWinControl* parent, const char* caption) {
    // Skips the two-letter "cb" prefix, e.g. "cbPageLayout" gives "lblPageLayout". Drop-down-list
    // style allows only listed items, so ItemIndex is the only value read.
    label(parent, std::string("lbl") + (name + 2), caption);
    auto* c = place(new TComboBox(this), name, parent);
    c->Style = csDropDownList;
    return c;
  };
  auto group = [&](const char* name, TWinControl* parent, const char* caption) {
    auto* g = place(new TGroupBox(this), name, parent);
    g->SetCaption(caption);
    return g;
  };
  auto check = [&](const char* name, TWinControl* parent, const char* caption) {
    auto* c = place(new TCheckBox(this), name, parent);
    c->SetCaption(caption);
    return c;
  };

  // Must exist before the sheet lambda runs, since every sheet attaches itself to pcSettings.
  pcSettings = place(new TPageControl(this), "pcSettings", this);
  auto sheet = [&](const char* name, const char* caption) {
    auto* s = new TTabSheet(this);
    s->Name = name;
    s->SetCaption(caption);
    s->SetPageControl(pcSettings);
    return s;
  };

  tsDocInfo = sheet("tsDocInfo", "一般");
  gbDocInfo = group("gbDocInfo", tsDocInfo, "ＰＤＦ情報");
  edtTitle = edit("edtTitle", gbDocInfo, "タイトル:");
  edtDocSubject = edit("edtDocSubject", gbDocInfo, "サブタイトル:");
  edtAuthor = edit("edtAuthor", gbDocInfo, "作成者:");
  edtKeywords = edit("edtKeywords", gbDocInfo, "キーワード:");
  edtCreator = edit("edtCreator", gbDocInfo, "ＰＤＦ変換:");
  edtProducer = edit("edtProducer", gbDocInfo, "作成者:");
  edtVersion = edit("edtVersion", gbDocInfo, "ＰＤＦのバージュン");
  edtNoPages = edit("edtNoPages", gbDocInfo, "ページ数:");
  // Read-only fields keep the document's text, so ApplyDocInfo finds no change for Creator unless
  // the code sets the field.
  for (TEdit* e : {edtCreator, edtProducer, edtVersion, edtNoPages}) e->ReadOnly = true;
  chkOpenAfterSave = check("chkOpenAfterSave", tsDocInfo, "保存後開く");
  // Hidden, but FormShow still loads it and ApplyDocInfo still writes OpenAfterSave from it.
  chkOpenAfterSave->SetVisible(false);

  tcSecurity = sheet("tcSecurity", "セキュリティ");
  chkEnableEncryption = check("chkEnableEncryption", tcSecurity, "文書のセキュリティ");
  gbEncryption = group("gbEncryption", tcSecurity, "");
  edtOwnerPassword = edit("edtOwnerPassword", gbEncryption, "オーナー・パスワード:");
  edtConfirmOwnerPassword = edit("edtConfirmOwnerPassword", gbEncryption, "オーナー・パスワード（再度）:");
  edtUserPassword = edit("edtUserPassword", gbEncryption, "ユーザ・パスワード:");
  edtConfirmUserPassword = edit("edtConfirmUserPassword", gbEncryption, "ユーザ・パスワード（再度）:");
  for (TEdit* e : {edtOwnerPassword, edtConfirmOwnerPassword, edtUserPassword, edtConfirmUserPassword})
    e->PasswordChar = '*';
  rgLevel = place(new TRadioGroup(this), "rgLevel", gbEncryption);
  rgLevel->SetCaption("暗号化レベル");
  // Row 1 means 128-bit and any other row 40-bit, both when loading and when applying.
  rgLevel->Items = {"40 bit（低）", "128 bit（高）"};
  gbUserPermissions = group("gbUserPermissions", gbEncryption, "文書に関する制限");
  chklstUserPermissions = place(new TCheckListBox(this), "chklstUserPermissions", gbUserPermissions);
  for (const char* t : kPermissionTexts) chklstUserPermissions->AddItem(t);

  tcPresentation = sheet("tcPresentation", "開き方");
  cbPageLayout = combo("cbPageLayout", tcPresentation, "ページ・レイアウト:");
  cbPageMode = combo("cbPageMode", tcPresentation, "表示:");
  gbPresentation = group("gbPresentation", tcPresentation, "プレゼンテーション・モード");
  cbPageTransitionEffect = combo("cbPageTransitionEffect", gbPresentation, "ページ表示効果:");
  edtDur = edit("edtDur", gbPresentation, "表示時間:");
  label(gbPresentation, "lblDurUnit", "秒");
  gbPageRange = group("gbPageRange", gbPresentation, "プレゼンテーション・ペーシの範囲");
  rbAllPages = place(new TRadioButton(this), "rbAllPages", gbPageRange);
  rbAllPages->SetCaption("全ページ:");
  rbPages = place(new TRadioButton(this), "rbPages", gbPageRange);
  rbPages->SetCaption("範囲指定:");
  // Default range choice; FormShow checks it again on every show.
  rbAllPages->SetChecked(true);
  edtPresentationPages = place(new TEdit(this), "edtPresentationPages", gbPageRange);
  lblPageExample = label(gbPageRange, "lblPageExample",
                         "ページ番号をカンマで区切り、範囲はハイフンでつなぎます（例：1,3,5-12）");
  gbViewerPreferences = group("gbViewerPreferences", tcPresentation, "表示設定");
  chklstViewerPreferences = place(new TCheckListBox(this), "chklstViewerPreferences", gbViewerPreferences);
  for (const char* t : kViewerPreferenceTexts) chklstViewerPreferences->AddItem(t);

  tcEmailDoc = sheet("tcEmailDoc", "Email");
  chkEmailAfterSave = check("chkEmailAfterSave", tcEmailDoc, "保存後にEmailする");
  gbConnection = group("gbConnection", tcEmailDoc, "");
  edtHost = edit("edtHost", gbConnection, "ホスト: ");
  edtUserID = edit("edtUserID", gbConnection, "ユーザID: ");
  edtPassword = edit("edtPassword", gbConnection, "パスワード: ");
  edtPassword->PasswordChar = '*';
  gbAddresses = group("gbAddresses", tcEmailDoc, "");
  edtFrom = edit("edtFrom", gbAddresses, "送信者: ");
  edtTo = edit("edtTo", gbAddresses, "宛先: ");
  edtCC = edit("edtCC", gbAddresses, "CC: ");
  edtBCC = edit("edtBCC", gbAddresses, "BCC: ");
  gbMessage = group("gbMessage", tcEmailDoc, "");
  edtSubject = edit("edtSubject", gbMessage, "件名: ");
  label(gbMessage, "lblBody", "本文:");
  memoBody = place(new TMemo(this), "memoBody", gbMessage);

  tcCompress = sheet("tcCompress", "圧縮");
  chkComp = check("chkComp", tcCompress, "文書を圧縮する");
  gbCompType = group("gbCompType", tcCompress, "");
  cbCompType = combo("cbCompType", gbCompType, "圧縮方式:");
  cbCompType->Items = {"Flate", "Runlength"};
  cbCompLevel = combo("cbCompLevel", gbCompType, "圧縮レベル:");
  cbCompLevel->Items = {"None", "Max", "Fastest", "Default"};

  // ModalResult mrOk closes the modal loop after OnClick unless OKBtnClick resets it to mrNone.
  OKBtn = place(new TButton(this), "OKBtn", this);
  OKBtn->SetCaption("OK");
  OKBtn->Default = true;
  OKBtn->ModalResult = mrOk;
  CancelBtn = place(new TButton(this), "CancelBtn", this);
  CancelBtn->SetCaption("Cancel");
  CancelBtn->Cancel = true;
  CancelBtn->ModalResult = mrCancel;
  OKBtn->Row = CancelBtn->Row = 1;

  using std::placeholders::_1;
  using std::placeholders::_2;
  // Binds each handler to this instance; _2 passes the key by reference, so the key-press handlers
  // can replace it with 0.
  OnCreate = std::bind(&TkvPDFSettingsDlg::FormCreate, this, _1);
  OnShow = std::bind(&TkvPDFSettingsDlg::FormShow, this, _1);
  OKBtn->OnClick = std::bind(&TkvPDFSettingsDlg::OKBtnClick, this, _1);
  chkEnableEncryption->OnClick = std::bind(&TkvPDFSettingsDlg::chkEnableEncryptionClick, this, _1);
  chkEmailAfterSave->OnClick = std::bind(&TkvPDFSettingsDlg::chkEmailAfterSaveClick, this, _1);
  chkComp->OnClick = std::bind(&TkvPDFSettingsDlg::chkCompClick, this, _1);
  cbCompType->OnChange = std::bind(&TkvPDFSettingsDlg::cbCompTypeChange, this, _1);
  cbPageTransitionEffect->OnChange = std::bind(&TkvPDFSettingsDlg::cbPageTransitionEffectChange, this, _1);
  cbPageLayout->OnChange = std::bind(&TkvPDFSettingsDlg::cbPageLayoutChange, this, _1);
  rbAllPages->OnClick = std::bind(&TkvPDFSettingsDlg::rbAllPagesClick, this, _1);
  rbPages->OnClick = std::bind(&TkvPDFSettingsDlg::rbPagesClick, this, _1);
  edtDur->OnKeyPress = std::bind(&TkvPDFSettingsDlg::edtDurKeyPress, this, _1, _2);
  edtPresentationPages->OnKeyPress =
      std::bind(&TkvPDFSettingsDlg::edtPresentationPagesKeyPress, this, _1, _2);

  // A dialog made outside the application's CreateForm is complete here.
  DoCreate();
}

// Recurses through nested containers, so disabling a group box also disables the controls inside
// inner groups. Edits and combos are recoloured to show their state.
void TkvPDFSettingsDlg::SetGroupEnabled(TWinControl* group, bool enabled) {
  // Bounded by the depth of the dialog's own control tree.
  for (int i = 0; i < group->ControlCount(); ++i) {
    TControl* c = group->Controls(i);
    c->SetEnabled(enabled);
    if (dynamic_cast<TEdit*>(c) || dynamic_cast<TComboBox*>(c))
      c->Color = enabled ? clWindow : clInactiveBorder;
    if (auto* w = dynamic_cast<TWinControl*>(c)) SetGroupEnabled(w, enabled);
  }
}

// Each combo's Objects entry carries its own index beside the text, and the first item is
// selected. All dependent groups start disabled; FormShow then enables them to match the document.
void TkvPDFSettingsDlg::FormCreate(rtl::TComponent*) {
  auto fill = [](TComboBox* box, const auto& items) {
    box->Items.clear();
    box->Objects.clear();
    intptr_t index = 0;
    for (const char* t : items) {
      box->Items.push_back(t);
      box->Objects.push_back(index++);
    }
    box->SetItemIndex(0);
  };
  fill(cbPageLayout, kPageLayoutItems);
  fill(cbPageMode, kPageModeItems);
  fill(cbPageTransitionEffect, kTransitionItems);
  SetGroupEnabled(gbEncryption, false);
  for (TWinControl* g : {static_cast<TWinControl*>(gbConnection), static_cast<TWinControl*>(gbAddresses),
                         static_cast<TWinControl*>(gbMessage)})
    SetGroupEnabled(g, false);
  SetGroupEnabled(gbCompType, false);
}

// True only with a document attached that was opened as owner and whose encryption settings report
// themselves changeable; both the UI and the apply step go by this.
bool TkvPDFSettingsDlg::EncryptionChangeable() const {
  const TkvCustomPDFDocument* doc = Document();
  return doc && doc->IsOwner() && doc->Encryption->Changeable;
}

// Does nothing with no document attached, so the controls keep their previous values.
void TkvPDFSettingsDlg::FormShow(rtl::TComponent*) {
  // The dialog shows what the document holds, so that OK without edits
  // keeps it, and showing the dialog changes nothing in the document.
  TkvCustomPDFDocument* doc = Document();
  if (!doc) return;
  pcSettings->SetActivePage(tsDocInfo);

  edtTitle->Text = FromWide(doc->DocInfo->Title());
  edtDocSubject->Text = FromWide(doc->DocInfo->Subject());
  edtAuthor->Text = FromWide(doc->DocInfo->Author());
  edtCreator->Text = FromWide(doc->DocInfo->Creator());
  edtKeywords->Text = FromWide(doc->DocInfo->Keywords());
  // Shows the program's producer name, not a value read from the document.
  edtProducer->Text = SProducerName;
  edtVersion->Text = doc->PDFVersion <= pvPDF15 ? kVersionTexts[doc->PDFVersion] : "";
  edtNoPages->Text = std::to_string(doc->PageCount());
  chkOpenAfterSave->SetChecked(doc->OpenAfterSave);

  // Encryption as the document will be written. The box is set before its
  // handler can see a document it may not change.
  const TkvPDFEncryptionSettings& enc = *doc->Encryption;
  // RestoreEncryptionBox sets the guard flag, so if SetChecked raises OnClick,
  // chkEnableEncryptionClick ignores it and shows no owner message while loading.
  RestoreEncryptionBox(enc.Enabled());
  // Fields stay disabled when encryption is off or not changeable, even though they are filled.
  SetGroupEnabled(gbEncryption, enc.Enabled() && EncryptionChangeable());
  edtOwnerPassword->Text = edtConfirmOwnerPassword->Text = enc.OwnerPassword();
  edtUserPassword->Text = edtConfirmUserPassword->Text = enc.UserPassword();
  rgLevel->SetItemIndex(enc.Level() == el128bit ? 1 : 0);
  for (int i = 0; i < chklstUserPermissions->Count(); ++i)
    chklstUserPermissions->SetChecked(i, enc.UserPermissions().Contains(kPermissionItems[i]));

  cbPageLayout->SetItemIndex(doc->PageLayout);
  cbPageMode->SetItemIndex(doc->PageMode);
  // The transition, duration and range are not read back from the document; each show starts with
  // no effect, "1" second and all pages.
  cbPageTransitionEffect->SetItemIndex(0);
  edtDur->Text = kDefaultDuration;
  rbAllPages->SetChecked(true);
  const TkvPDFViewerPreferences& prefs = *doc->ViewerPreferences();
  const bool prefValues[] = {prefs.HideToolbar(), prefs.HideMenubar(),  prefs.HideWindowUI(),
                             prefs.FitWindow(),   prefs.CenterWindow(), prefs.DisplayDocTitle()};
  for (int i = 0; i < chklstViewerPreferences->Count(); ++i)
    chklstViewerPreferences->SetChecked(i, prefValues[i]);

  const TkvEMailInfo& mail = *doc->EMailInfo();
  edtHost->Text = mail.Host;
  edtUserID->Text = mail.UserID;
  edtPassword->Text = mail.Password;
  edtFrom->Text = mail.FromAddress;
  edtTo->Text = JoinAddresses(mail.RecipientList);
  edtCC->Text = JoinAddresses(mail.CCList);
  edtBCC->Text = JoinAddresses(mail.BCCList);
  edtSubject->Text = mail.Subject;
  // The memo is for the message to add to the body; the body's own lines
  // are not shown in it, since OK adds what it holds.
  memoBody->Lines.clear();
  chkEmailAfterSave->SetChecked(doc->EMailAfterSave);
  // Called directly so that the e-mail groups match the box once loading is done.
  chkEmailAfterSaveClick(chkEmailAfterSave);

  const bool compressing = doc->Compression.Enabled != 0;
  // A Kind of 1 shows as Runlength and any other as Flate. A non-compressing document shows the
  // last choice made in this program.
  cbCompType->SetItemIndex(compressing ? (doc->Compression.Kind == 1 ? ctiRunlength : ctiFlate)
                                       : gLastCompType);
  cbCompLevel->SetItemIndex(compressing ? LevelItemOf(doc->Compression.Level) : gLastCompLevel);
  // The box is always checked on show, so OK writes the compression shown unless the user unchecks
  // it.
  chkComp->SetChecked(true);
  chkCompClick(chkComp);
}

// Ignores the programmatic change made inside RestoreEncryptionBox. For a document whose
// encryption may not change, the click is undone and a notice is shown.
void TkvPDFSettingsDlg::chkEnableEncryptionClick(rtl::TComponent*) {
  if (restoringEncryptionBox_ || !Document()) return;
  if (EncryptionChangeable()) {
    SetGroupEnabled(gbEncryption, chkEnableEncryption->Checked());
    return;
  }
  MessageDlg(SOnlyOwnerChangesEncryption, mtInformation, mbOK);
  RestoreEncryptionBox(Document()->Encryption->Enabled());
}

// The flag is set only for the duration of SetChecked, so later user clicks reach the handler
// again.
void TkvPDFSettingsDlg::RestoreEncryptionBox(bool checked) {
  restoringEncryptionBox_ = true;
  chkEnableEncryption->SetChecked(checked);
  restoringEncryptionBox_ = false;
}

// All three e-mail groups follow the one box together.
void TkvPDFSettingsDlg::chkEmailAfterSaveClick(rtl::TComponent*) {
  const bool on = chkEmailAfterSave->Checked();
  SetGroupEnabled(gbConnection, on);
  SetGroupEnabled(gbAddresses, on);
  SetGroupEnabled(gbMessage, on);
}

void TkvPDFSettingsDlg::chkCompClick(rtl::TComponent*) {
  SetGroupEnabled(gbCompType, chkComp->Checked());
  // Run-length data has no levels: the level box stays off whatever the
  // group says.
  if (cbCompType->ItemIndex() == ctiRunlength) cbCompLevel->SetEnabled(false);
}

// Switching type resets the level: Runlength forces row cliNone and disables the box; Flate
// re-enables it at cliDefault.
void TkvPDFSettingsDlg::cbCompTypeChange(rtl::TComponent*) {
  if (cbCompType->ItemIndex() == ctiRunlength) {
    cbCompLevel->SetEnabled(false);
    cbCompLevel->SetItemIndex(cliNone);
  } else {
    cbCompLevel->SetEnabled(true);
    cbCompLevel->SetItemIndex(cliDefault);
  }
}

void TkvPDFSettingsDlg::cbPageTransitionEffectChange(rtl::TComponent*) {
  // Any effect beyond row 0 forces Single Page. Example: with Dissolve selected, picking Two
  // Column Left in the layout box snaps back to Single Page, because cbPageLayoutChange runs this
  // same check.
  if (cbPageTransitionEffect->ItemIndex() > 0) cbPageLayout->SetItemIndex(kPageLayoutSinglePage);
}

void TkvPDFSettingsDlg::cbPageLayoutChange(rtl::TComponent* Sender) {
  cbPageTransitionEffectChange(Sender);
}

void TkvPDFSettingsDlg::rbAllPagesClick(rtl::TComponent*) {
  // Clears the range text, so a later switch back to rbPages starts empty.
  if (rbAllPages->Checked()) edtPresentationPages->Text.clear();
}

void TkvPDFSettingsDlg::rbPagesClick(rtl::TComponent*) {
  edtPresentationPages->SetEnabled(true);
  edtPresentationPages->Color = graphics::clWhite;
}

void TkvPDFSettingsDlg::edtDurKeyPress(rtl::TComponent*, char& Key) {
  // Setting Key to 0 swallows the keystroke: only digits and backspace get through, so no decimal
  // point can be typed.
  if (!IsDigit(Key) && Key != '\b') Key = 0;
}

void TkvPDFSettingsDlg::edtPresentationPagesKeyPress(rtl::TComponent*, char& Key) {
  // Typing a valid range character selects the range option by itself; any other key is swallowed.
  if (IsDigit(Key) || Key == ',' || Key == '-' || Key == '\b')
    rbPages->SetChecked(true);
  else
    Key = 0;
}

void TkvPDFSettingsDlg::ShowError(const std::string& text, TControl* focus) {
  MessageDlg(text, mtError, mbOK);
  // Moves focus to the offending control when one is given; OKBtnClick passes null for errors
  // raised while applying.
  if (focus) focus->SetFocus();
}

// Runs only the checks whose values will be used. Passwords are checked only when ApplyEncryption
// would write them, and the duration and range only when an effect is chosen. Returns false after
// showing the first error.
bool TkvPDFSettingsDlg::ValidateEntries() {
  TkvCustomPDFDocument& doc = *Document();
  if (chkEnableEncryption->Checked() && EncryptionChangeable()) {
    if (edtOwnerPassword->Text != edtConfirmOwnerPassword->Text) {
      ShowError(rtl::Format(SPasswordsDoNotMatch, {SOwnerPasswordKind}), edtOwnerPassword);
      return false;
    }
    if (edtUserPassword->Text != edtConfirmUserPassword->Text) {
      ShowError(rtl::Format(SPasswordsDoNotMatch, {SUserPasswordKind}), edtUserPassword);
      return false;
    }
  }
  if (cbPageTransitionEffect->ItemIndex() > 0) {
    // The default is written into the field itself, so ApplyPresentation later parses "1".
    if (edtDur->Text.empty()) edtDur->Text = kDefaultDuration;
    // Only digits can be typed, but a pasted text can be anything.
    double duration = 0;
    if (!rtl::TryStrToFloat(edtDur->Text, duration) || !std::isfinite(static_cast<float>(duration)) ||
        duration < 0) {
      ShowError(rtl::Format(rtl::SInvalidFloat, {edtDur->Text}), edtDur);
      return false;
    }
    if (rbPages->Checked()) {
      try {
        TkvPageNumbers pages;
        // Parsed into a throwaway set just to surface errors; any std::exception it throws becomes
        // the message shown.
        ParsePageRange(edtPresentationPages->Text, doc.PageCount(), pages);
      } catch (const std::exception& e) {
        ShowError(e.what(), edtPresentationPages);
        return false;
      }
    }
  }
  return true;
}

void TkvPDFSettingsDlg::ApplyEncryption() {
  TkvCustomPDFDocument& doc = *Document();
  // Settings of a document opened with its user password stay as they are:
  // it is written again with that password (see the security handler). With
  // the box off, OK changes no encryption setting at all.
  if (!EncryptionChangeable() || !chkEnableEncryption->Checked()) return;
  TkvPDFEncryptionSettings& enc = *doc.Encryption;
  enc.SetEnabled(true);
  // Enabling is the only switch made here: with the box checked, encryption is on with the chosen
  // level and passwords.
  enc.SetLevel(rgLevel->ItemIndex() == 1 ? el128bit : el40bit);
  enc.SetOwnerPassword(edtOwnerPassword->Text);
  enc.SetUserPassword(edtUserPassword->Text);
  // The list is the whole set: an unchecked item is a right withheld.
  TkvUserPermissions rights;
  for (int i = 0; i < chklstUserPermissions->Count(); ++i)
    if (chklstUserPermissions->Checked(i)) rights.Include(kPermissionItems[i]);
  enc.SetUserPermissions(rights);
  // Keys made for an earlier save belong to the earlier passwords.
  doc.Encryptor.reset();
}

void TkvPDFSettingsDlg::ApplyDocInfo() {
  TkvPDFInfo& info = *Document()->DocInfo;
  // Only what the user changed is written, so that an entry the file never
  // had does not appear empty, and text read from the file keeps its bytes.
  auto apply = [](TEdit* edit, std::u16string current, auto setter) {
    // Compares in multibyte form. Example: an unchanged title converts back to the same text and
    // is not written, while any edit is converted to wide and set.
    if (edit->Text != FromWide(current)) setter(ToWide(edit->Text));
  };
  apply(edtTitle, info.Title(), [&](const std::u16string& v) { info.SetTitle(v); });
  apply(edtDocSubject, info.Subject(), [&](const std::u16string& v) { info.SetSubject(v); });
  apply(edtAuthor, info.Author(), [&](const std::u16string& v) { info.SetAuthor(v); });
  apply(edtKeywords, info.Keywords(), [&](const std::u16string& v) { info.SetKeywords(v); });
  apply(edtCreator, info.Creator(), [&](const std::u16string& v) { info.SetCreator(v); });
  // Written whether or not any info entry changed.
  Document()->OpenAfterSave = chkOpenAfterSave->Checked();
}

void TkvPDFSettingsDlg::ApplyPresentation() {
  TkvCustomPDFDocument& doc = *Document();
  const int effect = cbPageTransitionEffect->ItemIndex();
  // A document with no pages gets no transition, even with an effect chosen.
  if (effect > 0 && doc.PageCount() > 0) {
    const std::string range =
        rbAllPages->Checked() ? "1-" + std::to_string(doc.PageCount()) : edtPresentationPages->Text;
    doc.SetPageTransition(range, static_cast<uint8_t>(effect),
                          static_cast<float>(rtl::StrToFloat(edtDur->Text)));
  }
  // A negative index means nothing is selected; the document's value is then left as it was.
  if (cbPageLayout->ItemIndex() >= 0) doc.PageLayout = static_cast<TkvPageLayout>(cbPageLayout->ItemIndex());
  if (cbPageMode->ItemIndex() >= 0) doc.PageMode = static_cast<TkvPageMode>(cbPageMode->ItemIndex());
  TkvPDFViewerPreferences& prefs = *doc.ViewerPreferences();
  // Every preference is written from its row, so unchecking one clears it in the document.
  auto checked = [&](int i) { return chklstViewerPreferences->Checked(i); };
  prefs.SetHideToolbar(checked(0));
  prefs.SetHideMenubar(checked(1));
  prefs.SetHideWindowUI(checked(2));
  prefs.SetFitWindow(checked(3));
  prefs.SetCenterWindow(checked(4));
  prefs.SetDisplayDocTitle(checked(5));
}

void TkvPDFSettingsDlg::ApplyEMail() {
  TkvCustomPDFDocument& doc = *Document();
  doc.EMailAfterSave = chkEmailAfterSave->Checked();
  // With the box off, only the flag changes and the stored mail settings are kept for a later
  // save.
  if (!doc.EMailAfterSave) return;
  TkvEMailInfo& mail = *doc.EMailInfo();
  mail.Host = edtHost->Text;
  mail.UserID = edtUserID->Text;
  mail.Password = edtPassword->Text;
  mail.FromAddress = edtFrom->Text;
  mail.Subject = edtSubject->Text;
  // What the memo holds is the message written now: one more line of the
  // body. An empty memo adds nothing, so that OK without a message leaves
  // the body as it was.
  const std::string text = MemoText(memoBody->Lines);
  if (!text.empty()) mail.Body.push_back(text);
  // The address lists are replaced, not merged: an emptied field leaves an empty list.
  mail.RecipientList = SplitAddresses(edtTo->Text);
  mail.CCList = SplitAddresses(edtCC->Text);
  mail.BCCList = SplitAddresses(edtBCC->Text);
}

void TkvPDFSettingsDlg::ApplyCompression() {
  TkvCustomPDFDocument& doc = *Document();
  // Unchecked, the document is written as it was set to be.
  if (!chkComp->Checked()) return;
  // Any selection other than Runlength, including none, counts as Flate.
  const int type = cbCompType->ItemIndex() == ctiRunlength ? ctiRunlength : ctiFlate;
  const int level =
      type == ctiRunlength ? cliNone : (cbCompLevel->ItemIndex() < 0 ? cliDefault : cbCompLevel->ItemIndex());
  doc.SetCompression(static_cast<uint8_t>(type), kLevelValues[level]);
  // Remembered for the next dialog's FormShow when the document does not compress.
  gLastCompType = type;
  gLastCompLevel = level;
}

// With no document attached, OK closes the dialog without writing anything.
void TkvPDFSettingsDlg::OKBtnClick(rtl::TComponent*) {
  if (!Document()) return;
  // Nothing is written until every entry has passed, so that a refused OK
  // leaves the document as it was and the dialog open.
  if (!ValidateEntries()) {
    ModalResult = mrNone;
    return;
  }
  try {
    // The sections are applied in this order; each reads only its own controls and the document.
    ApplyEncryption();
    ApplyDocInfo();
    ApplyPresentation();
    ApplyEMail();
    ApplyCompression();
  } catch (const std::exception& e) {
    // Resetting ModalResult keeps the dialog open so the user can see the message and correct the
    // entry.
    ModalResult = mrNone;
    ShowError(e.what(), nullptr);
  }
}

// Returns the modal result of whichever dialog runs. A document's own SetupDialog must derive from
// TkvBaseDlg or an EPDFException is thrown. The guard detaches the document even if ShowModal
// throws.
int RunSettingsDialog(TkvCustomPDFDocument& Document) {
  if (Document.SetupDialog) {
    auto* dialog = dynamic_cast<TkvBaseDlg*>(Document.SetupDialog);
    if (!dialog) throw EPDFException(rtl::SInvalidCast);
    dialog->SetDocument(&Document);
    rtl::TScopeGuard release([dialog] { dialog->SetDocument(nullptr); });
    return dialog->ShowModal();
  }
  // Without a document dialog, a new dialog with no owner is created on the stack and destroyed on
  // return.
  TkvPDFSettingsDlg dialog(nullptr);
  dialog.SetDocument(&Document);
  return dialog.ShowModal();
}

void InstallSettingsDialog() {
  // Registers RunSettingsDialog as the runner the PDF code calls to show the setup dialog.
  SetSetupDialogRunner(RunSettingsDialog);
}

}  // namespace pdf
