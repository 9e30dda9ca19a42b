#include "converter/PasswordDlg.h"

namespace converter {

TFormPassWord* FormPassWord = nullptr;

TFormPassWord::TFormPassWord(rtl::TComponent* owner) : forms::TForm(owner) {
  using namespace forms;
  Name = "FormPassWord";
  SetCaption(kPassWordCaption);
  BorderStyle = bsDialog;
  SetClientWidth(235);
  SetClientHeight(92);

  // Before the prompt: a terminal prints it first, a window shows it above.
  LabelNote = new TLabel(this);
  LabelNote->Name = "LabelNote";
  LabelNote->SetParent(this);
  LabelNote->SetVisible(false);
  LabelMes = new TLabel(this);
  LabelMes->Name = "LabelMes";
  LabelMes->SetParent(this);
  EditPW = new TEdit(this);
  EditPW->Name = "EditPW";
  EditPW->SetParent(this);
  EditPW->PasswordChar = '*';
  BitBtnOK = new TBitBtn(this);
  BitBtnOK->Name = "BitBtnOK";
  BitBtnOK->SetParent(this);
  BitBtnOK->SetKind(bkOK);
  BitBtnCan = new TBitBtn(this);
  BitBtnCan->Name = "BitBtnCan";
  BitBtnCan->SetParent(this);
  BitBtnCan->SetKind(bkCancel);
  BitBtnOK->Row = BitBtnCan->Row = 1;

  if (!FormPassWord) FormPassWord = this;
}

TFormPassWord::~TFormPassWord() {
  if (FormPassWord == this) FormPassWord = nullptr;
}

TPromptResult PromptText(const std::string& prompt, const std::string& note) {
  // Nobody could answer a dialog without an application.
  if (!forms::Application) return {};
  if (!FormPassWord) forms::Application->CreateForm(FormPassWord);
  TFormPassWord& dlg = *FormPassWord;
  if (forms::TForm* main = forms::Application->MainForm(); main && main != &dlg) {
    dlg.Top = main->Top + main->Height / 2;
    dlg.Left = main->Left + main->Width / 2;
  }
  dlg.LabelNote->SetCaption(note);
  dlg.LabelNote->SetVisible(!note.empty());
  // A presenter that shows windows centres it over the main window (or the
  // screen when none is in sight) by the sizes both windows really have:
  // the desktop's fonts make them larger than their nominal sizes, and a
  // corner put at the middle of the nominal main window leaves the dialog
  // hanging off to one side of the real one.
  dlg.Position = forms::poMainFormCenter;
  dlg.LabelMes->SetCaption(prompt);
  dlg.EditPW->Text.clear();
  TPromptResult result;
  if (dlg.ShowModal() == forms::mrOk) {
    result.Cancelled = false;
    result.Text = dlg.EditPW->Text;
  }
  dlg.EditPW->Text.clear();
  return result;
}

}  // namespace converter
