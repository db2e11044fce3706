// Small helpers shared by the viewer's Qt tests: picture files laid out byte by byte, a window
// started with its own settings file, and answers to modal dialogs given from a timer (which
// fail the test rather than leave it waiting on a dialog).
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MainFrm.h"
#include "platform/dir.h"

namespace kestel::test {

inline void put16(std::string& s, size_t at, int v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char((v >> 8) & 0xFF);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

struct StiPage {
  int width, height, dispX = 0, dispY = 0;
  int clearLeft = 0;  // transparent pixels at the start of every row, then literal indices
  uint8_t index = 1;  // palette index of the literal pixels
};

// An 8-bit STI: header, 256-colour palette (entry 0 the key colour), page table, encoded pages.
inline std::string stiFile(const std::vector<StiPage>& pages, uint32_t key = 0xFF00FF) {
  std::string data;
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (const StiPage& p : pages) {
    const auto start = uint32_t(data.size());
    for (int y = 0; y < p.height; ++y) {
      if (p.clearLeft > 0) data += char(0x80 + p.clearLeft);
      int left = p.width - p.clearLeft;
      while (left > 0) {
        int n = left > 127 ? 127 : left;
        data += char(n);
        data.append(size_t(n), char(p.index));
        left -= n;
      }
      data += '\0';
    }
    spans.push_back({start, uint32_t(data.size()) - start});
  }
  std::string f(64 + 768 + 16 * pages.size(), '\0');
  f.replace(0, 4, "STCI");
  f[16] = 40;
  put32(f, 24, 256);
  put16(f, 28, int(pages.size()));
  f[64] = char(key & 0xFF);
  f[65] = char((key >> 8) & 0xFF);
  f[66] = char((key >> 16) & 0xFF);
  for (int i = 1; i < 256; ++i) {  // a grey ramp, so each index has its own colour
    f[size_t(64 + 3 * i)] = char(i);
    f[size_t(64 + 3 * i + 1)] = char(i);
    f[size_t(64 + 3 * i + 2)] = char(i);
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    const size_t r = 832 + 16 * i;
    put32(f, r, spans[i].first);
    put32(f, r + 4, spans[i].second);
    put16(f, r + 8, pages[i].dispX);
    put16(f, r + 10, pages[i].dispY);
    put16(f, r + 12, pages[i].height);
    put16(f, r + 14, pages[i].width);
  }
  return f + data;
}

// A 16-bit STI holding only its header: a picture without pages.
inline std::string emptySti16() {
  std::string f(64, '\0');
  f.replace(0, 4, "STCI");
  f[16] = 4;
  return f;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string binDir() {
  const char* bin = std::getenv("KESTEL_BIN");
  return bin ? std::string(bin) + "/" : std::string();
}
inline std::string formatsDir() { return binDir() + "Formats/"; }
inline bool havePlugin(const char* name) {
  return std::ifstream(formatsDir() + name + ".so").good();
}

// A dialog's control by its name, as a user finds it on screen.
template <class T>
T* control(QWidget& dialog, const char* name) {
  T* c = dialog.findChild<T*>(name);
  if (!c) qFatal("no control %s", name);
  return c;
}
inline QCheckBox* checkBox(QWidget& dialog, const char* name) { return control<QCheckBox>(dialog, name); }

// A test never blocks on a dialog: every modal window that stays up longer than this fails the
// test and is closed, whether a helper answered it or nothing did (a dialog that opens another).
constexpr int kModalLimitMs = 20000;

// Closes the modal windows above and including w, top first.
inline void closeModalsDownTo(QWidget* w) {
  for (int i = 0; i < 16; ++i) {
    QWidget* top = QApplication::activeModalWidget();
    if (!top) return;
    if (auto* d = qobject_cast<QDialog*>(top)) d->reject();
    else top->close();
    top->hide();
    if (top == w) return;
  }
}

inline QString describe(QWidget* w) {
  QString text = w->windowTitle();
  if (auto* box = qobject_cast<QMessageBox*>(w)) text += " | " + box->text();
  return QString("%1 \"%2\"").arg(w->metaObject()->className(), text);
}

// Watches whatever modal window is up; one that stays up past the limit fails the test running.
inline void guardModals() {
  static bool started = false;
  if (started) return;
  started = true;
  auto* timer = new QTimer(qApp);
  auto since = std::make_shared<QElapsedTimer>();
  auto seen = std::make_shared<QPointer<QWidget>>();
  QObject::connect(timer, &QTimer::timeout, [since, seen] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != seen->data()) {
      *seen = modal;
      since->start();
      return;
    }
    if (!modal || since->elapsed() < kModalLimitMs) return;
    const QString what = describe(modal);
    closeModalsDownTo(modal);
    *seen = nullptr;
    QTest::qFail(qPrintable("a dialog stayed up with nobody to answer it: " + what), __FILE__, __LINE__);
  });
  timer->start(50);
}

// Runs act on the next modal dialog once it is up (the caller then starts what opens it). When
// none comes within waitMs, or the one acted on is still up waitMs after, the test fails (and
// the dialog is closed) instead of waiting for ever.
inline void onNextModal(std::function<void(QWidget*)> act, int waitMs = kModalLimitMs) {
  guardModals();
  auto* timer = new QTimer(qApp);  // one still watching at the end goes with the program
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  auto acted = std::make_shared<QPointer<QWidget>>();
  auto done = std::make_shared<bool>(false);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, waitMs, acted, done, act = std::move(act)] {
    auto finish = [&](const QString& failure) {
      timer->stop();
      timer->deleteLater();
      if (!failure.isEmpty()) QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
    };
    if (*done) {  // watching the dialog acted on until it goes
      if (acted->isNull() || !(*acted)->isVisible()) return finish({});
      if (clock->elapsed() < waitMs) return;
      const QString what = describe(acted->data());
      closeModalsDownTo(acted->data());
      return finish("the dialog answered is still up: " + what);
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      if (clock->elapsed() >= waitMs) finish("no dialog came up to answer");
      return;
    }
    *done = true;
    *acted = modal;
    clock->start();
    act(modal);
  });
  timer->start(10);
}

// Fails the test when a modal window comes up within ms (and closes it).
inline void expectNoModal(int ms, bool* seen = nullptr) {
  auto* timer = new QTimer(qApp);  // one still watching at the end goes with the program
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, ms, seen] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal && clock->elapsed() < ms) return;
    timer->stop();
    timer->deleteLater();
    if (!modal) return;
    if (seen) *seen = true;
    const QString what = describe(modal);
    closeModalsDownTo(modal);
    QTest::qFail(qPrintable("a dialog came up where none should: " + what), __FILE__, __LINE__);
  });
  timer->start(10);
}

// Records the text of the next message box and presses its default (or the given) button.
inline void answerMessage(QString* text, QMessageBox::StandardButton button = QMessageBox::NoButton,
                          int waitMs = kModalLimitMs) {
  onNextModal([text, button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) {
      w->close();
      return;
    }
    if (text) *text = box->windowTitle() + "|" + box->text();
    if (button != QMessageBox::NoButton) box->button(button)->click();
    else box->accept();
  }, waitMs);
}

// Chooses path in a file dialog as a user does, by typing it into the name field, and accepts it.
// selectFile leaves the field alone while it has the focus; a file still selected in the list
// (the dialog selects the offered name once its folder has loaded, in a thread of its own)
// would win over the typed name; and the typed text, once the dialog's model knows the file,
// selects it and is cut to its bare name. So the selection is cleared, the text set without
// the field's signals, and the dialog accepted in one step, with no event between.
inline void chooseFile(QWidget* dialog, const QString& path) {
  auto* files = qobject_cast<QFileDialog*>(dialog);
  if (!files) {
    QTest::qFail(qPrintable("not a file dialog: " + describe(dialog)), __FILE__, __LINE__);
    return;
  }
  auto* name = files->findChild<QLineEdit*>("fileNameEdit");
  if (!name) qFatal("the file dialog has no name field");
  for (QAbstractItemView* view : files->findChildren<QAbstractItemView*>())
    if (view->selectionModel()) view->selectionModel()->clearSelection();
  {
    const QSignalBlocker quiet(name);
    name->setText(path);
  }
  static_cast<QDialog*>(files)->accept();
}

// Lets the event loop block for a moment, so that idle work runs as it does in the program.
inline void idle(int ms = 30) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// One window with its own folder and settings file; the current directory is restored after.
class WindowRun {
 public:
  explicit WindowRun(std::string formats = formatsDir()) : formats_(std::move(formats)) {
    QStandardPaths::setTestModeEnabled(true);  // the file dialogs keep their state elsewhere
    guardModals();
    cwd_ = current_directory().value_or("/");
    ini_ = dir_.filePath("Kestel.ini").toStdString();
    work_ = dir_.filePath("work").toStdString();
    QDir().mkpath(QString::fromStdString(work_));
  }
  ~WindowRun() {
    window.reset();
    set_current_directory(cwd_);
  }

  void start() {
    window = ui::CreateForms({ini_, formats_, binDir()});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  void stop() { window.reset(); }

  std::string file(const std::string& name) const { return work_ + "/" + name; }
  const std::string& work() const { return work_; }
  const std::string& ini() const { return ini_; }

  std::unique_ptr<ui::TMainForm> window;

 private:
  QTemporaryDir dir_;
  std::string formats_, ini_, work_, cwd_;
};

}  // namespace kestel::test
