// The file list walking into archives: members and the folders their names make, "..", members
// opened and named in the caption, a damaged archive, a long member list, start-up paths into an
// archive, and members copied out.
#include <QElapsedTimer>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>

#include <fstream>
#include <iterator>

#include "CorvelPanel.h"
#include "PageView.h"
#include "host/archive/browse.h"
#include "testing/table_readers.h"
#include "tools/samples/writers.h"
#include "ui_fixtures.h"

namespace kestel::test {

namespace {

struct Member {
  std::string name;
  std::string bytes;
};

// The shared archive writers and the independent PAK reader, over this test's string bytes.
std::string asString(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }
std::vector<samples::Member> asMembers(const std::vector<Member>& members) {
  std::vector<samples::Member> out;
  for (const Member& m : members) out.push_back({m.name, samples::Bytes(m.bytes.begin(), m.bytes.end())});
  return out;
}
std::string pakFile(const std::vector<Member>& members) { return asString(samples::pak(asMembers(members))); }
std::string wadFile(const std::vector<Member>& lumps) { return asString(samples::wad(asMembers(lumps))); }
std::vector<Member> pakMembers(const std::string& pak) {
  std::vector<Member> out;
  if (const auto read = read_pak(std::vector<uint8_t>(pak.begin(), pak.end())))
    for (const TableMember& m : read->members) out.push_back({m.name, asString(m.data)});
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

QStringList listed(const ui::TCorvelPanel& panel) {
  QStringList out;
  for (int i = 0; i < panel.count(); ++i) out << panel.itemText(i);
  return out;
}

int indexOf(const ui::TCorvelPanel& panel, const QString& text) {
  for (int i = 0; i < panel.count(); ++i)
    if (panel.itemText(i) == text) return i;
  return -1;
}

const std::string kOne = stiFile({{6, 4, -3, -4, 1, 7}});
const std::string kTwo = stiFile({{5, 3}, {2, 2}});

}  // namespace

class ArchiveTest : public QObject {
  Q_OBJECT

 private slots:
  // Entering, folders of members, ".." back out of each level, and the entry one came from
  // selected again.
  void walksInAndOut() {
    WindowRun run;
    writeFile(run.file("demo.pak"),
              pakFile({{"b.txt", "bee"}, {"pics/one.sti", kOne}, {"pics/sub/two.sti", kTwo}, {"A.txt", "a"}}));
    writeFile(run.file("plain.txt"), "text");
    run.start();
    ui::TCorvelPanel& panel = run.window->panel();
    panel.Directory(run.work());
    const int row = indexOf(panel, "demo.pak");
    QVERIFY(row >= 0);
    QCOMPARE(panel.itemKind(row), ui::ItemKind::Archive);
    QCOMPARE(panel.itemKind(indexOf(panel, "plain.txt")), ui::ItemKind::File);

    panel.setItemIndex(row);
    panel.setFocus();
    QTest::keyClick(&panel, Qt::Key_Return);
    QVERIFY(panel.archive());
    QCOMPARE(listed(panel), QStringList({"..", "A.txt", "b.txt", "pics"}));
    QCOMPARE(panel.itemKind(3), ui::ItemKind::MemberFolder);
    QCOMPARE(panel.itemKind(1), ui::ItemKind::Member);

    panel.setItemIndex(3);
    QTest::keyClick(&panel, Qt::Key_Return);
    QCOMPARE(listed(panel), QStringList({"..", "one.sti", "sub"}));
    panel.setItemIndex(2);
    QTest::keyClick(&panel, Qt::Key_Return);
    QCOMPARE(listed(panel), QStringList({"..", "two.sti"}));

    panel.setItemIndex(0);
    QTest::keyClick(&panel, Qt::Key_Return);
    QCOMPARE(listed(panel), QStringList({"..", "one.sti", "sub"}));
    QCOMPARE(panel.itemText(panel.itemIndex()), QString("sub"));
    panel.setItemIndex(0);
    QTest::keyClick(&panel, Qt::Key_Return);
    panel.setItemIndex(0);
    QTest::keyClick(&panel, Qt::Key_Return);
    QVERIFY(!panel.archive());
    QCOMPARE(panel.itemText(panel.itemIndex()), QString("demo.pak"));
    QVERIFY(listed(panel).contains("plain.txt"));
  }

  // Space steps onto members and opens the pictures: the caption and Image properties name
  // the archive and the member; a member no plug-in takes passes without a word.
  void membersOpenAsPictures() {
    WindowRun run;
    writeFile(run.file("demo.pak"), pakFile({{"notes.txt", "not a picture"}, {"pics/one.sti", kOne}}));
    run.start();
    ui::TMainForm& w = *run.window;
    ui::TCorvelPanel& panel = w.panel();
    panel.Directory(run.work());
    std::string error;
    QVERIFY(panel.EnterArchive("demo.pak", error));
    panel.setFocus();
    expectNoModal(100);
    QTest::keyClick(&panel, Qt::Key_Space);  // notes.txt
    QTest::qWait(200);
    QVERIFY(!w.document().IsOpen);
    QTest::keyClick(&panel, Qt::Key_Space);  // pics
    QTest::keyClick(&panel, Qt::Key_Return);
    QTest::keyClick(&panel, Qt::Key_Space);  // one.sti
    QVERIFY(w.document().IsOpen);
    QCOMPARE(w.windowTitle(), QString("Kestel - demo.pak/pics/one.sti (6x4x8bit)"));
    QCOMPARE(w.document().DisplayName, std::string("demo.pak/pics/one.sti"));
    QCOMPARE(w.document().pageInfo.DispX, -3);
    // Save As proposes the member's own name beside the archive, as a loose file.
    QCOMPARE(w.document().FileName, std::string("one.sti"));
  }

  // A damaged archive is one error box; the list stays where it was and browsing goes on.
  void damagedArchiveIsOneMessage() {
    WindowRun run;
    std::string bad = pakFile({{"a.txt", "a"}});
    put32(bad, 4, 0x7FFFFFF0);  // the directory far past the end
    writeFile(run.file("bad.pak"), bad);
    writeFile(run.file("good.sti"), kOne);
    run.start();
    ui::TCorvelPanel& panel = run.window->panel();
    panel.Directory(run.work());
    const int row = indexOf(panel, "bad.pak");
    QVERIFY(row >= 0);
    QCOMPARE(panel.itemKind(row), ui::ItemKind::File);  // no module reads it: a file
    std::string error;
    QVERIFY(!panel.EnterArchive("bad.pak", error));
    QVERIFY(!error.empty());
    QVERIFY(!panel.archive());

    // Started on it, the program says so once and lists the folder.
    QString seen;
    answerMessage(&seen);
    run.window->OpenStartFile(run.file("bad.pak"));
    QTRY_VERIFY(!seen.isEmpty());
    QVERIFY(seen.contains("bad.pak"));
    QVERIFY(indexOf(panel, "good.sti") >= 0);
  }

  // A long member list is listed at once, and the folders of a hundred thousand members are
  // made in one pass.
  void longListsAreQuick() {
    WindowRun run;
    std::vector<Member> members;
    for (int i = 0; i < 100000; ++i) members.push_back({"dir" + std::to_string(i % 100) + "/m" + std::to_string(i), ""});
    writeFile(run.file("big.pak"), pakFile(members));
    run.start();
    ui::TCorvelPanel& panel = run.window->panel();
    panel.Directory(run.work());
    QElapsedTimer timer;
    timer.start();
    std::string error;
    QVERIFY(panel.EnterArchive("big.pak", error));
    QCOMPARE(panel.count(), 101);
    panel.setItemIndex(indexOf(panel, "dir7"));
    panel.setFocus();
    QTest::keyClick(&panel, Qt::Key_Return);
    QCOMPARE(panel.count(), 1001);
    // Sanitizers and a loaded machine make this slower than a user's second; it only has to
    // stay far from the seconds a list of member each looked up on its own would take.
    QVERIFY2(timer.elapsed() < 10000, std::to_string(timer.elapsed()).c_str());
  }

  // A member is shown among its archive's others, as the converter shows it: a flat between a
  // WAD's flat markers is a picture, in the colours of the WAD's own palette.
  void membersSeeTheirArchive() {
    if (!havePlugin("doomimg")) QSKIP("no doomimg plug-in");
    WindowRun run;
    std::string playpal(768 * 14, '\0');
    playpal[3] = char(10), playpal[4] = char(20), playpal[5] = char(30);  // entry 1
    writeFile(run.file("game.wad"), wadFile({{"PLAYPAL", playpal}, {"F_START", ""},
                                             {"FLOOR1", std::string(4096, '\1')}, {"F_END", ""}}));
    run.start();
    ui::TMainForm& w = *run.window;
    w.OpenStartFile(run.file("game.wad/FLOOR1"));
    QVERIFY(w.document().IsOpen);
    QCOMPARE(w.windowTitle(), QString("Kestel - game.wad/FLOOR1 (64x64x8bit)"));
    QVERIFY(w.pageView());
    QCOMPARE(QColor(w.pageView()->image().pixel(0, 0)), QColor(10, 20, 30));
  }

  // Start-up paths: an archive opens as its listing; a path past the archive opens that member
  // with the list on it; a loose file is selected in the list.
  void startPathsReachMembers() {
    WindowRun run;
    writeFile(run.file("game.pak"), pakFile({{"INTERFACE/foo.sti", kTwo}}));
    writeFile(run.file("three.sti"), kOne);
    run.start();
    ui::TMainForm& w = *run.window;
    w.OpenStartFile(run.file("game.pak"));
    QVERIFY(w.panel().archive());
    QCOMPARE(listed(w.panel()), QStringList({"..", "INTERFACE"}));

    w.OpenStartFile(run.file("game.pak/interface/FOO.STI"));
    QVERIFY(w.document().IsOpen);
    QCOMPARE(w.document().DisplayName, std::string("game.pak/INTERFACE/foo.sti"));
    QCOMPARE(w.panel().itemText(w.panel().itemIndex()), QString("foo.sti"));
    QCOMPARE(w.windowTitle(), QString("Kestel - game.pak/INTERFACE/foo.sti (5x3x8bit)"));

    // Dropped, an archive opens as its listing too.
    w.panel().Directory(run.work());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(run.file("game.pak")))});
    QDragEnterEvent enter(QPoint(200, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QDropEvent drop(QPointF(200, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QVERIFY(w.panel().archive());

    w.OpenStartFile(run.file("three.sti"));
    QVERIFY(!w.panel().archive());
    QCOMPARE(w.panel().itemText(w.panel().itemIndex()), QString("three.sti"));
    // The next entry is the one after it, not the picture again.
    w.panel().setFocus();
    const int at = w.panel().itemIndex();
    QTest::keyClick(&w.panel(), Qt::Key_Backspace);
    QCOMPARE(w.panel().itemIndex(), at - 1);
  }

  // An edited member saved into its archive: the archive written anew with the member's new
  // bytes, every other member as it was, the list still on the member.
  void editedMemberIsSavedIntoTheArchive() {
    WindowRun run;
    const std::vector<Member> before = {{"a.txt", "first"}, {"pics/two.sti", kTwo}, {"z.bin", std::string(300, 'z')}};
    writeFile(run.file("demo.pak"), pakFile(before));
    run.start();
    ui::TMainForm& w = *run.window;
    w.OpenStartFile(run.file("demo.pak/pics/two.sti"));
    QVERIFY(w.document().IsOpen);
    QCOMPARE(w.document().pictureInfo.PageCount, 2);
    QAction* save = w.findChild<QAction*>("SaveIntoArchiveAction");
    QVERIFY(save);
    idle();
    QVERIFY(save->isEnabled());
    w.DelBtnClick();
    QCOMPARE(w.document().pictureInfo.PageCount, 1);
    save->trigger();
    QVERIFY(!w.document().Modified);
    const std::vector<Member> after = pakMembers(readFile(run.file("demo.pak")));
    QCOMPARE(int(after.size()), 3);
    QCOMPARE(after[0].bytes, before[0].bytes);
    QCOMPARE(after[2].bytes, before[2].bytes);
    QCOMPARE(after[1].name, before[1].name);
    QVERIFY(after[1].bytes != kTwo);
    QCOMPARE(after[1].bytes, std::string(reinterpret_cast<const char*>(w.document().image().address),
                                         size_t(w.document().image().length)));
    QCOMPARE(w.panel().itemText(w.panel().itemIndex()), QString("two.sti"));

    // Once the list has left the archive, nothing is saved into it.
    w.panel().Directory(run.work());
    idle();
    QVERIFY(!save->isEnabled());
  }

  // Copying out: the selected member, or every member below a selected folder, written below the
  // folder picked, with the bytes the archive holds.
  void membersAreCopiedOut() {
    WindowRun run;
    writeFile(run.file("demo.pak"), pakFile({{"pics/one.sti", kOne}, {"pics/sub/two.sti", kTwo}, {"c.txt", "c"}}));
    run.start();
    ui::TMainForm& w = *run.window;
    w.OpenStartFile(run.file("demo.pak"));
    w.panel().setItemIndex(indexOf(w.panel(), "pics"));
    const std::string out = run.file("out");
    QVERIFY(QDir().mkpath(QString::fromStdString(out)));
    onNextModal([&](QWidget* dialog) { chooseFile(dialog, QString::fromStdString(out)); });
    w.ExtractClick();
    QCOMPARE(readFile(out + "/pics/one.sti"), kOne);
    QCOMPARE(readFile(out + "/pics/sub/two.sti"), kTwo);
    QVERIFY(!QFile::exists(QString::fromStdString(out + "/c.txt")));

    // A link planted where a member goes is replaced, never written through.
    const std::string victim = run.file("victim.txt");
    writeFile(victim, "keep");
    QVERIFY(QFile::link(QString::fromStdString(victim), QString::fromStdString(out + "/c.txt")));
    w.panel().setItemIndex(indexOf(w.panel(), "c.txt"));
    onNextModal([&](QWidget* dialog) { chooseFile(dialog, QString::fromStdString(out)); });
    w.ExtractClick();
    QCOMPARE(readFile(victim), std::string("keep"));
    QCOMPARE(readFile(out + "/c.txt"), std::string("c"));
  }
};

}  // namespace kestel::test

QTEST_MAIN(kestel::test::ArchiveTest)
#include "archive_test.moc"
