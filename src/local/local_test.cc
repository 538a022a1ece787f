/*
 * Checks listings, file reads and mode letters against the real file system, mostly in a fresh
 * temporary directory. Helpers create entries with exact permissions and open paths expected to
 * succeed; the failure cases call Open directly to compare its error text. In a listing, number n
 * belongs to links[n - 1].
 */
#include "local/local.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "local/local_internal.h"
#include "support/temp_dir.h"

namespace local {
namespace {

using sktest::TempDir;
using sktest::WriteFile;

// The mode is set after the text is written, so even 0000 does not stop the write, and chmod is
// not subject to the umask. A failed ASSERT leaves only this helper.
void MakeFile(const std::string& path, mode_t mode, const std::string& text = "") {
  WriteFile(path, text);
  ASSERT_EQ(0, chmod(path.c_str(), mode));
}

void MakeDir(const std::string& path, mode_t mode) {
  ASSERT_EQ(0, mkdir(path.c_str(), mode));
  ASSERT_EQ(0, chmod(path.c_str(), mode));
}

// ASSERT macros need a void function, so a failed open is recorded with EXPECT and yields an empty
// document.
Document MustOpen(const std::string& path) {
  auto doc = Open(path);
  EXPECT_TRUE(doc) << doc.error().message;
  return doc ? *doc : Document{};
}

TEST(ModeString, WritesTypeAndSpecialLettersThenPermissions) {
  struct Case {
    mode_t mode;
    const char* want;
  };
  // Letters keep a fixed order: type, u, g, c, t, then ? for an unknown type. A lone dash appears
  // only when there are none, so a set-user-ID regular file starts with u.
  const Case cases[] = {
      {S_IFREG | 0644, "-rw-r--r--"},       {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFLNK | 0777, "Lrwxrwxrwx"},       {S_IFREG | S_ISUID | 0755, "urwxr-xr-x"},
      {S_IFREG | S_ISGID | 0750, "grwxr-x---"}, {S_IFDIR | S_ISVTX | 0777, "dtrwxrwxrwx"},
      {S_IFCHR | 0666, "Dcrw-rw-rw-"},      {S_IFBLK | 0660, "Drw-rw----"},
      {S_IFIFO | 0600, "prw-------"},       {S_IFSOCK | 0755, "Srwxr-xr-x"},
      {S_IFREG, "----------"},              {0644, "?rw-r--r--"},
      {S_IFDIR | S_ISUID | S_ISGID | S_ISVTX | 0700, "dugtrwx------"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, modeString(c.mode));
  }
}

TEST(Open, ListsEntriesInByteOrderAfterTheParent) {
  TempDir tmp;  // made with mode 0700
  const std::string root = tmp.Join("site");
  MakeDir(root, 0755);
  MakeFile(root + "/b.txt", 0644);
  MakeDir(root + "/a", 0755);
  MakeFile(root + "/C.md", 0600);
  ASSERT_EQ(0, symlink("a", (root + "/link").c_str()));  // a link to a directory stays a link

  const Document doc = MustOpen(root);
  // C (0x43) sorts before a (0x61). The mode is padded to twelve columns and followed by three
  // spaces, so a ten-character mode leaves five spaces before the name.
  EXPECT_EQ("Current directory: " + root +
                "\n\n"
                "[1]   drwx------     ../\n"
                "[2]   -rw-------     C.md\n"
                "[3]   drwxr-xr-x     a/\n"
                "[4]   -rw-r--r--     b.txt\n"
                "[5]   Lrwxrwxrwx     link\n",
            doc.text);
  const std::vector<std::string> links = {tmp.path(), root + "/C.md", root + "/a",
                                          root + "/b.txt", root + "/link"};
  EXPECT_EQ(links, doc.links);
  // Link 3 opens the directory a, which is empty: the header, the empty line and ../ only.
  EXPECT_EQ("Current directory: " + root + "/a\n\n[1]   drwxr-xr-x     ../\n",
            MustOpen(doc.links[2]).text);
}

TEST(Open, RootIsItsOwnParent) {
  const Document doc = MustOpen("/");
  struct stat st;
  ASSERT_EQ(0, stat("/", &st));
  // The 38 characters are 22 for the header and blank line, 6 for the number column and 10 for a
  // mode without special letters.
  EXPECT_EQ("Current directory: /\n\n[1]   " + modeString(st.st_mode), doc.text.substr(0, 38));
  ASSERT_FALSE(doc.links.empty());
  EXPECT_EQ("/", doc.links[0]);
  for (size_t i = 1; i < doc.links.size(); ++i) {
    EXPECT_EQ('/', doc.links[i][0]);
    EXPECT_EQ(std::string::npos, doc.links[i].find("//")) << doc.links[i];
  }
}

TEST(Open, OddNamesAreShownInertAndFollowed) {
  TempDir tmp;
  const std::string name = "x\x1b[2Jy\nz\xff\t%";
  MakeFile(tmp.Join(name), 0644, "secret");
  const Document doc = MustOpen(tmp.path());
  // Escape, newline, 0xff and tab become %1B, %0A, %FF and %09, but a literal % stays bare, so
  // only the link identifies the file exactly.
  EXPECT_NE(std::string::npos, doc.text.find("   x%1B[2Jy%0Az%FF%09%\n")) << doc.text;
  EXPECT_EQ(std::string::npos, doc.text.find('\x1b'));
  ASSERT_EQ(2u, doc.links.size());
  EXPECT_EQ(tmp.Join(name), doc.links[1]);
  EXPECT_EQ("secret", MustOpen(doc.links[1]).text);
}

TEST(Open, NumbersFromAThousandTakeSixColumns) {
  TempDir tmp;
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    MakeFile(tmp.Join(name), 0644);
  }
  const std::string text = MustOpen(tmp.path()).text;
  // The parent takes number 1, so file i gets i + 2: f0998 is 1000. Its six characters overrun the
  // five-column padding and push the row right by one.
  EXPECT_NE(std::string::npos, text.find("\n[2]   -rw-r--r--     f0000\n"));
  EXPECT_NE(std::string::npos, text.find("\n[10]  -rw-r--r--     f0008\n"));
  EXPECT_NE(std::string::npos, text.find("\n[999] -rw-r--r--     f0997\n"));
  EXPECT_NE(std::string::npos, text.find("\n[1000] -rw-r--r--     f0998\n"));
  EXPECT_NE(std::string::npos, text.find("\n[1001] -rw-r--r--     f0999\n"));
}

TEST(Open, FileGivesItsBytesWithoutLinks) {
  TempDir tmp;
  // Without the explicit length the string would end at the embedded NUL, after "text".
  const std::string bytes("text\0with \x1b[31m bytes\n", 23);
  MakeFile(tmp.Join("notes.txt"), 0644, bytes);
  const Document doc = MustOpen(tmp.Join("notes.txt"));
  EXPECT_EQ(bytes, doc.text);
  EXPECT_TRUE(doc.links.empty());
}

// A file is refused by its size before any of it is read: a sparse file of 40 GB would
// otherwise be read into memory whole.
TEST(Open, FileLargerThanTheBoundIsRefusedUnread) {
  TempDir tmp;
  MakeFile(tmp.Join("huge"), 0644, "");
  ASSERT_EQ(0, ::truncate(tmp.Join("huge").c_str(), 40LL << 30));
  auto huge = Open(tmp.Join("huge"));
  ASSERT_FALSE(huge);
  EXPECT_EQ("The file is larger than 64 MiB", huge.error().message);

  MakeFile(tmp.Join("eight"), 0644, "12345678");
  // The bound is inclusive: eight bytes fit a max_bytes of 8 but not 7.
  EXPECT_EQ("12345678", Open(tmp.Join("eight"), 8)->text);
  auto over = Open(tmp.Join("eight"), 7);
  ASSERT_FALSE(over);
  EXPECT_EQ("The file is larger than 7 bytes", over.error().message);
}

TEST(Open, Failures) {
  TempDir tmp;
  auto missing = Open(tmp.Join("nothing/here"));
  ASSERT_FALSE(missing);
  EXPECT_EQ("Invalid system path: " + tmp.Join("nothing/here"), missing.error().message);

  ASSERT_EQ(0, mkfifo(tmp.Join("pipe").c_str(), 0600));
  auto pipe = Open(tmp.Join("pipe"));  // must not wait for a writer
  ASSERT_FALSE(pipe);
  EXPECT_EQ("Not a regular file", pipe.error().message);

  // Root bypasses permission bits, so the denials below would not occur; the checks above still
  // run.
  if (geteuid() == 0) GTEST_SKIP() << "root reads everything";
  MakeFile(tmp.Join("secret"), 0000, "x");
  MakeDir(tmp.Join("closed"), 0000);
  // Inside a closed directory nothing can be looked up, which is not the same as missing.
  for (const char* name : {"secret", "closed", "closed/inside"}) {
    // closed/inside is never created, yet its stat fails with EACCES, not ENOENT, so pathExists
    // returns true and the open supplies the error.
    auto denied = Open(tmp.Join(name));
    ASSERT_FALSE(denied) << name;
    EXPECT_EQ("Permission denied", denied.error().message);
  }
  ASSERT_EQ(0, chmod(tmp.Join("closed").c_str(), 0700));  // so the directory can be removed
}

}  // namespace
}  // namespace local
