/*
 * Checks how ViewerFileBridge finds the package a viewer should open or the path it should save
 * to. Launch arguments are scanned for the first one that ends in .dvnproof once trimmed; that
 * path is kept for the whole process until pendingOpenPath() takes it. The dialog tests use
 * ScriptedFileDialogs, which answers from a queue and records each request, so the bridge's
 * callbacks run without a window.
 */
#include "viewer/viewer_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sigilmark::viewer {
namespace {

class LaunchArgumentsTest : public ::testing::Test {
 protected:
  // The pending path is process-wide: start every case from none.
  void SetUp() override { ViewerFileBridge::pendingOpenPath(); }
  void TearDown() override { ViewerFileBridge::pendingOpenPath(); }
};

struct LaunchCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::string> expected;
};

TEST_F(LaunchArgumentsTest, FirstMatchingArgumentIsRememberedTrimmedWithItsCase) {
  // The suffix is compared without regard to case but the path keeps its own spelling. The U+0130
  // name guards against measuring on a lower-cased copy: that letter takes 2 bytes in UTF-8 and
  // its full lower-case form takes 3, so positions found in the copy would not fit the original.
  const LaunchCase cases[] = {
      {"upper-case package with blanks, then another package",
       {"  /media/Harbour/WALL.DVNPROOF \t", "/media/other.dvnproof"},
       "/media/Harbour/WALL.DVNPROOF"},
      {"switches and a text file", {"--fullscreen", "notes.txt"}, std::nullopt},
      {"further extension after the suffix", {"clip.dvnproof.txt"}, std::nullopt},
      {"suffix without its dot", {"clipdvnproof"}, std::nullopt},
      {"shorter than the suffix", {"dvnproof"}, std::nullopt},
      {"exactly the suffix", {".dvnproof"}, ".dvnproof"},
      {"no arguments", {}, std::nullopt},
      {"an empty and an all-blank argument before the package",
       {"", " \n ", "a.dvnproof"},
       "a.dvnproof"},
      {"Unicode blanks around it (ideographic space, no-break space, BOM)",
       {"\u3000\uFEFFFoto.DvnProof\u00A0"},
       "Foto.DvnProof"},
      {"non-ASCII name whose lower-case form is longer",
       {"\u0130stanbul.DVNPROOF"},
       "\u0130stanbul.DVNPROOF"},
      {"blank inside the name is kept", {" my clip.dvnproof "}, "my clip.dvnproof"},
  };
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerFileBridge::setLaunchArguments(c.arguments);
    EXPECT_EQ(ViewerFileBridge::pendingOpenPath(), c.expected);
    EXPECT_EQ(ViewerFileBridge::pendingOpenPath(), std::nullopt) << "taken only once";
  }
}

TEST_F(LaunchArgumentsTest, NoMatchKeepsThePendingPathAsItWas) {
  ViewerFileBridge::setLaunchArguments({"first.dvnproof"});
  // A launch without a package must not wipe a path that has not been taken yet.
  ViewerFileBridge::setLaunchArguments({"--help", "readme.md"});
  EXPECT_EQ(ViewerFileBridge::pendingOpenPath(), "first.dvnproof");
}

TEST_F(LaunchArgumentsTest, NothingIsPendingAtStart) {
  EXPECT_EQ(ViewerFileBridge::pendingOpenPath(), std::nullopt);
}

TEST(FileDialogsTest, PickAsksForOnePackageWithTheNamedFilter) {
  ScriptedFileDialogs dialogs;
  dialogs.queueAnswer("/home/ana/clip.dvnproof");
  // No path stands for a dialog the user cancelled; it must reach the callback as an answer too.
  dialogs.queueAnswer(std::nullopt);

  std::vector<std::optional<std::string>> answers;
  for (int i = 0; i < 2; ++i) {
    ViewerFileBridge::pickProofPackage(
        dialogs, [&answers](std::optional<std::string> path) { answers.push_back(path); });
  }

  const FileFilter expected{"Sigilmark proof package", {"dvnproof"}};
  EXPECT_EQ(dialogs.openRequests(), (std::vector<FileFilter>{expected, expected}));
  EXPECT_EQ(answers,
            (std::vector<std::optional<std::string>>{"/home/ana/clip.dvnproof", std::nullopt}));
  EXPECT_TRUE(dialogs.saveRequests().empty());
}

TEST(FileDialogsTest, ChooseSavePathSuggestsTheNameAndPassesTheAnswerOn) {
  ScriptedFileDialogs dialogs;
  dialogs.queueAnswer("/home/ana/out/harbour_wall.jpg");

  std::optional<std::string> chosen;
  // Kept apart from chosen, which is empty both before the call and after a cancelled dialog.
  bool called = false;
  ViewerFileBridge::chooseSavePath(dialogs, "harbour_wall.jpg",
                                   [&](std::optional<std::string> path) {
                                     called = true;
                                     chosen = path;
                                   });
  EXPECT_TRUE(called);
  EXPECT_EQ(chosen, "/home/ana/out/harbour_wall.jpg");
  EXPECT_EQ(dialogs.saveRequests(), std::vector<std::string>{"harbour_wall.jpg"});

  // A cancelled dialog (nothing queued) answers none.
  called = false;
  // chosen still holds the path from the first dialog, so the check for nullopt below proves the
  // callback overwrote it.
  ViewerFileBridge::chooseSavePath(dialogs, "x.bin", [&](std::optional<std::string> path) {
    called = true;
    chosen = path;
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(chosen, std::nullopt);
}

}  // namespace
}  // namespace sigilmark::viewer
