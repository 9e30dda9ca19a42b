// Message boxes, file and folder dialogs, and forms shown modal.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>
#include <map>
#include <string>
#include <vector>

#include "platform/forms/Dialogs.h"
#include "platform/forms/qt/QtPresenterImpl.h"

namespace forms {

using qt_presenter::Q;
using qt_presenter::S;

namespace {

// A dialog over one of our windows lives on the heap: that window may be
// freed while the dialog runs (from the message queue its loop keeps
// running), and takes the dialog with it.
template <typename T>
class HeldDialog {
 public:
  explicit HeldDialog(T* dialog) : dialog_(dialog) {}
  ~HeldDialog() { delete dialog_.data(); }
  HeldDialog(const HeldDialog&) = delete;
  HeldDialog& operator=(const HeldDialog&) = delete;
  T* operator->() const { return dialog_.data(); }
  T& operator*() const { return *dialog_; }
  explicit operator bool() const { return !dialog_.isNull(); }

 private:
  QPointer<T> dialog_;
};

}  // namespace

QWidget* TQtPresenter::Impl::DialogParent(const rtl::TComponent* asker) const {
  auto shown = [this](const rtl::TComponent* c) -> QWidget* {
    auto* f = dynamic_cast<const TForm*>(c);
    QWidget* w = f ? WidgetOf(*f) : nullptr;
    return w && w->isVisible() ? w : nullptr;
  };
  for (const rtl::TComponent* c = asker; c; c = c->Owner())
    if (QWidget* w = shown(c)) return w;
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  if (QWidget* w = Application ? shown(Application->MainForm()) : nullptr) return w;
  for (const auto& [c, b] : bound)
    if (b.kind == kForm && b.widget && b.widget->isVisible()) return b.widget;
  return nullptr;
}

namespace {

// A text taller than the screen (a long list of files a batch did not
// reach) would push the box's buttons off the screen: its text scrolls
// within the box instead, which then keeps to a part of the screen.
void KeepOnScreen(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>("qt_msgbox_label");
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  QScreen* screen = box.screen() ? box.screen() : QApplication::primaryScreen();
  if (!label || !grid || !screen) return;
  const int most = screen->availableGeometry().height() * 3 / 5;
  if (label->sizeHint().height() <= most) return;
  auto* scroll = new QScrollArea(&box);
  scroll->setObjectName("tk_msgbox_scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedHeight(most);
  scroll->setMinimumWidth(label->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
  delete grid->replaceWidget(label, scroll);
  scroll->setWidget(label);
}

}  // namespace

TModalResult TQtPresenter::Message(const TMessageRequest& request) {
  impl_->Ready();
  QMessageBox::Icon icon = request.Type == mtError          ? QMessageBox::Critical
                           : request.Type == mtWarning      ? QMessageBox::Warning
                           : request.Type == mtConfirmation ? QMessageBox::Question
                           : request.Type == mtInformation  ? QMessageBox::Information
                                                            : QMessageBox::NoIcon;
  std::string caption = request.Caption;
  if (caption.empty() && Application) caption = Application->Title;
  HeldDialog<QMessageBox> box(new QMessageBox(icon, Q(caption), Q(TerminalText(request.Text)),
                                              QMessageBox::NoButton, impl_->DialogParent(nullptr)));
  // Qt's own button texts would read in English without its translations.
  struct Choice {
    TMsgDlgButtons button;
    TModalResult result;
    const char* text;
    QMessageBox::ButtonRole role;
  };
  static const Choice kChoices[] = {
      {mbYes, mrYes, "はい", QMessageBox::YesRole},
      {mbNo, mrNo, "いいえ", QMessageBox::NoRole},
      {mbOK, mrOk, "OK", QMessageBox::AcceptRole},
      {mbCancel, mrCancel, "キャンセル", QMessageBox::RejectRole},
      {mbAbort, mrAbort, "中止", QMessageBox::RejectRole},
      {mbRetry, mrRetry, "再試行", QMessageBox::AcceptRole},
      {mbIgnore, mrIgnore, "無視", QMessageBox::AcceptRole},
  };
  std::map<QAbstractButton*, TModalResult> results;
  QPushButton* first = nullptr;
  QPushButton* escape = nullptr;
  for (const Choice& c : kChoices) {
    if (!(request.Buttons & c.button)) continue;
    QPushButton* b = box->addButton(Q(c.text), c.role);
    results[b] = c.result;
    if (!first) first = b;
    if (c.button == mbCancel || (c.button == mbNo && !(request.Buttons & mbCancel))) escape = b;
  }
  if (results.empty()) {
    QPushButton* b = box->addButton("OK", QMessageBox::AcceptRole);
    results[b] = mrOk;
    first = b;
  }
  box->setDefaultButton(first);
  if (escape) box->setEscapeButton(escape);
  KeepOnScreen(*box);
  {
    Impl::Nested nested(*impl_);
    box->exec();
  }
  auto it = results.find(box ? box->clickedButton() : nullptr);
  return it == results.end() ? SafeDefault(request.Buttons) : it->second;
}

std::string TQtPresenter::QtFilter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t bar; (bar = filter.find('|', at)) != std::string::npos; at = bar + 1)
    parts.push_back(filter.substr(at, bar - at));
  parts.push_back(filter.substr(at));
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string text = parts[i];
    std::string patterns = parts[i + 1];
    for (char& ch : patterns)
      if (ch == ';') ch = ' ';
    // Qt takes the patterns from the last parentheses of the text.
    if (text.size() < patterns.size() + 2 ||
        text.compare(text.size() - patterns.size() - 2, std::string::npos, "(" + patterns + ")") != 0)
      text += " (" + patterns + ")";
    if (!out.empty()) out += ";;";
    out += text;
  }
  return out;
}

bool TQtPresenter::OpenFiles(TOpenDialog& dialog) {
  impl_->Ready();
  HeldDialog<QFileDialog> box(
      new QFileDialog(impl_->DialogParent(&dialog), Q(dialog.Title), Q(dialog.InitialDir)));
  box->setOption(QFileDialog::DontUseNativeDialog, true);
  box->setFileMode((dialog.Options & ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                                                         : QFileDialog::ExistingFile);
  const std::string filters = QtFilter(dialog.Filter);
  if (!filters.empty()) box->setNameFilter(Q(filters));
  std::string ext = dialog.DefaultExt;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (!ext.empty()) box->setDefaultSuffix(Q(ext));
  // The size, type and date of each file whole, whatever the dialog's
  // width: the name takes the room that is left.
  if (auto* view = box->findChild<QTreeView*>("treeView")) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    for (int i = 1; i < header->count(); ++i) header->setSectionResizeMode(i, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  int result = 0;
  {
    Impl::Nested nested(*impl_);
    result = box->exec();
  }
  if (result != QDialog::Accepted || !box) return false;
  dialog.Files.clear();
  for (const QString& f : box->selectedFiles()) dialog.Files.push_back(S(f));
  return !dialog.Files.empty();
}

bool TQtPresenter::ChooseFolder(const std::string& title, std::string& folder) {
  impl_->Ready();
  HeldDialog<QFileDialog> box(new QFileDialog(impl_->DialogParent(nullptr), Q(title), Q(folder)));
  box->setOption(QFileDialog::DontUseNativeDialog, true);
  box->setFileMode(QFileDialog::Directory);
  box->setOption(QFileDialog::ShowDirsOnly, true);
  int result = 0;
  {
    Impl::Nested nested(*impl_);
    result = box->exec();
  }
  if (result != QDialog::Accepted || !box || box->selectedFiles().isEmpty()) return false;
  folder = S(box->selectedFiles().front());
  return true;
}

TModalResult TQtPresenter::ShowModal(TForm& form) {
  Impl& d = *impl_;
  d.Ready();
  QWidget* w = d.EnsureWindow(form);
  w->setWindowModality(Qt::ApplicationModal);
  d.SyncTree(form);
  // A dialog shown again may hold more than the last time (a line of its
  // own come into sight): a window of a fixed size takes the size that
  // holds it now, rather than squeezing its fields.
  if (form.BorderStyle != bsSizeable) Impl::Fit(form, w);
  w->move(d.PlaceOf(form, w));
  w->show();
  Impl::Mark(d.bound[&form], form, w);
  w->raise();
  w->activateWindow();
  if (QLineEdit* edit = w->findChild<QLineEdit*>()) edit->setFocus();
  while (form.ModalResult == mrNone && form.Visible() && d.Alive(&form)) {
    if (Application) {
      if (Application->Terminated()) break;
      Application->ProcessMessages();
    } else {
      d.Pump(true);
    }
    if (form.ModalResult != mrNone) break;
    WaitForEvents(TApplication::kIdleSliceMs);
  }
  if (QWidget* still = d.WidgetOf(form)) {
    still->hide();
    still->setWindowModality(Qt::NonModal);
  }
  return form.ModalResult;
}

}  // namespace forms
