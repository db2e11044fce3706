#include <QApplication>
#include <QMessageBox>

#include <exception>

#include "MainFrm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kestel");
  try {
    // A file named on the command line is not opened: the viewer starts with no picture.
    std::unique_ptr<kestel::ui::TMainForm> main = kestel::ui::CreateForms();
    main->show();
    return QApplication::exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "Kestel", QString::fromLocal8Bit(e.what()));
    return 1;
  }
}
