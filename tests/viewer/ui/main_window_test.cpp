// The main window with the real plug-ins and a settings file of each test's own.
#include <QAction>
#include <QMessageBox>
#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolBar>

#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>

#include "CorvelPanel.h"
#include "InfoForm.h"
#include "OptionsFrm.h"
#include "PageView.h"
#include "SysColors.h"
#include "files/ini_write.h"
#include "platform/ini.h"
#include "testing/fixtures/fallout.h"
#include "ui_InfoForm.h"
#include "ui_MainFrm.h"
#include "ui_fixtures.h"

using namespace kestel;
using namespace kestel::test;

namespace {

// The fallback of -99 is a value the tests expect of no key, so a key absent from the settings
// file can't pass for a stored 0.
int iniInt(const WindowRun& run, const char* key) { return ini::get_int(run.ini(), "Main", key, -99); }

}  // namespace

// Each test creates its own WindowRun, so its settings file and work folder start fresh. The
// settings outlive stop(), and a second start() on the same run therefore reads what the first
// window stored. After such a restart the tests go through run.window again instead of a reference
// taken from the earlier window.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init() before every test function, and a QSKIP here skips that function, so
  // without the plug-in the tests are reported as skipped and not as failed.
  void init() {
    if (!havePlugin("jagimg")) QSKIP("the STI plug-in is not built");
  }

  // No settings are written before start(), so what is compared here are the values used when the
  // file has no entry for them.
  void firstRunDefaults() {
    WindowRun run;
    set_current_directory(run.work());
    run.start();
    ui::TMainForm& w = *run.window;
    QCOMPARE(w.pos(), QPoint(0, 0));
    QCOMPARE(w.size(), QSize(450, 276));
    QCOMPARE(w.panel().width(), 135);
    QCOMPARE(QString::fromStdString(current_directory().value()), QString::fromStdString(run.work()));
    ui::TOptionsForm& o = w.options();
    QVERIFY(!o.transparent() && !o.replaceTranspColor() && !o.delKey() && !o.startPixIndex());
    // The literal has its top bit set and is therefore unsigned; the cast gives QCOMPARE two
    // operands of one type.
    QCOMPARE(uint32_t(o.colorValue()), 0x8000000Cu);
    QCOMPARE(w.windowTitle(), QString("Kestelia"));
    for (QAction* a : {w.ui().SaveBtn, w.ui().DelBtn, w.ui().CopyBtn, w.ui().PastBtn, w.ui().InfoBtn,
                       w.ui().ToolButton3, w.ui().ToolButton4, w.ui().PrevPageBtn, w.ui().NextPageBtn})
      QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QCOMPARE(w.scrollBoxColor(), ui::toQColor(ui::kAppWorkspaceColor));
    // Our own pictures, each button its own, and the program's icon.
    auto picture = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); };
    // Icons are compared by their pixels, drawn at 16x16 in one fixed format, because two separate
    // QIcon objects can hold the same picture. Entries without an icon are passed over.
    QList<QImage> seen;
    for (QAction* a : w.ui().ToolBar->actions()) {
      if (a->icon().isNull()) continue;
      QVERIFY2(!seen.contains(picture(a->icon())), qPrintable(a->objectName()));
      seen << picture(a->icon());
    }
    // The loop skips an action that has no icon, so a button that lost its picture shows up here
    // as a count below 12.
    QCOMPARE(seen.size(), 12);
    QCOMPARE(picture(w.ui().CopyBtn->icon()), picture(QIcon(":/icons/copy")));
    QCOMPARE(picture(w.ui().PastBtn->icon()), picture(QIcon(":/icons/paste")));
    QVERIFY(!QApplication::windowIcon().isNull());
    QCOMPARE(w.ui().MenuOpen->shortcut(), QKeySequence(QKeySequence::Open));
  }

  // At the minimum size every tool-bar control is on the bar, none behind its overflow button.
  void toolBarFitsTheMinimumWidth() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    QCOMPARE(w.size(), QSize(450, 276));
    QToolBar* bar = w.ui().ToolBar;
    for (QAction* a : bar->actions()) {
      // widgetForAction returns null for an action that has no widget on the bar. The geometry of
      // a control is given in the coordinates of its parent, which is why it can be held against
      // bar->rect() directly.
      QWidget* control = bar->widgetForAction(a);
      if (!control) continue;
      QVERIFY2(control->isVisible() && bar->rect().contains(control->geometry()),
               qPrintable(a->objectName()));
    }
    QVERIFY(w.progressPanel().isVisible());
    // This is the object name Qt itself gives the overflow button of a tool bar, which it shows
    // when some actions don't fit.
    for (QWidget* ext : bar->findChildren<QWidget*>("qt_toolbar_ext_button"))
      QVERIFY(!ext->isVisible());
  }

  void settingsWrittenAtClose() {
    WindowRun run;
    set_current_directory(run.work());
    run.start();
    ui::TMainForm& w = *run.window;
    // The window gets a normal size first and is maximised afterwards, with waits in between so
    // that the events of each change are handled. The file must then hold the maximised state
    // together with 500x300, the size to go back to, and not the size of the screen.
    w.setGeometry(20, 30, 500, 300);
    QTest::qWait(20);
    w.showMaximized();
    QTest::qWait(20);
    // The handler has to be registered before the button's method is called, since the colour
    // dialog is modal and that call doesn't return until the dialog is closed.
    onNextModal([](QWidget* dialog) {
      auto* chooser = qobject_cast<QColorDialog*>(dialog);
      QVERIFY(chooser);
      chooser->setCurrentColor(QColor(255, 0, 0));
      chooser->accept();
    });
    w.options().CangeColorBtnClick();
    checkBox(w.options(), "DelKey")->setChecked(true);
    w.ui().Splitter1->setSizes({177, 300});
    w.close();
    QCOMPARE(iniInt(run, "WindowState"), 2);
    QCOMPARE(iniInt(run, "Width"), 500);
    QCOMPARE(iniInt(run, "Height"), 300);
    // Red is kept in the lowest byte of the stored number, so QColor(255, 0, 0) becomes 255; pure
    // blue would be 0xFF0000.
    QCOMPARE(iniInt(run, "TransparentColor"), 255);
    QCOMPARE(iniInt(run, "DelKey"), 1);
    QCOMPARE(iniInt(run, "Transparent"), 0);
    // The directory changes after close() and before stop(). Path must then hold "/", which shows
    // that it is taken when the run ends and not when the window closes.
    set_current_directory("/");
    run.stop();
    QCOMPARE(iniInt(run, "CorvelWidth"), 177);
    QCOMPARE(ini::get_string(run.ini(), "Main", "Path"), std::string("/"));

    // The next run starts from what was stored.
    set_current_directory(run.work());
    // The process was just moved to the work folder, so finding "/" as the current directory after
    // start() can come only from the stored Path.
    run.start();
    QVERIFY(run.window->isMaximized());
    QCOMPARE(QString::fromStdString(current_directory().value()), QString("/"));
    QCOMPARE(run.window->options().colorValue(), 255);
    QVERIFY(run.window->options().delKey());
  }

  // A stored place larger than the screen or off it comes back onto the screen's free area.
  void restoredPlaceIsClampedToTheScreen() {
    WindowRun run;
    // All four numbers lie far beyond any screen, so the position as well as the size has to be
    // corrected. They are written before start(), because the window takes its place from the
    // settings as it starts.
    for (const char* key : {"Left", "Top", "Width", "Height"})
      ini::write_int(run.ini(), "Main", key, 99999999);
    run.start();
    const QRect free = run.window->screen()->availableGeometry();
    QVERIFY(run.window->width() <= free.width() && run.window->height() <= free.height());
    QVERIFY(free.contains(run.window->pos()));
    // The first run is ended before new values are planted for the second. This time the window is
    // too wide and also lies to the left of the screen, so the width has to shrink and the left
    // edge has to move right.
    run.stop();
    ini::write_int(run.ini(), "Main", "Width", 20000);
    ini::write_int(run.ini(), "Main", "Left", -5000);
    run.start();
    QVERIFY(run.window->width() <= free.width() && run.window->x() >= free.left());
  }

  void escapeClosesAndStores() {
    WindowRun run;
    run.start();
    checkBox(run.window->options(), "StartPixIndex")->setChecked(true);
    run.window->panel().setFocus();
    QTest::keyClick(&run.window->panel(), Qt::Key_Escape);
    QVERIFY(!run.window->isVisible());
    // The settings are read before the run is stopped, so Escape itself must have led to the
    // write. A WindowState of 0 stands for the normal window, where a maximised one gives 2.
    QCOMPARE(iniInt(run, "StartPixIndex"), 1);
    QCOMPARE(iniInt(run, "WindowState"), 0);
  }

  void openFilter() {
    // An empty folder serves as the plug-in folder, so there are no patterns and the first entry
    // has nothing between its two bars. The temporary folder is declared before the run and is
    // therefore removed after it.
    QTemporaryDir empty;
    WindowRun bare(empty.path().toStdString() + "/");
    bare.start();
    QCOMPARE(QString::fromStdString(bare.window->openFilter()),
             QString("All supported files||All files (*.*)|*.*"));
    bare.stop();

    WindowRun run;
    run.start();
    const QString filter = QString::fromStdString(run.window->openFilter());
    // STI is expected twice, both among the joined patterns and as an entry of its own: the filter
    // string keeps one item per plug-in entry even where two have the same name and mask.
    QVERIFY2(filter.contains("*.sti;*.sti;") && filter.contains("|STI (*.sti)|*.sti|STI (*.sti)|*.sti|"),
             qPrintable(filter));
    QVERIFY(filter.startsWith("All supported files|*."));
    QVERIFY(filter.endsWith("|All files (*.*)|*.*"));
    // Every plug-in entry adds one pattern ending in ';' to the first entry.
    const QString first = filter.section('|', 1, 1);
    // For example, two STI entries alone would give "All supported files|*.sti;*.sti;|STI
    // (*.sti)|*.sti|STI (*.sti)|*.sti|All files (*.*)|*.*". That has two semicolons and 2 + 2 * 2
    // + 1 = 7 bars.
    QVERIFY(first.endsWith(';'));
    QCOMPARE(first.count(';'), first.count("*."));
    // ... and one "Name (mask)|mask" entry of its own: name, pattern, and the closing pair.
    QCOMPARE(filter.count('|'), 2 + 2 * first.count(';') + 1);
    // The dialog lists each entry once with its patterns, not a name that repeats them.
    const QStringList shown = run.window->openDialog().nameFilters();
    QVERIFY(shown.first().startsWith("All supported files (*."));
    QVERIFY2(shown.contains("STI (*.sti)"), qPrintable(shown.join('|')));
    QCOMPARE(shown.last(), QString("All files (*.*)"));
    // The dialog has one line per plug-in entry, with equal ones not merged, plus the lines for
    // all supported files and for all files.
    QCOMPARE(shown.size(), 2 + first.count(';'));
  }

  void openDialogFollowsDirectory() {
    WindowRun run;
    run.start();
    QDir().mkpath(QString::fromStdString(run.file("sub")));
    const std::string path = run.file("sub/three.sti");
    writeFile(path, stiFile({{4, 3}, {5, 2}, {6, 1}}));
    writeFile(run.file("sub/plain.txt"), "not a picture");
    // The path is captured by value, and the handler is set up first because OpenBtnClick blocks
    // while the file dialog is up.
    onNextModal([path](QWidget* dialog) { chooseFile(dialog, QString::fromStdString(path)); });
    run.window->OpenBtnClick();
    // Choosing a file in another folder moves the current directory there, and the list follows.
    // It names everything in the folder, plain.txt included, and not just the files a plug-in can
    // read.
    QCOMPARE(QString::fromStdString(current_directory().value()), QString::fromStdString(run.file("sub")));
    ui::TCorvelPanel& panel = run.window->panel();
    QStringList listed;
    for (int i = 0; i < panel.count(); ++i) listed << panel.itemText(i);
    QCOMPARE(listed, QStringList({"..", "plain.txt", "three.sti"}));
    QCOMPARE(run.window->windowTitle(), QString::fromStdString("Kestel - " + path + " (4x3x8bit)"));
    // The panel gives the page count and then the current page counted from zero, so "3/0" is the
    // first of three pages.
    QCOMPARE(run.window->progressPanel().text(), QString("3/0"));
  }

  void unsupportedMessages() {
    WindowRun run;
    run.start();
    const std::string path = run.file("junk.bin");
    writeFile(path, "nothing anyone reads");
    QString seen;
    // answerMessage closes the box that the next call raises and leaves its title and text in the
    // string, joined by a bar. It must be called first, as OpenFile waits for the box to be
    // answered.
    answerMessage(&seen);
    run.window->OpenFile(path, LoadMode::Open, false);
    QCOMPARE(seen, QString::fromStdString("Kestel error|'" + path + "'\r\nUnsupported picture type."));
    QCOMPARE(run.window->windowTitle(), QString("Kestelia"));

    // Browsing the file list passes over it without a word.
    set_current_directory(run.work());
    run.window->panel().Directory(run.work());
    const int row = indexOf(run.window->panel(), "junk.bin");
    run.window->panel().setItemIndex(row);
    // The watch is armed before the double click, and the wait afterwards keeps the event loop
    // running, so a box that appears a little later is noticed as well.
    expectNoModal(100);
    run.window->panel().CorvelPanelDblClick();
    QTest::qWait(200);

    // A missing file is reported with the Cyrillic first letter.
    const std::string gone = run.file("gone.sti");
    // The string still holds the first message; emptying it makes sure that the comparison below
    // can't be met by old text.
    seen.clear();
    answerMessage(&seen);
    run.window->OpenFile(gone, LoadMode::Open, true);
    QCOMPARE(seen, QString::fromUtf8("Kestel error|Сan't open file\r\n'") + QString::fromStdString(gone) + "'");
    // The literal is in two pieces because a hex escape takes in all hex digits that follow it:
    // written as one, "\xA1an't" would be read as the escape \xA1a.
    QVERIFY(seen.toUtf8().contains("\xD0\xA1" "an't"));
  }

  void dropOpensTheFirstOnly() {
    WindowRun run;
    run.start();
    std::vector<std::string> names = {run.file("first.sti"), run.file("second.sti"), run.file("third.sti")};
    writeFile(names[0], stiFile({{3, 3}}));
    writeFile(names[1], stiFile({{4, 4}}));
    // The third file is no picture, and no answer is prepared for a message box. Trying to open it
    // as well would raise the unsupported-file message.
    writeFile(names[2], "not a picture");
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& n : names) urls << QUrl::fromLocalFile(QString::fromStdString(n));
    mime.setUrls(urls);
    const std::string before = current_directory().value();
    // The events hold only a pointer to the mime data. That works with an object on the stack
    // because sendEvent delivers them before it returns.
    QDragEnterEvent enter(QPoint(200, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(run.window.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(200, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(run.window.get(), &drop);
    // A drop passes on the full path, so the title shows it whole, unlike a file opened from the
    // list, which appears under its bare name.
    QCOMPARE(run.window->windowTitle(), QString::fromStdString("Kestel - " + names[0] + " (3x3x8bit)"));
    QCOMPARE(current_directory().value(), before);  // the list stays where it was
  }

  void pageButtonsAndPaging() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("three.sti"), stiFile({{4, 3}, {5, 2}, {6, 1}}));
    writeFile(run.file("one.sti"), stiFile({{7, 2}}));
    w.panel().Directory(run.work());
    w.panel().setItemIndex(indexOf(w.panel(), "three.sti"));
    w.panel().setFocus();
    QTest::keyClick(&w.panel(), Qt::Key_Return);  // opened from the list: a bare name
    QVERIFY(w.ui().PrevPageBtn->isEnabled() && w.ui().NextPageBtn->isEnabled());
    QVERIFY(w.ui().InfoBtn->isEnabled() && w.ui().SaveBtn->isEnabled() && w.ui().CopyBtn->isEnabled());
    QCOMPARE(w.windowTitle(), QString("Kestel - three.sti (4x3x8bit)"));

    // The selected row is remembered because Space and Backspace with Ctrl go to the list, which
    // has the focus, yet must turn the page without moving the selection.
    const int before = w.panel().itemIndex();
    QTest::keyClick(&w.panel(), Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(w.progressPanel().text(), QString("3/1"));
    QCOMPARE(w.windowTitle(), QString("Kestel - three.sti (5x2x8bit)"));
    QCOMPARE(w.panel().itemIndex(), before);  // Ctrl leaves the list alone
    QTest::keyClick(&w.panel(), Qt::Key_Backspace, Qt::ControlModifier);
    // From page 1 the first Backspace leads to page 0 and the second steps before the beginning,
    // to page 2, the last of the three.
    QTest::keyClick(&w.panel(), Qt::Key_Backspace, Qt::ControlModifier);
    QCOMPARE(w.progressPanel().text(), QString("3/2"));  // wrapped around
    QCOMPARE(w.pageView()->size(), QSize(6, 1));
    QCOMPARE(w.panel().itemIndex(), before);

    w.OpenFile("one.sti", LoadMode::Open, true);
    QVERIFY(!w.ui().PrevPageBtn->isEnabled() && !w.ui().NextPageBtn->isEnabled());
    // With a single page there is nothing to count, so the panel is empty and doesn't read "1/0".
    // The page key below must then leave the current page at 0.
    QCOMPARE(w.progressPanel().text(), QString());
    QCOMPARE(w.windowTitle(), QString("Kestel - one.sti (7x2x8bit)"));
    QTest::keyClick(&w.panel(), Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(w.document().CurrentPage, 0);
  }

  // The keys of other viewers, beside the window's own: Page Down / Page Up turn pages, the
  // arrows across the list step through its entries, F11 fills the screen, Ctrl+Q quits; the
  // File menu lists what was opened, newest first, and keeps it in the settings.
  void keysPeopleTryFirstAndRecentFiles() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("three.sti"), stiFile({{4, 3}, {5, 2}, {6, 1}}));
    writeFile(run.file("one.sti"), stiFile({{7, 2}}));
    w.panel().Directory(run.work());
    w.panel().setItemIndex(indexOf(w.panel(), "three.sti"));
    w.panel().setFocus();
    QTest::keyClick(&w.panel(), Qt::Key_Return);
    const int three = w.panel().itemIndex();
    QCOMPARE(w.progressPanel().text(), QString("3/0"));
    // The list has the focus and would normally scroll on Page Down and Page Up itself, so the
    // window has to take these keys before the list acts on them.
    QTest::keyClick(&w.panel(), Qt::Key_PageDown);
    QTest::keyClick(&w.panel(), Qt::Key_PageDown);
    QCOMPARE(w.progressPanel().text(), QString("3/2"));
    QTest::keyClick(&w.panel(), Qt::Key_PageUp);
    QCOMPARE(w.progressPanel().text(), QString("3/1"));
    QCOMPARE(w.panel().itemIndex(), three);  // the list does not page along

    // The arrow moves the selection to the neighbouring entry and opens it at once; the changed
    // title shows this without Return being pressed.
    QTest::keyClick(&w.panel(), Qt::Key_Left);
    QCOMPARE(w.panel().itemIndex(), indexOf(w.panel(), "one.sti"));
    QCOMPARE(w.windowTitle(), QString("Kestel - one.sti (7x2x8bit)"));
    QTest::keyClick(&w.panel(), Qt::Key_Right);
    QCOMPARE(w.panel().itemIndex(), three);
    QCOMPARE(w.windowTitle(), QString("Kestel - three.sti (4x3x8bit)"));

    QTest::keyClick(&w.panel(), Qt::Key_F11);
    QVERIFY(w.windowState() & Qt::WindowFullScreen);
    QTest::keyClick(&w.panel(), Qt::Key_F11);
    QVERIFY(!(w.windowState() & Qt::WindowFullScreen));

    auto* recent = w.findChild<QMenu*>("RecentMenu");
    QVERIFY(recent && recent->isEnabled());
    QStringList listed;
    for (QAction* a : recent->actions()) listed << a->text();
    const QString dir = QString::fromStdString(run.work());
    // The files were opened in the order three, one, three. The menu has three.sti once, moved
    // back to the top, and gives full paths although the files were opened by bare names. The
    // ampersand makes the digit the key that picks the entry.
    QCOMPARE(listed, QStringList({"&1 " + dir + "/three.sti", "&2 " + dir + "/one.sti"}));
    // Opening one from the menu puts it first.
    recent->actions().at(1)->trigger();
    QCOMPARE(w.windowTitle(), QString("Kestel - %1/one.sti (7x2x8bit)").arg(dir));
    QCOMPARE(recent->actions().at(0)->text(), "&1 " + dir + "/one.sti");

    QTest::keyClick(&w.panel(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!w.isVisible());
    QCOMPARE(QString::fromStdString(ini::get_string(run.ini(), "Recent", "File1", "")), dir + "/one.sti");
    QCOMPARE(QString::fromStdString(ini::get_string(run.ini(), "Recent", "File2", "")), dir + "/three.sti");
    // A different default is used here on purpose: getting "-" back proves that no File3 was
    // written at all, whereas "" could also be a stored empty entry.
    QCOMPARE(QString::fromStdString(ini::get_string(run.ini(), "Recent", "File3", "-")), QString("-"));
  }

  void refusedPageShowsNothing() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    std::string odd = stiFile({{4, 3}});
    odd[16] = 8;  // flags the reader opens but whose pages it refuses
    writeFile(run.file("odd.sti"), odd);
    w.OpenFile(run.file("odd.sti"), LoadMode::Open, false);
    QVERIFY(w.document().IsOpen);
    // The file counts as open even though its page can't be had. A page view exists with no size,
    // the title tells 0x0, and the properties can still be asked for.
    QVERIFY(w.pageView());
    QCOMPARE(w.pageView()->size(), QSize(0, 0));
    QCOMPARE(w.windowTitle(), QString::fromStdString("Kestel - " + run.file("odd.sti") + " (0x0x8bit)"));
    QVERIFY(w.ui().InfoBtn->isEnabled());
  }

  void keysIandP() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    w.panel().setFocus();
    bool infoShown = false;
    // The flag is handed to the watch and must still be false after the wait. The same variable is
    // used again below to tell that the dialog did come up once a picture is open.
    expectNoModal(100, &infoShown);
    QTest::keyClick(&w.panel(), Qt::Key_I);  // no picture: nothing to show
    QTest::qWait(200);
    QVERIFY(!infoShown);

    writeFile(run.file("one.sti"), stiFile({{7, 2, -3, 9}}));
    w.OpenFile(run.file("one.sti"), LoadMode::Open, false);
    QString width;
    // This runs while keyClick is still inside the modal dialog. It reads the fields first and
    // then closes the dialog with Escape, after which keyClick returns and the captured values can
    // be checked.
    onNextModal([&](QWidget* d) {
      infoShown = d == &w.infoForm();
      width = w.infoForm().ui().Width->text() + "," + w.infoForm().ui().DispX->text();
      QTest::keyClick(w.infoForm().ui().FileName, Qt::Key_Escape);
    });
    QTest::keyClick(&w.panel(), Qt::Key_I);
    QVERIFY(infoShown);
    // The fixture's page is 7 wide and 2 high with the displacement -3 and 9, so the sign of the
    // displacement has to reach the field.
    QCOMPARE(width, QString("7,-3"));

    bool optionsShown = false;
    onNextModal([&](QWidget* d) {
      optionsShown = d == &w.options();
      control<QPushButton>(w.options(), "OKBtn")->click();
    });
    QTest::keyClick(&w.panel(), Qt::Key_P);
    QVERIFY(optionsShown);
  }

  void imagePropertiesWithoutPages() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("empty.sti"), emptySti16());
    w.OpenFile(run.file("empty.sti"), LoadMode::Open, false);
    // Without a page there is no size to tell, so the part in brackets is missing from the title.
    QCOMPARE(w.windowTitle(), QString::fromStdString("Kestel - " + run.file("empty.sti")));
    Ui::TInfoFrm& f = w.infoForm().ui();
    QStringList seen;
    onNextModal([&](QWidget* d) {
      for (QLineEdit* e : {f.FileName, f.ResName, f.FileSize, f.FormatName, f.TypeName, f.Width, f.Height,
                           f.Pages, f.Page, f.DispX, f.DispY, f.Depth, f.UniqueColorCount})
        seen << e->text();
      d->close();
    });
    w.InfoBtnClick();
    // The values stand in the order in which the handler walks the fields. With no page, the
    // width, the height, the page number and the colour count stay empty, while the displacement
    // reads 0 and the depth of 16 is still known.
    QCOMPARE(seen, QStringList({QString::fromStdString(run.file("empty.sti")), "", "64", "STI", "Single", "",
                                "", "0", "", "0", "0", "16", ""}));
    for (QLineEdit* e : {f.FileName, f.Width, f.DispY}) QVERIFY(e->isReadOnly());
    // Rows 24 apart inside the panel: labels at x 16, fields at x 128 (and 192 for the second).
    const std::pair<QWidget*, QRect> places[] = {
        {f.Label1, QRect(16, 24, 0, 0)},         {f.FileName, QRect(128, 16, 129, 21)},
        {f.Label6, QRect(16, 144, 0, 0)},        {f.Width, QRect(128, 136, 65, 21)},
        {f.Height, QRect(192, 136, 65, 21)},     {f.Page, QRect(192, 160, 65, 21)},
        {f.Label10, QRect(16, 240, 0, 0)},       {f.UniqueColorCount, QRect(128, 232, 129, 21)},
        {f.Panel1, QRect(8, 8, 273, 265)},       {f.Button1, QRect(112, 280, 75, 25)}};
    for (const auto& [widget, want] : places) {
      QCOMPARE(widget->pos(), want.topLeft());
      // Labels are listed with a zero size, which makes their rectangle empty, so just their
      // position is compared.
      if (!want.isEmpty()) QCOMPARE(widget->size(), want.size());
    }
  }

  void propertiesCancelRestoresThree() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    ui::TOptionsForm& o = w.options();
    // All five settings are changed before Cancel. The two transparency boxes and the colour must
    // return to what they were, while DelKey and StartPixIndex keep their new state.
    onNextModal([&](QWidget*) {
      for (const char* box : {"Transparent", "ReplaceTranspColor", "DelKey", "StartPixIndex"})
        checkBox(o, box)->setChecked(true);
      o.setColorValue(0x00FF00);
      control<QPushButton>(o, "CancelBtn")->click();
    });
    w.PropertiesClick();
    QVERIFY(!o.transparent() && !o.replaceTranspColor());
    QCOMPARE(uint32_t(w.options().colorValue()), 0x8000000Cu);
    QVERIFY(o.delKey() && o.startPixIndex());

    // The title bar's close keeps every change, as OK does.
    onNextModal([&](QWidget* d) {
      checkBox(o, "Transparent")->setChecked(true);
      d->close();
    });
    w.PropertiesClick();
    QVERIFY(o.transparent());
    for (const char* name : {"ApplyBtn", "CheckBox1", "GamePath"})
      QVERIFY2(!control<QWidget>(o, name)->isEnabled(), name);

    // The chooser opens black, then on the colour last confirmed in it, not on one only browsed.
    QStringList opensOn;
    // Runs the colour dialog once: notes the colour it opens on, moves to another and then
    // confirms or cancels. The note has to be taken before setCurrentColor, which would overwrite
    // it.
    auto choose = [&](QColor browse, bool confirm) {
      onNextModal([&opensOn, browse, confirm](QWidget* d) {
        auto* chooser = qobject_cast<QColorDialog*>(d);
        QVERIFY(chooser);
        opensOn << chooser->currentColor().name();
        chooser->setCurrentColor(browse);
        confirm ? chooser->accept() : chooser->reject();
      });
      w.options().CangeColorBtnClick();
    };
    choose(Qt::red, true);
    choose(Qt::green, false);
    choose(Qt::blue, false);
    // Red is confirmed, so the second dialog opens on red. Green is cancelled there, so the third
    // opens on red again, and cancelling blue leaves the setting at 255, which is red.
    QCOMPARE(opensOn, QStringList({"#000000", "#ff0000", "#ff0000"}));
    QCOMPARE(w.options().colorValue(), 255);
  }

  void transparencyShowsScrollBox() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("key.sti"), stiFile({{8, 4, 0, 0, 3, 200}}, 0x00FF00));  // key pure green
    for (bool transparent : {false, true}) {
      checkBox(w.options(), "Transparent")->setChecked(transparent);
      w.OpenFile(run.file("key.sti"), LoadMode::Open, false);
      QVERIFY(checkBox(w.options(), "Transparent")->isEnabled());
      // The check is made on a grab of the viewport, as what counts is the colour that ends up on
      // the screen. The two points are mapped from the page view, so they hold wherever the view
      // lies in the box.
      QImage shot = w.ui().ScrollBox->viewport()->grab().toImage();
      const QPoint at = w.pageView()->mapTo(w.ui().ScrollBox->viewport(), QPoint(1, 2));
      const QPoint solid = w.pageView()->mapTo(w.ui().ScrollBox->viewport(), QPoint(5, 2));
      // Column 1 is a transparent one. With the option off it is drawn in the key colour, green;
      // with it on, the background of the scroll box shows there. Column 5 is solid and stays grey
      // 200 either way.
      QCOMPARE(shot.pixel(at), transparent ? w.scrollBoxColor().rgb() : qRgb(0, 255, 0));
      QCOMPARE(shot.pixel(solid), qRgb(200, 200, 200));
    }
    // A picture without a key colour disables the check box but keeps its state.
    writeFile(run.file("empty.sti"), emptySti16());
    w.OpenFile(run.file("empty.sti"), LoadMode::Open, false);
    QVERIFY(!checkBox(w.options(), "Transparent")->isEnabled());
    QVERIFY(checkBox(w.options(), "Transparent")->isChecked());
  }

  // Whatever the open does inside, a message up during it finds the page gone and its buttons off.
  void whatShowsWhileOpening() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    const std::string three = run.file("three.sti"), junk = run.file("junk.bin");
    writeFile(three, stiFile({{4, 3}, {5, 2}, {6, 1}}));
    writeFile(junk, "nothing anyone reads");
    QAction* const buttons[] = {w.ui().CopyBtn, w.ui().InfoBtn, w.ui().SaveBtn,
                                w.ui().DelBtn, w.ui().PrevPageBtn, w.ui().NextPageBtn};
    auto anyEnabled = [&] {
      return std::any_of(std::begin(buttons), std::end(buttons), [](QAction* a) { return a->isEnabled(); });
    };
    struct Seen {
      // The last two start out true, the failing value, so a handler that never ran can't look
      // like one that found the page gone and the buttons off.
      bool asked = false, page = true, buttons = true;
    };
    // Prepares the next modal window: it records what is on view at that moment and then answers.
    // The result is written through a reference, so the Seen object must live until the window has
    // been dealt with. Anything other than a message box is just closed, to let the blocked call
    // return.
    auto watch = [&](Seen& seen, QMessageBox::StandardButton answer) {
      onNextModal([&w, &seen, answer, anyEnabled](QWidget* modal) {
        seen.asked = true;
        seen.page = w.pageView() || w.ui().ScrollBox->widget();
        seen.buttons = anyEnabled();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) box->button(answer)->click();
        else modal->close();
      });
    };

    // The save-changes question, answered Cancel: the old picture stays, its page unshown.
    w.OpenFile(three, LoadMode::Open, false);
    QVERIFY(w.pageView() && anyEnabled());
    // The mark alone is enough to make the next open ask about saving; the file image itself isn't
    // changed.
    w.session().markModified();
    Seen question;
    watch(question, QMessageBox::Cancel);
    w.OpenFile(junk, LoadMode::Open, false);
    QVERIFY(question.asked);
    QVERIFY(!question.page);
    QVERIFY(!question.buttons);
    QVERIFY(w.document().IsOpen);
    QVERIFY(!w.pageView() && !w.ui().ScrollBox->widget());
    QVERIFY(!anyEnabled());
    w.NextPageBtnClick();  // the next page step shows it again; paging stays off until an open
    QVERIFY(w.pageView() && w.ui().CopyBtn->isEnabled());
    QVERIFY(!w.ui().NextPageBtn->isEnabled());
    // Clears the mark set above, or the next OpenFile would ask about saving with no answer
    // prepared.
    w.session().discardChanges();

    // The unsupported-file message.
    w.OpenFile(three, LoadMode::Open, false);
    Seen error;
    watch(error, QMessageBox::Ok);
    w.OpenFile(junk, LoadMode::Open, false);
    QVERIFY(error.asked);
    QVERIFY(!error.page);
    QVERIFY(!error.buttons);
    QVERIFY(!w.pageView() && !w.ui().ScrollBox->widget());
    // After an unsupported file no picture is left and the title is the bare one, unlike after
    // Cancel above, where the old document stays open.
    QCOMPARE(w.windowTitle(), QString("Kestelia"));
  }

  // Every page starts at its top left corner, as a page view of its own does.
  void pageStepShowsTheTopLeft() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("big.sti"), stiFile({{600, 500}, {600, 500}}));
    w.OpenFile(run.file("big.sti"), LoadMode::Open, false);
    QScrollBar* h = w.ui().ScrollBox->horizontalScrollBar();
    QScrollBar* v = w.ui().ScrollBox->verticalScrollBar();
    // A guard for the checks below: if the page fitted the window, both bars would stay at 0 and
    // prove nothing. The two pages are of equal size, so the bars keep their range and a return to
    // 0 must come from an actual reset.
    QVERIFY(h->maximum() > 0 && v->maximum() > 0);
    h->setValue(h->maximum());
    v->setValue(v->maximum());
    w.NextPageBtnClick();
    QCOMPARE(h->value(), 0);
    QCOMPARE(v->value(), 0);
    QCOMPARE(w.pageView()->pos(), QPoint(0, 0));
    QCOMPARE(w.ui().ScrollBox->widget(), w.pageView());
    QVERIFY(w.pageView()->isVisible());
  }


  // Zoom shows each bitmap pixel as a block: the keys, Ctrl+wheel and fitting change the shown
  // size; the inspector still tells bitmap pixels; the zoom survives paging and the next run.
  void zoom() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("three.sti"), stiFile({{4, 3}, {5, 2}, {6, 1}}));
    w.OpenFile(run.file("three.sti"), LoadMode::Open, false);
    QWidget* keys = &w.panel();
    QTest::keyClick(keys, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(w.pageView()->size(), QSize(8, 6));
    // Equal is the plus key without Shift on many keyboards, so it zooms in as well: the 4x3 page
    // goes from 8x6 at zoom 2 to 12x9 at zoom 3.
    QTest::keyClick(keys, Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(w.pageView()->size(), QSize(12, 9));
    QTest::keyClick(keys, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(w.pageView()->size(), QSize(8, 6));
    // At zoom 2 the point (7,5) is divided down to the bitmap pixel (3,2), the last one of a 4x3
    // page. The point (8,5) gives column 4, which is past the width, so the normal title returns.
    w.ImageMouseMove(Qt::LeftButton, {}, 7, 5);  // the last pixel's block
    QCOMPARE(w.windowTitle(), QString("XY:(3,2) - RGB(1,1,1) - RGBHEX(01,01,01)"));
    w.ImageMouseMove(Qt::LeftButton, {}, 8, 5);  // past it: nothing to inspect
    QVERIFY(w.windowTitle().startsWith("Kestel - "));
    w.NextPageBtnClick();
    QCOMPARE(w.pageView()->size(), QSize(10, 4));

    // An angle of 120 is one notch of an ordinary wheel. It raises the zoom from 2 to 3, so the
    // 5x2 page becomes 15x6.
    QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.ui().ScrollBox->viewport(), &wheel);
    QCOMPARE(w.pageView()->size(), QSize(15, 6));

    QTest::keyClick(keys, Qt::Key_F, Qt::ControlModifier);  // fit, up to the largest zoom
    const QSize room = w.ui().ScrollBox->viewport()->size();
    // The tighter of the two directions decides, with 32 as the upper limit; where the limit
    // applies, the 5x2 page is shown at 160x64. The ratio needn't be whole, so the size is rounded
    // up to leave room for a last, partly filled pixel.
    const double fit = std::min(32.0, std::min(room.width() / 5.0, room.height() / 2.0));
    QCOMPARE(w.pageView()->size(), QSize(int(std::ceil(5 * fit)), int(std::ceil(2 * fit))));
    QTest::keyClick(keys, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(w.pageView()->size(), QSize(5, 2));
    // Goes from zoom 1, set by Ctrl+0, to 2, so that the stored value differs from the plain size.
    // The next run then shows the 4x3 page at 8x6.
    QTest::keyClick(keys, Qt::Key_Plus, Qt::ControlModifier);
    w.close();
    QCOMPARE(iniInt(run, "Zoom"), 2);
    run.stop();
    run.start();
    run.window->OpenFile(run.file("three.sti"), LoadMode::Open, false);
    QCOMPARE(run.window->pageView()->size(), QSize(8, 6));
  }

  // Playing steps through the pages at the stored rate, each placed by its displacement on one
  // canvas for all, so the view keeps its size and a page moves by its displacement only.
  void playback() {
    WindowRun run;
    // The rate must be in the file before start(). Fifty pages a second means a step about every
    // 20 ms, which keeps the waits below short.
    ini::write_int(run.ini(), "Main", "FramesPerSecond", 50);
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("walk.sti"), stiFile({{4, 3, 0, 0}, {4, 3, 2, 1}, {2, 2, -1, 0}}));
    w.OpenFile(run.file("walk.sti"), LoadMode::Open, false);
    w.PlayClick();
    QVERIFY(w.playing());
    QCOMPARE(w.pageView()->size(), QSize(7, 4));  // x from -1 to 6, y from 0 to 4
    // The canvas begins at x -1, because the third page reaches that far left. The first page,
    // with displacement 0, therefore starts at column 1 of the view.
    QCOMPARE(w.pageView()->pixelAt(QPoint(1, 0)), std::optional<QPoint>(QPoint(0, 0)));
    // This wait runs the event loop that lets playback advance. The checks after it don't, so page
    // 1 stays current while they are made.
    QTRY_COMPARE_WITH_TIMEOUT(w.document().CurrentPage, 1, 2000);
    QCOMPARE(w.pageView()->size(), QSize(7, 4));
    // Page 1 is displaced by (2,1), which puts its corner at 2 - (-1) = 3 across and 1 down. The
    // spot where page 0 began is now outside the bitmap and yields no pixel.
    QCOMPARE(w.pageView()->pixelAt(QPoint(3, 1)), std::optional<QPoint>(QPoint(0, 0)));
    QCOMPARE(w.pageView()->pixelAt(QPoint(1, 0)), std::optional<QPoint>());
    w.PlayClick();
    QVERIFY(!w.playing());
    QCOMPARE(w.pageView()->size(), QSize(4, 3));

    // An FRM of two directions plays the current page's direction alone, round and round, on
    // the canvas of that direction's frames.
    kestel::test::FrmHeader header;
    // Four frames with two to a direction make pages 0 and 1 the first direction, pages 2 and 3
    // the second.
    header.per_direction = 2;
    const std::vector<uint8_t> frm = kestel::test::frm_file({{2, 2, std::vector<uint8_t>(4, 1)},
                                                             {2, 2, std::vector<uint8_t>(4, 2), {}, 1, 0},
                                                             {4, 4, std::vector<uint8_t>(16, 3)},
                                                             {4, 4, std::vector<uint8_t>(16, 4), {}, 3, 0}},
                                                            4, header);
    writeFile(run.file("walk.frm"), std::string(frm.begin(), frm.end()));
    w.OpenFile(run.file("walk.frm"), LoadMode::Open, false);
    // Two steps lead from page 0 to page 2, the first frame of the second direction. The session
    // only moves the current page, so ShowPage has to bring it on view before playing starts.
    QVERIFY(w.session().nextPage() && w.session().nextPage());
    w.ShowPage();
    w.PlayClick();
    QVERIFY(w.playing());
    // The first 4-wide frame is centred and covers -2 to 2; the second is shifted by 3 and covers
    // 1 to 5. Together they need 7 columns.
    QCOMPARE(w.pageView()->size(), QSize(7, 4));  // x from -2 to 5
    std::vector<int32_t> seen;
    // Waits for six page changes in a row. With two frames to a direction this passes the end of
    // the loop several times, so running on into the other direction would bring page 0 or 1 into
    // the list.
    for (int i = 0; i < 6; ++i) {
      const int32_t at = w.document().CurrentPage;
      QTRY_VERIFY_WITH_TIMEOUT(w.document().CurrentPage != at, 2000);
      seen.push_back(w.document().CurrentPage);
    }
    for (int32_t page : seen) QVERIFY2(page == 2 || page == 3, std::to_string(page).c_str());
    w.PlayClick();
  }

 private:
  // Gives the row of the first entry whose text matches exactly, or -1 if there is none. The tests
  // look rows up by name because their numbers depend on what else the folder holds.
  static int indexOf(const ui::TCorvelPanel& panel, const QString& text) {
    for (int i = 0; i < panel.count(); ++i)
      if (panel.itemText(i) == text) return i;
    return -1;
  }
};

// Supplies main() with a QApplication and runs the private slots as tests. The moc output is
// included below it because a class with Q_OBJECT that is defined in a .cpp file needs its
// generated code in the same translation unit.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
