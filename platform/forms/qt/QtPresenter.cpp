#include "platform/forms/qt/QtPresenter.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageReader>
#include <QStyle>
#include <algorithm>
#include <chrono>

#include "platform/forms/ExtCtrls.h"
#include "platform/forms/qt/QtPresenterImpl.h"
#include "platform/graphics/FontEngine.h"
#include "platform/rtl/SysUtils.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt's platform plug-in talks to the session bus from a thread of its own,
// and the bus library keeps that connection's read buffer until the process
// ends; a bare Qt program that shows one window reports the same. The leak
// checker of a sanitized build is told so here, for every program that shows
// windows, however it is started.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
#endif

namespace forms {

namespace {

// How often every control of the shown windows is compared with its widget:
// public fields such as an edit's text change without a notification.
constexpr auto kFullSyncInterval = std::chrono::milliseconds(100);

// How often a pump takes the display's events when called in quick
// succession; the idle wait takes them whenever they come.
constexpr auto kQtPumpInterval = std::chrono::milliseconds(25);

}  // namespace

TQtPresenter::Impl::Impl(TQtPresenter& owner) : self(owner), filter(*this) {
  // The font configuration that the drawn rows' text is matched with is
  // read now, on a thread of its own, while the program starts.
  fontsReady = std::thread([] {
    try {
      graphics::PrepareFontMatching();
    } catch (const std::exception&) {
      // Said when a text is first matched.
    }
  });
  ticker.setInterval(kNestedTickMs);
  QObject::connect(&ticker, &QTimer::timeout, [this] { NestedTick(); });
  wake.setSingleShot(true);
  previousDragLoop = os::SetDragLoop([this](os::TDragSession& session) { DragLoop(session); });
}

TQtPresenter::Impl::~Impl() {
  for (std::thread* t : {&fontsReady, &qtFontsReady})
    if (t->joinable()) t->join();
  os::SetDragLoop(previousDragLoop);
  ticker.stop();
  std::vector<QPointer<QWidget>> windows;
  for (auto& [c, b] : bound)
    if (b.kind == kForm) windows.push_back(b.widget);
  bound.clear();
  owners.clear();
  for (auto& w : windows) delete w.data();
  if (cursorOverridden) QApplication::restoreOverrideCursor();
}

void TQtPresenter::Impl::EnsureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  // The window class the desktop tells our programs' windows apart by
  // (and groups them under): each program's own name.
  static std::string name = rtl::ExtractFileName(rtl::ExecutableFileName());
  if (name.empty()) name = "tarnwick";
  static char* argv[] = {name.data(), nullptr};
  ownedApp = std::make_unique<QApplication>(argc, argv);
  // Qt's font database (every family, read through fontconfig) and its
  // image readers (the icons' formats) are ready before the first window
  // asks for them; both may be filled from any thread.
  qtFontsReady = std::thread([] {
    QFontDatabase::families();
    // The faces that stand in for the default one where it lacks a
    // character (the Japanese captions), looked up once for every thread.
    QFontMetrics(QFont()).horizontalAdvance(QString::fromUtf8("ファイル処理開始"));
    QImageReader::supportedImageFormats();
  });
}

void TQtPresenter::Impl::Ready() {
  EnsureApp();
  ApplyForms();
}

const QIcon& TQtPresenter::Impl::Icon(TIconKind kind) {
  auto it = icons.find(kind);
  if (it != icons.end()) return it->second;
  QStyle::StandardPixmap pixmap = kind == ikFile         ? QStyle::SP_FileIcon
                                  : kind == ikOpenFolder ? QStyle::SP_DirOpenIcon
                                                         : QStyle::SP_DirIcon;
  return icons[kind] = QApplication::style()->standardIcon(pixmap);
}

void TQtPresenter::Impl::Call(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    if (Application) Application->HandleException(e);
  } catch (...) {
  }
}

void TQtPresenter::Impl::ApplyForms() {
  if (pendingForms.empty()) return;
  std::vector<TControl*> forms(pendingForms.begin(), pendingForms.end());
  pendingForms.clear();
  for (TControl* c : forms) {
    auto* f = dynamic_cast<TForm*>(c);
    if (!f) continue;
    if (f->Modal()) continue;  // ShowModal shows it
    if (f->Visible()) {
      QWidget* w = EnsureWindow(*f);
      SyncTree(*f);
      if (!w->isVisible()) w->show();
      Mark(bound[f], *f, w);
    } else if (QWidget* w = WidgetOf(*f); w && w->isVisible()) {
      w->hide();
    }
  }
}

void TQtPresenter::Impl::SyncAll() {
  for (auto& [c, b] : bound)
    if (b.kind == kForm && b.widget && b.widget->isVisible()) SyncTree(*b.control);
}

void TQtPresenter::Impl::Pump(bool withQt) {
  const auto now = std::chrono::steady_clock::now();
  EnsureApp();
  // A batch pumps several times per page: the display's events (and the
  // repaints of what changed meanwhile) are taken at most this often, so
  // that showing the window costs the conversion next to nothing.
  if (withQt && !skipQt && now - lastQtPump >= kQtPumpInterval) {
    lastQtPump = now;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  ApplyForms();
  if (now - lastFullSync >= kFullSyncInterval) {
    lastFullSync = now;
    dirty.clear();
    SyncAll();
  } else if (!dirty.empty()) {
    std::vector<TControl*> list(dirty.begin(), dirty.end());
    dirty.clear();
    for (TControl* c : list)
      if (Alive(c)) SyncControl(*c);
  }
  const bool busy = Screen && Screen->Cursor == crHourGlass;
  if (busy != cursorOverridden) {
    if (busy)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
    cursorOverridden = busy;
  }
}

void TQtPresenter::Impl::NestedTick() {
  if (ticking || !Application) return;
  ticking = true;
  skipQt = true;
  try {
    Application->ProcessMessages();
  } catch (...) {
  }
  skipQt = false;
  ticking = false;
  // The program is ending (a termination signal, its main window closed):
  // a dialog or menu still open would keep it waiting for a person who
  // may not be there. It goes as though cancelled.
  if (Application->Terminated()) {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  }
}

TControl* TQtPresenter::Impl::ControlAt(QObject* o) const {
  auto it = owners.find(o);
  return it == owners.end() ? nullptr : it->second;
}

QWidget* TQtPresenter::Impl::WidgetOf(const TControl& c) const {
  auto it = bound.find(&c);
  return it == bound.end() ? nullptr : it->second.widget.data();
}

TQtPresenter::TQtPresenter(TStart start) : impl_(std::make_unique<Impl>(*this)) {
  if (start == TStart::Now) impl_->EnsureApp();
}

TQtPresenter::~TQtPresenter() = default;

void TQtPresenter::PumpEvents() {
  impl_->Pump(true);
}

void TQtPresenter::WaitForEvents(int ms) {
  if (impl_->nested > 0 || impl_->skipQt) {
    TPresenter::WaitForEvents(ms);
    return;
  }
  impl_->EnsureApp();
  // The timer makes sure the wait ends; any event of the display ends it
  // earlier.
  impl_->wake.start(ms);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TQtPresenter::FormStateChanged(TForm& form) {
  impl_->pendingForms.insert(&form);
}

void TQtPresenter::ControlChanged(TControl& control) {
  if (impl_->Alive(&control)) impl_->dirty.insert(&control);
}

void TQtPresenter::ControlFreed(TControl& control) {
  Impl& d = *impl_;
  d.pendingForms.erase(&control);
  d.dirty.erase(&control);
  auto it = d.bound.find(&control);
  if (it == d.bound.end()) return;
  Impl::Bound b = it->second;
  d.bound.erase(it);
  if (b.kind == Impl::kForm) {
    // The window goes with its form, and every widget in it.
    for (auto i = d.bound.begin(); i != d.bound.end();) {
      if (i->second.form == &control) {
        d.dirty.erase(i->second.control);
        i = d.bound.erase(i);
      } else {
        ++i;
      }
    }
    delete b.widget.data();
  } else if (b.widget) {
    b.widget->hide();
  }
  for (auto i = d.owners.begin(); i != d.owners.end();) {
    if (i->second == &control)
      i = d.owners.erase(i);
    else
      ++i;
  }
}

void TQtPresenter::Refresh() {
  impl_->EnsureApp();
  impl_->ApplyForms();
  impl_->SyncAll();
}

QWidget* TQtPresenter::WidgetOf(const TControl& control) const {
  return impl_->WidgetOf(control);
}

}  // namespace forms
