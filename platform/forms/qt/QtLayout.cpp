// Where a form's window goes, how large it is, and where its controls
// stand in it.
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <vector>

#include "platform/forms/ComCtrls.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/qt/QtPresenterImpl.h"

namespace forms {

using qt_presenter::Q;

namespace {

constexpr int kLayoutMargin = 6;
constexpr int kLayoutSpacing = 4;

// The window manager draws a window's caption in its title bar beside the
// frame's icon and buttons, and cuts it short where the window is too
// narrow. The bar is taken as a line of the bold caption font and this
// much more high, and the icon, the three buttons and the room around the
// caption as this many squares of that height.
constexpr int kTitleBarPadding = 6;
constexpr int kTitleBarSquares = 6;

}  // namespace

// A label that ends in a colon names the entry field created after it.
bool TQtPresenter::Impl::NamesField(TControl& label, TControl& field) {
  if (KindOf(label) != kLabel) return false;
  const TKind k = KindOf(field);
  if (k != kEdit && k != kCombo) return false;
  std::string text = label.Caption();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  auto endsWith = [&](const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith(":") || endsWith("：");
}

QWidget* TQtPresenter::Impl::EnsureWindow(TForm& form) {
  auto it = bound.find(&form);
  if (it != bound.end() && it->second.widget) return it->second.widget;
  auto* w = new QWidget(nullptr, Qt::Window);
  Qt::WindowFlags flags = form.BorderStyle == bsDialog ? Qt::Dialog : Qt::Window;
  flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if (form.BorderIcons & biSystemMenu) flags |= Qt::WindowSystemMenuHint;
  if (form.BorderStyle != bsDialog && (form.BorderIcons & biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
  if (form.BorderStyle == bsSizeable && (form.BorderIcons & biMaximize))
    flags |= Qt::WindowMaximizeButtonHint;
  flags |= Qt::CustomizeWindowHint;
  w->setWindowFlags(flags);
  w->setWindowTitle(Q(form.Caption()));
  Register(form, form, kForm, w);
  BuildChildren(form, w, form);
  // Filled first: the rows and lines decide how much room they ask for.
  SyncTree(form);
  Fit(form, w);
  w->move(PlaceOf(form, w));
  return w;
}

void TQtPresenter::Impl::Fit(TForm& form, QWidget* w) {
  if (QLayout* layout = w->layout()) layout->activate();
  const QSize hint = w->sizeHint();
  const QSize size(std::max({form.ClientWidth(), hint.width(), CaptionWidth(form.Caption())}),
                   std::max(form.ClientHeight(), hint.height()));
  if (form.BorderStyle == bsSizeable) {
    w->resize(size);
  } else {
    w->setFixedSize(size);
  }
}

int TQtPresenter::Impl::CaptionWidth(const std::string& caption) {
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics fm(font);
  return fm.horizontalAdvance(Q(caption)) + kTitleBarSquares * (fm.lineSpacing() + kTitleBarPadding);
}

QPoint TQtPresenter::Impl::PlaceOf(TForm& form, QWidget* w) const {
  if (form.Position != poMainFormCenter && form.Position != poScreenCenter) return {form.Left, form.Top};
  QWidget* over = nullptr;
  if (TForm* main = Application ? Application->MainForm() : nullptr;
      form.Position == poMainFormCenter && main && main != &form)
    if (QWidget* mw = WidgetOf(*main); mw && mw->isVisible() && !mw->isMinimized()) over = mw;
  QScreen* screen = over ? over->screen() : w->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect desk = screen ? screen->availableGeometry() : QRect();
  const QRect area = over ? over->frameGeometry() : desk;
  // The window manager's frame is known once the window is shown; until
  // then the frame of the window it centres on stands in for it.
  if (QLayout* layout = w->layout()) layout->activate();
  QSize outer = w->frameGeometry().size();
  if (outer == w->size() && over) outer += over->frameGeometry().size() - over->size();
  QPoint at = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
  if (desk.isValid()) {
    at.setX(std::max(desk.left(), std::min(at.x(), desk.right() + 1 - outer.width())));
    at.setY(std::max(desk.top(), std::min(at.y(), desk.bottom() + 1 - outer.height())));
  }
  return at;
}

void TQtPresenter::Impl::Register(TControl& c, TForm& form, TKind kind, QWidget* w) {
  Bound b;
  b.control = &c;
  b.form = &form;
  b.kind = kind;
  b.widget = w;
  bound[&c] = b;
  Watch(w, c);
}

void TQtPresenter::Impl::Watch(QWidget* w, TControl& c) {
  owners[w] = &c;
  w->installEventFilter(&filter);
  w->setAcceptDrops(true);
  QObject::connect(w, &QObject::destroyed, [this, w] { owners.erase(w); });
}

void TQtPresenter::Impl::BuildChildren(TWinControl& parent, QWidget* box, TForm& form) {
  QVBoxLayout* layout = ChildLayout(parent, box);
  std::vector<TControl*> top, middle, bottom;
  for (int i = 0; i < parent.ControlCount(); ++i) {
    TControl* c = parent.Controls(i);
    if (dynamic_cast<TTabSheet*>(c)) continue;
    (c->Align == alTop ? top : c->Align == alBottom ? bottom : middle).push_back(c);
  }
  bool client = false;
  for (TControl* c : middle) client = client || c->Align == alClient;
  std::set<TControl*> placed;
  for (TControl* c : top) Place(*c, parent, *layout, placed, box, form);
  // Fields named by the label before them stand beside it, a grid of
  // them one under the other.
  QGridLayout* grid = nullptr;
  for (size_t i = 0; i < middle.size(); ++i) {
    TControl* c = middle[i];
    TControl* next = i + 1 < middle.size() ? middle[i + 1] : nullptr;
    if (next && NamesField(*c, *next) && c->Row == 0 && next->Row == 0) {
      placed.insert(c);
      placed.insert(next);
      grid = AddField(grid, *layout, *c, *next, box, form);
      ++i;
      continue;
    }
    grid = nullptr;
    Place(*c, parent, *layout, placed, box, form);
  }
  if (!client && !dynamic_cast<TPanel*>(&parent)) layout->addStretch(1);
  for (TControl* c : bottom) Place(*c, parent, *layout, placed, box, form);
}

QVBoxLayout* TQtPresenter::Impl::ChildLayout(TWinControl& parent, QWidget* box) {
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(kLayoutMargin, kLayoutMargin, kLayoutMargin, kLayoutMargin);
  layout->setSpacing(kLayoutSpacing);
  if (auto* panel = dynamic_cast<TPanel*>(&parent)) {
    // A panel's caption is centred in it, above what it holds.
    auto* caption = new QLabel(box);
    caption->setAlignment(Qt::AlignCenter);
    caption->setVisible(!panel->Caption().empty());
    Watch(caption, *panel);
    layout->addWidget(caption);
  }
  return layout;
}

void TQtPresenter::Impl::Place(TControl& c, TWinControl& parent, QVBoxLayout& layout,
                               std::set<TControl*>& placed, QWidget* box, TForm& form) {
  if (placed.count(&c)) return;
  if (c.Row != 0) {
    layout.addLayout(BuildRow(parent, c.Row, placed, box, form));
    return;
  }
  placed.insert(&c);
  layout.addWidget(Build(c, box, form), c.Align == alClient ? 1 : 0);
}

QGridLayout* TQtPresenter::Impl::AddField(QGridLayout* grid, QVBoxLayout& layout, TControl& label,
                                          TControl& field, QWidget* box, TForm& form) {
  if (!grid) {
    grid = new QGridLayout;
    grid->setSpacing(kLayoutSpacing);
    grid->setColumnStretch(1, 1);
    layout.addLayout(grid);
  }
  // Each line of the grid holds two widgets.
  const int line = grid->count() / 2;
  auto* shown = static_cast<QLabel*>(Build(label, box, form));
  shown->setWordWrap(false);
  grid->addWidget(shown, line, 0);
  grid->addWidget(Build(field, box, form), line, 1);
  return grid;
}

QHBoxLayout* TQtPresenter::Impl::BuildRow(TWinControl& parent, int row, std::set<TControl*>& placed,
                                          QWidget* box, TForm& form) {
  std::vector<TControl*> members;
  for (int i = 0; i < parent.ControlCount(); ++i)
    if (TControl* m = parent.Controls(i); m->Row == row && !placed.count(m)) members.push_back(m);
  std::stable_sort(members.begin(), members.end(),
                   [](const TControl* a, const TControl* b) { return a->Column < b->Column; });
  auto* h = new QHBoxLayout;
  h->setSpacing(kLayoutSpacing);
  // A box for text takes the row's room; a row of buttons sits right.
  bool stretched = false;
  for (TControl* m : members) {
    placed.insert(m);
    const TKind k = KindOf(*m);
    const bool wide = k == kEdit || k == kCombo || k == kDrive;
    if (!wide && !stretched) {
      h->addStretch(1);
      stretched = true;
    }
    stretched = stretched || wide;
    h->addWidget(Build(*m, box, form), wide ? 1 : 0);
  }
  return h;
}

}  // namespace forms
