/*
 * Checks that replacing a file's content either takes effect in full or leaves the old file as it
 * was, with no temporary behind. A test puts files into its own fresh directory, replaces one,
 * then looks at content, mode, owner and the directory's whole listing. Most go through the
 * one-call ReplaceFile; the last two drive the steps beneath it, Begin, Write, then Commit or
 * Abandon. The step chosen for an injected fault is state outside the fixture, so it has to be
 * cleared after use.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/AtomicFile.h"

namespace {

namespace fs = std::filesystem;
using AtomicFile::TNewFile;

class AtomicFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An unset or empty variable falls back to the current directory.
    const char* root = std::getenv("TARVO_TEST_TMP");
    m_dir = std::string(root && *root ? root : ".") + "/" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Leftovers of an earlier run would break the tests that compare the full listing.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  // Runs even when an ASSERT ends the test early, so an injected fault cannot reach the next test.
  void TearDown() override { AtomicFile::FailStepForTesting(std::nullopt); }

  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A failure is recorded but does not stop the caller, so the checks that follow still run and
  // show what state the file is in.
  static bool Replace(const std::string& path, const std::string& text, TNewFile newFile = TNewFile::Shared) {
    const TResult<void> replaced = AtomicFile::ReplaceFile(path, text.data(), text.size(), newFile);
    EXPECT_TRUE(replaced) << replaced.Message();
    return replaced.Ok();
  }
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
  static mode_t Mode(const std::string& path) {
    struct stat status{};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
  }
  // Sorted because a directory iterator gives no fixed order, and callers compare with a literal
  // list.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string m_dir;
};

// An existing file's mode wins over both the mask and the kind: 0640 stays 0640 even when Private
// is asked for. A new shared file gets 0666 less the mask, so 022 gives 0644 and 077 gives 0600. A
// new private one is 0600 even under mask 0, so it does not lean on the mask for its privacy.
TEST_F(AtomicFileTest, ModeCarriesOverOrFollowsTheKindOfNewFile) {
  struct {
    const char* Name;
    int Existing;  // -1: no file yet
    TNewFile NewFile;
    mode_t Umask;
    mode_t Expected;
  } const cases[] = {
      {"private database", 0600, TNewFile::Shared, 022, 0600},
      {"group-readable", 0640, TNewFile::Private, 022, 0640},
      {"new shared", -1, TNewFile::Shared, 022, 0644},
      {"new shared, strict mask", -1, TNewFile::Shared, 077, 0600},
      {"new private", -1, TNewFile::Private, 0, 0600},
  };
  for (const auto& c : cases) {
    const std::string path = Path("file");
    fs::remove(path);
    if (c.Existing >= 0) {
      Put(path, "old");
      chmod(path.c_str(), static_cast<mode_t>(c.Existing));
    }
    // The mask belongs to the whole process, so it is changed for the replacement alone and put
    // back before anything else is created.
    const mode_t previous = umask(c.Umask);
    Replace(path, "new", c.NewFile);
    umask(previous);
    EXPECT_EQ(Text(path), "new") << c.Name;
    EXPECT_EQ(Mode(path), c.Expected) << c.Name;
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"file"});
}

TEST_F(AtomicFileTest, OwnerCarriesOver) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another owner";
  const std::string path = Path("owned");
  Put(path, "old");
  ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
  Replace(path, "new");
  struct stat status{};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 4321u);
  EXPECT_EQ(status.st_gid, 8765u);
}

TEST_F(AtomicFileTest, SymbolicLinksAreFollowedToTheFileTheyName) {
  fs::create_directories(Path("real/deeper"));
  Put(Path("real/deeper/target"), "old");
  // If the target were resolved against the working directory instead of real/, the replacement
  // would miss real/deeper/target.
  fs::create_symlink("deeper/target", Path("real/relative"));   // relative to its own directory
  fs::create_symlink(Path("real/relative"), Path("absolute"));  // a link to a link
  // The link's target does not exist yet: the replacement has to create real/new-file and leave
  // the link a link.
  fs::create_symlink("real/new-file", Path("dangling"));

  Replace(Path("absolute"), "through two links");
  EXPECT_TRUE(fs::is_symlink(Path("absolute")));
  EXPECT_TRUE(fs::is_symlink(Path("real/relative")));
  EXPECT_EQ(Text(Path("real/deeper/target")), "through two links");

  Replace(Path("dangling"), "created");
  EXPECT_TRUE(fs::is_symlink(Path("dangling")));
  EXPECT_EQ(Text(Path("real/new-file")), "created");

  // Two links naming each other have no file at the end. Following them must stop with an error
  // that names the path asked for.
  fs::create_symlink("loop-b", Path("loop-a"));
  fs::create_symlink("loop-a", Path("loop-b"));
  const TResult<void> replaced = AtomicFile::ReplaceFile(Path("loop-a"), "x", 1, TNewFile::Shared);
  const std::string& error = replaced.Message();
  EXPECT_FALSE(replaced);
  EXPECT_THAT(error, ::testing::HasSubstr("loop-a"));
}

// The new content arrives as another file renamed over the name, so a second hard link still leads
// to the old one. Writing in place would change both.
TEST_F(AtomicFileTest, AHardLinkKeepsTheOldContent) {
  Put(Path("name"), "old");
  fs::create_hard_link(Path("name"), Path("other-name"));
  Replace(Path("name"), "new");
  EXPECT_EQ(Text(Path("name")), "new");
  EXPECT_EQ(Text(Path("other-name")), "old");
}

TEST_F(AtomicFileTest, AFailedStepLeavesTheFileAndNoTemporary) {
  Put(Path("file"), "old");
  // Each pass breaks one step, in the order a replacement takes them, and the old file must
  // survive a fault at any of them.
  for (AtomicFile::TStep step : {AtomicFile::TStep::CreateTemporary, AtomicFile::TStep::Write,
                                 AtomicFile::TStep::Flush, AtomicFile::TStep::Rename}) {
    AtomicFile::FailStepForTesting(step);
    const TResult<void> replaced = AtomicFile::ReplaceFile(Path("file"), "new", 3, TNewFile::Shared);
    const std::string& error = replaced.Message();
    EXPECT_FALSE(replaced);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the path.
    EXPECT_EQ(error.rfind(Path("file") + ": ", 0), 0u) << error;
    EXPECT_THAT(error, ::testing::HasSubstr("injected fault"));
    EXPECT_EQ(Text(Path("file")), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"file"});
  }
  // From here on the errors must come from the file system itself, not from the last injected
  // step.
  AtomicFile::FailStepForTesting(std::nullopt);

  // The world refusing: no directory, a directory in the file's place.
  fs::create_directories(Path("occupied/inside"));
  // The first target has no parent directory for a temporary; the second is a directory that is
  // not empty, which a rename cannot replace with a file.
  for (const std::string& target : {Path("missing/file"), Path("occupied")}) {
    const TResult<void> replaced = AtomicFile::ReplaceFile(target, "new", 3, TNewFile::Shared);
    const std::string& error = replaced.Message();
    EXPECT_FALSE(replaced) << target;
    EXPECT_EQ(error.rfind(target + ": ", 0), 0u) << error;
  }
  EXPECT_TRUE(fs::is_directory(Path("occupied/inside")));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"file", "occupied"}));
}

TEST_F(AtomicFileTest, TemporaryNamesAreRandomAndOfTheirOwnPattern) {
  // Two replacements of one file are open at once, so a fixed temporary name would make them
  // collide.
  AtomicFile::TReplacement first, second;
  const TResult<void> firstBegun = first.Begin(Path("file"), TNewFile::Shared);
  ASSERT_TRUE(firstBegun) << firstBegun.Message();
  const TResult<void> secondBegun = second.Begin(Path("file"), TNewFile::Shared);
  ASSERT_TRUE(secondBegun) << secondBegun.Message();
  EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
  EXPECT_TRUE(AtomicFile::IsTemporaryName(fs::path(first.TemporaryPath()).filename().string(), "file"));
  // The pattern is the file's name, a dot, 16 lowercase hex digits and ".tmp". Upper case, 15 or
  // 17 digits, another ending or another file's name, even one that merely ends in "file", must
  // not match.
  struct {
    const char* Name;
    bool Ours;
  } const names[] = {
      {"file.0123456789abcdef.tmp", true},  {"file.0123456789ABCDEF.tmp", false},
      {"file.0123456789abcde.tmp", false},  {"file.0123456789abcdef0.tmp", false},
      {"other.0123456789abcdef.tmp", false}, {"file.0123456789abcdef.part", false},
      {"file.tmp12345", false},             {"xfile.0123456789abcdef.tmp", false},
  };
  for (const auto& n : names) EXPECT_EQ(AtomicFile::IsTemporaryName(n.Name, "file"), n.Ours) << n.Name;
  // Neither replacement was committed, so abandoning both removes the temporaries and "file"
  // itself never appears.
  first.Abandon();
  second.Abandon();
  EXPECT_TRUE(Entries().empty());
}

TEST_F(AtomicFileTest, OnlyStaleTemporariesOfTheFileAreRemoved) {
  Put(Path("file"), "old");
  // One left by a process killed while it wrote.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicFile::TReplacement dying;
    if (dying.Begin(Path("file"), TNewFile::Shared)) (void)dying.Write("half", 4);
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Death by signal shows that the child did not get as far as _exit, and so did not clean up.
  ASSERT_TRUE(WIFSIGNALED(status));
  // One in progress here, and files that only look alike.
  AtomicFile::TReplacement live;
  const TResult<void> begun = live.Begin(Path("file"), TNewFile::Shared);
  ASSERT_TRUE(begun) << begun.Message();
  Put(Path("other.0123456789abcdef.tmp"), "another file's");
  Put(Path("file.0123456789ABCDEF.tmp"), "not our pattern");
  const std::size_t before = Entries().size();
  // The file, the dead child's temporary, the live one and the two look-alikes. A child that
  // failed to begin would show here as 4.
  ASSERT_EQ(before, 5u);

  // Just the dead child's temporary goes. The live one has the same name pattern, so the name
  // alone cannot decide what is stale.
  EXPECT_EQ(AtomicFile::RemoveStaleTemporaries(Path("file")), 1);
  EXPECT_EQ(Entries().size(), before - 1);
  EXPECT_TRUE(fs::exists(live.TemporaryPath()));
  // The replacement in progress must still be usable after the clean-up, not merely have its file
  // present.
  const TResult<void> wrote = live.Write("new", 3);
  ASSERT_TRUE(wrote) << wrote.Message();
  const TResult<void> committed = live.Commit();
  ASSERT_TRUE(committed) << committed.Message();
  EXPECT_EQ(Text(Path("file")), "new");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"file", "file.0123456789ABCDEF.tmp", "other.0123456789abcdef.tmp"}));
}

}  // namespace
