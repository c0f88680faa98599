// The error record's precedence, the fatal exit, log lines, and the file
// object's promises about what stays on disk.
#include "platform/diskfile.h"
#include "run/error.h"
#include "run/messages.h"
#include "run/runrecord.h"
#include "support.h"

namespace {

using namespace zektest;

// Each case feeds its codes, in order, to a fresh reporter and checks the code it keeps. A later 3
// replaces 1, but a kept 3 stays against a later 1 or 2. A later 9 replaces 3, and a later 3
// replaces 9. A 255 arriving after 1 or 3 is ignored. With 8, 5, 6 the kept code is 6.
TEST(ErrorPrecedence, Sequences) {
  struct Case {
    std::vector<int> codes;
    int result;
  };
  const Case cases[] = {
      {{1, 3}, 3}, {{3, 1}, 3}, {{3, 9}, 9}, {{9, 3}, 3}, {{1, 2}, 2}, {{3, 2}, 3},
      {{255, 1}, 255}, {{1, 255}, 1}, {{3, 255}, 3}, {{2, 1}, 2}, {{8, 5, 6}, 6},
  };
  for (const Case& c : cases) {
    ErrorReporter r;
    for (int code : c.codes) r.setExitCode(code);
    // Printing the sequence names the case that failed.
    EXPECT_EQ(r.exitCode(), c.result) << ::testing::PrintToString(c.codes);
  }
}

class FatalExitTest : public CoreTest {};

TEST_F(FatalExitTest, EndsWithItsOwnCodeAndRemovesFilesBeingCreated) {
  if (!kCanObserveFatalExit) GTEST_SKIP();
  DiskFile created, opened;
  ASSERT_TRUE(created.create("new.bin", nullptr));
  created.write("abc", 3);
  writeFile("old.bin", bytesOf("keep"));
  ASSERT_TRUE(opened.open("old.bin", nullptr));
  errorReporter.setExitCode(ExitCrc);
  int code = 0;
  try {
    // Under test, exit throws ProcessEnded instead of ending the process, so its code can be read
    // below.
    errorReporter.exit(ExitFatal);
  } catch (const ProcessEnded& e) {
    code = e.code;
  }
  EXPECT_EQ(code, ExitFatal);              // the process ends with the fatal code
  EXPECT_EQ(errorReporter.exitCode(), 3);  // while the record keeps the CRC error
  // On a fatal exit, the file still being created is removed and the one opened for reading is
  // left untouched; both end closed.
  EXPECT_FALSE(fs::exists("new.bin"));
  EXPECT_EQ(readFile("old.bin"), bytesOf("keep"));
  EXPECT_FALSE(created.isOpen());
  EXPECT_FALSE(opened.isOpen());
}

TEST_F(FatalExitTest, LogLinesAfterCancelAreDroppedButMemoryErrorsShow) {
  if (!kCanObserveFatalExit) GTEST_SKIP();
  // The percent sign in the name appears verbatim in the line, and the reported error adds one to
  // failureCount.
  reportError(nullptr, getMessageText(MsgCannotOpen), "100% sure.txt");
  EXPECT_EQ(recorder.errors, std::vector<std::string>{"Cannot open 100% sure.txt"});
  EXPECT_EQ(runRecord.failureCount, 1);
  // With runState set to 1, ordinary error lines are no longer recorded, while memory errors still
  // are.
  runRecord.runState = 1;
  reportError(nullptr, getMessageText(MsgCrcFailed), "x");
  EXPECT_EQ(recorder.errors.size(), 1u);
  EXPECT_THROW(errorReporter.reportMemoryError(), ProcessEnded);
  EXPECT_EQ(recorder.errors.back(), "Not enough memory");
  EXPECT_THROW(errorReporter.reportSeekError("f"), ProcessEnded);
  EXPECT_EQ(recorder.errors.size(), 2u);  // a seek failure has no line of its own
}

class DiskFileTest : public CoreTest {};

// A created file that is destroyed without close is deleted; closing it first, or clearing
// deletable, keeps it on disk.
TEST_F(DiskFileTest, CreatedFilesStayOnlyWhenClosed) {
  {
    DiskFile f;
    ASSERT_TRUE(f.create("dropped.bin", nullptr));
  }
  EXPECT_FALSE(fs::exists("dropped.bin"));
  {
    DiskFile f;
    ASSERT_TRUE(f.create("kept.bin", nullptr));
    f.close();
  }
  EXPECT_TRUE(fs::exists("kept.bin"));
  {
    DiskFile f;
    f.deletable = false;
    ASSERT_TRUE(f.create("undeletable.bin", nullptr));
  }
  EXPECT_TRUE(fs::exists("undeletable.bin"));
}

TEST_F(DiskFileTest, OpenFailuresKeepTheNamesCreateFailuresStoreThem) {
  DiskFile f;
  EXPECT_FALSE(f.open("missing.bin", nullptr));
  EXPECT_STREQ(f.name(), "");
  // A create that fails still stores its name, and seekRaw on a closed file returns true without
  // doing anything.
  EXPECT_FALSE(f.create("no\\such\\folder.bin", nullptr));
  EXPECT_STREQ(f.name(), "no\\such\\folder.bin");
  EXPECT_TRUE(f.seekRaw(5, SeekBegin));  // closed: nothing to do
}

TEST_F(DiskFileTest, PositionsLengthsAndPreallocation) {
  writeFile("hundred.bin", Bytes(100, 1));
  DiskFile f;
  ASSERT_TRUE(f.open("hundred.bin", nullptr, true, false));
  // Seeking -10 from the end of 100 bytes lands at 90; length() reads the size without moving that
  // position.
  EXPECT_TRUE(f.seek(-10, SeekEnd));
  EXPECT_EQ(f.tell(), 90);
  EXPECT_EQ(f.length(), 100);
  EXPECT_EQ(f.tell(), 90);
  {
    // When this scope ends, the guard puts the position back to 90, undoing the seek to 3.
    PositionGuard guard(f);
    f.seek(3, SeekBegin);
  }
  EXPECT_EQ(f.tell(), 90);
  // Preallocating to 4096 rewinds the position to 0, and the new size reaches the disk once the
  // file is closed.
  f.preallocate(4096);
  EXPECT_EQ(f.tell(), 0);
  EXPECT_EQ(f.length(), 4096);
  f.close();
  EXPECT_EQ(fs::file_size("hundred.bin"), 4096u);
}

}  // namespace
