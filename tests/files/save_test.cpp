// Saving over a file a user named (replace_file): links, special files, races, kills and
// folders that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "file_text.h"
#include "link_cases.h"
#include "files/save.h"
#include "platform/file.h"
#include "testing/temp_dir.h"

using namespace kestel;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ino_t inode(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Save, ALinkedTargetIsSavedWhereTheLinkPoints) {
  TempDir t;
  ASSERT_TRUE(make_directory(t.file("real")));
  put(t.file("real/pic.sti"), "old");
  chmod(t.file("real/pic.sti").c_str(), 0604);
  ASSERT_EQ(symlink("real/pic.sti", t.file("pic.sti").c_str()), 0);
  ASSERT_EQ(symlink("pic.sti", t.file("chain").c_str()), 0);  // a link to a link
  ASSERT_EQ(replace_file(t.file("chain"), "new", 3), ReplaceError::None);
  struct stat st{};
  ASSERT_EQ(lstat(t.file("pic.sti").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(get(t.file("real/pic.sti")), "new");
  ASSERT_EQ(stat(t.file("real/pic.sti").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(names_in(t.file("real")), std::vector<std::string>{"pic.sti"});
}

TEST(Save, AnotherHardLinkKeepsTheOldContent) {
  TempDir t;
  put(t.file("pic.sti"), "old");
  ASSERT_EQ(link(t.file("pic.sti").c_str(), t.file("other").c_str()), 0);
  const ino_t before = inode(t.file("other"));
  ASSERT_EQ(replace_file(t.file("pic.sti"), "new", 3), ReplaceError::None);
  EXPECT_EQ(get(t.file("pic.sti")), "new");
  EXPECT_EQ(get(t.file("other")), "old");
  EXPECT_EQ(inode(t.file("other")), before);
}

// Replacing any of these would turn it into a plain file (or make one somewhere).
TEST(Save, TargetsThatAreNoRegularFileAreRefused) {
  TempDir t;
  ASSERT_TRUE(make_directory(t.file("outside")));
  ASSERT_EQ(mkfifo(t.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", t.file("to_fifo").c_str()), 0);
  ASSERT_EQ(symlink("outside/new", t.file("dangling").c_str()), 0);
  ASSERT_EQ(symlink("outside", t.file("to_folder").c_str()), 0);
  ASSERT_EQ(symlink("loop", t.file("loop").c_str()), 0);
  ASSERT_TRUE(make_directory(t.file("folder")));
  std::vector<std::string> refused = {"fifo", "to_fifo", "dangling", "to_folder", "loop", "folder"};
  // A device node where this test may make one (the null device's numbers).
  if (mknod(t.file("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) refused.push_back("device");
  const auto before = names_in(t.path());
  for (const std::string& name : refused) {
    EXPECT_EQ(replace_file(t.file(name), "new", 3), ReplaceError::NotRegular) << name;
    struct stat st{};
    ASSERT_EQ(lstat(t.file(name).c_str(), &st), 0) << name;
    EXPECT_FALSE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_EQ(names_in(t.path()), before);
  EXPECT_TRUE(fs::is_empty(t.file("outside")));
  EXPECT_STRNE(replace_error_text(ReplaceError::NotRegular), "");
}

// Links planted beside the target, at the names a scratch file might take, lead nowhere: each
// link case of the output table, with the saved picture as the case's output name.
TEST(Save, LinksBesideTheTargetChangeNothingOutsideItsFolder) {
  for (const link_cases::LinkCase& c : link_cases::cases()) {
    if (!c.written) continue;  // a save follows the folders of the path the user chose
    TempDir t;
    link_cases::Planted planted(t.path());
    const std::string target = planted.out() + "/" + c.output;
    // The scratch names of old, and a dangling link under each.
    for (const char* suffix : {".kestel-new", ".kestel-new0"})
      ASSERT_EQ(symlink("../outside/planted", (target + suffix).c_str()), 0);
    const ReplaceError e = replace_file(target, "saved", 5);
    if (std::string(c.name) == "file_symlink") {
      // A link the user saves through is followed: its victim is the file the user saves.
      EXPECT_EQ(e, ReplaceError::None);
      EXPECT_EQ(get(planted.outside() + "/victim"), "saved");
      continue;
    }
    if (std::string(c.name) == "hard_link") {
      EXPECT_EQ(e, ReplaceError::None);
      planted.expect_outcome(c, "saved");
    } else {
      EXPECT_EQ(e, ReplaceError::NotRegular) << c.name;
    }
    EXPECT_TRUE(planted.victims_untouched()) << c.name;
  }
}

// Two saves of the same target at once each write their own scratch file: the result is one
// picture or the other, never a mix, and a reader never sees a partial file.
TEST(Save, ConcurrentSavesNeverMixTheirBytes) {
  TempDir t;
  const std::string target = t.file("pic.sti");
  const std::string a(96 * 1024, 'a'), b(64 * 1024, 'b');
  put(target, a);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    std::vector<uint8_t> bytes;
    while (!stop) {
      if (!read_file(target, bytes)) continue;
      const std::string s(bytes.begin(), bytes.end());
      if (s != a && s != b) ++mixed;
    }
  });
  auto saver = [&](const std::string& content) {
    for (int i = 0; i < 200; ++i)
      if (replace_file(target, content.data(), content.size(), Durability::Unsynced) != ReplaceError::None) ++mixed;
  };
  std::thread one(saver, a), two(saver, b);
  one.join();
  two.join();
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  const std::string last = get(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"pic.sti"});
}

// A save killed at any moment leaves the old file or the new one, and (with unnamed files)
// no scratch file behind.
// One save in a child stopped at every system call it makes (ptrace), killed at the stop
// numbered kill_at (0: never). Reports the stops made and whether, at the kill, the complete
// file had been given its scratch name and not yet renamed over the target; -1 without ptrace.
struct KilledSave {
  int stops = 0;
  bool named = false;
};
KilledSave save_killed_at(const std::string& target, const std::string& bytes, int kill_at) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    raise(SIGSTOP);
    _exit(replace_file(target, bytes.data(), bytes.size(), Durability::Unsynced) == ReplaceError::None ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) return {-1};
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  KilledSave seen;
  long nr = -1;
  int pass = 0;
  while (ptrace(PTRACE_SYSCALL, pid, nullptr, pass) == 0 && waitpid(pid, &status, 0) == pid) {
    pass = 0;
    if (!WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) break;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      nr = long(info.entry.nr);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && info.exit.rval == 0) {
      if (nr == SYS_linkat) seen.named = true;
      if (nr == SYS_renameat || nr == SYS_renameat2) seen.named = false;
    }
    if (++seen.stops == kill_at) break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return seen;
}

// The save is killed at each of its system calls in turn, whatever the machine's speed: the
// target is then the old file or the new one whole, and a scratch file is left only by a kill
// after the complete file got its name and before its rename, never a partial one.
TEST(Save, AKilledSaveLeavesNoScratchFile) {
  TempDir t;
  if (!File::create_unnamed(t.path())) GTEST_SKIP() << "this file system makes no unnamed files";
  const std::string target = t.file("pic.sti");
  const std::string big(1 << 20, 'n');
  put(target, "old");
  const KilledSave whole = save_killed_at(target, big, 0);
  if (whole.stops < 0) GTEST_SKIP() << "no ptrace here to stop the save at each system call";
  ASSERT_EQ(get(target), big);
  int left_behind = 0;
  for (int at = 1; at < whole.stops; ++at) {
    put(target, "old");
    const KilledSave killed = save_killed_at(target, big, at);
    const std::string now = get(target);
    EXPECT_TRUE(now == "old" || now == big) << "a partial file after a kill at stop " << at;
    for (const std::string& name : names_in(t.path())) {
      if (name == "pic.sti") continue;
      ++left_behind;
      EXPECT_TRUE(killed.named) << name << " left by a kill at stop " << at << " before the file was named";
      EXPECT_EQ(get(t.file(name)), big) << name << " left incomplete by a kill at stop " << at;
      remove_file(t.file(name));
    }
  }
  EXPECT_GT(whole.stops, 4);
  EXPECT_LT(left_behind, whole.stops);
}

// Runs f in a child without privileges, where the test runs as root (who may write anywhere);
// true when f returned true.
template <typename F>
bool unprivileged(const std::string& dir, F f) {
  if (geteuid() != 0) return f();
  if (chown(dir.c_str(), 65534, 65534) != 0) return false;
  for (const auto& e : fs::directory_iterator(dir)) chown(e.path().c_str(), 65534, 65534);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(f() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Save, AWritableFileInAReadOnlyFolderIsSavedInPlace) {
  TempDir t;
  const std::string target = t.file("pic.sti");
  put(target, "old content");
  const ino_t before = inode(target);
  chmod(t.path().c_str(), 0555);
  EXPECT_TRUE(unprivileged(t.path(), [&] { return replace_file(target, "new", 3) == ReplaceError::None; }));
  EXPECT_EQ(get(target), "new");
  EXPECT_EQ(inode(target), before);

  // A write that fails part way puts the old bytes back.
  put(target, "old content");
  chmod(t.path().c_str(), 0555);
  const std::string big(4096, 'b');
  EXPECT_TRUE(unprivileged(t.path(), [&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit small{64, 64};
    return setrlimit(RLIMIT_FSIZE, &small) == 0 &&
           replace_file(target, big.data(), big.size()) == ReplaceError::Write;
  }));
  EXPECT_EQ(get(target), "old content");
  // A new file cannot be made there at all.
  EXPECT_TRUE(unprivileged(t.path(), [&] { return replace_file(t.file("new"), "x", 1) == ReplaceError::Create; }));
  chmod(t.path().c_str(), 0700);
}

}  // namespace
