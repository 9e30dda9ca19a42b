// Each kind of control: the widget that shows it, how the model shows in
// the widget, and what the user does to the widget going back to the model.
#include <QAbstractItemDelegate>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/forms/Buttons.h"
#include "platform/forms/CheckLst.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/FileCtrl.h"
#include "platform/forms/qt/QtPresenterImpl.h"
#include "platform/os/XWindows.h"

namespace forms {

using qt_presenter::Q;
using qt_presenter::S;

namespace {

// The most a memo or list asks for to show its lines or columns whole.
constexpr int kWidestControl = 640;
constexpr int kMemoMostLines = 16;
constexpr int kMemoPadding = 24;

// The caption a button of a kind shows when the form gives it none.
std::string ButtonText(TControl& c) {
  if (!c.Caption().empty()) return c.Caption();
  if (auto* b = dynamic_cast<TBitBtn*>(&c)) {
    switch (b->Kind()) {
      case bkOK:
        return "OK";
      case bkCancel:
        return "キャンセル";
      case bkYes:
        return "はい";
      case bkNo:
        return "いいえ";
      case bkClose:
        return "閉じる";
      case bkAbort:
        return "中止";
      case bkRetry:
        return "再試行";
      case bkIgnore:
        return "無視";
      default:
        break;
    }
  }
  return c.Caption();
}

TShiftState ShiftOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  TShiftState s = 0;
  if (mods & Qt::ShiftModifier) s |= ssShift;
  if (mods & Qt::ControlModifier) s |= ssCtrl;
  if (mods & Qt::AltModifier) s |= ssAlt;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string all;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) all += '\n';
    all += lines[i];
  }
  return all;
}

// A status line: one line however long its text, which is shortened in
// the middle (the end of a file's name stays in sight) where the line is
// too short for it, and shown whole as the pointer rests on it. It asks
// for no width of its own, so that a long text neither widens the window
// nor wraps.
class StatusLabel : public QLabel {
 public:
  explicit StatusLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  bool Cut() const {
    return !text().contains('\n') && fontMetrics().horizontalAdvance(text()) > contentsRect().width();
  }
  void paintEvent(QPaintEvent* e) override {
    if (!Cut()) {
      QLabel::paintEvent(e);
      return;
    }
    QPainter p(this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect r = contentsRect();
    p.drawText(r, static_cast<int>(alignment()),
               fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width()));
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip && toolTip().isEmpty() && Cut()) {
      QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
      return true;
    }
    return QLabel::event(e);
  }
};

// Whether c is one of the classes T.
template <typename... T>
bool Is(TControl& c) {
  return (... || (dynamic_cast<T*>(&c) != nullptr));
}

}  // namespace

// Paints a list box's rows as the list itself describes them.
class TQtPresenter::Impl::RowDelegate : public QAbstractItemDelegate {
 public:
  RowDelegate(Impl& impl, TCustomListBox& list, QObject* parent)
      : QAbstractItemDelegate(parent), impl_(impl), list_(list) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    TDrawnRow row;
    if (!Draw(index.row(), row)) return;
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    if (selected) p->fillRect(r, pal.highlight());
    p->setPen(selected ? pal.highlightedText().color() : pal.text().color());
    if (row.Icon != ikNone) {
      impl_.Icon(row.Icon).paint(p, QRect(r.left() + row.IconLeft, r.top() + (r.height() - 16) / 2, 16, 16));
    }
    const QFontMetrics fm(option.font);
    for (size_t i = 0; i < row.Cells.size(); ++i) {
      const TDrawnCell& cell = row.Cells[i];
      const int next = i + 1 < row.Cells.size() ? row.Cells[i + 1].Left : r.width();
      int right = cell.Right;
      // A cell that ends before it starts runs to the next one.
      if (right <= cell.Left) right = next;
      QString text = Q(cell.Text);
      // The list shortens its texts to their columns as its own font
      // measures them; the face this desktop draws with may be wider
      // (Japanese names are): a text never runs into the next one.
      if (cell.Alignment != taRightJustify && i + 1 < row.Cells.size()) {
        const TDrawnCell& after = row.Cells[i + 1];
        const int room = after.Alignment == taRightJustify
                             ? after.Right - fm.horizontalAdvance(Q(after.Text) + ' ') - cell.Left
                             : after.Left - cell.Left;
        // Cut in the middle, as the list cuts: the end of a name tells it
        // from its neighbours.
        if (room > 0 && fm.horizontalAdvance(text) > room) text = fm.elidedText(text, Qt::ElideMiddle, room);
      }
      QRect cr(r.left() + cell.Left, r.top(), right - cell.Left, r.height());
      p->drawText(cr, Qt::AlignVCenter | (cell.Alignment == taRightJustify ? Qt::AlignRight : Qt::AlignLeft),
                  text);
    }
    if (option.state & QStyle::State_HasFocus) {
      p->setPen(QPen(pal.text().color(), 1, Qt::DotLine));
      p->drawRect(r.adjusted(0, 0, -1, -1));
    }
  }
  // The row's hint (a file's whole name) as the pointer rests on it, in
  // place of the list's own.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    TDrawnRow row;
    if (event->type() == QEvent::ToolTip && Draw(index.row(), row) && !row.Hint.empty()) {
      QToolTip::showText(event->globalPos(), Q(row.Hint), view);
      return true;
    }
    return QAbstractItemDelegate::helpEvent(event, view, option, index);
  }
  // Every row is as wide as the widest: the rows are of one size (the
  // first row's, a short one of a folder list's path), and the list
  // scrolls sideways as far as its widest row reaches.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    int width = Extent(index.row(), QFontMetrics(option.font));
    if (auto it = impl_.bound.find(&list_); it != impl_.bound.end())
      width = std::max(width, it->second.extent);
    return {width, std::max(list_.ItemHeight, 8)};
  }

  // How far a row's texts reach.
  int Extent(int index, const QFontMetrics& fm) const {
    int width = 0;
    if (TDrawnRow row; Draw(index, row)) {
      // A left-aligned cell runs to the row's end: its text is its extent.
      for (const TDrawnCell& cell : row.Cells)
        width = std::max(width, cell.Alignment == taRightJustify
                                    ? cell.Right
                                    : cell.Left + fm.horizontalAdvance(Q(cell.Text)));
    }
    return width;
  }

 private:
  // The widget may still hold rows the list has lost since (a command
  // read its folder again): those are not drawn, and they go at the next
  // pump. Nothing the list raises may pass through Qt's painting.
  bool Draw(int index, TDrawnRow& row) const {
    if (!impl_.Alive(&list_) || index < 0 || index >= list_.Count()) return false;
    try {
      row = list_.DrawItem(index);
    } catch (...) {
      return false;
    }
    return true;
  }

  Impl& impl_;
  TCustomListBox& list_;
};

// Every kind of control the presenter shows, in the order of TKind, which
// is the order a control is matched in: the kinds that hold controls come
// before the plain container, and every control is one of the last.
const TQtPresenter::Impl::Adapter TQtPresenter::Impl::kAdapters[] = {
    {kForm, &Is<TForm>, &Impl::BuildOther, &Impl::SyncForm, &Impl::FormEvent},
    {kPageControl, &Is<TPageControl>, &Impl::BuildPageControl, &Impl::SyncPageControl, nullptr},
    {kTabSheet, &Is<TTabSheet>, &Impl::BuildOther, nullptr, nullptr},
    {kList, &Is<TCustomListBox>, &Impl::BuildListBox, &Impl::SyncListBox, &Impl::ListEvent},
    {kCheckList, &Is<TCheckListBox>, &Impl::BuildCheckList, &Impl::SyncCheckList, nullptr},
    {kMemo, &Is<TMemo>, &Impl::BuildMemo, &Impl::SyncMemo, nullptr},
    {kEdit, &Is<TEdit>, &Impl::BuildEdit, &Impl::SyncEdit, nullptr},
    {kCombo, &Is<TComboBox>, &Impl::BuildCombo, &Impl::SyncCombo, nullptr},
    {kDrive, &Is<TDriveComboBox>, &Impl::BuildDrive, &Impl::SyncDrive, nullptr},
    {kCheck, &Is<TCheckBox>, &Impl::BuildCheck, &Impl::SyncCheck, nullptr},
    {kRadio, &Is<TRadioButton>, &Impl::BuildRadio, &Impl::SyncRadio, nullptr},
    {kRadioGroup, &Is<TRadioGroup>, &Impl::BuildRadioGroup, &Impl::SyncRadioGroup, nullptr},
    {kGroup, &Is<TGroupBox>, &Impl::BuildGroup, &Impl::SyncGroup, nullptr},
    {kButton, &Is<TButton, TSpeedButton>, &Impl::BuildButton, &Impl::SyncButton, nullptr},
    {kProgress, &Is<TProgressBar>, &Impl::BuildProgress, &Impl::SyncProgress, nullptr},
    {kPanel, &Is<TPanel>, &Impl::BuildPanel, &Impl::SyncPanel, nullptr},
    {kLabel, &Is<TLabel>, &Impl::BuildLabel, &Impl::SyncLabel, &Impl::LabelEvent},
    {kContainer, &Is<TWinControl>, &Impl::BuildContainer, nullptr, nullptr},
    {kOther, &Is<TControl>, &Impl::BuildOther, &Impl::SyncLabel, nullptr},
};

const TQtPresenter::Impl::Adapter& TQtPresenter::Impl::AdapterOf(TControl& c) {
  // Looked up by a control's TKind too.
  static_assert(std::size(kAdapters) == kOther + 1);
  for (const Adapter& a : kAdapters)
    if (a.is(c)) return a;
  return kAdapters[kOther];
}

TQtPresenter::Impl::TKind TQtPresenter::Impl::KindOf(TControl& c) {
  return AdapterOf(c).kind;
}

QWidget* TQtPresenter::Impl::Build(TControl& c, QWidget* parent, TForm& form) {
  const Adapter& adapter = AdapterOf(c);
  const TKind kind = adapter.kind;
  QWidget* w = (this->*adapter.build)(c, parent, form);
  if (kind != kPanel && kind != kRadioGroup && kind != kGroup && kind != kContainer && kind != kPageControl)
    if (auto* wc = dynamic_cast<TWinControl*>(&c); wc && wc->ControlCount() > 0 && kind != kList)
      BuildChildren(*wc, w, form);
  Register(c, form, kind, w);
  if (kind == kList) Watch(static_cast<QListWidget*>(w)->viewport(), c);
  return w;
}

QWidget* TQtPresenter::Impl::BuildPageControl(TControl& c, QWidget* parent, TForm& form) {
  auto& pc = static_cast<TPageControl&>(c);
  auto* tabs = new QTabWidget(parent);
  // Every tab in sight: the window is as wide as they need.
  tabs->setUsesScrollButtons(false);
  for (int i = 0; i < pc.PageCount(); ++i) {
    TTabSheet* sheet = pc.Pages(i);
    auto* page = new QWidget;
    Register(*sheet, form, kTabSheet, page);
    BuildChildren(*sheet, page, form);
    tabs->addTab(page, Q(sheet->Caption()));
  }
  QObject::connect(tabs, &QTabWidget::currentChanged, [this, &pc](int i) {
    if (!Alive(&pc)) return;
    Call([&] {
      if (TTabSheet* p = pc.Pages(i); p && p != pc.ActivePage()) pc.SetActivePage(p);
    });
  });
  return tabs;
}

QWidget* TQtPresenter::Impl::BuildListBox(TControl& c, QWidget* parent, TForm&) {
  auto& list = static_cast<TCustomListBox&>(c);
  auto* lw = new QListWidget(parent);
  lw->setItemDelegate(new RowDelegate(*this, list, lw));
  lw->setUniformItemSizes(true);
  lw->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  lw->setSelectionMode(list.MultiSelect ? QAbstractItemView::ExtendedSelection
                                        : QAbstractItemView::SingleSelection);
  lw->setContextMenuPolicy(Qt::NoContextMenu);
  QObject::connect(lw, &QListWidget::itemSelectionChanged, [this, &list, lw] {
    if (!Alive(&list)) return;
    Call([&] {
      list.SetItemIndex(lw->currentRow());
      if (list.MultiSelect)
        for (int i = 0; i < lw->count() && i < list.Count(); ++i)
          list.SetSelected(i, lw->item(i)->isSelected());
    });
  });
  QObject::connect(lw, &QListWidget::itemClicked, [this, &list](QListWidgetItem*) {
    if (Alive(&list)) Call([&] { list.Click(); });
  });
  QObject::connect(lw, &QListWidget::itemDoubleClicked, [this, &list, lw](QListWidgetItem* item) {
    if (!Alive(&list)) return;
    Call([&] {
      list.SetItemIndex(lw->row(item));
      list.DblClick();
    });
    if (Alive(&list)) SyncControl(list);
  });
  return lw;
}

QWidget* TQtPresenter::Impl::BuildCheckList(TControl& c, QWidget* parent, TForm&) {
  auto& list = static_cast<TCheckListBox&>(c);
  auto* lw = new QListWidget(parent);
  QObject::connect(lw, &QListWidget::itemChanged, [this, &list, lw](QListWidgetItem* item) {
    if (!Alive(&list)) return;
    const int i = lw->row(item);
    if (i < 0 || i >= list.Count()) return;
    if ((item->checkState() == Qt::Checked) != list.Checked(i)) Call([&] { list.ClickCheck(i); });
    if (Alive(&list)) SyncControl(list);
  });
  return lw;
}

QWidget* TQtPresenter::Impl::BuildMemo(TControl& c, QWidget* parent, TForm&) {
  auto& memo = static_cast<TMemo&>(c);
  auto* edit = new QPlainTextEdit(parent);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  QObject::connect(edit, &QPlainTextEdit::textChanged, [this, &memo, edit] {
    if (!Alive(&memo)) return;
    std::string text = S(edit->toPlainText());
    bound[&memo].shadow = text;
    memo.Lines.clear();
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      memo.Lines.push_back(text.substr(at, nl - at));
    if (!text.empty()) memo.Lines.push_back(text.substr(at));
  });
  return edit;
}

QWidget* TQtPresenter::Impl::BuildEdit(TControl& c, QWidget* parent, TForm& form) {
  auto& e = static_cast<TEdit&>(c);
  auto* line = new QLineEdit(parent);
  QObject::connect(line, &QLineEdit::textEdited, [this, &e, line](const QString& now) {
    if (!Alive(&e)) return;
    Call([&] { Typed(e, S(now)); });
    if (!Alive(&e)) return;
    // Keys the box's filter dropped vanish from the widget too.
    if (S(line->text()) != e.Text) {
      QSignalBlocker block(line);
      line->setText(Q(e.Text));
    }
  });
  QObject::connect(line, &QLineEdit::returnPressed, [this, &form] { PressKeyButton(form, true); });
  return line;
}

QWidget* TQtPresenter::Impl::BuildCombo(TControl& c, QWidget* parent, TForm&) {
  auto& box = static_cast<TComboBox&>(c);
  auto* combo = new QComboBox(parent);
  QObject::connect(combo, &QComboBox::activated, [this, &box](int i) {
    if (Alive(&box)) Call([&] { box.Select(i); });
  });
  return combo;
}

QWidget* TQtPresenter::Impl::BuildDrive(TControl& c, QWidget* parent, TForm&) {
  auto& box = static_cast<TDriveComboBox&>(c);
  auto* combo = new QComboBox(parent);
  QObject::connect(combo, &QComboBox::activated, [this, &box](int i) {
    if (!Alive(&box)) return;
    const std::vector<std::string> items = box.Items();
    if (i >= 0 && i < static_cast<int>(items.size()) && !items[i].empty())
      Call([&] { box.SetDrive(items[i][0]); });
  });
  return combo;
}

QWidget* TQtPresenter::Impl::BuildCheck(TControl& c, QWidget* parent, TForm&) {
  auto& box = static_cast<TCheckBox&>(c);
  auto* check = new QCheckBox(parent);
  QObject::connect(check, &QCheckBox::clicked, [this, &box](bool on) {
    if (Alive(&box)) Call([&] { box.SetChecked(on); });
    if (Alive(&box)) SyncControl(box);
  });
  return check;
}

QWidget* TQtPresenter::Impl::BuildRadio(TControl& c, QWidget* parent, TForm&) {
  auto& button = static_cast<TRadioButton&>(c);
  auto* radio = new QRadioButton(parent);
  QObject::connect(radio, &QRadioButton::toggled, [this, &button](bool on) {
    if (on && Alive(&button)) Call([&] { button.SetChecked(true); });
  });
  return radio;
}

QWidget* TQtPresenter::Impl::BuildRadioGroup(TControl& c, QWidget* parent, TForm& form) {
  auto& group = static_cast<TRadioGroup&>(c);
  auto* box = new QGroupBox(parent);
  BuildChildren(group, box, form);
  auto* layout = static_cast<QVBoxLayout*>(box->layout());
  for (size_t i = 0; i < group.Items.size(); ++i) {
    auto* radio = new QRadioButton(Q(group.Items[i]), box);
    layout->insertWidget(static_cast<int>(i), radio);
    QObject::connect(radio, &QRadioButton::toggled, [this, &group, i](bool on) {
      if (on && Alive(&group)) Call([&] { group.Select(static_cast<int>(i)); });
    });
  }
  return box;
}

QWidget* TQtPresenter::Impl::BuildButton(TControl& c, QWidget* parent, TForm&) {
  // A flat speed button keeps its frame here: a flat button of the
  // forms raises its edge under the pointer, a flat one of this
  // toolkit never does, and reads as a line of text, not something to
  // press.
  auto* button = new QPushButton(parent);
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, [this, &c] {
    if (Alive(&c)) Call([&] { c.Click(); });
  });
  return button;
}

QWidget* TQtPresenter::Impl::BuildProgress(TControl&, QWidget* parent, TForm&) {
  auto* bar = new QProgressBar(parent);
  bar->setTextVisible(false);
  return bar;
}

QWidget* TQtPresenter::Impl::BuildPanel(TControl& c, QWidget* parent, TForm& form) {
  auto& panel = static_cast<TPanel&>(c);
  auto* frame = new QFrame(parent);
  frame->setFrameShape(panel.BevelOuter == bvNone ? QFrame::NoFrame : QFrame::Panel);
  frame->setFrameShadow(panel.BevelOuter == bvLowered ? QFrame::Sunken : QFrame::Raised);
  BuildChildren(panel, frame, form);
  return frame;
}

QWidget* TQtPresenter::Impl::BuildLabel(TControl& c, QWidget* parent, TForm& form) {
  QLabel* label = nullptr;
  if (form.IsStatusControl(&c)) {
    // A status line, which the program fills as it runs (a file's
    // name): it keeps to its one line, shortened where it is longer
    // than the window is wide.
    label = new StatusLabel(parent);
  } else {
    // A caption longer than the window is wide goes on in a second
    // line rather than past the window's edge (see SyncControl).
    label = new QLabel(parent);
    label->setWordWrap(true);
  }
  // A name with a "<" in it is no markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QWidget* TQtPresenter::Impl::BuildGroup(TControl& c, QWidget* parent, TForm& form) {
  // A frame with its caption over what it holds.
  auto* box = new QGroupBox(parent);
  BuildChildren(static_cast<TWinControl&>(c), box, form);
  return box;
}

QWidget* TQtPresenter::Impl::BuildContainer(TControl& c, QWidget* parent, TForm& form) {
  auto* box = new QWidget(parent);
  BuildChildren(static_cast<TWinControl&>(c), box, form);
  return box;
}

QWidget* TQtPresenter::Impl::BuildOther(TControl&, QWidget* parent, TForm&) {
  return new QLabel(parent);
}

void TQtPresenter::Impl::SyncTree(TControl& c) {
  SyncControl(c);
  if (auto* wc = dynamic_cast<TWinControl*>(&c))
    for (int i = 0; i < wc->ControlCount(); ++i) SyncTree(*wc->Controls(i));
}

void TQtPresenter::Impl::SyncControl(TControl& c) {
  auto it = bound.find(&c);
  if (it == bound.end() || !it->second.widget) return;
  Bound& b = it->second;
  QWidget* w = b.widget;
  QSignalBlocker block(w);
  if (b.kind != kForm && b.kind != kTabSheet && w->isHidden() == c.Visible()) w->setVisible(c.Visible());
  if (w->isEnabled() != c.Enabled()) w->setEnabled(c.Enabled());
  const QString tip = c.ShowHint ? Q(c.Hint) : QString();
  if (w->toolTip() != tip) w->setToolTip(tip);
  const QString caption = Q(c.Caption());
  if (const auto sync = kAdapters[b.kind].sync) (this->*sync)(b, c, w, caption);
}

void TQtPresenter::Impl::SyncForm(Bound& b, TControl& c, QWidget* w, const QString& caption) {
  if (w->windowTitle() != caption) w->setWindowTitle(caption);
  if (w->isVisible()) Mark(b, static_cast<TForm&>(c), w);
}

void TQtPresenter::Impl::SyncPageControl(Bound&, TControl& c, QWidget* w, const QString&) {
  auto& pc = static_cast<TPageControl&>(c);
  auto* tabs = static_cast<QTabWidget*>(w);
  for (int i = 0; i < pc.PageCount() && i < tabs->count(); ++i)
    if (tabs->tabText(i) != Q(pc.Pages(i)->Caption())) tabs->setTabText(i, Q(pc.Pages(i)->Caption()));
  for (int i = 0; i < pc.PageCount(); ++i)
    if (pc.Pages(i) == pc.ActivePage() && tabs->currentIndex() != i) tabs->setCurrentIndex(i);
}

void TQtPresenter::Impl::SyncListBox(Bound& b, TControl& c, QWidget* w, const QString&) {
  SyncList(b, static_cast<TCustomListBox&>(c), static_cast<QListWidget*>(w));
}

void TQtPresenter::Impl::SyncCheckList(Bound&, TControl& c, QWidget* w, const QString&) {
  auto& list = static_cast<TCheckListBox&>(c);
  auto* lw = static_cast<QListWidget*>(w);
  while (lw->count() > list.Count()) delete lw->takeItem(lw->count() - 1);
  for (int i = 0; i < list.Count(); ++i) {
    if (i >= lw->count()) {
      auto* item = new QListWidgetItem(lw);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      // An item shows its box only once it has a state, unticked too.
      item->setCheckState(list.Checked(i) ? Qt::Checked : Qt::Unchecked);
    }
    QListWidgetItem* item = lw->item(i);
    if (item->text() != Q(list.Items(i))) item->setText(Q(list.Items(i)));
    const Qt::CheckState state = list.Checked(i) ? Qt::Checked : Qt::Unchecked;
    if (item->checkState() != state) item->setCheckState(state);
  }
}

void TQtPresenter::Impl::SyncMemo(Bound& b, TControl& c, QWidget* w, const QString&) {
  auto& memo = static_cast<TMemo&>(c);
  auto* edit = static_cast<QPlainTextEdit*>(w);
  std::string text = JoinLines(memo.Lines);
  if (text != b.shadow) {
    // Lines added to a memo that showed some already are a log: the
    // newest stays in sight. Its first lines are read from the top.
    const bool appended = !b.shadow.empty();
    b.shadow = text;
    edit->setPlainText(Q(text));
    if (appended) edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    // Room for its lines as far as the screen allows.
    const QFontMetrics fm(edit->font());
    int widest = 0;
    for (const auto& line : memo.Lines) widest = std::max(widest, fm.horizontalAdvance(Q(line)));
    const int lines = std::min<int>(static_cast<int>(memo.Lines.size()), kMemoMostLines);
    edit->setMinimumSize(std::max(edit->minimumWidth(), std::min(widest + kMemoPadding, kWidestControl)),
                         std::max(edit->minimumHeight(), lines * fm.lineSpacing() + kMemoPadding));
  }
  edit->setReadOnly(memo.ReadOnly);
}

void TQtPresenter::Impl::SyncEdit(Bound&, TControl& c, QWidget* w, const QString&) {
  auto& e = static_cast<TEdit&>(c);
  auto* line = static_cast<QLineEdit*>(w);
  if (S(line->text()) != e.Text) line->setText(Q(e.Text));
  line->setEchoMode(e.PasswordChar ? QLineEdit::Password : QLineEdit::Normal);
  line->setReadOnly(e.ReadOnly);
}

void TQtPresenter::Impl::SyncCombo(Bound& b, TControl& c, QWidget* w, const QString&) {
  auto& box = static_cast<TComboBox&>(c);
  auto* combo = static_cast<QComboBox*>(w);
  SyncItems(b, combo, box.Items);
  if (combo->currentIndex() != box.ItemIndex()) combo->setCurrentIndex(box.ItemIndex());
}

void TQtPresenter::Impl::SyncDrive(Bound& b, TControl& c, QWidget* w, const QString&) {
  auto& box = static_cast<TDriveComboBox&>(c);
  auto* combo = static_cast<QComboBox*>(w);
  const std::vector<std::string> items = box.Items();
  SyncItems(b, combo, items);
  for (size_t i = 0; i < items.size(); ++i)
    if (!items[i].empty() && items[i][0] == box.Drive() && combo->currentIndex() != static_cast<int>(i))
      combo->setCurrentIndex(static_cast<int>(i));
}

void TQtPresenter::Impl::SyncCheck(Bound&, TControl& c, QWidget* w, const QString& caption) {
  auto* check = static_cast<QCheckBox*>(w);
  if (check->text() != caption) check->setText(caption);
  const bool on = static_cast<TCheckBox&>(c).Checked();
  if (check->isChecked() != on) check->setChecked(on);
}

void TQtPresenter::Impl::SyncRadio(Bound&, TControl& c, QWidget* w, const QString& caption) {
  auto* radio = static_cast<QRadioButton*>(w);
  if (radio->text() != caption) radio->setText(caption);
  const bool on = static_cast<TRadioButton&>(c).Checked();
  if (radio->isChecked() != on) {
    // An exclusive button cannot be unchecked by itself.
    radio->setAutoExclusive(false);
    radio->setChecked(on);
    radio->setAutoExclusive(true);
  }
}

void TQtPresenter::Impl::SyncGroup(Bound&, TControl&, QWidget* w, const QString& caption) {
  auto* box = static_cast<QGroupBox*>(w);
  if (box->title() != caption) box->setTitle(caption);
}

void TQtPresenter::Impl::SyncRadioGroup(Bound&, TControl& c, QWidget* w, const QString& caption) {
  auto& group = static_cast<TRadioGroup&>(c);
  auto* box = static_cast<QGroupBox*>(w);
  if (box->title() != caption) box->setTitle(caption);
  const QList<QRadioButton*> radios = box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
  int i = 0;
  for (QRadioButton* r : radios) {
    if (owners.count(r)) continue;  // a radio button control of its own
    QSignalBlocker b2(r);
    const bool on = i == group.ItemIndex();
    if (r->isChecked() != on) {
      r->setAutoExclusive(false);
      r->setChecked(on);
      r->setAutoExclusive(true);
    }
    ++i;
  }
}

void TQtPresenter::Impl::SyncButton(Bound&, TControl& c, QWidget* w, const QString&) {
  auto* button = static_cast<QPushButton*>(w);
  const QString text = Q(ButtonText(c));
  if (button->text() != text) button->setText(text);
}

void TQtPresenter::Impl::SyncProgress(Bound&, TControl& c, QWidget* w, const QString&) {
  auto& pb = static_cast<TProgressBar&>(c);
  auto* bar = static_cast<QProgressBar*>(w);
  const bool range = bar->minimum() != pb.Min() || bar->maximum() != pb.Max();
  if (range || bar->value() != pb.Position()) {
    // The bar repaints itself at once on each step, a round trip to
    // the display every page; its step is painted with the rest of
    // the window at the next pump instead.
    bar->setUpdatesEnabled(false);
    if (range) bar->setRange(pb.Min(), pb.Max());
    bar->setValue(pb.Position());
    bar->setUpdatesEnabled(true);
  }
}

void TQtPresenter::Impl::SyncPanel(Bound&, TControl&, QWidget* w, const QString& caption) {
  if (auto* label = w->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (label->text() != caption) label->setText(caption);
    if (label->isHidden() != caption.isEmpty()) label->setVisible(!caption.isEmpty());
  }
}

void TQtPresenter::Impl::SyncLabel(Bound& b, TControl& c, QWidget* w, const QString&) {
  auto* label = static_cast<QLabel*>(w);
  // A label that does something when clicked is a link.
  const bool link = b.kind == kLabel && c.OnClick;
  if (label->font().underline() != link) {
    QFont f = label->font();
    f.setUnderline(link);
    label->setFont(f);
    label->setStyleSheet(link ? "color: #0645ad" : "");
    if (link)
      label->setCursor(Qt::PointingHandCursor);
    else
      label->unsetCursor();
  }
  const QString text = Q(TerminalText(c.Caption()));
  if (label->text() != text) {
    label->setText(text);
    // A page of tabs does not pass a wrapped text's height on to its
    // layout: the label asks for the lines its text takes at its width
    // (once given, the room stays, so the window does not jump back).
    if (label->wordWrap() && label->width() > 0) {
      const int needed = label->heightForWidth(label->width());
      if (needed > label->minimumHeight()) label->setMinimumHeight(needed);
    }
  }
}

void TQtPresenter::Impl::Mark(Bound& b, TForm& form, QWidget* w) {
  if (!form.Handle() || b.marked == form.Handle() || QGuiApplication::platformName() != "xcb") return;
  if (os::TXDisplay::Default().SetDirectoryHandle(os::kXWindowFlag | w->winId(), form.Handle()))
    b.marked = form.Handle();
}

void TQtPresenter::Impl::SyncItems(Bound& b, QComboBox* combo, const std::vector<std::string>& items) {
  const std::string key = JoinLines(items);
  if (key == b.shadow && combo->count() == static_cast<int>(items.size())) return;
  b.shadow = key;
  combo->clear();
  for (const auto& s : items) combo->addItem(Q(s));
}

void TQtPresenter::Impl::SyncList(Bound& b, TCustomListBox& list, QListWidget* lw) {
  QSignalBlocker block(lw);
  QSignalBlocker blockSelection(lw->selectionModel());
  std::string key;
  for (int i = 0; i < list.Count(); ++i) {
    key += list.Items()[i];
    key += '\n';
  }
  bool changed = false;
  if (key != b.shadow || lw->count() != list.Count()) {
    b.shadow = key;
    b.extent = 0;
    if (auto* rows = dynamic_cast<RowDelegate*>(lw->itemDelegate())) {
      const QFontMetrics fm(lw->font());
      for (int i = 0; i < list.Count(); ++i) b.extent = std::max(b.extent, rows->Extent(i, fm));
    }
    lw->clear();
    for (int i = 0; i < list.Count(); ++i) lw->addItem(Q(list.Items()[i]));
    changed = true;
  }
  // The rows are drawn to the list's width: the window decides it, or
  // the widest row where that reaches further (the list scrolls to it).
  const int width = std::max(lw->viewport()->width(), b.extent);
  if (lw->viewport()->width() > 0 && list.Width != width) {
    list.Width = width;
    changed = true;
  }
  for (int i = 0; i < lw->count(); ++i) {
    const bool on = list.Selected(i);
    if (lw->item(i)->isSelected() != on) {
      lw->item(i)->setSelected(on);
      changed = true;
    }
  }
  if (lw->currentRow() != list.ItemIndex()) {
    lw->setCurrentRow(list.ItemIndex(), QItemSelectionModel::NoUpdate);
    changed = true;
  }
  if (changed) {
    // Wide enough for its rows' columns as far as the screen allows, as
    // the window is first laid out. Once it is shown, its size is the
    // user's or fixed: a list grown past it would be cut off at the
    // window's edge, its last column and its scroll bars out of sight, so
    // it scrolls sideways instead.
    if (lw->count() > 0 && !lw->window()->isVisible()) {
      const int rows = std::max(b.extent, lw->sizeHintForColumn(0)) +
                       lw->verticalScrollBar()->sizeHint().width() + 2 * lw->frameWidth();
      if (rows > lw->minimumWidth()) lw->setMinimumWidth(std::min(rows, kWidestControl));
    }
    lw->viewport()->update();
  }
}

void TQtPresenter::Impl::Typed(TEdit& e, const std::string& now) {
  const std::string& was = e.Text;
  if (now.size() > was.size() && now.compare(0, was.size(), was) == 0) {
    const std::string added = now.substr(was.size());
    for (char ch : added) e.KeyPress(ch);
  } else if (now.size() < was.size() && was.compare(0, now.size(), now) == 0) {
    int chars = 0;
    for (size_t i = now.size(); i < was.size(); ++i)
      if ((static_cast<unsigned char>(was[i]) & 0xC0) != 0x80) ++chars;
    for (int i = 0; i < chars; ++i) e.KeyPress('\b');
  } else {
    e.Text = now;
  }
}

void TQtPresenter::Impl::PressKeyButton(TForm& form, bool enter) {
  if (!Alive(&form)) return;
  TButton* pick = nullptr;
  std::function<void(TWinControl&)> walk = [&](TWinControl& p) {
    for (int i = 0; i < p.ControlCount() && !pick; ++i) {
      TControl* c = p.Controls(i);
      if (auto* b = dynamic_cast<TButton*>(c); b && b->Visible() && b->Enabled()) {
        if (enter ? (b->Default || b->ModalResult == mrOk) : (b->Cancel || b->ModalResult == mrCancel))
          pick = b;
      }
      if (auto* wc = dynamic_cast<TWinControl*>(c)) walk(*wc);
    }
  };
  walk(form);
  if (pick) {
    Call([&] { pick->Click(); });
  } else if (!enter && form.Modal()) {
    Call([&] { form.Close(); });
  }
}

bool TQtPresenter::Impl::OnEvent(QObject* o, QEvent* e) {
  TControl* c = ControlAt(o);
  if (!c || !Alive(c)) return false;
  auto* widget = qobject_cast<QWidget*>(o);
  if (const auto events = kAdapters[bound[c].kind].events; events && (this->*events)(*c, widget, e))
    return true;
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
      return MouseEvent(*c, widget, e);
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::DragLeave:
      return OnDragEvent(c, widget, e);
    default:
      return false;
  }
}

// A button pressed over a control, the pointer moved over it: the model
// hears of them as the window system would tell it.
bool TQtPresenter::Impl::MouseEvent(TControl& c, QWidget* widget, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      const QPoint p = m->position().toPoint();
      lastPressed = widget;
      const TMouseButton button = m->button() == Qt::RightButton    ? mbRight
                                  : m->button() == Qt::MiddleButton ? mbMiddle
                                                                    : mbLeft;
      Call([&] { c.MouseDown(button, ShiftOf(m->buttons(), m->modifiers()), p.x(), p.y()); });
      return false;
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (!c.OnMouseMove) return false;
      const QPoint p = m->position().toPoint();
      lastPressed = widget;
      Call([&] { c.MouseMove(ShiftOf(m->buttons(), m->modifiers()), p.x(), p.y()); });
      return false;
    }
    default:
      return false;
  }
}

// A form's window: closed (the form decides), moved (written back to the
// form), or Escape pressed.
bool TQtPresenter::Impl::FormEvent(TControl& c, QWidget* widget, QEvent* e) {
  auto* form = static_cast<TForm*>(&c);
  const bool window = bound[&c].widget == widget;
  switch (e->type()) {
    case QEvent::Close:
      if (!window) return false;
      // The form decides: its OnClose may keep it open or put the close off.
      e->ignore();
      Call([&] { form->Close(); });
      if (Alive(form)) pendingForms.insert(form);
      return true;
    case QEvent::Move:
      if (window && widget->isVisible()) {
        c.Left = widget->frameGeometry().x();
        c.Top = widget->frameGeometry().y();
      }
      return false;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape) return false;
      PressKeyButton(*form, false);
      return true;
    default:
      return false;
  }
}

// A right click on a list with a pop-up menu opens the menu.
bool TQtPresenter::Impl::ListEvent(TControl& c, QWidget*, QEvent* e) {
  if (e->type() != QEvent::MouseButtonPress) return false;
  auto* m = static_cast<QMouseEvent*>(e);
  auto& list = static_cast<TCustomListBox&>(c);
  if (m->button() != Qt::RightButton || !list.PopupMenu) return false;
  PopupAt(list, *list.PopupMenu, m->globalPosition().toPoint());
  return true;
}

// A label that does something when clicked is a link: a click on it is
// the left button let go over it.
bool TQtPresenter::Impl::LabelEvent(TControl& c, QWidget* widget, QEvent* e) {
  if (e->type() != QEvent::MouseButtonRelease) return false;
  auto* m = static_cast<QMouseEvent*>(e);
  if (m->button() == Qt::LeftButton && c.OnClick && widget->rect().contains(m->position().toPoint()))
    Call([&] { c.Click(); });
  return false;
}

void TQtPresenter::Impl::PopupAt(TCustomListBox& list, TPopupMenu& menu, const QPoint& global) {
  Call([&] { menu.Popup(&list, global.x(), global.y()); });
  if (!Alive(&list)) return;
  QMenu qmenu;
  std::map<QAction*, TMenuItem*> items;
  for (int i = 0; i < menu.Count(); ++i) {
    TMenuItem* item = menu.Items(i);
    if (!item->Visible) continue;
    if (item->IsLine()) {
      qmenu.addSeparator();
      continue;
    }
    QAction* a = qmenu.addAction(Q(item->Caption));
    a->setEnabled(item->Enabled);
    items[a] = item;
  }
  QAction* chosen = nullptr;
  {
    Nested nested(*this);
    chosen = qmenu.exec(global);
  }
  if (auto it = items.find(chosen); it != items.end()) Call([&] { it->second->Click(); });
}

}  // namespace forms
