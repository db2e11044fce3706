// The viewer's parts that stand on their own: the file list panel, the cross-hair cursor, the
// colour values, the settings file's place, and the small dialogs.
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "AboutForm.h"
#include "CorvelPanel.h"
#include "NewFrm.h"
#include "Settings.h"
#include "SightCursor.h"
#include "SysColors.h"
#include "ui_AboutForm.h"
#include "ui_NewFrm.h"
#include "ui_fixtures.h"

using namespace kestel;
using namespace kestel::test;
using kestel::ui::ItemKind;
using kestel::ui::TCorvelPanel;

namespace {

struct Folder {
  Folder() {
    cwd = current_directory().value_or("/");
    root = dir.path().toStdString();
  }
  ~Folder() { set_current_directory(cwd); }
  void file(const std::string& name) { writeFile(root + "/" + name, "x"); }
  void folder(const std::string& name) { QDir().mkpath(QString::fromStdString(root + "/" + name)); }

  QTemporaryDir dir;
  std::string root, cwd;
};

QStringList texts(const TCorvelPanel& p) {
  QStringList out;
  for (int i = 0; i < p.count(); ++i) out << p.itemText(i);
  return out;
}

}  // namespace

class PartsTest : public QObject {
  Q_OBJECT

 private slots:
  void listsEverythingSorted() {
    Folder f;
    for (const char* n : {"b.sti", "A.sti", ".hidden", "c"}) f.file(n);
    for (const char* n : {"Dir.ext", ".git"}) f.folder(n);
    set_current_directory(f.root);
    TCorvelPanel panel;
    QCOMPARE(texts(panel), QStringList({"..", ".git", ".hidden", "A.sti", "b.sti", "c", "Dir.ext"}));
    QCOMPARE(panel.itemKind(0), ItemKind::Parent);
    QCOMPARE(panel.itemKind(1), ItemKind::Folder);
    QCOMPARE(panel.itemKind(2), ItemKind::File);
    QCOMPARE(panel.itemKind(5), ItemKind::File);    // no extension, still a file
    QCOMPARE(panel.itemKind(6), ItemKind::Folder);  // an extension, still a folder
    QCOMPARE(panel.itemIndex(), -1);
  }

  void browsingKeys() {
    Folder f;
    for (const char* n : {"a", "b", "c"}) f.file(n);
    f.folder("d");
    set_current_directory(f.root);
    TCorvelPanel panel;  // "..", a, b, c, d
    std::vector<std::string> opened;
    connect(&panel, &TCorvelPanel::openFileRequested, [&](const std::string& n) { opened.push_back(n); });

    struct Step {
      int key;
      Qt::KeyboardModifiers mods;
      int from, to;
      const char* opens;  // "" for nothing
    };
    const Step steps[] = {
        {Qt::Key_Space, {}, -1, 0, ""},            // nothing selected: the first item, a parent
        {Qt::Key_Space, {}, 0, 1, "a"},
        {Qt::Key_Space, {}, 3, 4, ""},             // onto a folder: only selected
        {Qt::Key_Space, {}, 4, 4, ""},             // last item stays
        {Qt::Key_Space, Qt::ControlModifier, 1, 1, ""},
        {Qt::Key_Backspace, {}, 2, 1, "a"},
        {Qt::Key_Backspace, {}, 1, 0, ""},
        {Qt::Key_Backspace, Qt::ControlModifier, 2, 2, ""},
        {Qt::Key_Backspace, {}, -1, -1, ""},
        {Qt::Key_Return, Qt::AltModifier, 3, 3, "c"},
        {Qt::Key_Return, {}, -1, -1, ""},
    };
    for (const Step& s : steps) {
      panel.setItemIndex(s.from);
      opened.clear();
      QKeyEvent press(QEvent::KeyPress, s.key, s.mods);
      QApplication::sendEvent(&panel, &press);
      QCOMPARE(panel.itemIndex(), s.to);
      QCOMPARE(opened.empty() ? std::string() : opened.front(), std::string(s.opens));
      QVERIFY(opened.size() <= 1);
      QCOMPARE(press.isAccepted(), false);  // the keys travel on
    }

    // Backspace on the first item keeps it and opens it when it is a file.
    Folder g;
    g.file("only");
    set_current_directory(g.root);
    panel.Update();
    panel.setItemIndex(1);
    opened.clear();
    panel.CorvelPanelKeyDown(Qt::Key_Space, {});
    QCOMPARE(opened, std::vector<std::string>({"only"}));
  }

  void enteringFolders() {
    Folder f;
    f.folder("sub");
    f.file("sub/inner");
    f.file("z");
    set_current_directory(f.root);
    TCorvelPanel panel;
    panel.setItemIndex(1);  // "sub"
    QCOMPARE(panel.itemText(1), QString("sub"));
    panel.CorvelPanelDblClick();
    QCOMPARE(QString::fromStdString(current_directory().value()), QString::fromStdString(f.root + "/sub"));
    QCOMPARE(texts(panel), QStringList({"..", "inner"}));
    QCOMPARE(panel.itemIndex(), 0);
    panel.CorvelPanelKeyDown(Qt::Key_Enter, {});  // ".." goes up; the first item is selected
    QCOMPARE(QString::fromStdString(current_directory().value()), QString::fromStdString(f.root));
    QCOMPARE(panel.itemIndex(), 0);

    // A folder that cannot be entered re-lists the unchanged directory.
    panel.Directory(f.root + "/missing");
    QCOMPARE(QString::fromStdString(current_directory().value()), QString::fromStdString(f.root));
    QCOMPARE(texts(panel), QStringList({"..", "sub", "z"}));
    QCOMPARE(panel.itemIndex(), 0);
  }

  void rootHasNoParent() {
    const std::string cwd = current_directory().value();
    set_current_directory("/");
    TCorvelPanel panel;
    set_current_directory(cwd);
    QVERIFY(!texts(panel).contains(".."));
    QVERIFY(!texts(panel).contains("."));
  }

  void glyphsMoveTheText() {
    Folder f;
    f.file("name");
    set_current_directory(f.root);
    TCorvelPanel panel;
    panel.resize(120, 60);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    for (bool glyphs : {false, true}) {
      panel.SetShowGlyphs(glyphs);
      QImage shot = panel.viewport()->grab().toImage();
      // Row 1 ("name"): the first dark column is the text's (the style's icons are light).
      int first = -1;
      for (int x = 0; x < shot.width() && first < 0; ++x)
        for (int y = 16; y < 32; ++y)
          if (qGray(shot.pixel(x, y)) < 100) {
            first = x;
            break;
          }
      const int offset = glyphs ? 20 : 2;  // the icon takes 2 + 16 + 2 pixels
      QVERIFY2(first >= offset && first < offset + 4, qPrintable(QString::number(first)));
    }
  }

  // Opaque pixels only (bitmap and mask set: black; mask alone: white): X11 shows no inverted
  // ones. The black lines lie on the hot spot, a white line beside each.
  void sightCursor() {
    ui::SightBitmaps b = ui::sightBitmaps();
    QImage bits = b.bitmap.toImage().convertToFormat(QImage::Format_RGB32);
    QImage mask = b.mask.toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(bits.size(), QSize(32, 32));
    auto on = [](const QImage& im, int x, int y) { return qGray(im.pixel(x, y)) < 128; };
    int black = 0, white = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        QVERIFY2(!on(bits, x, y) || on(mask, x, y), "an inverting pixel");
        const bool blackLine = (x == 15 && y >= 5 && y <= 25) || (y == 15 && x >= 5 && x <= 25);
        QCOMPARE(on(bits, x, y), blackLine);
        black += on(bits, x, y);
        white += on(mask, x, y) && !on(bits, x, y);
      }
    QCOMPARE(black, 41);
    QVERIFY(white >= 38);
    QVERIFY(on(bits, 15, 15));
    QCOMPARE(ui::sightCursor().hotSpot(), QPoint(15, 15));
  }

  void colourValues() {
    QCOMPARE(ui::toQColor(0x0000FF), QColor(255, 0, 0));
    QCOMPARE(ui::toQColor(0x123456), QColor(0x56, 0x34, 0x12));
    QCOMPARE(ui::fromQColor(QColor(255, 0, 0)), 255);
    QCOMPARE(ui::fromQColor(QColor(1, 2, 3)), 0x030201);
    QCOMPARE(ui::kAppWorkspaceColor, int32_t(-2147483636));
    QCOMPARE(ui::toQColor(ui::kAppWorkspaceColor), QApplication::palette().color(QPalette::Dark));
    QCOMPARE(ui::toQColor(int32_t(0x80000000u | 5)), QApplication::palette().color(QPalette::Base));
  }

  void settingsBesideOrInConfig() {
    QTemporaryDir home;
    const std::string writable = home.path().toStdString() + "/bin/";
    QDir().mkpath(QString::fromStdString(writable));
    QCOMPARE(ui::defaultSettingsPath(writable + "Kestel"), writable + "Kestel.ini");
    QCOMPARE(ui::defaultSettingsPath(writable + "Kestel.exe"), writable + "Kestel.ini");

    // A folder that cannot take the file (here: one that is not there, which holds for root too).
    const std::string locked = home.path().toStdString() + "/missing/";
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    const std::string config = home.path().toStdString() + "/config";
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
    const std::string got = ui::defaultSettingsPath(locked + "Kestel");
    // An installed tree's private folder, writable or not (root may write /usr/lib/kestel/).
    const std::string installed = home.path().toStdString() + "/usr/lib/kestel/";
    QDir().mkpath(QString::fromStdString(installed));
    const std::string got_installed = ui::defaultSettingsPath(installed + "Kestel");
    qputenv("XDG_CONFIG_HOME", old);
    QCOMPARE(got, config + "/Kestel/Kestel.ini");
    QCOMPARE(got_installed, config + "/Kestel/Kestel.ini");
    QVERIFY(QDir(QString::fromStdString(config + "/Kestel")).exists());
    // A folder of that name elsewhere in the path is no installed tree.
    const std::string other = home.path().toStdString() + "/lib/kestel/bin/";
    QDir().mkpath(QString::fromStdString(other));
    QCOMPARE(ui::defaultSettingsPath(other + "Kestel"), other + "Kestel.ini");
  }

  // Every caption of every dialog fits its control in the font in use: labels, check boxes and
  // radio buttons (beside their indicators, as the style places the text), buttons, group box
  // titles and the fixed texts of the About box; and a short message box keeps its title.
  void dialogTextsFit() {
    QTemporaryDir settings;  // of its own: two runs of the suite at once must not share one
    std::unique_ptr<ui::TMainForm> main = ui::CreateForms({settings.filePath("kestel-fit.ini").toStdString(), "/nonexistent/", "/nonexistent/"});
    QList<QDialog*> dialogs;  // the program's own, not Qt's file and colour choosers
    for (QDialog* d : main->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly))
      if (!qobject_cast<QFileDialog*>(d) && !qobject_cast<QColorDialog*>(d)) dialogs << d;
    QCOMPARE(dialogs.size(), 5);
    QStringList cut;
    for (QDialog* d : dialogs) {
      d->show();
      QVERIFY(QTest::qWaitForWindowExposed(d));
      for (QWidget* w : d->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(d)) continue;
        const QFontMetrics fm = w->fontMetrics();
        QString text;
        int room = 0, height = w->height();
        if (auto* l = qobject_cast<QLabel*>(w)) {
          text = l->text();
          room = l->contentsRect().width();
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
          QStyleOptionButton o;
          o.initFrom(w);
          text = static_cast<QAbstractButton*>(w)->text();
          const bool check = qobject_cast<QCheckBox*>(w);
          room = w->style()->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &o, w).width();
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
          text = b->text();
          room = w->width() - 4;
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
          text = g->title();
          room = w->width() - 8;
          height = fm.height();
        } else if (auto* e = qobject_cast<QLineEdit*>(w); e && e->isReadOnly()) {
          text = e->text();
          room = e->contentsRect().width() - 4;
        }
        text.remove('&');
        if (text.isEmpty()) continue;
        if (fm.horizontalAdvance(text) > room || fm.height() > height)
          cut << QString("%1 %2 \"%3\": %4 of %5 x %6 of %7").arg(d->objectName(), w->objectName(), text)
                     .arg(fm.horizontalAdvance(text)).arg(room).arg(fm.height()).arg(height);
      }
      d->hide();
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("\n")));

    QString title;
    int boxWidth = 0, titleWidth = 0;
    onNextModal([&](QWidget* box) {
      title = box->windowTitle();
      boxWidth = box->width();
      titleWidth = box->fontMetrics().horizontalAdvance(title);
      box->close();
    });
    main->ShowError("x");
    QCOMPARE(title, QString("Kestel error"));
    QVERIFY2(boxWidth >= titleWidth + 100, qPrintable(QString("%1 for %2").arg(boxWidth).arg(titleWidth)));
  }

  void smallDialogs() {
    ui::TNewForm create;
    create.show();
    QTest::keyClick(&create, Qt::Key_Escape);
    QVERIFY(create.isVisible());  // only its buttons close it
    QCOMPARE(create.ui().FormatList->count(), 0);
    create.ui().CancelBtn->click();
    QVERIFY(!create.isVisible());

    ui::TAboutFrm about;
    about.show();
    about.ui().Edit1->setFocus();
    QVERIFY(!about.ui().Edit1->text().isEmpty() && about.ui().Edit1->text().contains('@'));
    QTest::keyClick(about.ui().Edit1, Qt::Key_Escape);
    QVERIFY(!about.isVisible());
    QCOMPARE(about.windowTitle(), QString("About Kestel"));
  }
};

QTEST_MAIN(PartsTest)
#include "parts_test.moc"
