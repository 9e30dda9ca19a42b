#include "converter/Unit1.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "converter/FileGuard.h"
#include "converter/ImageKit6.h"
#include "converter/Rw_ini.h"
#include "converter/SourceFate.h"
#include "pdf/kvPDFCrypt.h"
#include "pdf/kvPDFDoc.h"
#include "platform/os/ShellApi.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"

namespace converter {

namespace {

namespace fs = std::filesystem;

// The exit status of a run whose command-line batch or close failed.
constexpr int kFailedRunExitCode = 1;

// Status texts of a document whose source is kept: no password was given
// for it, or it could not be deleted although its TIFF is whole (the rest
// go with the rule that decides, converter/SourceFate).
constexpr const char* kKeptNoPassword = "パスワードが入力されませんでした（ＰＤＦを残します）";
constexpr const char* kSourceNotDeleted = "ＰＤＦを削除できません（ＰＤＦを残します）";

// Names the file that an error is about at the head of its message, as a
// line on stderr and a window's box both show it, unless the message names
// it already. The silent abort of a signal keeps it as its subject, for the
// report of the interruption.
void NameFile(rtl::Exception& e, const std::string& file) {
  if (dynamic_cast<rtl::EAbort*>(&e)) {
    if (e.Subject.empty()) e.Subject = file;
  } else if (!(e.MessageNamesFile && e.File == file)) {
    e.Message = file + ": " + e.Message;
  }
}

// Why the page tool could not be started in the work folder (0: it can).
// The pages name their files there in full: the program's own current
// folder is never changed.
int WorkFolderRefusal(const std::string& work) {
  struct stat st {};
  if (::stat(work.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::access(work.c_str(), X_OK) == 0 ? 0 : errno;
}

std::string MakeAbsolute(const std::string& path, const std::string& base) {
  if (path.empty() || path[0] == '/') return path;
  return rtl::IncludeTrailingPathDelimiter(base) + path;
}

}  // namespace

std::string ExpandLongPath(const std::string& path) {
  if (path.empty()) return path;
  std::string result = path;
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  if (result == "/") return result;
  struct stat st {};
  // An exact lookup of the name: a "*" or "?" in it is just a character.
  if (::lstat(result.c_str(), &st) != 0) return result;
  size_t slash = result.rfind('/');
  if (slash == std::string::npos) return result;
  std::string name = result.substr(slash + 1);
  std::string parent = slash == 0 ? std::string("/") : result.substr(0, slash);
  return rtl::IncludeTrailingPathDelimiter(ExpandLongPath(parent)) + name;
}

// ---- the form -------------------------------------------------------------------

TForm1::TForm1(rtl::TComponent* owner) : forms::TForm(owner) {
  using namespace forms;
  Name = "Form1";
  SetCaption(kMainCaption);
  BorderStyle = bsSingle;
  BorderIcons = biSystemMenu | biMinimize;
  SetClientWidth(304);
  SetClientHeight(281);
  Font.Name = "ＭＳ Ｐゴシック";
  Font.Charset = graphics::SHIFTJIS_CHARSET;

  PageControl1 = new TPageControl(this);
  PageControl1->Name = "PageControl1";
  PageControl1->SetParent(this);
  PageControl1->Align = alTop;
  PageControl1->Hint = "ここにドロップします";
  PageControl1->ShowHint = true;
  auto sheet = [&](const char* name, const char* caption) {
    auto* s = new TTabSheet(this);
    s->Name = name;
    s->SetCaption(caption);
    s->SetPageControl(PageControl1);
    return s;
  };
  TabSheet1 = sheet("TabSheet1", "動作");
  TabSheet2 = sheet("TabSheet2", "設定");
  TabSheet3 = sheet("TabSheet3", "オプション");
  TabSheet4 = sheet("TabSheet4", "Ａｂｏｕｔ");

  auto label = [&](const char* name, TWinControl* parent, const char* caption) {
    auto* l = new TLabel(this);
    l->Name = name;
    l->SetParent(parent);
    l->SetCaption(caption);
    return l;
  };
  auto check = [&](const char* name, TWinControl* parent, const char* caption) {
    auto* c = new TCheckBox(this);
    c->Name = name;
    c->SetParent(parent);
    c->SetCaption(caption);
    return c;
  };

  SpeedButtonLoad = new TSpeedButton(this);
  SpeedButtonLoad->Name = "SpeedButtonLoad";
  SpeedButtonLoad->SetParent(TabSheet1);
  SpeedButtonLoad->SetCaption("参照");
  // Right of the drive box, created later, on one line with it.
  SpeedButtonLoad->Row = 1;
  SpeedButtonLoad->Column = 1;
  LabelState = label("LabelState", TabSheet1, "");
  LabelFile = label("LabelFile", TabSheet1, "");
  Image1 = new TImage(this);
  Image1->Name = "Image1";
  Image1->SetParent(TabSheet1);
  Image1->SetVisible(false);
  // The page in work is taken into the hidden image.
  document_ = std::make_unique<TDocumentPages>(static_cast<TPagesWindow&>(*this), *Image1);

  CheckBox2 = check("CheckBox2", TabSheet2, "Lumoraファイリングを起動する");
  EditLApp = new TEdit(this);
  EditLApp->Name = "EditLApp";
  EditLApp->SetParent(TabSheet2);
  ButtonLApp = new TButton(this);
  ButtonLApp->Name = "ButtonLApp";
  ButtonLApp->SetParent(TabSheet2);
  ButtonLApp->SetCaption("参照");
  EditLApp->Row = ButtonLApp->Row = 1;
  LabelHint =
      label("LabelHint", TabSheet2, "例）C:\\Program Files\\LumoraFiling6\\Program\\Lumora_Filing.exe");
  CheckBox1 = check("CheckBox1", TabSheet2, "Ｄｒａｇモードで使用する");
  CheckBox3 = check("CheckBox3", TabSheet3, "変換前ファイル（ＰＤＦ）を残す");
  CheckBox4 = check("CheckBox4", TabSheet3, "変換後ファイル（Ｔｉｆｆ）を残す");

  LabelHP = label("LabelHP", TabSheet4, "Corvane");
  LabelMail = label("LabelMail", TabSheet4, "mail");
  LabelVer = label("LabelVer", TabSheet4, "Ver1.18");

  Panel1 = new TPanel(this);
  Panel1->Name = "Panel1";
  Panel1->SetParent(this);
  Panel1->Align = alBottom;
  Panel1->BevelOuter = bvLowered;
  Panel1->Hint = "ここからドラッグします";
  Panel1->ShowHint = true;
  Panel2 = new TPanel(this);
  Panel2->Name = "Panel2";
  Panel2->SetParent(Panel1);
  Panel2->SetCaption("ここからＤｒａｇしてください");
  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->Name = "ProgressBar1";
  ProgressBar1->SetParent(Panel1);
  ProgressBar1->SetMin(0);
  ProgressBar1->SetMax(100);

  OpenDialog1 = new TOpenDialog(this);
  OpenDialog1->Name = "OpenDialog1";
  OpenDialog1->Title = "ファイルの読み込み";
  OpenDialog1->Options = ofAllowMultiSelect | ofHideReadOnly | ofEnableSizing;

  FileDrop1 = new controls::TFileDrop(this);
  FileDrop1->Name = "FileDrop1";
  FileDrop1->OnFileDrop = [this](rtl::TObject* s, int num, rtl::TStrings& files, int x, int y) {
    FileDrop1FileDrop(s, num, files, x, y);
  };
  FileDrop1->SetControl(PageControl1);

  WinList1 = new controls::TWinList(this);
  WinList1->Name = "WinList1";
  Handover = std::make_unique<THandOff>(*WinList1);
  Handover->SetStatus = [this](const std::string& text) { LabelState->SetCaption(text); };
  // The wait for the filing application gives way to a close of the program:
  // a signal, or its window closed (which waits for the batch's end, and so
  // would wait out the whole minute).
  Handover->ProcessMessages = [this] {
    if (forms::Application) forms::Application->ProcessMessages();
    CheckTerminated();
    if (closePending_) throw rtl::EAbort("");
  };

  FileOperation1 = new controls::TFileOperation(this);
  FileOperation1->Name = "FileOperation1";
  FileOperation1->Options = {controls::fofSilent, controls::fofNoConfirmation, controls::fofAllowUndo,
                             controls::fofFilesOnly, controls::fofNoErrorUI};

  // The drag-out of the produced files and the About links.
  DropFileSource1 = new controls::TDropFileSource(this);
  DropFileSource1->Name = "DropFileSource1";
  DropFileSource1->Dragtypes = {controls::dtCopy, controls::dtMove};
  DropFileSource1->SetShowImage(false);
  DropFileSource1->SetImageIndex(0);
  DropFileSource1->ImageHotSpotX = 16;
  DropFileSource1->ImageHotSpotY = 16;
  FolderDialog1 = new controls::TFolderDialog(this);
  FolderDialog1->Name = "FolderDialog1";
  for (TPanel* panel : {Panel1, Panel2}) {
    panel->OnMouseDown = [this](rtl::TComponent* s, TMouseButton b, TShiftState sh, int x, int y) {
      Panel1MouseDown(s, b, sh, x, y);
    };
    panel->OnMouseMove = [this](rtl::TComponent* s, TShiftState sh, int x, int y) {
      Panel1MouseMove(s, sh, x, y);
    };
  }
  LabelHP->OnClick = [this](rtl::TComponent* s) { LabelHPClick(s); };
  LabelMail->OnClick = [this](rtl::TComponent* s) { LabelMailClick(s); };
  ShellStart = os::ShellExecute;

  PDFDoc = new pdf::TkvPDFDocument(this);
  PDFDoc->Name = "PDFDoc";
  PDFDoc->UseFileStreams = false;
  PDFDoc->OpenAfterSave = false;
  PDFDoc->MergeOptions = {pdf::moIncludeOutlines, pdf::moIncludeFormFields};
  PDFDoc->PDFVersion = pdf::pvPDF14;
  PDFDoc->PageMode = pdf::pmNone;
  PDFDoc->PageLayout = pdf::plNone;
  PDFDoc->ShowSetupDialog = true;
  PDFDoc->Encryption->SetLevel(pdf::el40bit);
  PDFDoc->EMailAfterSave = false;
  PDFDoc->OnPassword = [this](rtl::TPersistent* s, std::string& pw, bool& cont) {
    PDFDocPassword(s, pw, cont);
  };
  Pages = MakePDFDocPages(*PDFDoc);

  DriveComboBox1 = new TDriveComboBox(this);
  DriveComboBox1->Name = "DriveComboBox1";
  DriveComboBox1->SetParent(TabSheet1);
  DriveComboBox1->Row = SpeedButtonLoad->Row;
  DriveComboBox1->OnChange = [this](rtl::TComponent* s) { DriveComboBox1Change(s); };
  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->Name = "PopupMenu1";
  auto item = [&](TMenuItem*& field, const char* name, const char* caption,
                  void (TForm1::*handler)(rtl::TComponent*)) {
    field = new TMenuItem(this);
    field->Name = name;
    field->Caption = caption;
    if (handler) field->OnClick = [this, handler](rtl::TComponent* s) { (this->*handler)(s); };
    PopupMenu1->Add(field);
  };
  item(popConvert, "popConvert", "Corvane", &TForm1::popConvertClick);
  item(popDelete, "popDelete", "削除", &TForm1::popDeleteClick);
  item(N1, "N1", "-", nullptr);
  item(popRefresh, "popRefresh", "再読込", &TForm1::popRefreshClick);
  item(popSetting, "popSetting", "設定", &TForm1::popSettingClick);
  DirFileListBox1 = new controls::TDirFileListBox(this);
  DirFileListBox1->Name = "DirFileListBox1";
  DirFileListBox1->SetParent(TabSheet1);
  DirFileListBox1->Align = alTop;
  DirFileListBox1->MultiSelect = true;
  DirFileListBox1->ItemHeight = 18;
  DirFileListBox1->PopupMenu = PopupMenu1;
  DirFileListBox1->NameWidth = 100;
  DirFileListBox1->TimeWidth = 150;
  DirFileListBox1->AttrWidth = 30;
  DirFileListBox1->SetMask("*.pdf");
  DirFileListBox1->SetSortOrder(controls::soName);
  DirFileListBox1->SetSortDirection(controls::sdUpword);
  DirFileListBox1->SetShowHiddenSysFile(true);
  DirFileListBox1->Loaded();

  // In a terminal these make up the one line of progress.
  AddStatusControl(LabelFile);
  AddStatusControl(LabelState);
  AddStatusControl(ProgressBar1);

  OnCreate = [this](rtl::TComponent* s) { FormCreate(s); };
  OnActivate = [this](rtl::TComponent* s) { FormActivate(s); };
  OnClose = [this](rtl::TComponent* s, TCloseAction& a) { FormClose(s, a); };
  OnDestroy = [this](rtl::TComponent* s) { FormDestroy(s); };
  CheckBox1->OnClick = [this](rtl::TComponent* s) { CheckBox1Click(s); };
  CheckBox2->OnClick = [this](rtl::TComponent* s) { CheckBox2Click(s); };
  CheckBox3->OnClick = [this](rtl::TComponent* s) { CheckBox3Click(s); };
  CheckBox4->OnClick = [this](rtl::TComponent* s) { CheckBox4Click(s); };
  SpeedButtonLoad->OnClick = [this](rtl::TComponent* s) { SpeedButtonLoadClick(s); };
  ButtonLApp->OnClick = [this](rtl::TComponent* s) { ButtonLAppClick(s); };

  StartFolder = rtl::GetCurrentDir();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(rtl::TComponent*) {
  // A program kept in a folder named "convert" gets an "inbox" beside it.
  std::string exeDir = rtl::ExcludeTrailingPathDelimiter(ExeFolder());
  if (rtl::LowerCase(rtl::ExtractFileName(exeDir)) == "convert")
    rtl::ForceDirectories(rtl::ExtractFilePath(exeDir) + "inbox");

  // Settings that cannot be read are not taken for the defaults: those
  // delete sources and TIFFs the user may have asked to keep. The program
  // says so and ends before it touches any file.
  try {
    LoadSettings();
  } catch (const std::exception&) {
    startFailed_ = true;
    if (forms::Application) {
      forms::Application->ExitCode = kFailedRunExitCode;
      forms::Application->Terminate();
    }
    throw;
  }
  Top = Settings.Top;
  Left = Settings.Left;
  TabSheet1->Show();
  CheckBox1->SetChecked(Settings.DD != 0);
  CheckBox2->SetChecked(Settings.DoLaunch != 0);
  CheckBox3->SetChecked(Settings.ORG != 0);
  CheckBox4->SetChecked(Settings.TRG != 0);
  EditLApp->Text = Settings.Launch;

  // The conversion cannot run without its work folder, nor the settings be
  // kept without theirs (the user's own when the program is installed).
  rtl::ForceDirectories(WorkRoot());
  rtl::ForceDirectories(SettingsFolder());
  // Into the Trash, silently; what could not be deleted stays.
  FileOperation1->FromFiles().Clear();
  for (const auto& m : kWorkMasks) FileOperation1->FromFiles().Add(WorkRoot() + m);
  FileOperation1->DeleteFiles();
  PrepareWorkFolder();
  // Saves of an earlier run that was killed in the middle.
  rtl::TIniFile(IniFileName()).RemoveStaleTemporaries();
  rtl::TIniFile(LogFileName()).RemoveStaleTemporaries();

  const int dropped = DeleteLoggedFiles();

  BindImagingLibrary();
  ImageHandle = 0;
  LabelFile->SetCaption("");
  LabelState->SetCaption(dropped > 0 ? rtl::Format(kLogDroppedNote, {dropped}) : "");
}

int TForm1::DeleteLoggedFiles() {
  TLogLock lock;
  const std::vector<TLogEntry> entries = ReadLogEntries();
  if (entries.empty()) return 0;
  auto real = [](const std::string& folder) {
    char buf[PATH_MAX];
    return ::realpath(folder.c_str(), buf) ? rtl::IncludeTrailingPathDelimiter(buf) : std::string();
  };
  auto inside = [](const std::string& folder, const std::string& within) {
    return !within.empty() && folder.compare(0, within.size(), within) == 0;
  };
  const std::string exeFolder = real(ExeFolder()), workRoot = real(WorkRoot()),
                    settings = real(SettingsFolder());
  // A TIFF of the last run that this start is given by name (by any of its
  // names) is refused as a source, and stays: deleted first, it would be
  // lost and said never to have been there.
  std::vector<TFileIdentity> named;
  for (int i = 1; i <= rtl::ParamCount(); ++i) {
    const std::string arg = rtl::ParamStr(i);
    if (arg.empty() || (arg[0] != rtl::PathDelim && StartFolder.empty())) continue;
    try {
      named.push_back(IdentifyRegularFile(MakeAbsolute(arg, StartFolder)));
    } catch (const EFileGuardError&) {
      // No regular file: nothing of the log's.
    }
  }
  auto isNamed = [&](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 &&
           std::any_of(named.begin(), named.end(),
                       [&](const TFileIdentity& n) { return n.Device == st.st_dev && n.Inode == st.st_ino; });
  };
  int dropped = 0;
  for (const auto& e : entries) {
    struct stat st;
    // Gone already: nothing to say.
    if (!e.Path.empty() && e.Path[0] == '/' && ::lstat(e.Path.c_str(), &st) != 0 && errno == ENOENT) continue;
    if (!e.Path.empty() && e.Path[0] == '/' && isNamed(e.Path)) continue;
    // Only a TIFF of ours as we made it: an absolute name ending in ".tif",
    // outside the program's own folders (a copied run folder brings its log
    // along), still the very file that was logged.
    const std::string folder = e.Path.empty() ? "" : real(rtl::ExtractFilePath(e.Path));
    const bool ours = !e.Path.empty() && e.Path[0] == '/' && e.Path.size() > 4 &&
                      e.Path.compare(e.Path.size() - 4, 4, ".tif") == 0 && !folder.empty() &&
                      !inside(folder, exeFolder) && !inside(folder, workRoot) && !inside(folder, settings) &&
                      !e.Mark.empty() && FileMark(e.Path) == e.Mark;
    if (!ours || !rtl::DeleteFile(e.Path)) ++dropped;
  }
  // Every entry is done with: deleted, gone, or not to be deleted ever.
  try {
    WriteLog({});
  } catch (const std::exception&) {
    // The close writes the log again and says what fails then.
  }
  return dropped;
}

void TForm1::FormActivate(rtl::TComponent*) {
  if (startFailed_) return;
  ShowStartFolder();
  if (activated_) return;
  activated_ = true;
  if (rtl::ParamCount() == 0) return;
  std::vector<std::string> paths;
  // A name that is no regular file is passed over (a batch goes on past
  // what is not there), but said: the scanner software that named it must
  // not take the run for a success. A file named twice (scan.pdf
  // ./scan.pdf) is one scan, converted once: at its second turn its source
  // would be gone, and the batch taken for failed.
  std::vector<TFileIdentity> named;
  int passedOver = 0;
  for (int i = 1; i <= rtl::ParamCount(); ++i) {
    const std::string arg = rtl::ParamStr(i);
    // A relative name is the start folder's; where that folder is not known
    // (it was removed while the shell stood in it) the name stands for no
    // file, and would otherwise be taken from the root of the file system.
    if (StartFolder.empty() && !arg.empty() && arg[0] != rtl::PathDelim) {
      ++passedOver;
      forms::MessageDlg("Source Error: " + arg + ": " + kStartFolderGone, forms::mtError, forms::mbOK);
      continue;
    }
    std::string p = ExpandLongPath(MakeAbsolute(arg, StartFolder));
    TFileIdentity id;
    try {
      id = IdentifyRegularFile(p);
    } catch (const EFileGuardError& e) {
      ++passedOver;
      forms::MessageDlg(e.what(), forms::mtError, forms::mbOK);
      continue;
    }
    if (std::any_of(named.begin(), named.end(),
                    [&](const TFileIdentity& n) { return n.Device == id.Device && n.Inode == id.Inode; }))
      continue;
    named.push_back(id);
    paths.push_back(p);
  }
  // In a terminal the window stays after a failed batch so that the user
  // sees the error. Without one nobody could ever close it: there the error
  // is reported and the window closes as after a batch that went well.
  const bool unattended = forms::Application && !forms::Application->Presenter().Interactive();
  try {
    RunBatch(paths, true);
    // Each kept document was reported as it was met; the batch went on.
    if ((KeptDocuments > 0 || passedOver > 0) && forms::Application)
      forms::Application->ExitCode = kFailedRunExitCode;
  } catch (const rtl::EAbort& e) {
    // A signal ended the batch: what it did not do is a failure too.
    if (forms::Application) {
      forms::Application->ExitCode = kFailedRunExitCode;
      const std::string about = e.Subject.empty() ? std::string() : e.Subject + ": ";
      forms::Application->HandleException(rtl::Exception(about + kBatchInterrupted + NotReachedLines()));
    }
    throw;
  } catch (const std::exception& e) {
    if (forms::Application) forms::Application->ExitCode = kFailedRunExitCode;
    if (!unattended && OnDisplay) throw;
    // The status line first, then the error: a terminal keeps the error
    // below it, and last how to close what stands in for the window.
    forms::Application->ProcessMessages();
    forms::Application->HandleException(e);
    if (!unattended) {
      forms::ShowMessage(kCloseHint);
      return;
    }
  }
  // A close asked for during the batch may have ended the program already.
  if (Closed()) return;
  if (Settings.DD != 0) {
    if (!unattended) {
      if (!OnDisplay) forms::ShowMessage(kCloseHint);
      return;
    }
    // Nobody there and no window: no panel to drag the TIFFs from. They
    // stay where they are, also past a later start, and the program ends
    // as it does outside drag mode.
    const rtl::TStrings& produced = DropFileSource1->Files();
    for (int i = 0; i < produced.Count(); ++i) forms::ShowMessage(produced[i] + ": " + kNoDragPanel);
    marks_.clear();
  }
  try {
    Close();
  } catch (const std::exception& e) {
    if (!unattended) throw;
    // Settings that cannot be saved must not keep the program waiting.
    forms::Application->HandleException(e);
    forms::Application->ExitCode = kFailedRunExitCode;
    forms::Application->Terminate();
  }
}

void TForm1::FormClose(rtl::TComponent*, forms::TCloseAction& Action) {
  // The batch still needs its form, its list and its files: close when it
  // is done, and keep the sender of a close command waiting until then.
  if (busy_) {
    closePending_ = true;
    DeferClose();
    Action = forms::caNone;
    return;
  }
  // Nothing was read: there is nothing to keep, and a write could only
  // replace what the user has.
  if (startFailed_) return;
  // Both writes are tried; the first failure is reported afterwards.
  std::exception_ptr failure;
  try {
    TLogLock lock;
    // Converters that ran beside this one may have logged theirs since our
    // start: they stay, ours join them.
    std::vector<TLogEntry> entries;
    for (auto& e : ReadLogEntries())
      if (!e.Path.empty() && marks_.count(e.Path) == 0) entries.push_back(std::move(e));
    if (Settings.TRG == 0) {
      const rtl::TStrings& produced = DropFileSource1->Files();
      for (int i = 0; i < produced.Count(); ++i)
        if (auto it = marks_.find(produced[i]); it != marks_.end() && !it->second.empty())
          entries.push_back({it->first, it->second});
    }
    if (Settings.TRG != 0 && entries.empty())
      DeleteLog();
    else
      WriteLog(entries);
  } catch (...) {
    failure = std::current_exception();
  }
  if (WindowState == forms::wsNormal) {
    Settings.Top = Top;
    Settings.Left = Left;
  }
  try {
    SaveSettings();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TForm1::FormDestroy(rtl::TComponent*) {
  if (ImageHandle != 0) {
    IKFreeMemory(ImageHandle);
    ImageHandle = 0;
  }
  UnbindImagingLibrary();
  // What a failed or interrupted conversion left goes with the program.
  if (!startFailed_) RemoveWorkFolder();
}

void TForm1::CheckBox1Click(rtl::TComponent*) {
  Settings.DD = CheckBox1->Checked() ? 1 : 0;
}
void TForm1::CheckBox2Click(rtl::TComponent*) {
  Settings.DoLaunch = CheckBox2->Checked() ? 1 : 0;
}
void TForm1::CheckBox3Click(rtl::TComponent*) {
  Settings.ORG = CheckBox3->Checked() ? 1 : 0;
}
void TForm1::CheckBox4Click(rtl::TComponent*) {
  Settings.TRG = CheckBox4->Checked() ? 1 : 0;
}

void TForm1::PDFDocPassword(rtl::TPersistent*, std::string& Password, bool& Continue) {
  if (!AskPassword) {
    Continue = true;
    return;
  }
  AskPassword = false;
  // The file asked for is on show first (its name in the status).
  if (forms::Application) forms::Application->ProcessMessages();
  // Asked again: the password typed last did not open the file, and the
  // person is told so rather than shown the same empty box.
  TPromptResult answer = PromptText(kPasswordPrompt, passwordRefused_);
  if (answer.Cancelled) {
    passwordCancelled_ = true;
    Continue = false;
    return;
  }
  Password = answer.Text;
  Continue = true;
}

bool TForm1::LoadPages(const std::string& path) {
  passwordCancelled_ = false;
  passwordRefused_.clear();
  AskPassword = false;
  for (int asked = 0;; ++asked) {
    try {
      Pages->LoadFromFile(path);
      return !passwordCancelled_;
    } catch (const pdf::EPasswordError& e) {
      // The empty password first, then a person's answers; with nobody to
      // answer, the file fails as it is.
      const bool canAsk = forms::Application && forms::Application->Presenter().Interactive();
      if (asked >= kPasswordTries || !canAsk) throw;
      // The empty password is tried unasked: only a typed one was wrong.
      if (asked > 0) passwordRefused_ = e.what();
      AskPassword = true;
    }
  }
}

void TForm1::SpeedButtonLoadClick(rtl::TComponent*) {
  if (busy_) return;
  OpenDialog1->Filter = kPdfFilter;
  OpenDialog1->DefaultExt = kPdfExt;
  if (!OpenDialog1->Execute()) return;
  // The dialog may be used again while the batch runs.
  const std::vector<std::string> chosen = OpenDialog1->Files;
  RunBatch(chosen, false);
}

void TForm1::FileDrop1FileDrop(rtl::TObject*, int Num, rtl::TStrings& Files, int, int) {
  if (Num <= 0 || busy_) return;
  std::vector<std::string> dropped;
  for (int i = 0; i < Num && i < Files.Count(); ++i) dropped.push_back(Files[i]);
  RunBatch(dropped, false);
}

void TForm1::ButtonLAppClick(rtl::TComponent*) {
  OpenDialog1->Filter = kExeFilter;
  OpenDialog1->DefaultExt = kExeExt;
  if (!OpenDialog1->Execute()) return;
  Settings.Launch = OpenDialog1->FileName;
  EditLApp->Text = Settings.Launch;
}

void TForm1::HandOff(const std::string& tifPath) {
  THandOffResult r = hoNotAsked;
  const std::string shown = LabelState->Caption();
  try {
    r = Handover->HandOff({Settings.DoLaunch, Settings.Launch, Settings.DD}, tifPath,
                          &DropFileSource1->Files());
    // The window came: the status line says again how the document ended.
    if (LabelState->Caption() == kFilingWaiting) LabelState->SetCaption(shown);
  } catch (...) {
    // The wait for the filing application was given up (the program is
    // closing): nobody got the TIFF, which may be the scan's only copy.
    marks_.erase(tifPath);
    throw;
  }
  // The application has it: another converter may put a TIFF at its name.
  if (r == hoHanded) claims_.erase(tifPath);
  // Never handed to any application: the user's only copy of the scan.
  if (r == hoNoApplication || r == hoStartFailed || r == hoWaitExpired) marks_.erase(tifPath);
  if (r == hoWaitExpired) throw rtl::Exception(kFilingWaitExpired);
  if (r == hoStartFailed) throw rtl::Exception(std::string(kLaunchFailed) + ": " + Settings.Launch);
}

void TForm1::AddProduced(const std::string& tifPath) {
  DropFileSource1->Files().Add(tifPath);
  marks_[tifPath] = FileMark(tifPath);
}

bool TForm1::OwnTiff(const std::string& path) const {
  auto it = marks_.find(path);
  return it != marks_.end() && !it->second.empty() && FileMark(path) == it->second;
}

std::string TForm1::NotReachedLines() const {
  std::string lines;
  for (const auto& path : notReached_) lines += "\n" + path + ": " + kNotReached;
  return lines;
}

bool TForm1::FilingWindowPresent() {
  return converter::FilingWindowPresent(*WinList1);
}

bool TForm1::RunBatch(const std::vector<std::string>& paths, bool commandLine) {
  // A batch would delete the files a drag is offering.
  if (busy_ || DropFileSource1->Dragging()) return false;
  busy_ = true;
  // The load button turns every click away while a batch runs, the
  // command-line batch too: it shows that it cannot act.
  SpeedButtonLoad->SetEnabled(false);
  if (!commandLine) FileDrop1->SetAccept(false);
  std::exception_ptr failure;
  notReached_.clear();
  // The file in work.
  size_t next = 0;
  try {
    rtl::TStrings& produced = DropFileSource1->Files();
    // Only what is still the TIFF the batch made: a file the user or the
    // filing application put under that name since is not ours. Nor one
    // this batch was given (dropped back on the window, by any of its
    // names): that one is refused as a source, and must still be there.
    std::vector<TFileIdentity> given;
    for (const auto& path : paths) {
      try {
        given.push_back(IdentifyRegularFile(path));
      } catch (const std::exception&) {
        // No regular file: nothing the batch would delete.
      }
    }
    auto isGiven = [&](const std::string& file) {
      try {
        const TFileIdentity id = IdentifyRegularFile(file);
        return std::any_of(given.begin(), given.end(), [&](const TFileIdentity& g) {
          return g.Device == id.Device && g.Inode == id.Inode;
        });
      } catch (const std::exception&) {
        return false;
      }
    };
    if (Settings.TRG == 0)
      for (int i = 0; i < produced.Count(); ++i)
        if (OwnTiff(produced[i]) && !isGiven(produced[i])) rtl::DeleteFile(produced[i]);
    produced.Clear();
    KeptDocuments = 0;
    marks_.clear();
    placed_.clear();
    claims_.clear();
    for (; next < paths.size(); ++next) {
      const std::string& path = paths[next];
      const int before = produced.Count();
      try {
        ConvertDocument(path);
      } catch (rtl::EAbort& e) {
        NameFile(e, path);
        throw;
      } catch (rtl::Exception& e) {
        // The status line no longer says that the document is in work.
        LabelState->SetCaption(kFailedState);
        NameFile(e, path);
        throw;
      } catch (const std::bad_alloc&) {
        // Said in words, with the file; what() would give the class name.
        LabelState->SetCaption(kFailedState);
        rtl::EOutOfMemory named(rtl::SOutOfMemory);
        NameFile(named, path);
        throw named;
      } catch (const std::exception& e) {
        LabelState->SetCaption(kFailedState);
        rtl::Exception named(e.what());
        NameFile(named, path);
        throw named;
      }
      for (int i = before; i < produced.Count(); ++i) marks_[produced[i]] = FileMark(produced[i]);
      if (Settings.Launch.empty()) continue;
      // An expired wait, a failed start or a close during the wait is about
      // the TIFF that nobody got.
      const std::string tif = rtl::ChangeFileExt(path, ".tif");
      try {
        HandOff(tif);
      } catch (rtl::Exception& e) {
        NameFile(e, tif);
        throw;
      }
    }
  } catch (rtl::Exception& e) {
    // The files after the one that failed were never tried: each is named,
    // or a user who gave several could not tell that they were left.
    notReached_.assign(paths.begin() + static_cast<std::ptrdiff_t>(std::min(next + 1, paths.size())),
                       paths.end());
    if (!dynamic_cast<rtl::EAbort*>(&e)) e.Message += NotReachedLines();
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  // What a document that failed left in the work folder.
  ClearWorkFolder();
  busy_ = false;
  SpeedButtonLoad->SetEnabled(true);
  if (!commandLine) FileDrop1->SetAccept(true);
  if (closePending_) {
    closePending_ = false;
    try {
      Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

void TForm1::ShowStartFolder() {
  std::string folder = Settings.Path;
  if (folder.empty() || folder[0] != rtl::PathDelim) folder = DefaultStartFolder();
  // A start folder that is gone (a removed medium, a deleted folder) shows
  // the nearest folder above it; the setting itself stays for its return.
  folder = rtl::ExcludeTrailingPathDelimiter(folder);
  while (folder.size() > 1 && !rtl::DirectoryExists(folder)) folder = rtl::ExtractFileDir(folder);
  DriveComboBox1->SetDrive(folder[0]);
  DirFileListBox1->SetDirectory(folder);
}

std::vector<std::string> TForm1::SelectedFiles() {
  std::vector<std::string> files;
  for (int i = 0; i < DirFileListBox1->Count(); ++i)
    if (DirFileListBox1->Selected(i) && !DirFileListBox1->IsDirectory(i))
      files.push_back(DirFileListBox1->GetItemPath(i));
  return files;
}

void TForm1::popConvertClick(rtl::TComponent*) {
  if (busy_) return;
  const std::vector<std::string> files = SelectedFiles();
  // No file chosen, no batch: a batch would delete the previous TIFFs.
  if (files.empty()) return;
  try {
    RunBatch(files, false);
  } catch (...) {
    DirFileListBox1->Update();
    throw;
  }
  DirFileListBox1->Update();
}

void TForm1::popDeleteClick(rtl::TComponent*) {
  // The running batch may be converting one of them.
  if (busy_) return;
  // Into the Trash (the one the work folder's clean-up uses), so that a
  // slip of the mouse onto the item beside the one that converts can be
  // undone. Each file by its own name: a name may hold "*" or "?", which
  // the shell operation would take as a mask for other files. A file the
  // Trash cannot take (one on another file system) is kept and said,
  // never removed for good; one already gone is nothing to say.
  os::TTrash trash(FileOperation1->TrashFolder.empty() ? os::HomeTrashFolder() : FileOperation1->TrashFolder);
  std::string kept;
  for (const auto& f : SelectedFiles()) {
    std::string why;
    struct stat st {};
    if (trash.Put(std::filesystem::path(f).lexically_normal(), why) != 0 && ::lstat(f.c_str(), &st) == 0)
      kept += "\n" + f + ": " + why;
  }
  DirFileListBox1->Update();
  if (!kept.empty()) forms::MessageDlg(kNotTrashedMessage + kept, forms::mtError, forms::mbOK);
}

void TForm1::popRefreshClick(rtl::TComponent*) {
  if (busy_) return;
  // The command is the user's way to see the folder as it is now (after a
  // delete, or files a scan added): a repaint alone would show the entries
  // read when the folder was entered.
  DirFileListBox1->Rescan();
}

void TForm1::popSettingClick(rtl::TComponent*) {
  if (busy_) return;
  if (forms::MessageDlg(kStartFolderPrompt, forms::mtConfirmation, forms::mbYes | forms::mbNo) !=
      forms::mrYes)
    return;
  Settings.Path = rtl::IncludeTrailingPathDelimiter(DirFileListBox1->Directory());
  DirFileListBox1->SetDirectory(Settings.Path);
  DirFileListBox1->Update();
}

void TForm1::DriveComboBox1Change(rtl::TComponent*) {
  DirFileListBox1->SetDrive(DriveComboBox1->Drive());
}

void TForm1::CheckTerminated() {
  // The main window was closed (a termination signal) in the middle of a
  // conversion: the rest of the batch is given up, the source kept.
  if (forms::Application && forms::Application->Terminated()) throw rtl::EAbort("");
}

// A document's run: the hourglass and the progress bar over its pages,
// which it begins and ends. Its end, however the document ends, kills the
// tools, deletes the runs' files and leaves the form as it is between
// documents.
class TForm1::TDocumentRun {
 public:
  TDocumentRun(TForm1& form, const std::string& path, const std::string& work, int pageCount) : form_(form) {
    if (forms::Screen) forms::Screen->Cursor = forms::crHourGlass;
    form_.ProgressBar1->SetMax(pageCount);
    form_.ProgressBar1->SetPosition(0);
    // Begun last: a failure above leaves nothing of the pages to end.
    form_.document_->Begin(*form_.Pages,
                           {.PageTools = form_.PageTools,
                            .MaxPagesPerRun = form_.MaxPagesPerRun,
                            .PageToolTimeLimitMs = form_.PageToolTimeLimitMs,
                            .TiffBesideTarget = form_.TiffBesideTarget},
                           path, work, pageCount);
  }
  ~TDocumentRun() {
    form_.document_->End();
    form_.ProgressBar1->SetPosition(0);
    if (forms::Screen) forms::Screen->Cursor = forms::crDefault;
  }
  TDocumentRun(const TDocumentRun&) = delete;
  TDocumentRun& operator=(const TDocumentRun&) = delete;

 private:
  TForm1& form_;
};

TFileIdentity TForm1::CheckNames(const std::string& path, const std::string& target) const {
  // A source that already bears its TIFF's name would be overwritten by its
  // own TIFF, then deleted.
  if (target == path) throw SourceError(path, " is named like its own TIFF");
  const TFileIdentity source = IdentifyRegularFile(path);
  // The same file under the TIFF's name: a second link to it, or the name
  // itself where the file system ignores case (scan.TIF on a memory card).
  if (IsPlacedFile(target, source)) throw SourceError(path, " is named like its own TIFF");
  // Two files of a batch whose TIFFs take one name (scan and scan.pdf,
  // a.pdf and a.PDF): the second TIFF would replace the first, whose source
  // may be gone already.
  for (const auto& p : placed_)
    if (IsPlacedFile(target, p.Tiff) && !(p.Source.Device == source.Device && p.Source.Inode == source.Inode))
      throw SourceError(path, ": " + target + " is the TIFF of another file of this batch, and stays");
  return source;
}

std::unique_ptr<TTiffNameHold> TForm1::HoldTiffName(const std::string& path, const std::string& target) {
  claims_.erase(target);
  auto hold = std::make_unique<TTiffNameHold>(target, [this] {
    if (forms::Application) forms::Application->ProcessMessages();
    CheckTerminated();
  });
  if (hold->ClaimedElsewhere())
    throw SourceError(
        path, ": " + target + " is the TIFF of another converter's file, not handed over yet, and stays");
  return hold;
}

void TForm1::ConvertDocument(const std::string& path) {
  const std::string work = WorkFolder();
  // A work folder that could not be made (a home folder that cannot be
  // written) is said as what it is: the bare code would read as a fault of
  // the scan whose name the report carries.
  if (const int error = WorkFolderRefusal(work); error != 0) {
    throw rtl::EInOutError(rtl::Format(rtl::SInOutError, {error}) + ": the work folder " + work +
                           " cannot be entered: " + rtl::SysErrorMessage(error));
  }
  LabelFile->SetCaption("ファイル" + rtl::ExtractFileName(path));
  LabelState->SetCaption("処理開始");
  // The captions are shown once the first pages' tools run (below).
  CheckTerminated();

  // The TIFF goes beside the source under its name.
  const std::string target = rtl::ChangeFileExt(path, ".tif");
  const TFileIdentity source = CheckNames(path, target);
  // What lies at the TIFF's name as the document begins, looked at while no
  // other converter places a TIFF there: only that may be replaced.
  std::string found;
  {
    const std::unique_ptr<TTiffNameHold> hold = HoldTiffName(path, target);
    found = FileMark(target);
  }

  if (!LoadPages(path)) {
    KeepSource(path, kKeptNoPassword, "");
    return;
  }
  const int pageCount = Pages->PageCount();
  // Nothing to convert is no conversion: the user hears of it, and the
  // source stays.
  if (pageCount <= 0) {
    KeepSource(path, kKeptNoPage, "");
    return;
  }

  TDocumentRun run(*this, path, work, pageCount);
  Pages->FreeOutlines();
  document_->OpenTiff(target);
  const int converted = document_->Convert();
  // A close asked for during the last page (a page tool that ended before
  // its first look let no message run) gives the document up here, before
  // its TIFF is placed and its source deleted.
  if (forms::Application) forms::Application->ProcessMessages();
  CheckTerminated();
  LabelState->SetCaption("ページ数" + rtl::IntToStr(pageCount) + "処理終了");

  const bool whole =
      converted == pageCount && document_->SeveralImages().empty() && document_->Marked().empty();
  // Placed, and the source's fate decided, while no other converter places
  // a TIFF at the name; one that did while this document converted (its
  // scan may be gone already) stays.
  std::unique_ptr<TTiffNameHold> hold = HoldTiffName(path, target);
  if (FileMark(target) != found)
    throw SourceError(
        path, ": " + target + " was put there by another converter while this file converted, and stays");
  const TTiffPlacing placing = document_->Place(target, converted, whole);
  const TSourceFate fate = DecideSourceFate({.PageCount = pageCount,
                                             .Converted = converted,
                                             .SeveralImages = document_->SeveralImages(),
                                             .Marked = document_->Marked(),
                                             .Placing = placing.Place,
                                             .StillPlaced = IsPlacedFile(target, placing.Identity),
                                             .SourceUnchanged = StillTheSame(path, source),
                                             .SourceExists = rtl::FileExists(path),
                                             .KeepSources = Settings.ORG != 0});
  const bool notDeleted = fate.State.empty() && fate.Delete && !rtl::DeleteFile(path);
  const int why = errno;
  // The TIFF placed is this converter's until it is handed over.
  if (placing.Place == tpPlaced) {
    hold->Claim(placing.Identity);
    claims_[target] = std::move(hold);
  }
  // A message box waits for its reader: the name goes first.
  hold.reset();
  if (!fate.State.empty()) {
    KeepSource(path, fate.State, placing.NotPlaced);
  } else if (notDeleted) {
    KeepSource(path, kSourceNotDeleted, rtl::SysErrorMessage(why));
  }
  if (placing.Place == tpPlaced) {
    DropFileSource1->Files().Add(target);
    placed_.push_back({placing.Identity, source});
  }
}

void TForm1::ShowPageState(int page, const std::string& state) {
  ProgressBar1->SetPosition(page);
  LabelState->SetCaption(state);
}

void TForm1::CheckRunEnded() {
  if (forms::Application) forms::Application->ProcessMessages();
  CheckTerminated();
}

void TForm1::WarnNoImage(const std::string& text) {
  forms::MessageDlg(text, forms::mtWarning, forms::mbOK);
}

void TForm1::WarnOfImage(const std::string& message) {
  // The box is titled as the desktop titles a warning, not by the image
  // library's own word for it.
  if (forms::Application)
    forms::Application->MessageBox(message, forms::kWarningCaption, forms::MB_OK | forms::MB_ICONWARNING);
}

bool TForm1::ConvertPage(const std::string& runFile, int index) {
  return document_->ConvertPage(runFile, index);
}

void TForm1::LoadPortableMap(const std::string& file) {
  document_->LoadPortableMap(file);
}

void TForm1::KeepSource(const std::string& path, const std::string& state, const std::string& detail) {
  LabelState->SetCaption(state);
  ++KeptDocuments;
  std::string text = rtl::ExtractFileName(path) + ": " + state;
  if (!detail.empty()) text += "\n" + detail;
  forms::MessageDlg(text, forms::mtError, forms::mbOK);
}

// ---- the drag panel and the About links -------------------------------------

void TForm1::Panel1MouseDown(rtl::TComponent*, forms::TMouseButton, forms::TShiftState, int X, int Y) {
  pressX_ = X;
  pressY_ = Y;
}

void TForm1::Panel1MouseMove(rtl::TComponent*, forms::TShiftState Shift, int X, int Y) {
  // One button held and no key: a modifier belongs to other gestures.
  if (Shift != forms::ssLeft && Shift != forms::ssRight) return;
  if (std::abs(pressX_ - X) < kDragThreshold && std::abs(pressY_ - Y) < kDragThreshold) return;
  rtl::TStrings& files = DropFileSource1->Files();
  if (files.Count() == 0) return;
  // The batch fills the list; a drag meanwhile would offer files half made.
  if (busy_) return;
  DropFileSource1->StartDrag();
  // A target that moved files away may report any effect (or none): the
  // files it took are forgotten, those it left stay for the next drag and
  // for the clean-up.
  for (int i = files.Count() - 1; i >= 0; --i)
    if (!rtl::FileExists(files[i])) files.Delete(i);
}

// No browser is started by its path: the desktop's shell opens the address
// with the user's own choice of browser.
void TForm1::LabelHPClick(rtl::TComponent*) {
  if (ShellStart) ShellStart(kHomePage, {}, "");
}

void TForm1::LabelMailClick(rtl::TComponent*) {
  if (ShellStart) ShellStart(kSupportMail, {}, "");
}

}  // namespace converter
