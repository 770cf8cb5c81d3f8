#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/files_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_F(FilesTest, CreatesWithModeReducedByUmask) {
  ASSERT_FALSE(files::WriteFile(Path("a.crt"), "cert", 0666));
  ASSERT_FALSE(files::WriteFile(Path("a.key"), "key", 0600));
  EXPECT_EQ(Read(Path("a.crt")), "cert");
  EXPECT_EQ(Mode(Path("a.crt")), 0644u);
  EXPECT_EQ(Mode(Path("a.key")), 0600u);
}

TEST_F(FilesTest, ExistingFileIsCutAndKeepsItsMode) {
  ASSERT_FALSE(files::WriteFile(Path("a"), "a much longer old content", 0600));
  chmod(Path("a").c_str(), 0640);
  ASSERT_FALSE(files::WriteFile(Path("a"), "new", 0666));
  EXPECT_EQ(Read(Path("a")), "new");
  EXPECT_EQ(Mode(Path("a")), 0640u);
}

TEST_F(FilesTest, ErrorsNameTheStepTheFileAndTheCause) {
  errors::Error open_error = files::WriteFile(Path("missing/dir/x"), "x", 0666);
  EXPECT_EQ(open_error.Message(), "open " + Path("missing/dir/x") + ": no such file or directory");

  // /dev/full accepts the open and fails every write.
  fs::create_symlink("/dev/full", dir_ / "full");
  errors::Error write_error = files::WriteFile(Path("full"), "data", 0600);
  EXPECT_EQ(write_error.Message(), "write " + Path("full") + ": no space left on device");
}

TEST(SystemDescriptionTest, LowersOnlyTheFirstLetterOfAWord) {
  EXPECT_EQ(files::SystemDescription(EACCES), "permission denied");
  EXPECT_EQ(files::SystemDescription(ENOSPC), "no space left on device");
}

}  // namespace
