#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>

#include "MainFrm.h"
#include "host/picture/kestelapi.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  kestel::ignore_file_size_signal();  // a save that reaches the limit fails and says so
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kestel");
  // A plug-in's traced values appear in a box of their own, without an owner window.
  kestel::SetShowValuesHook([](const char* caption, const char* text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLocal8Bit(caption),
                    QString::fromLocal8Bit(text).replace("\r\n", "\n"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Cancel ? kestel::kAnswerCancel : kestel::kAnswerOk;
  });
  // Made absolute now: the main window changes to the saved folder while it is created.
  const QStringList args = QApplication::arguments();
  const std::string start =
      args.size() > 1 ? QFile::encodeName(QFileInfo(args.at(1)).absoluteFilePath()).toStdString() : std::string();
  try {
    std::unique_ptr<kestel::ui::TMainForm> main = kestel::ui::CreateForms();
    main->show();
    if (!start.empty()) main->OpenStartFile(start);
    return QApplication::exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "Kestel", QString::fromLocal8Bit(e.what()));
    return 1;
  }
}
