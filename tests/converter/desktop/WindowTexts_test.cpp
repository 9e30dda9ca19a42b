// The texts of the main window as a person reads them, on Qt's offscreen
// platform (no display needed): the status line while the program waits
// and after a failure, and the error box of a batch that a file ended.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "../ConverterFixture.h"
#include "platform/forms/qt/QtPresenter.h"

namespace tk::test::converter {
namespace {

class WindowTexts : public ConverterFixture {
 protected:
  ::converter::TForm1* StartShown(const std::vector<std::string>& args) {
    ::converter::TForm1* f = Start(args);
    auto qt = std::make_unique<forms::TQtPresenter>();
    shown = qt.get();
    app->SetPresenter(std::move(qt));
    return f;
  }
  // The status line as the window shows it.
  std::string StatusShown(::converter::TForm1* f) const {
    auto* label = qobject_cast<QLabel*>(shown->WidgetOf(*f->LabelState));
    return label ? label->text().toStdString() : "(not shown)";
  }
  // Runs the program until its first message box, which is read (with the
  // status line behind it) and closed; then the window is closed.
  void RunUntilTheBox(::converter::TForm1* f) {
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      timer.stop();
      boxText = box->text().toStdString();
      statusBehindTheBox = StatusShown(f);
      box->accept();
    });
    timer.start(10);
    app->AddPoller([&] {
      if (!boxText.empty() && !f->Closed()) f->Close();
    });
    app->Run();
  }

  EnvVar platform{"QT_QPA_PLATFORM", "offscreen"};
  forms::TQtPresenter* shown = nullptr;
  std::string boxText, statusBehindTheBox;
};

// A batch of three ended by its first file: the box names that file with its
// error and the two files it did not reach; the status line says the
// document failed, not that it is in work.
TEST_F(WindowTexts, TheErrorBoxNamesTheFileAndThoseNotReachedAndTheStatusLineTheFailure) {
  WriteFileBytes(docs / "bad.pdf", "GIF89a junk");
  WriteFileBytes(docs / "good.pdf", ImagePdf());
  WriteFileBytes(docs / "later.pdf", ImagePdf());
  ::converter::TForm1* f =
      StartShown({(docs / "bad.pdf").string(), (docs / "good.pdf").string(), (docs / "later.pdf").string()});
  RunUntilTheBox(f);
  EXPECT_EQ(boxText, (docs / "bad.pdf").string() + ": Invalid PDF Header (GIF89a)\n" +
                         (docs / "good.pdf").string() + ": " + ::converter::kNotReached + "\n" +
                         (docs / "later.pdf").string() + ": " + ::converter::kNotReached);
  EXPECT_EQ(statusBehindTheBox, ::converter::kFailedState);
  EXPECT_EQ(app->ExitCode, 1);
}

// While the filing application's window is awaited the status line says so,
// and once it came, again how the document ended.
TEST_F(WindowTexts, TheStatusLineSaysThatItWaitsForTheFilingApplication) {
  TK_REQUIRE_TOOL("pdfimages");
  WriteFileBytes(docs / "lumora_filing", "");
  WriteFileBytes(docs / "scan.pdf", ImagePdf());
  Ini("[App]\nDoLaunch=1\nLaunch=" + (docs / "lumora_filing").string() + "\n");
  ::converter::TForm1* f = StartShown({(docs / "scan.pdf").string()});
  std::string whileWaiting;
  f->Handover->Start = [](const std::string&, const std::vector<std::string>&, const std::string&) {
    return 0;
  };
  // The window comes after the third look.
  int waits = 0;
  f->Handover->Sleep = [&](int) {
    if (++waits != 3) return;
    whileWaiting = StatusShown(f);
    os::TWindowRecord r;
    r.Title = "Lumoraファイリング";
    r.ClassName = "TStandIn";
    r.Visible = true;
    r.Style = os::WS_CAPTION | os::WS_SYSMENU;
    os::TWindowDirectory::Default().CreateWindow(r, nullptr);
  };
  app->AddPoller([&] {
    if (waits >= 3 && !f->Busy() && !f->Closed()) f->Close();
  });
  app->Run();
  EXPECT_EQ(whileWaiting, ::converter::kFilingWaiting);
  EXPECT_EQ(f->LabelState->Caption(), "ページ数1処理終了");
  EXPECT_EQ(app->ExitCode, 0);
}

}  // namespace
}  // namespace tk::test::converter
