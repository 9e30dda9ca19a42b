// The desktop presenter's parts, as its files share them: QtPresenter.cpp
// (Qt's start, the pump, forms shown and hidden), QtLayout.cpp (a form's
// window and where its controls stand in it), QtControls.cpp (each kind of
// control: its widget, the model shown in it, what the user does to it),
// QtDragDrop.cpp (files dropped on our windows, drags out of them) and
// QtDialogs.cpp (message boxes, file and folder dialogs, modal forms).
//
// Ownership: as TQtPresenter says; Bound borrows its control and form.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/forms/Forms.h"
#include "platform/forms/Menus.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/qt/QtPresenter.h"
#include "platform/os/DragDrop.h"
#include "platform/os/Windows.h"

class QApplication;
class QComboBox;
class QEvent;
class QGridLayout;
class QHBoxLayout;
class QListWidget;
class QMimeData;
class QVBoxLayout;

namespace forms {

namespace qt_presenter {

inline QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
inline std::string S(const QString& s) {
  return s.toStdString();
}

}  // namespace qt_presenter

struct TQtPresenter::Impl {
  enum TKind {
    kForm,
    kPageControl,
    kTabSheet,
    kList,
    kCheckList,
    kMemo,
    kEdit,
    kCombo,
    kDrive,
    kCheck,
    kRadio,
    kRadioGroup,
    kGroup,
    kButton,
    kProgress,
    kPanel,
    kLabel,
    kContainer,
    kOther,
  };

  // How often the application's messages and pollers run while Qt is in a
  // loop of its own (a drag, a menu, a dialog).
  static constexpr int kNestedTickMs = 20;

  struct Bound {
    TControl* control = nullptr;
    TForm* form = nullptr;
    TKind kind = kOther;
    QPointer<QWidget> widget;
    // What the widget was last given, where comparing with the widget
    // itself would cost more than keeping a copy.
    std::string shadow;
    // A form's directory handle as its X window carries it (0: not yet).
    os::HWND marked = 0;
    // A drawn list: how far its widest row reaches.
    int extent = 0;
  };

  class Filter : public QObject {
   public:
    explicit Filter(Impl& impl) : impl_(impl) {}
    bool eventFilter(QObject* o, QEvent* e) override { return impl_.OnEvent(o, e); }

   private:
    Impl& impl_;
  };

  class RowDelegate;

  // Runs the application's messages while Qt runs a loop of its own.
  class Nested {
   public:
    explicit Nested(Impl& impl) : impl_(impl) {
      if (impl_.nested++ == 0) impl_.ticker.start();
    }
    ~Nested() {
      if (--impl_.nested == 0) impl_.ticker.stop();
    }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;

   private:
    Impl& impl_;
  };

  explicit Impl(TQtPresenter& owner);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // ---- start, pump, forms shown and hidden (QtPresenter.cpp) ----
  // Qt's start, where it was left for the first window or dialog: a
  // converter started on a scan has its first pages' tools running by
  // then, and the start costs the conversion next to nothing.
  void EnsureApp();
  // Before a dialog: the windows the program has shown so far are on the
  // display first, so the dialog comes over them rather than before them.
  void Ready();
  bool Alive(const TControl* c) const { return bound.count(c) != 0; }
  // The style's pictures of a file and a folder, looked up once.
  const QIcon& Icon(TIconKind kind);
  // Model calls from the widgets: what they raise is the application's to
  // report, never Qt's to see.
  void Call(const std::function<void()>& fn);
  void ApplyForms();
  void SyncAll();
  void Pump(bool withQt);
  void NestedTick();
  TControl* ControlAt(QObject* o) const;
  QWidget* WidgetOf(const TControl& c) const;

  // ---- windows and where their controls stand (QtLayout.cpp) ----
  QWidget* EnsureWindow(TForm& form);
  // The form's client size is the least the window gets; its content may
  // ask for more (the fonts of this desktop are not the forms' own).
  static void Fit(TForm& form, QWidget* w);
  // The width at which the window manager shows the caption whole (see
  // kTitleBarSquares).
  static int CaptionWidth(const std::string& caption);
  // Where a form's window goes: its Left and Top, or centred where its
  // Position asks, by the real sizes of both windows (the fonts of this
  // desktop make them larger than the forms' own).
  QPoint PlaceOf(TForm& form, QWidget* w) const;
  void Register(TControl& c, TForm& form, TKind kind, QWidget* w);
  void Watch(QWidget* w, TControl& c);
  void BuildChildren(TWinControl& parent, QWidget* box, TForm& form);
  // The layout of parent's widget box, with a panel's caption at its top.
  QVBoxLayout* ChildLayout(TWinControl& parent, QWidget* box);
  // Places c in layout on a line of its own, or with the row it shares.
  void Place(TControl& c, TWinControl& parent, QVBoxLayout& layout, std::set<TControl*>& placed, QWidget* box,
             TForm& form);
  // Sets a label and the field it names on the next line of grid, which
  // is made where there is none yet; gives the grid.
  QGridLayout* AddField(QGridLayout* grid, QVBoxLayout& layout, TControl& label, TControl& field,
                        QWidget* box, TForm& form);
  // The controls of parent that share row, left to right.
  QHBoxLayout* BuildRow(TWinControl& parent, int row, std::set<TControl*>& placed, QWidget* box, TForm& form);
  // A label that ends in a colon names the entry field created after it.
  static bool NamesField(TControl& label, TControl& field);

  // ---- each kind of control (QtControls.cpp) ----
  // What the presenter does for one kind of control: the widget that shows
  // it (its signals connected to the model), how the model shows in it, and
  // what the user does to it that its signals do not say.
  struct Adapter {
    TKind kind;
    bool (*is)(TControl&);
    QWidget* (Impl::*build)(TControl& c, QWidget* parent, TForm& form);
    void (Impl::*sync)(Bound& b, TControl& c, QWidget* w, const QString& caption);
    // What the user does to the widget beyond its signals (widget: the
    // widget or a part of it); true when the event is taken.
    bool (Impl::*events)(TControl& c, QWidget* widget, QEvent* e);
  };
  static const Adapter kAdapters[];
  static const Adapter& AdapterOf(TControl& c);
  static TKind KindOf(TControl& c);
  QWidget* BuildPageControl(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildListBox(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildCheckList(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildMemo(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildEdit(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildCombo(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildDrive(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildCheck(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildRadio(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildRadioGroup(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildButton(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildProgress(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildPanel(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildLabel(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildGroup(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildContainer(TControl& c, QWidget* parent, TForm& form);
  QWidget* BuildOther(TControl& c, QWidget* parent, TForm& form);
  void SyncForm(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncPageControl(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncListBox(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncCheckList(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncMemo(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncEdit(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncCombo(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncDrive(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncCheck(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncRadio(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncGroup(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncRadioGroup(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncButton(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncProgress(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncPanel(Bound& b, TControl& c, QWidget* w, const QString& caption);
  void SyncLabel(Bound& b, TControl& c, QWidget* w, const QString& caption);
  QWidget* Build(TControl& c, QWidget* parent, TForm& form);
  void SyncTree(TControl& c);
  void SyncControl(TControl& c);
  // A shown window of ours carries its directory handle, so that the
  // window list (ours, and the other programs' that read it) gives it once,
  // whatever its title says meanwhile.
  static void Mark(Bound& b, TForm& form, QWidget* w);
  void SyncItems(Bound& b, QComboBox* combo, const std::vector<std::string>& items);
  void SyncList(Bound& b, TCustomListBox& list, QListWidget* lw);
  // A typed key reaches the box through KeyPress, so that its filter runs;
  // anything else (a paste, an edit in the middle) replaces the text.
  static void Typed(TEdit& e, const std::string& now);
  // Enter presses the form's default button (or its OK button), Escape its
  // cancel button.
  void PressKeyButton(TForm& form, bool enter);
  bool OnEvent(QObject* o, QEvent* e);
  bool MouseEvent(TControl& c, QWidget* widget, QEvent* e);
  bool FormEvent(TControl& c, QWidget* widget, QEvent* e);
  bool ListEvent(TControl& c, QWidget* widget, QEvent* e);
  bool LabelEvent(TControl& c, QWidget* widget, QEvent* e);
  void PopupAt(TCustomListBox& list, TPopupMenu& menu, const QPoint& global);

  // ---- drag and drop (QtDragDrop.cpp) ----
  bool OnDragEvent(TControl* c, QWidget* widget, QEvent* e);
  // The nearest control at or above c that takes dropped files.
  static TWinControl* DropWindowOf(TControl* c);
  static std::vector<std::string> LocalFiles(const QMimeData* data);
  void DragLoop(os::TDragSession& session);
  // Whether a target that took files for a move took any of them away
  // (it does so a moment after the drop; waited for a while).
  static bool TakenAway(const std::vector<std::string>& files);

  // ---- dialogs (QtDialogs.cpp) ----
  // The window a dialog opens over: the shown form that asked for it, else
  // a window of ours that is modal or has the focus, else the main window.
  // The focus alone is not enough: while the user is in another program no
  // window of ours has it, and a dialog without a parent opens wherever the
  // window manager puts a window of nobody's.
  QWidget* DialogParent(const rtl::TComponent* asker) const;

  TQtPresenter& self;
  std::unique_ptr<QApplication> ownedApp;
  Filter filter;
  std::unordered_map<const TControl*, Bound> bound;
  std::unordered_map<const QObject*, TControl*> owners;
  std::set<TControl*> pendingForms;
  std::set<TControl*> dirty;
  std::chrono::steady_clock::time_point lastFullSync{};
  std::chrono::steady_clock::time_point lastQtPump{};
  QTimer ticker;
  QTimer wake;
  int nested = 0;
  bool ticking = false;
  bool skipQt = false;
  bool cursorOverridden = false;
  QPointer<QWidget> lastPressed;
  // The local files of the drag over our windows now.
  std::vector<std::string> dragFiles;
  std::map<TIconKind, QIcon> icons;
  os::TDragLoop previousDragLoop;
  std::thread fontsReady;
  std::thread qtFontsReady;
};

}  // namespace forms
