// Files dropped on our windows from other programs, and drags of our files
// out to them.
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <chrono>
#include <string>
#include <vector>

#include "platform/forms/qt/QtPresenterImpl.h"

namespace forms {

using qt_presenter::Q;
using qt_presenter::S;

namespace {

// How long a target that reported a move may take to take the files away.
constexpr auto kMoveSettleTime = std::chrono::milliseconds(1000);

// The files of a file-drop block: a 20-byte header whose first field is the
// offset of the names, then zero-ended names, an empty one last.
std::vector<std::string> DropFileNames(const std::vector<uint8_t>& block) {
  std::vector<std::string> files;
  if (block.size() < 4) return files;
  size_t at = static_cast<size_t>(block[0]) | static_cast<size_t>(block[1]) << 8 |
              static_cast<size_t>(block[2]) << 16 | static_cast<size_t>(block[3]) << 24;
  while (at < block.size()) {
    size_t end = at;
    while (end < block.size() && block[end] != 0) ++end;
    if (end == at) break;
    files.emplace_back(reinterpret_cast<const char*>(block.data()) + at, end - at);
    at = end + 1;
  }
  return files;
}

// The files as a drag carries them: their addresses, and their names a
// line each.
QMimeData* FileData(const std::vector<std::string>& files) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  QString text;
  for (const auto& f : files) {
    urls.push_back(QUrl::fromLocalFile(Q(f)));
    if (!text.isEmpty()) text += '\n';
    text += Q(f);
  }
  data->setUrls(urls);
  data->setText(text);
  return data;
}

Qt::DropActions ActionsOf(uint32_t allowed) {
  Qt::DropActions actions;
  if (allowed & os::DROPEFFECT_COPY) actions |= Qt::CopyAction;
  if (allowed & os::DROPEFFECT_MOVE) actions |= Qt::MoveAction;
  if (allowed & os::DROPEFFECT_LINK) actions |= Qt::LinkAction;
  return actions;
}

uint32_t EffectOf(Qt::DropAction done) {
  return done == Qt::CopyAction   ? os::DROPEFFECT_COPY
         : done == Qt::MoveAction ? os::DROPEFFECT_MOVE
         : done == Qt::LinkAction ? os::DROPEFFECT_LINK
                                  : os::DROPEFFECT_NONE;
}

}  // namespace

bool TQtPresenter::Impl::TakenAway(const std::vector<std::string>& files) {
  const auto until = std::chrono::steady_clock::now() + kMoveSettleTime;
  auto left = [&] {
    size_t n = 0;
    for (const auto& f : files) n += ::access(f.c_str(), F_OK) == 0 ? 1 : 0;
    return n;
  };
  while (left() == files.size() && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, kNestedTickMs);
    ::poll(nullptr, 0, kNestedTickMs);
  }
  return left() < files.size();
}

// Files dragged over our windows, and dropped on them.
bool TQtPresenter::Impl::OnDragEvent(TControl* c, QWidget* widget, QEvent* e) {
  switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* d = static_cast<QDropEvent*>(e);
      // A drag of our own (the produced files from the drag panel) is
      // not for our drop targets: taken as a batch, it would delete the
      // very files it offers.
      std::vector<std::string> files =
          DropWindowOf(c) && !d->source() ? LocalFiles(d->mimeData()) : std::vector<std::string>{};
      if (!files.empty()) {
        dragFiles = std::move(files);
        d->setDropAction(Qt::CopyAction);
        d->accept();
      } else {
        d->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      TWinControl* target = d->source() ? nullptr : DropWindowOf(c);
      std::vector<std::string> files = LocalFiles(d->mimeData());
      // The X drop may no longer hand over the data it offered while the
      // pointer moved over us: the names seen then are the drop's.
      if (files.empty()) files = dragFiles;
      dragFiles.clear();
      if (!target || files.empty()) {
        d->ignore();
        return true;
      }
      os::TDropFiles drop;
      drop.Files = std::move(files);
      QWidget* tw = WidgetOf(*target);
      const QPoint at =
          tw ? tw->mapFromGlobal(widget->mapToGlobal(d->position().toPoint())) : d->position().toPoint();
      drop.X = at.x();
      drop.Y = at.y();
      d->setDropAction(Qt::CopyAction);
      d->accept();
      // The other program waits for the end of its drop: the batch runs
      // from the message queue once the drop has returned.
      const os::TDropWindow key = static_cast<const TWinControl*>(target);
      if (Application) Application->PostMessage([key, drop] { os::DeliverDrop(key, drop); });
      return true;
    }
    case QEvent::DragLeave:
      dragFiles.clear();
      return false;
    default:
      return false;
  }
}

TWinControl* TQtPresenter::Impl::DropWindowOf(TControl* c) {
  for (; c; c = c->Parent())
    if (auto* wc = dynamic_cast<TWinControl*>(c);
        wc && os::DragAcceptsFiles(static_cast<const TWinControl*>(wc)))
      return wc;
  return nullptr;
}

std::vector<std::string> TQtPresenter::Impl::LocalFiles(const QMimeData* data) {
  std::vector<std::string> files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files.push_back(S(url.toLocalFile()));
  return files;
}

void TQtPresenter::Impl::DragLoop(os::TDragSession& session) {
  EnsureApp();
  os::STGMEDIUM medium;
  std::vector<std::string> files;
  if (session.Data().GetData({os::CF_HDROP, nullptr, os::DVASPECT_CONTENT, -1, os::TYMED_HGLOBAL}, medium) ==
      os::S_OK)
    files = DropFileNames(medium.hGlobal);
  if (files.empty()) {
    session.Step(nullptr, 0, true);
    return;
  }
  const uint32_t allowed = session.AllowedEffects();
  const Qt::DropActions actions = ActionsOf(allowed);
  QObject* source = lastPressed ? static_cast<QObject*>(lastPressed.data()) : QApplication::instance();
  QDrag drag(source);
  drag.setMimeData(FileData(files));
  Qt::DropAction done = Qt::IgnoreAction;
  {
    Nested nested(*this);
    done = drag.exec(actions, (actions & Qt::CopyAction) ? Qt::CopyAction : Qt::MoveAction);
  }
  uint32_t effect = EffectOf(done);
  // The drag ends when the drop is sent, with the action the target
  // last announced: a target that moves the files (a file manager asked
  // for a move at the drop) does so as it takes the drop, a moment later.
  // The files it took are gone once this returns, for the source to see,
  // and the effect is a move.
  if (effect != os::DROPEFFECT_NONE && (allowed & os::DROPEFFECT_MOVE) && TakenAway(files))
    effect = os::DROPEFFECT_MOVE;
  if (effect == os::DROPEFFECT_NONE) {
    session.Step(nullptr, 0, true);
    return;
  }
  // The target has taken the data already; the session hears of it as
  // a target under the pointer when the button is let go.
  os::TDropTarget target;
  target.Over = [effect](os::IDataObject&, uint32_t, uint32_t) { return effect; };
  target.Drop = [effect](os::IDataObject&, uint32_t, uint32_t) { return effect; };
  if (session.Step(&target, os::MK_LBUTTON)) session.Step(&target, 0);
}

}  // namespace forms
