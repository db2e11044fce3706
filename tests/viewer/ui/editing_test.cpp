// Editing through the real STI plug-in: paste, insert, delete, save, the Insert page dialog and
// the pixel inspector.
#include <QClipboard>
#include <QColorDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "CorvelPanel.h"
#include "InsForm.h"
#include "OptionsFrm.h"
#include "PageView.h"
#include "platform/file.h"
#include "ui_InsForm.h"
#include "ui_MainFrm.h"
#include "ui_fixtures.h"

using namespace kestel;
using namespace kestel::test;

namespace {

// A bitmap for the clipboard: the left column in colour a, the rest in colour b.
QImage twoColours(int w, int h, QRgb a, QRgb b, QImage::Format format = QImage::Format_RGB32) {
  QImage im(w, h, QImage::Format_RGB32);
  im.fill(b);
  for (int y = 0; y < h; ++y) im.setPixel(0, y, a);
  return im.convertToFormat(format);
}

// Page sizes as the plug-in reports them after a fresh open of the file image.
QStringList pageSizes(ui::TMainForm& w) {
  QStringList out;
  const TKestelPic& doc = w.document();
  for (int p = 0; p < doc.pictureInfo.PageCount; ++p) {
    PageInfo info{};
    w.plugins()->OpenPage(doc.PluginIndex, p, &info);
    out << QString("%1x%2").arg(info.Width).arg(info.Height);
  }
  return out;
}

PageInfo pageRecord(ui::TMainForm& w, int page) {
  PageInfo info{};
  w.plugins()->OpenPage(w.document().PluginIndex, page, &info);
  return info;
}

// Grey pixels of the STI fixtures; the pasted pages land on the nearest grey of the ramp.
const std::vector<StiPage> kThree = {{4, 3}, {5, 2}, {6, 1}};

// Starts the window and opens three.sti (the three pages above), showing page shown.
ui::TMainForm& openThree(WindowRun& run, int shown = 0) {
  run.start();
  ui::TMainForm& w = *run.window;
  writeFile(run.file("three.sti"), stiFile(kThree));
  w.OpenFile(run.file("three.sti"), LoadMode::Open, false);
  for (int i = 0; i < shown; ++i) w.NextPageBtnClick();
  return w;
}

}  // namespace

class EditingTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (!havePlugin("jagimg")) QSKIP("the STI plug-in is not built");
  }

  void insertAtStartEndAndMiddle() {
    struct Case {
      const char* index;
      int shownBefore;
      QStringList sizes;
      int shownAfter;
    };
    const Case cases[] = {
        {"0", 0, {"7x2", "4x3", "5x2", "6x1"}, 0},
        {"3", 1, {"4x3", "5x2", "6x1", "7x2"}, 1},  // appended; the current page stays
        {"1", 2, {"4x3", "7x2", "5x2", "6x1"}, 2},
    };
    for (const Case& c : cases) {
      WindowRun run;
      ui::TMainForm& w = openThree(run, c.shownBefore);
      QGuiApplication::clipboard()->setImage(twoColours(7, 2, qRgb(30, 30, 30), qRgb(90, 90, 90)));
      w.PasteBtnClick();
      QVERIFY(w.insertForm().isVisible());
      QCOMPARE(w.windowTitle(), QString("Kestel - Clipboard (7x2x32bit)"));
      w.insertForm().ui().Index->setText(c.index);
      w.insertForm().ui().OkBtn->click();
      QVERIFY(!w.insertForm().isVisible());
      QCOMPARE(w.document().pictureInfo.PageCount, 4);
      QCOMPARE(w.document().CurrentPage, c.shownAfter);
      QVERIFY(w.document().Modified);
      QCOMPARE(pageSizes(w), c.sizes);
      w.ShowPage();
      QCOMPARE(w.progressPanel().text(), QString("4/%1").arg(c.shownAfter));
      w.session().discardChanges();  // no prompt at the end of this case
    }
  }

  void pastedBitmapsOfAnyDepth() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("one.sti"), stiFile({{2, 2}}));
    for (QImage::Format f : {QImage::Format_Indexed8, QImage::Format_RGB16, QImage::Format_RGB888,
                             QImage::Format_ARGB32}) {
      w.OpenFile(run.file("one.sti"), LoadMode::Open, false);
      QGuiApplication::clipboard()->setImage(twoColours(3, 2, qRgb(0, 0, 0), qRgb(200, 200, 200), f));
      w.PasteBtnClick();
      w.insertForm().ui().Index->setText("1");
      w.insertForm().ui().OkBtn->click();
      QCOMPARE(pageSizes(w), QStringList({"2x2", "3x2"}));
      // Page 1 shown: the key (black) column came out transparent, the rest a grey near 200
      // (a 16-bit bitmap holds 200 only approximately).
      w.NextPageBtnClick();
      const QImage shown = w.pageView()->image();
      QCOMPARE(shown.pixel(0, 0), qRgb(255, 0, 255));  // the picture's key colour
      const QRgb grey = shown.pixel(2, 1);
      QVERIFY2(qRed(grey) == qGreen(grey) && qGreen(grey) == qBlue(grey) && std::abs(qRed(grey) - 200) <= 6,
               qPrintable(QString::number(grey, 16)));
      w.session().discardChanges();
    }
  }

  void deletePages() {
    struct Case {
      int shown;
      QStringList sizes;
    };
    const Case cases[] = {{2, {"4x3", "5x2"}}, {0, {"5x2", "6x1"}}};
    for (const Case& c : cases) {
      WindowRun run;
      ui::TMainForm& w = openThree(run, c.shown);
      QVERIFY(w.ui().DelBtn->isEnabled());
      const int32_t before = w.document().image().length;
      w.DelBtnClick();
      QCOMPARE(w.document().pictureInfo.PageCount, 2);
      QCOMPARE(w.document().CurrentPage, 0);
      QCOMPARE(pageSizes(w), c.sizes);
      QVERIFY(w.document().image().length < before);
      w.ShowPage();
      QCOMPARE(w.pageView()->size(), c.shown == 2 ? QSize(4, 3) : QSize(5, 2));
      w.session().discardChanges();
    }
  }

  void deleteKeepsTheLengthInsideTheImage() {
    // A plug-in that answers DeletePage with a length past the file image's block.
    WindowRun run(UI_TEST_PLUGIN_DIR);
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("a.long"), "LONG and a few bytes");
    w.OpenFile(run.file("a.long"), LoadMode::Open, false);
    QVERIFY(w.document().IsOpen);
    w.DelBtnClick();  // the re-open reads the whole image again
    const FileImage& image = w.document().image();
    QVERIFY(image.length >= 20 && image.length <= image.capacity);
    QVERIFY(w.document().Modified);
    w.session().discardChanges();
  }

  void deleteKeyFollowsTheOption() {
    WindowRun run;
    ui::TMainForm& w = openThree(run);
    w.panel().setFocus();
    QTest::keyClick(&w.panel(), Qt::Key_Delete);
    QCOMPARE(w.document().pictureInfo.PageCount, 3);
    checkBox(w.options(), "DelKey")->setChecked(true);
    QTest::keyClick(&w.panel(), Qt::Key_Delete);
    QCOMPARE(w.document().pictureInfo.PageCount, 2);
    w.session().discardChanges();
  }

  void insertDialogConversion() {
    struct Case {
      QStringList fields;  // Index, Red, Green, Blue, DispX, DispY
      int page;            // where the new page landed
      QRgb clear;          // the colour that became transparent
      int dispX, dispY;
    };
    const Case cases[] = {
        {{"abc", "10", "20", "30", "4", "5"}, 0, qRgb(0, 0, 0), 0, 0},
        {{"3", "10", "x", "30", "4", "5"}, 3, qRgb(10, 0, 0), 0, 0},
        {{"1", "10", "20", "30", "-5", "-7"}, 1, qRgb(10, 20, 30), -5, -7},
    };
    for (const Case& c : cases) {
      WindowRun run;
      ui::TMainForm& w = openThree(run);
      // The left column in the colour that should go clear, the rest in a grey.
      QGuiApplication::clipboard()->setImage(twoColours(3, 1, c.clear, qRgb(120, 120, 120)));
      w.PasteBtnClick();
      Ui::TInsertForm& f = w.insertForm().ui();
      QLineEdit* fields[] = {f.Index, f.Red, f.Green, f.Blue, f.DispX, f.DispY};
      for (int i = 0; i < 6; ++i) fields[i]->setText(c.fields[i]);
      f.OkBtn->click();
      QCOMPARE(pageSizes(w).indexOf("3x1"), c.page);
      const PageInfo rec = pageRecord(w, c.page);
      QCOMPARE(rec.DispX, c.dispX);
      QCOMPARE(rec.DispY, c.dispY);
      while (w.document().CurrentPage != c.page) w.NextPageBtnClick();
      QCOMPARE(w.pageView()->image().pixel(0, 0), qRgb(255, 0, 255));      // transparent
      QCOMPARE(w.pageView()->image().pixel(1, 0), qRgb(120, 120, 120));  // kept
      w.session().discardChanges();
    }
  }

  // Pixels of the pasted image with alpha below one half become the key colour before the
  // page goes to the plug-in, so they come out transparent; others keep their colour.
  void pastedAlphaBecomesTheKey() {
    WindowRun run;
    ui::TMainForm& w = openThree(run);
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(200, 10, 10, 0));
    image.setPixel(1, 0, qRgba(10, 10, 200, 127));
    image.setPixel(2, 0, qRgba(120, 120, 120, 128));
    image.setPixel(3, 0, qRgb(120, 120, 120));
    QGuiApplication::clipboard()->setImage(image);
    w.PasteBtnClick();
    Ui::TInsertForm& f = w.insertForm().ui();
    QLineEdit* fields[] = {f.Index, f.Red, f.Green, f.Blue, f.DispX, f.DispY};
    const char* values[] = {"0", "10", "20", "30", "0", "0"};
    for (int i = 0; i < 6; ++i) fields[i]->setText(values[i]);
    f.OkBtn->click();
    QCOMPARE(pageSizes(w).indexOf("4x1"), 0);
    while (w.document().CurrentPage != 0) w.NextPageBtnClick();
    const QImage shown = w.pageView()->image();
    QCOMPARE(shown.pixel(0, 0), qRgb(255, 0, 255));  // transparent
    QCOMPARE(shown.pixel(1, 0), qRgb(255, 0, 255));
    QCOMPARE(shown.pixel(2, 0), qRgb(120, 120, 120));  // kept
    QCOMPARE(shown.pixel(3, 0), qRgb(120, 120, 120));
    w.session().discardChanges();
  }

  void insertDialogFields() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("three.sti"), stiFile({{4, 3, 6, 7}, {5, 2}, {6, 1}}));
    w.OpenFile(run.file("three.sti"), LoadMode::Open, false);
    w.NextPageBtnClick();
    QGuiApplication::clipboard()->setImage(twoColours(2, 2, qRgb(1, 2, 3), qRgb(4, 5, 6)));
    w.insertForm().setColor(11, 12, 13);
    w.PasteBtnClick();
    Ui::TInsertForm& f = w.insertForm().ui();
    QCOMPARE(f.Index->text(), QString("1"));
    QCOMPARE(f.DispX->text(), QString("0"));  // the paste cleared the page record
    QCOMPARE(f.Red->text() + f.Green->text() + f.Blue->text(), QString("111213"));
    for (int i = 0; i < 5; ++i) w.insertForm().indexUpDown().step(1);
    QCOMPARE(f.Index->text(), QString("3"));  // stops at the page count
    w.insertForm().indexUpDown().step(-1);
    QCOMPARE(f.Index->text(), QString("2"));
    QVERIFY(!f.RadioGroup1->isEnabled() && !f.Transparent->isEnabled());
    // Tab walks the buttons first, then the colour, the index and the displacement.
    QStringList order;
    for (QWidget* c = f.OkBtn; order.size() < 8; c = c->nextInFocusChain())
      if ((c->focusPolicy() & Qt::TabFocus) && c->isEnabled() && c->isVisibleTo(&w.insertForm()))
        order << c->objectName();
    QCOMPARE(order, QStringList({"OkBtn", "CancelBtn", "Red", "Green", "Blue", "Index", "DispX", "DispY"}));
    QTest::keyClick(f.Index, Qt::Key_Escape);
    QVERIFY(w.insertForm().isVisible());  // only its buttons hide it

    onNextModal([](QWidget* d) {
      auto* chooser = qobject_cast<QColorDialog*>(d);
      QVERIFY(chooser);
      QVERIFY(chooser->windowFlags() & Qt::WindowStaysOnTopHint);  // not beneath this dialog
      chooser->setCurrentColor(QColor(250, 128, 7));
      chooser->accept();
    });
    w.insertForm().ColorBtnClick();
    QCOMPARE(f.Red->text() + "," + f.Green->text() + "," + f.Blue->text(), QString("250,128,7"));

    f.CancelBtn->click();
    QVERIFY(!w.insertForm().isVisible());
    QCOMPARE(w.pageView()->size(), QSize(5, 2));  // the page is back
    QCOMPARE(w.windowTitle(), QString::fromStdString("Kestel - " + run.file("three.sti") + " (5x2x8bit)"));
    QVERIFY(!w.document().Modified);

    // No pages: the arrows allow only 0.
    writeFile(run.file("none.sti"), stiFile({}));
    w.OpenFile(run.file("none.sti"), LoadMode::Open, false);
    w.insertForm().FormShow();
    w.insertForm().indexUpDown().step(1);
    QCOMPARE(f.Index->text(), QString("0"));
  }

  void wholeNumbers() {
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"0", 0}, {"-5", -5}, {"+7", 7}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"1x", std::nullopt},
        {"0x10", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"-", std::nullopt},
        {"+", std::nullopt}, {"007", 7}, {"-0", 0}};
    for (const auto& [text, want] : cases) QCOMPARE(ui::parseWholeNumber(text), want);
  }

  void inspectorCaptionsAndKeyPick() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("one.sti"), stiFile({{8, 8, 0, 0, 2, 200}}));
    w.OpenFile(run.file("one.sti"), LoadMode::Open, false);
    QWidget* view = w.pageView();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(3, 7));
    QCOMPARE(w.windowTitle(), QString("XY:(3,7) - RGB(200,200,200) - RGBHEX(C8,C8,C8)"));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(3, 7));
    QTest::mouseMove(view, QPoint(4, 4));
    QCOMPARE(w.windowTitle(), QString::fromStdString("Kestel - " + run.file("one.sti") + " (8x8x8bit)"));

    checkBox(w.options(), "StartPixIndex")->setChecked(true);
    checkBox(w.options(), "Transparent")->setChecked(true);
    w.ShowPage();
    view = w.pageView();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, 0));  // a transparent pixel: the fill
    QCOMPARE(w.windowTitle(), QString("XY:(2,1) - RGB(255,0,255) - RGBHEX(FF,00,FF)"));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(1, 0));

    // With the Insert page dialog up, a click on the preview picks the new page's key colour.
    QGuiApplication::clipboard()->setImage(twoColours(4, 2, qRgb(255, 128, 0), qRgb(40, 40, 40)));
    w.PasteBtnClick();
    view = w.pageView();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(0, 1));
    QCOMPARE(w.windowTitle(), QString("XY:(1,2) - RGB(255,128,0) - RGBHEX(FF,80,00)"));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(0, 1));
    Ui::TInsertForm& f = w.insertForm().ui();
    QCOMPARE(f.Red->text() + "," + f.Green->text() + "," + f.Blue->text(), QString("255,128,0"));
    f.Index->setText("1");
    f.OkBtn->click();
    w.NextPageBtnClick();
    checkBox(w.options(), "Transparent")->setChecked(false);
    w.ShowPage();
    QCOMPARE(w.pageView()->image().pixel(0, 0), qRgb(255, 0, 255));  // went clear
    QCOMPARE(w.pageView()->image().pixel(1, 0), qRgb(40, 40, 40));
    w.session().discardChanges();
  }

  void dragStopsAtTheRange() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("big.sti"), stiFile({{120, 900}}));
    w.OpenFile(run.file("big.sti"), LoadMode::Open, false);
    QScrollBar* v = w.ui().ScrollBox->verticalScrollBar();
    QVERIFY(v->maximum() > 0);
    w.ImageMouseDown(Qt::RightButton, {}, 10, 500);
    QVERIFY(w.dragging());
    w.ImageMouseMove(Qt::RightButton, {}, 10, 450);
    QCOMPARE(v->value(), 50);
    w.ImageMouseMove(Qt::RightButton, {}, 10, -5000);
    QCOMPARE(v->value(), v->maximum());
    w.ImageMouseMove(Qt::LeftButton | Qt::RightButton, {}, 10, 100);  // both: inspect, no move
    QCOMPARE(v->value(), v->maximum());
    QVERIFY(w.windowTitle().startsWith("XY:(10,100)"));
    w.ImageMouseUp(Qt::RightButton, {}, 10, 100);
    QVERIFY(!w.dragging());
    QVERIFY(!QApplication::overrideCursor());

    // A second press before any release (the first release went elsewhere) still ends with the
    // normal cursor once the drag is over.
    w.ImageMouseDown(Qt::RightButton, {}, 10, 100);
    w.ImageMouseDown(Qt::RightButton, {}, 10, 100);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::SizeAllCursor);
    w.ImageMouseUp(Qt::RightButton, {}, 10, 100);
    QVERIFY(!QApplication::overrideCursor());
  }

  void pasteEnabling() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("one.sti"), stiFile({{2, 2}}));
    // A read-only format: an R16 picture of 2x1 pixels.
    std::string r16(29, '\0');
    put16(r16, 0, 2);
    put16(r16, 2, 1);
    put32(r16, 25, 4);
    r16 += std::string("\x1f\x00\xe0\x03", 4);
    writeFile(run.file("pic.r16"), r16);

    QGuiApplication::clipboard()->clear();
    w.OpenFile(run.file("one.sti"), LoadMode::Open, false);
    idle();
    QVERIFY(!w.ui().PastBtn->isEnabled());
    QGuiApplication::clipboard()->setImage(twoColours(2, 2, 0, 0));
    idle();
    QVERIFY(w.ui().PastBtn->isEnabled());
    w.OpenFile(run.file("pic.r16"), LoadMode::Open, false);
    QVERIFY(w.document().IsOpen);
    idle();
    QVERIFY(!w.ui().PastBtn->isEnabled());
    QVERIFY(!w.ui().DelBtn->isEnabled());
  }

  void copyGivesThePageWithItsFill() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("one.sti"), stiFile({{5, 2, 0, 0, 2, 77}}, 0x336699));
    w.OpenFile(run.file("one.sti"), LoadMode::Open, false);
    checkBox(w.options(), "Transparent")->setChecked(true);
    w.ShowPage();
    w.panel().setFocus();
    QTest::keyClick(&w.panel(), Qt::Key_Insert, Qt::ControlModifier);
    const QImage copied = QGuiApplication::clipboard()->image();
    QCOMPARE(copied.size(), QSize(5, 2));
    QCOMPARE(copied.pixel(0, 1), qRgb(0x99, 0x66, 0x33));  // transparent pixels in the fill
    QCOMPARE(copied.pixel(4, 0), qRgb(77, 77, 77));
  }

  void saveAfterInsertAndPromptOnOpen() {
    WindowRun run;
    run.start();
    ui::TMainForm& w = *run.window;
    writeFile(run.file("three.sti"), stiFile(kThree));
    writeFile(run.file("other.sti"), stiFile({{1, 1}}));
    w.OpenFile(run.file("three.sti"), LoadMode::Open, false);
    QGuiApplication::clipboard()->setImage(twoColours(3, 3, qRgb(0, 0, 0), qRgb(60, 60, 60)));
    w.PasteBtnClick();
    w.insertForm().ui().OkBtn->click();
    const std::vector<uint8_t> edited(w.document().image().address,
                                      w.document().image().address + w.document().image().length);

    // Save under a new name through the save dialog.
    const std::string saved = run.file("saved.sti");
    onNextModal([saved, &w](QWidget* d) {
      auto* files = qobject_cast<QFileDialog*>(d);
      QVERIFY(files);
      // The dialog offers the name the file was read from; the user picks another.
      QCOMPARE(files->selectedFiles().value(0).toStdString(), w.document().FileName);
      chooseFile(files, QString::fromStdString(saved));
    });
    w.SaveBtnClick();
    std::vector<uint8_t> onDisk;
    QVERIFY(read_file(saved, onDisk));
    QVERIFY(onDisk == edited);
    QVERIFY(!w.document().Modified);

    w.OpenFile(saved, LoadMode::Open, false);
    QCOMPARE(w.document().pictureInfo.PageCount, 4);
    QCOMPARE(pageSizes(w).first(), QString("3x3"));

    // An unsaved insert asks before another file is opened; No discards it.
    w.PasteBtnClick();
    w.insertForm().ui().OkBtn->click();
    QString asked;
    answerMessage(&asked, QMessageBox::No);
    w.OpenFile(run.file("other.sti"), LoadMode::Open, false);
    QCOMPARE(asked, QString::fromStdString("Kestel warning|Do you want to save changes to\r\n'" + saved + "' ?"));
    QCOMPARE(w.windowTitle(), QString::fromStdString("Kestel - " + run.file("other.sti") + " (1x1x8bit)"));
  }

  // Closing the window with unsaved changes asks while everything lives: Yes saves (the dialog
  // in the picture's own folder), No discards, Cancel keeps the window and the changes.
  void closingAsksToSave() {
    struct Case {
      QMessageBox::StandardButton answer;
      bool closes;
      bool copySaved;
    };
    for (const Case c : {Case{QMessageBox::Cancel, false, false}, Case{QMessageBox::No, true, false},
                         Case{QMessageBox::Yes, true, true}}) {
      WindowRun run;
      run.start();
      ui::TMainForm& w = *run.window;
      writeFile(run.file("three.sti"), stiFile(kThree));
      set_current_directory(run.work());
      w.OpenFile("three.sti", LoadMode::Open, false);  // as the file list names it
      QGuiApplication::clipboard()->setImage(twoColours(3, 3, qRgb(0, 0, 0), qRgb(60, 60, 60)));
      w.PasteBtnClick();
      w.insertForm().ui().OkBtn->click();
      QString asked, folder;
      onNextModal([&](QWidget* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        QVERIFY(box);
        asked = box->text();
        if (c.answer == QMessageBox::Yes)
          onNextModal([&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(files);
            folder = files->directory().absolutePath();
            chooseFile(files, "copy.sti");
          });
        box->button(c.answer)->click();
      });
      w.close();
      QCOMPARE(asked, QString("Do you want to save changes to\r\n'three.sti' ?"));
      QCOMPARE(w.isVisible(), !c.closes);
      QCOMPARE(w.document().Modified, !c.closes);
      std::vector<uint8_t> original;
      QVERIFY(read_file(run.file("three.sti"), original));
      QVERIFY(original.size() == stiFile(kThree).size());
      if (c.copySaved) {
        QCOMPARE(folder, QString::fromStdString(run.work()));
        std::vector<uint8_t> copy;
        QVERIFY(read_file(run.file("copy.sti"), copy));
        QVERIFY(copy.size() > original.size());
      } else {
        QVERIFY(!file_exists(run.file("copy.sti")));
      }
      w.session().discardChanges();
      run.stop();  // the end of the program asks nothing more
    }
  }
};

QTEST_MAIN(EditingTest)
#include "editing_test.moc"
