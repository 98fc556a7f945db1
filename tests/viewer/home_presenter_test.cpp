// The home screen's state, built from a real session without a widget: what
// each state of the session shows, the notices in place (one per row), and
// outside text made safe before any widget sees it.
#include "viewer/home_presenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "support/session_harness.h"
#include "support/signature_vectors.h"
#include "support/test_files.h"
#include "support/test_workers.h"
#include "viewer/check_status.h"
#include "viewer/display_text.h"
#include "viewer/home_text.h"

namespace sigilmark::viewer {
namespace {

using testing::HeldWorker;
using testing::PackageRecipe;

// The length matters: the damage test counts on 38 bytes cut into pieces of 8, and on the first 16
// of them. Changing this text means working out those numbers again.
const std::string kMedia = "not really a jpeg, but sealed like one";

// The key field as the presenter sees it.
class FakeKeyField final : public KeyFieldPort {
 public:
  // Uses the real rule rather than a test for empty text, so a field holding just U+FEFF counts as
  // blank here as well.
  bool isBlank() const override { return isBlankField(text); }
  void fill(std::string_view key) override {
    // Widens each byte to one UTF-16 unit, which gives the right text as long as the key is ASCII,
    // like from-the-note.
    text.assign(key.begin(), key.end());
    ++fills;
  }
  std::u16string text;
  int fills = 0;
};

// Joins a real session to a presenter, with scripted dialogs, a fake key field and a worker that
// holds its jobs until released. A test can thus read the view while an operation runs, then call
// releaseAll to let it finish. The helpers choose, unlock and save do both steps in one go; tests
// that need the state in between call the presenter directly.
class HomePresenterTest : public ::testing::Test {
 protected:
  HomePresenterTest() {
    // The session has to be rebuilt on the held worker before the presenter is created, because
    // create is handed *harness.session as it stands at that moment.
    harness.rebuild(held);
    presenter = HomePresenter::create(*harness.session, dialogs, keyField);
    presenter->setChangeListener([this] { ++changes; });
  }

  std::string package(const std::string& name, PackageRecipe recipe = {}) {
    return harness.writePackage(name, recipe, kMedia);
  }
  void choose(const std::string& path) {
    // The answer is queued first, since the dialog is asked for a path within choosePackage,
    // before the worker is released.
    dialogs.queueAnswer(path);
    presenter->choosePackage();
    held.releaseAll();
  }
  // The default is the key that a default recipe carries, so a package written without a key of
  // its own opens with it.
  void unlock(const std::string& key = PackageRecipe{}.key) {
    presenter->unlock(key);
    held.releaseAll();
  }
  void save(const std::string& path) {
    dialogs.queueAnswer(path);
    presenter->save();
    held.releaseAll();
  }

  testing::SessionHarness harness;
  HeldWorker held;
  ScriptedFileDialogs dialogs;
  FakeKeyField keyField;
  // Declared after the session, worker, dialogs and key field it works with, so it is destroyed
  // before them.
  std::shared_ptr<HomePresenter> presenter;
  int changes = 0;
};

TEST_F(HomePresenterTest, AnEmptySessionOffersOnlyChoosing) {
  const HomeView view = presenter->view();
  EXPECT_EQ(view.packageLine, home_text::kNoPackage);
  EXPECT_TRUE(view.chooseEnabled);
  EXPECT_EQ(view.openText, home_text::kOpen);
  EXPECT_FALSE(view.openEnabled);
  EXPECT_FALSE(view.dateStampEnabled);
  EXPECT_TRUE(view.lines.empty());
  EXPECT_FALSE(view.media.shown);
  EXPECT_FALSE(view.unlockProgress.shown);
  EXPECT_FALSE(view.error);
}

// Which progress row shows while each operation runs: only the running
// operation's own, so the row under "Open" stays hidden during a date-stamp
// check and a save.
TEST_F(HomePresenterTest, EachOperationShowsOnlyItsOwnProgressRow) {
  choose(package("pier.dvnproof"));
  unlock();
  ASSERT_TRUE(harness.session->verified());

  // Unlocks a package that is already verified: while this runs the media panel is withdrawn, even
  // though the earlier unlock succeeded.
  presenter->unlock(PackageRecipe{}.key);
  {
    const HomeView view = presenter->view();
    EXPECT_TRUE(view.unlockProgress.shown);
    EXPECT_FALSE(view.dateStampProgress.shown);
    EXPECT_FALSE(view.media.shown);
    EXPECT_EQ(view.openText, home_text::kWorking);
    EXPECT_FALSE(view.openEnabled);
  }
  held.releaseAll();

  presenter->checkDateStamp();
  {
    const HomeView view = presenter->view();
    EXPECT_FALSE(view.unlockProgress.shown);
    EXPECT_TRUE(view.dateStampProgress.shown);
    EXPECT_EQ(view.dateStampProgress.stage, home_text::kStageDateStamp);
    // Without a fraction the row names its stage but makes no claim about how far the check has
    // got.
    EXPECT_FALSE(view.dateStampProgress.fraction);
    EXPECT_TRUE(view.media.shown);
    // A date-stamp check leaves the unlocked media in view but turns saving off while it runs.
    EXPECT_FALSE(view.media.saveEnabled);
    EXPECT_FALSE(view.media.saveProgress.shown);
  }
  held.releaseAll();

  dialogs.queueAnswer((harness.work / "kept.jpg").string());
  // Calls the presenter and not the fixture's save helper, which would release the worker and
  // finish the save before the view could be read.
  presenter->save();
  {
    const HomeView view = presenter->view();
    EXPECT_FALSE(view.unlockProgress.shown);
    EXPECT_FALSE(view.dateStampProgress.shown);
    EXPECT_TRUE(view.media.saveProgress.shown);
  }
  held.releaseAll();
  const HomeView after = presenter->view();
  EXPECT_FALSE(after.unlockProgress.shown);
  EXPECT_FALSE(after.dateStampProgress.shown);
  EXPECT_FALSE(after.media.saveProgress.shown);
}

TEST_F(HomePresenterTest, ASaveRowHoldsOneNoticeReplacedByTheNextSave) {
  choose(package("pier.dvnproof"));
  unlock();
  const std::string kept = (harness.work / "kept.jpg").string();
  save(kept);
  ASSERT_TRUE(presenter->view().media.saveNotice);
  EXPECT_EQ(presenter->view().media.saveNotice->text, std::string(home_text::kSavedTo) + kept);

  // A second save hides the first one's sentence while it runs.
  dialogs.queueAnswer((harness.work / "again.jpg").string());
  presenter->save();
  EXPECT_FALSE(presenter->view().media.saveNotice);
  held.releaseAll();
  EXPECT_EQ(presenter->view().media.saveNotice->tone, Tone::plain);

  // A refused save takes the place of "Saved to …": a folder is no file.
  save(harness.work.path().string());
  const auto notice = presenter->view().media.saveNotice;
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->tone, Tone::warning);
  // Searching backwards from position 0 can match at the start alone, so this checks the prefix
  // and leaves the reason after it open.
  EXPECT_EQ(notice->text.rfind(home_text::kSaveFailed, 0), 0u) << notice->text;
  EXPECT_EQ(notice->text.find(home_text::kSavedTo), std::string::npos);

  // The next unlock starts the row afresh.
  unlock();
  EXPECT_FALSE(presenter->view().media.saveNotice);
}

TEST_F(HomePresenterTest, ACancelledDateStampSentenceGoesWithTheNextCheck) {
  choose(package("pier.dvnproof"));
  presenter->checkDateStamp();
  // The cancel arrives while the check is still held by the worker; its sentence is read once
  // releaseAll has let the check end.
  presenter->cancel();
  held.releaseAll();
  ASSERT_TRUE(presenter->view().dateStampNotice);
  EXPECT_EQ(presenter->view().dateStampNotice->text, home_text::kDateStampCancelled);

  presenter->checkDateStamp();
  // The old sentence has to go when the new check starts, not when it ends, so the view is read
  // before the release.
  EXPECT_FALSE(presenter->view().dateStampNotice);
  held.releaseAll();
  EXPECT_FALSE(presenter->view().dateStampNotice);
}

// A package whose record is signed by its owner and names a transaction.
PackageRecipe signedRecipe(const std::string& txHash) {
  const auto& attest = testing::signatureVector("attest", "all_fields");
  PackageRecipe recipe;
  recipe.mime = "image/png";
  recipe.innerMeta = attest.at("inner_meta");
  // A copy, so the shared test vector stays as it is. The signer test expects a confirmed
  // signature line even with this transaction hash put in, so the same trick suits just a field
  // that the signature does not cover.
  nlohmann::json record = attest.at("record");
  record["chain_tx_hash"] = txHash;
  recipe.proof = record;
  return recipe;
}

TEST_F(HomePresenterTest, TheSignerRowRemembersAndForgetsAConfirmedSigner) {
  const std::filesystem::path book = harness.work.path() / "config" / "known-signers.json";
  // Set before the unlock, because the signer row draws on the book from then on. The file lies in
  // the harness's work folder, where the test can damage it later.
  harness.session->setKnownSignersPath(book.string());
  choose(package("signed.dvnproof", signedRecipe("0x" + std::string(64, '1'))));
  unlock();
  const LineView signatureLine = presenter->view().lines.at(1);
  ASSERT_EQ(signatureLine.tone, Tone::confirmed);

  SignerRowView row = presenter->view().signer;
  EXPECT_TRUE(row.rememberShown);
  EXPECT_FALSE(row.askingLabel);
  EXPECT_FALSE(row.knownSigner);
  EXPECT_FALSE(row.forgetShown);

  // The row moves from button to label field to known signer: askSignerLabel opens the field,
  // rememberSigner closes it once the label is accepted, and forgetSigner brings the button back.
  presenter->askSignerLabel();
  row = presenter->view().signer;
  EXPECT_FALSE(row.rememberShown) << "the field takes the button's place";
  EXPECT_TRUE(row.askingLabel);

  // A label is plain text: what it holds is shown, never obeyed.
  presenter->rememberSigner("Desk \u202E phone");
  held.releaseAll();
  row = presenter->view().signer;
  EXPECT_EQ(row.knownSigner, "Known signer: Desk \\u202E phone");
  EXPECT_TRUE(row.forgetShown);
  EXPECT_FALSE(row.askingLabel);
  EXPECT_FALSE(row.rememberShown);
  EXPECT_EQ(presenter->view().lines.at(1), signatureLine) << "the line is the same";

  presenter->forgetSigner();
  held.releaseAll();
  row = presenter->view().signer;
  EXPECT_FALSE(row.knownSigner);
  EXPECT_TRUE(row.rememberShown);

  // A blank label is refused in place, and the field stays.
  presenter->askSignerLabel();
  presenter->rememberSigner("  ");
  held.releaseAll();
  row = presenter->view().signer;
  EXPECT_TRUE(row.askingLabel);
  ASSERT_TRUE(row.notice);
  EXPECT_EQ(row.notice->tone, Tone::warning);

  // A damaged book is said so, and nothing offers to write over it.
  testing::writeText(book, "{");
  // The book now holds a lone opening brace, which is unfinished JSON. Unlocking again reads it
  // afresh, and that is when the damage shows.
  unlock();
  row = presenter->view().signer;
  ASSERT_TRUE(row.notice);
  EXPECT_NE(row.notice->text.find("is damaged"), std::string::npos) << row.notice->text;
  EXPECT_FALSE(row.rememberShown);
  EXPECT_FALSE(row.askingLabel);
}

TEST_F(HomePresenterTest, AConfirmedDateStampShowsItsBlockUnderTheLine) {
  const std::string tx = "0x" + std::string(64, '1');
  // The canned answer ends its input with the record's own manifest hash, which makes the stamp
  // match, and gives block number 0x2a, shown as 42. It has no block time, hence the note that the
  // block could not be read.
  const std::string manifestHash =
      testing::signatureVector("attest", "all_fields").at("record").at("manifest_hash");
  // One canned answer serves both requests: as a block it cannot be read.
  harness.transport->setBody(R"({"result":{"blockNumber":"0x2a","hash":")" + tx +
                             R"(","input":"0xcbef362f)" + manifestHash + R"("}})");
  choose(package("signed.dvnproof", signedRecipe(tx)));
  EXPECT_EQ(presenter->view().stamp, StampRowView{});
  presenter->checkDateStamp();
  held.releaseAll();
  ASSERT_EQ(presenter->view().lines.at(2).tone, Tone::confirmed);
  const StampRowView stamp = presenter->view().stamp;
  EXPECT_EQ(stamp.stamped, "Stamped in block 42");
  ASSERT_TRUE(stamp.note);
  EXPECT_EQ(stamp.note->text,
            std::string(check_text::kBlockNotFetched) + std::string(check_text::kBlockUnreadable));
  EXPECT_EQ(stamp.note->tone, Tone::plain) << "the stamp stands";
  // One request is for the transaction and one for its block; failing to read the second must not
  // undo what the first confirmed.
  EXPECT_EQ(harness.transport->requests().size(), 2U);

  unlock();
  EXPECT_EQ(presenter->view().stamp, StampRowView{}) << "gone with its line";
}

TEST_F(HomePresenterTest, TheOpenRowSaysWhyADropWasRefused) {
  presenter->refuseDrop();
  ASSERT_TRUE(presenter->view().openNotice);
  EXPECT_EQ(presenter->view().openNotice->text, home_text::kNotAPackageDrop);
  EXPECT_EQ(presenter->view().openNotice->tone, Tone::warning);

  // While busy, the reason is that something runs.
  dialogs.queueAnswer(package("pier.dvnproof"));
  // Not released yet, so the session is still busy when the drop is refused and the notice gives
  // that as the reason.
  presenter->choosePackage();
  ASSERT_TRUE(harness.session->busy());
  EXPECT_FALSE(presenter->view().acceptsPackage);
  presenter->refuseDrop();
  EXPECT_EQ(presenter->view().openNotice->text, check_text::kBusy);
  held.releaseAll();
  // The open that ends replaces nothing, but the next one clears the row.
  choose(package("other.dvnproof"));
  EXPECT_FALSE(presenter->view().openNotice);
}

TEST_F(HomePresenterTest, TheNoteFillsAFieldBlankByTheTextModulesRule) {
  struct Row {
    const char* name;
    std::u16string typed;
    bool filled;
  };
  const Row rows[] = {
      {"empty", u"", true},
      {"byte-order mark only", u"\uFEFF", true},
      {"ideographic space", u"\u3000", true},
      {"typed text", u"typed", false},
  };
  const std::string path = package("noted.dvnproof");
  // The note lies in the package's own folder and has to be written and closed before the package
  // is chosen, since opening the package is what looks for it.
  std::filesystem::path note =
      std::filesystem::path(path).parent_path() / "derravon-unlock-key.txt";
  {
    std::FILE* file = std::fopen(note.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("Unlock key: from-the-note\n", file);
    std::fclose(file);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The field is set before the package is chosen, because whether it is blank decides during
    // the open if the note's key goes in.
    keyField.text = row.typed;
    choose(path);
    // Comparing two booleans makes a row fail both when a blank field stays unfilled and when
    // typed text is overwritten.
    EXPECT_EQ(keyField.text == u"from-the-note", row.filled);
  }
}

TEST_F(HomePresenterTest, OutsideTextReachesTheViewMadeSafe) {
  PackageRecipe recipe;
  // The title is shown as one line, the description as a paragraph that keeps its break. The
  // download name loses its folder part, and CON, a reserved device name on Windows, gets an
  // underscore: ../CON becomes _CON.
  recipe.innerMeta = {{"title", "Pier\u202Egpj.exe"},
                      {"description", "first line\nsecond \u2067line\u2069"},
                      {"download_name", "../CON"}};
  choose(package("photo-\u202Egpj.dvnproof", recipe));
  unlock();
  const HomeView view = presenter->view();
  EXPECT_EQ(view.packageLine, "photo-\\u202Egpj.dvnproof");
  EXPECT_EQ(view.media.title, "Pier\\u202Egpj.exe");
  EXPECT_EQ(view.media.description, "first line\nsecond \\u2067line\\u2069");
  EXPECT_TRUE(view.media.descriptionShown);
  EXPECT_EQ(presenter->suggestedSaveName(), "_CON");
}

TEST_F(HomePresenterTest, TheLinesAreDrawnTextsInTheToneOfTheirStatus) {
  choose(package("pier.dvnproof"));
  const auto& checks = harness.session->checks();
  const HomeView view = presenter->view();
  ASSERT_EQ(view.lines.size(), checks.size());
  // A line reads as label, dash, status word and sentence, so the status is told in words and not
  // by the tone alone.
  EXPECT_EQ(view.lines[0].text, std::string(check_text::kFileLabel) + " \u2014 unchecked. " +
                                    std::string(check_text::kFileNotUnlocked));
  EXPECT_EQ(view.lines[0].tone, Tone::neutral);
  unlock();
  EXPECT_EQ(presenter->view().lines[0].tone, Tone::confirmed);
  unlock("not-the-key");
  EXPECT_TRUE(presenter->view().error);
}

TEST_F(HomePresenterTest, EachNotificationOfTheSessionReportsAChange) {
  const int before = changes;
  choose(package("pier.dvnproof"));
  // Choosing clears the row (one), the session's two notifications.
  EXPECT_GE(changes - before, 3);
  // After shutDown the presenter passes nothing on: a later unlock reports no change and leaves
  // the session unverified.
  presenter->shutDown();
  const int atShutDown = changes;
  presenter->unlock(PackageRecipe{}.key);
  held.releaseAll();
  EXPECT_EQ(changes, atShutDown);
  EXPECT_FALSE(harness.session->verified());
}

// "About" shows the licence text until the next "About"; the operations of
// the package leave it as it is.
TEST_F(HomePresenterTest, AboutShowsTheLicenceTextUntilAskedAgain) {
  EXPECT_FALSE(presenter->view().aboutShown);
  presenter->toggleAbout();
  EXPECT_TRUE(presenter->view().aboutShown);
  // The count runs from the fixture's start, so setting up the presenter must not report a change
  // of its own.
  EXPECT_EQ(changes, 1);
  choose(package("harbour.dvnproof"));
  unlock();
  EXPECT_TRUE(presenter->view().aboutShown);
  presenter->toggleAbout();
  EXPECT_FALSE(presenter->view().aboutShown);
  for (const char* named :
       {"Apache License 2.0", "Inter", "Space Mono", "SIL Open Font License 1.1"}) {
    EXPECT_NE(home_text::kAboutText.find(named), std::string_view::npos) << named;
  }
}

TEST_F(HomePresenterTest, ACompletionAfterThePresenterWentTouchesNothing) {
  dialogs.queueAnswer(package("pier.dvnproof"));
  presenter->choosePackage();
  // Drops the fixture's reference while the open is still held. The session belongs to the
  // harness, so it finishes the open and has its preview without the presenter.
  presenter.reset();
  held.releaseAll();  // the open's completion and the note reading find no presenter
  EXPECT_TRUE(harness.session->preview());
}

// The type of the exception decides the sentence: a cancellation gives the stop sentence with no
// prefix and a plain tone, a file-system error gives its own message with hidden characters
// escaped, and std::bad_alloc gives the general sentence in place of its what() text.
TEST(FailureNotice, EachKindOfFailureBecomesItsSentence) {
  struct Row {
    const char* name;
    std::exception_ptr failure;
    std::string text;
    Tone tone;
  };
  const Row rows[] = {
      {"cancelled", std::make_exception_ptr(CancelledError()), "Stopped.", Tone::plain},
      {"a file-system failure",
       std::make_exception_ptr(FileSystemError("Could not open /x: gone.", "/x", 2)),
       "Failed: Could not open /x: gone.", Tone::warning},
      {"a path that poses as another",
       std::make_exception_ptr(FileSystemError("Could not open a\u202Eb.", "a\u202Eb", 2)),
       "Failed: Could not open a\\u202Eb.", Tone::warning},
      {"a library's own text is not shown", std::make_exception_ptr(std::bad_alloc()),
       "Failed: " + std::string(home_text::kUnknownFailure), Tone::warning},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Notice notice = failureNotice(row.failure, "Failed: ", "Stopped.");
    EXPECT_EQ(notice.text, row.text);
    EXPECT_EQ(notice.tone, row.tone);
  }
}

// A path without a folder is already the name, and a line break inside the name is escaped so that
// it stays on one line.
TEST(ShownFileName, TheLastComponentMadeSafe) {
  EXPECT_EQ(shownFileName("/home/me/pier.dvnproof"), "pier.dvnproof");
  EXPECT_EQ(shownFileName("pier.dvnproof"), "pier.dvnproof");
  EXPECT_EQ(shownFileName("/tmp/a\nb.dvnproof"), "a\\nb.dvnproof");
}

// Damaged media: one sentence per range under the error sentence, the bar's
// spans, and "Save the authentic part…" offering a name that says what the
// file holds; the File line stays failed and no media panel is shown.
TEST_F(HomePresenterTest, DamagedMediaShowsWhereItBreaksAndSavesOnlyTheAuthenticPart) {
  PackageRecipe recipe;
  // With 8 bytes to a chunk the 38 bytes make pieces of 8, 8, 8, 8 and 6. Damage in chunk 3 covers
  // bytes 16 up to 24, so the chunks that hold media count from 1.
  recipe.plainChunkBytes = 8;
  recipe.flipCiphertextOfChunk = 3;
  choose(package("pier.dvnproof", recipe));
  unlock();
  {
    const HomeView view = presenter->view();
    EXPECT_TRUE(view.error);
    EXPECT_FALSE(view.media.shown);
    ASSERT_EQ(view.lines.size(), 3u);
    EXPECT_EQ(view.lines[0].tone, Tone::warning);
    ASSERT_EQ(view.damage.sentences.size(), 1u);
    EXPECT_EQ(view.damage.sentences[0].rfind("Damaged: 16\u201324 bytes of 38 bytes; ", 0), 0u)
        << view.damage.sentences[0];
    ASSERT_EQ(view.damage.spans.size(), 1u);
    // A span gives its start and end as shares of the whole length, here about 0.42 and 0.63, with
    // the end exclusive.
    EXPECT_DOUBLE_EQ(view.damage.spans[0].first, 16.0 / 38);
    EXPECT_DOUBLE_EQ(view.damage.spans[0].second, 24.0 / 38);
    EXPECT_TRUE(view.damage.saveShown);
    EXPECT_TRUE(view.damage.saveEnabled);
  }

  const std::filesystem::path chosen = harness.work / "kept.jpg";
  dialogs.queueAnswer(chosen.string());
  presenter->saveAuthentic();
  held.releaseAll();
  ASSERT_EQ(dialogs.saveRequests().size(), 1u);
  EXPECT_EQ(dialogs.saveRequests()[0], "pier.authentic-0-to-2-of-5.jpg");
  // The chosen name is not used as it stands: the marker for the saved part goes in before the
  // extension, and kept.jpg itself is not created.
  const std::filesystem::path written = harness.work / "kept.authentic-0-to-2-of-5.jpg";
  // Saving stops at the first break: the 16 bytes ahead of it are written, and the intact pieces
  // behind it are left out.
  EXPECT_EQ(testing::readText(written), kMedia.substr(0, 16));
  EXPECT_FALSE(std::filesystem::exists(chosen));
  const HomeView after = presenter->view();
  ASSERT_TRUE(after.damage.saveNotice);
  EXPECT_EQ(after.damage.saveNotice->text,
            std::string(home_text::kSavedAuthenticTo) + written.string());
  EXPECT_FALSE(after.media.shown);

  // The next unlock clears the map and what was said about it.
  unlock("not the key");
  // A wrong key serves as the next unlock, so the clearing does not depend on the unlock
  // succeeding.
  EXPECT_TRUE(presenter->view().damage.sentences.empty());
  EXPECT_FALSE(presenter->view().damage.saveShown);
  EXPECT_FALSE(presenter->view().damage.saveNotice);
}

}  // namespace
}  // namespace sigilmark::viewer
