// Extraction of stored archives: trees, times, attributes, damage, names.
#include <set>

#include "archive/format.h"
#include "extract/engine.h"
#include "pack/writer.h"
#include "platform/crc32.h"
#include "platform/filesys.h"
#include "pack/lzcompress.h"
#include "support.h"

namespace {

using namespace zektest;
using namespace zekw;

class EngineTest : public CoreTest {
 protected:
  // Writes the archive to archive.bin and extracts it into out/.
  int extract(const Bytes& archive, const char* command = "X") {
    writeFile("archive.bin", archive);
    ExtractOptions options;
    std::snprintf(options.command, sizeof(options.command), "%s", command);
    options.addFileMask("*");
    options.addArchive("../archive.bin");
    options.createdTimeMode = options.accessedTimeMode = 4;
    return runExtraction(options);
  }
  // Builds an archive of entries whose archived bytes equal their content, followed by an end
  // block.
  static Bytes stored(std::initializer_list<std::pair<std::string, std::string>> files) {
    ArchiveBuilder b;
    for (const auto& [name, data] : files) b.file(storedFile(name, bytesOf(data)), bytesOf(data));
    b.end();
    return b.out;
  }
  // Every path below root, relative, with "/" for folders.
  static std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> names;
    // Paths are made relative to root in generic form, so separators are "/" on every platform.
    // Folders get a trailing "/", so the set compares kinds as well as names, and each parent
    // folder appears as its own entry.
    for (auto& e : fs::recursive_directory_iterator(root))
      names.insert(std::string(reinterpret_cast<const char*>(fs::relative(e.path(), root).generic_u8string().c_str())) + (e.is_directory() ? "/" : ""));
    return names;
  }
};

TEST_F(EngineTest, StoredTreeIsReproducedWithTimesAndAttributes) {
  ArchiveBuilder b;
  FileSpec folder = storedFile("docs", {});
  folder.flags |= DirectoryMask;
  folder.attributes = 0x10;
  b.file(folder, {});
  FileSpec readme = storedFile("docs/readme.txt", bytesOf("read me"));
  readme.flags |= ExtTime;
  // The fraction 0x123456 in ext[0] is added to the DOS time, and the result is compared with the
  // written modification time below.
  readme.ext[0] = {true, 0, false, 0x123456, 3};
  b.file(readme, bytesOf("read me"));
  FileSpec locked = storedFile("locked.txt", bytesOf("x"));
  // Attributes 0x21 must come out as a file without owner write permission, as checked below.
  locked.attributes = 0x21;
  b.file(locked, bytesOf("x"));
  b.file(storedFile("empty", {}), {});
  // No folder entries precede deep/er/file.bin, so deep/ and deep/er/ must be created on the way.
  b.file(storedFile("deep/er/file.bin", Bytes(200000, 7)), Bytes(200000, 7));
  b.file(storedFile("\xd0\x96\xd1\x83\xd0\xba.txt", bytesOf("beetle")), bytesOf("beetle"));
  b.end();
  ASSERT_EQ(extract(b.out), 0);
  EXPECT_EQ(tree("out"), (std::set<std::string>{"docs/", "docs/readme.txt", "locked.txt", "empty", "deep/",
                                                 "deep/er/", "deep/er/file.bin", "\xd0\x96\xd1\x83\xd0\xba.txt"}));
  EXPECT_EQ(readFile("out/docs/readme.txt"), bytesOf("read me"));
  EXPECT_EQ(readFile("out/deep/er/file.bin"), Bytes(200000, 7));
  EXPECT_EQ(fs::file_size("out/empty"), 0u);
  EXPECT_EQ(readFile(u8path("out/\xd0\x96\xd1\x83\xd0\xba.txt")), bytesOf("beetle"));
  EXPECT_EQ(fs::status("out/locked.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  // 2025-04-12 12:00:00 local time, plus the extended fraction.
  FileStamp expected;
  expected.unpackDosTime(0x5A8C6000);
  expected.fraction = 0x123456;
  os::FileTime ft;
  ASSERT_TRUE(expected.toFileTime(&ft));
  // Both times are divided by kTimeResolution before comparing, so precision the file system drops
  // does not fail the test.
  EXPECT_EQ(mtime100ns("out/docs/readme.txt") / kTimeResolution, static_cast<int64_t>(ft) / kTimeResolution);
  // There is one line per entry in archive order, so the folder comes first.
  EXPECT_EQ(recorder.lines.size(), 6u);
  EXPECT_EQ(recorder.lines[0], "Extracting docs");
}

TEST_F(EngineTest, DamagedDataIsReportedAndNotKept) {
  struct Case {
    const char* what;
    Bytes archive;
    int code;
    std::vector<std::string> errors;
  };
  ArchiveBuilder badCrc;
  FileSpec f = storedFile("bad.txt", bytesOf("hello"));
  // Flipping the low bit of the stored CRC leaves the data intact but makes the check fail.
  f.fileCrc ^= 1;
  badCrc.file(f, bytesOf("hello"));
  badCrc.end();

  ArchiveBuilder truncated;
  // The header promises 10 bytes, but only 5 follow and there is no end block, so the run reports
  // the CRC and then the end of the archive.
  truncated.file(storedFile("cut.txt", bytesOf("0123456789")), bytesOf("01234"));

  // The CRC matches the bytes that are there, but the entry says it is longer.
  ArchiveBuilder shortOutput;
  FileSpec s = storedFile("short.txt", bytesOf("abcde"));
  s.unpackedSize = 10;
  shortOutput.file(s, bytesOf("abcde"));
  shortOutput.end();

  ArchiveBuilder unknown;
  FileSpec u = storedFile("packed.bin", bytesOf("zz"));
  // This is a method byte the reader does not handle. The entry after it must still be extracted.
  u.method = 0x33;
  unknown.file(u, bytesOf("zz"));
  unknown.file(storedFile("ok.txt", bytesOf("ok")), bytesOf("ok"));
  unknown.end();

  const Case cases[] = {
      {"bad CRC", badCrc.out, ExitCrc, {"CRC failed in bad.txt"}},
      {"truncated data", truncated.out, ExitCrc, {"CRC failed in cut.txt", "Unexpected end of archive"}},
      {"short output", shortOutput.out, ExitCrc, {"CRC failed in short.txt"}},
      {"unknown method", unknown.out, ExitWarning, {"Unknown method in packed.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // State is reset for each case, so each exit code and error list belongs to that archive
    // alone.
    errorReporter.reset();
    recorder.errors.clear();
    fs::remove_all("out");
    EXPECT_EQ(extract(c.archive), c.code);
    EXPECT_EQ(recorder.errors, c.errors);
    std::set<std::string> expected;
    // Only the unknown-method case leaves a file: ok.txt, which follows the skipped entry. Damaged
    // entries leave nothing behind.
    if (std::string(c.what) == "unknown method") expected.insert("ok.txt");
    EXPECT_EQ(tree("out"), expected);
  }
}

TEST_F(EngineTest, TestCommandChecksWithoutWriting) {
  // Command T runs the same checks without writing: out stays empty, and a bad CRC still gives
  // ExitCrc.
  EXPECT_EQ(extract(stored({{"a.txt", "abc"}, {"b/c.txt", "def"}}), "T"), 0);
  EXPECT_TRUE(tree("out").empty());
  ArchiveBuilder b;
  FileSpec f = storedFile("bad.txt", bytesOf("hello"));
  f.fileCrc ^= 1;
  b.file(f, bytesOf("hello"));
  b.end();
  EXPECT_EQ(extract(b.out, "T"), ExitCrc);
}

TEST_F(EngineTest, EmptyArchiveAndMissingArchiveAreReported) {
  ArchiveBuilder b;
  b.end();
  // An archive with only an end block extracts nothing and ends with ExitWarning.
  EXPECT_EQ(extract(b.out), ExitWarning);
  errorReporter.reset();
  ExtractOptions options;
  options.command[0] = 'X';
  options.addFileMask("*");
  options.addArchive("missing.bin");
  // The engine is called directly here, so the exit code is read from errorReporter instead of a
  // return value.
  ExtractEngine engine;
  engine.extractAll(options);
  EXPECT_EQ(errorReporter.exitCode(), ExitOpen);
  EXPECT_EQ(recorder.errors.back(), "Cannot open missing.bin");
}

TEST_F(EngineTest, ExistingFilesFollowTheOverwriteSettings) {
  Bytes archive = stored({{"a.txt", "new"}});
  struct Case {
    const char* what;
    bool overwriteAll, skipExisting;
    // Each case lists the answers given to the replace questions, in order, and the number of
    // questions it expects.
    std::vector<int> answers;
    const char* content;
    size_t questions;
  };
  const Case cases[] = {
      {"no setting: kept", false, false, {}, "old", 1},
      {"replace all", true, false, {}, "new", 0},
      {"skip all", false, true, {}, "old", 0},
      {"answer yes", false, false, {1}, "new", 1},
      {"answer no to all", false, false, {6}, "old", 1},
      {"rename cancelled, then no", false, false, {-4, 2}, "old", 2},
      {"question not shown: kept, not asked again", false, false, {-1}, "old", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errorReporter.reset();
    runRecord.overwriteAll = c.overwriteAll;
    runRecord.skipExisting = c.skipExisting;
    recorder.replaceAnswers = c.answers;
    recorder.replaceQuestions.clear();
    fs::remove_all("out");
    writeFile("out/a.txt", bytesOf("old"));
    // The old file is made read-only for the owner, so replacing it has to get past that. Write
    // permission is given back after each case so the next case can remove and rewrite it.
    fs::permissions("out/a.txt", fs::perms::owner_write, fs::perm_options::remove);
    extract(archive);
    EXPECT_EQ(readFile("out/a.txt"), bytesOf(c.content));
    EXPECT_EQ(recorder.replaceQuestions.size(), c.questions);
    fs::permissions("out/a.txt", fs::perms::owner_write, fs::perm_options::add);
  }
}

// An entry whose name cleans to nothing is reported; in a solid archive
// it is still decoded, so that the entry after it has its window.
TEST_F(EngineTest, NamesThatCleanToNothingAreReportedAndDecodedWhenSolid) {
  // The first entry ends with text the second entry repeats, so a solid compressor can encode the
  // second as references into the first.
  Bytes first = bytesOf(std::string(3000, 'a') + "shared text for the next entry to refer to");
  Bytes second = bytesOf("shared text for the next entry to refer to, again and again");
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    // When solid, one LzState compresses both entries, so the second depends on the first.
    // Otherwise compressLz packs each entry alone.
    zekw::LzState state(3);
    MainSpec main;
    if (solid) main.flags |= Solid;
    ArchiveBuilder b(main);
    const Bytes* data[2] = {&first, &second};
    // a\.. cleans to nothing, so the first entry cannot be created.
    const char* names[2] = {"a\\..", "b.txt"};
    for (int i = 0; i < 2; ++i) {
      Bytes packed = solid ? state.compress(*data[i]) : zekw::compressLz(*data[i], 3);
      FileSpec f = storedFile(names[i], *data[i]);
      f.method = zekw::methodOfLevel(3);
      f.unpackVersion = zekw::LzUnpackVersion;
      f.packedSize = packed.size();
      // SolidFile marks the second entry as continuing the window of the one before it.
      if (solid && i > 0) f.flags |= SolidFile;
      b.file(f, packed);
    }
    b.end();
    errorReporter.reset();
    recorder.errors.clear();
    fs::remove_all("out");
    EXPECT_EQ(extract(b.out), ExitCreate);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"Cannot create a\\.."});
    // b.txt comes out whole in both modes. In the solid mode this needs the first entry decoded
    // even though it was not written.
    EXPECT_EQ(readFile("out/b.txt"), second);
  }
}

// A dual name whose two forms differ: the Unicode form is written, and it
// is the one the log shows.
TEST_F(EngineTest, DualNamesShowTheNameWritten) {
  std::u16string wide = u"\u4e2d-payload.exe";
  // The name field holds the plain form, a zero end and the high byte used for the Unicode form.
  // Then come groups of up to four units, each group led by a flag byte and each unit stored low
  // byte first.
  Bytes field = bytesOf("readme.txt");
  field.push_back(0);
  field.push_back(0);  // high byte
  for (size_t i = 0; i < wide.size(); ++i) {
    if (i % 4 == 0) field.push_back(0xAA);  // four explicit units
    field.push_back(static_cast<uint8_t>(wide[i]));
    field.push_back(static_cast<uint8_t>(wide[i] >> 8));
  }
  ArchiveBuilder b;
  FileSpec f = storedFile("x", bytesOf("payload"));
  f.name = field;
  f.flags |= FlagUnicodeName;
  b.file(f, bytesOf("payload"));
  b.end();
  EXPECT_EQ(extract(b.out), 0);
  // The character the code page lacks shows as the system replaces it.
  ASSERT_EQ(recorder.lines.size(), 1u);
  EXPECT_TRUE(recorder.lines[0] == "Extracting ?-payload.exe" || recorder.lines[0] == "Extracting _-payload.exe")
      << recorder.lines[0];
  EXPECT_EQ(readFile(u8path("out/\xe4\xb8\xad-payload.exe")), bytesOf("payload"));
  // Only the Unicode form is written, so no file under the plain name may exist.
  EXPECT_FALSE(fs::exists("out/readme.txt"));
}

TEST_F(EngineTest, RenameKeepsTheFolderForABareName) {
  writeFile("out/sub/file.txt", bytesOf("old"));
  recorder.replaceAnswers = {4};
  // The rename gives a bare name, which is placed in the entry's folder sub/, next to the
  // untouched old file.
  recorder.renameTo = "other.txt";
  EXPECT_EQ(extract(stored({{"sub/file.txt", "new"}})), 0);
  EXPECT_EQ(readFile("out/sub/file.txt"), bytesOf("old"));
  EXPECT_EQ(readFile("out/sub/other.txt"), bytesOf("new"));
}

TEST_F(EngineTest, FileWhereAFolderMustGo) {
  ArchiveBuilder b;
  FileSpec d = storedFile("d", {});
  d.flags |= DirectoryMask;
  d.attributes = 0x10;
  b.file(d, {});
  b.file(storedFile("d/inner.txt", bytesOf("in")), bytesOf("in"));
  b.end();
  // A plain file named d stands where the folder must go. Without overwrite, creating the folder
  // fails with ExitCreate and the file stays.
  writeFile("out/d", bytesOf("a file"));
  EXPECT_EQ(extract(b.out), ExitCreate);
  EXPECT_EQ(recorder.errors.front(), "Cannot create folder d");
  EXPECT_EQ(readFile("out/d"), bytesOf("a file"));

  errorReporter.reset();
  recorder.errors.clear();
  // With overwriteAll the file gives way to the folder, and inner.txt is written into it.
  runRecord.overwriteAll = true;
  EXPECT_EQ(extract(b.out), 0);
  EXPECT_EQ(readFile("out/d/inner.txt"), bytesOf("in"));
}

TEST_F(EngineTest, HostileNamesStayInsideTheDestination) {
  const char* names[] = {
      "../escape1.txt", "..\\escape2.txt", "a/../../escape3.txt", "/abs/escape4.txt", "\\abs\\escape5.txt",
      "C:\\escape6.txt", "C:escape7.txt", "\\\\server\\share\\escape8.txt", "\\\\?\\C:\\escape9.txt",
      "a/..", "..", ".", "./x/./y.txt", "a.txt:stream", "sub/..\\..\\escape10.txt", "...\\escape11.txt",
      "trail. /dots .txt", "x/../../../../../../tmp/escape12.txt", "\xc3\xa9\\..\\..\\escape13.txt",
      "C:\\\xc3\xa9.txt",
  };
  ArchiveBuilder b;
  for (const char* n : names) b.file(storedFile(n, bytesOf("x")), bytesOf("x"));
  b.end();
  fs::create_directories("out");
  // Every name lands inside, as what is left of it once the parts that
  // would lead out are dropped; the names that clean to nothing (a/.., ..
  // and .) cannot be created: exit code 9.
  EXPECT_EQ(extract(b.out), ExitCreate);
  // Leading separators, drive letters, server shares and .. parts are dropped. The stream colon
  // becomes _, and "trail. " becomes a plain folder named trail.
  EXPECT_EQ(tree("out"),
            (std::set<std::string>{"a.txt_stream", "abs/", "abs/escape4.txt", "abs/escape5.txt", "escape1.txt",
                                   "escape2.txt", "escape3.txt", "escape6.txt", "escape7.txt", "escape8.txt",
                                   "escape9.txt", "escape10.txt", "escape11.txt", "escape13.txt", "tmp/",
                                   "tmp/escape12.txt", "trail/", "trail/dots .txt", "x/", "x/y.txt",
                                   "\xc3\xa9.txt"}));
  // Nothing next to out/ but the archive itself.
  std::set<std::string> beside;
  // The working folder is listed to show that no name reached the folder above out/.
  for (auto& e : fs::directory_iterator(".")) beside.insert(e.path().filename().string());
  EXPECT_EQ(beside, (std::set<std::string>{"archive.bin", "out"}));
  // The absolute path the twelfth name aims for is checked as well.
  EXPECT_FALSE(fs::exists("/tmp/escape12.txt"));
}

TEST_F(EngineTest, DeviceNamesEndTheRunBeforeAnythingIsOpened) {
  // The test has to observe a fatal exit, so it is skipped where kCanObserveFatalExit is false.
  if (!kCanObserveFatalExit) GTEST_SKIP();
  for (const char* n : {"CON", "sub/nul.txt", "Com1.", "lpt9 .log"}) {
    SCOPED_TRACE(n);
    errorReporter.reset();
    fs::remove_all("out");
    EXPECT_EQ(extract(stored({{n, "x"}})), ExitWrite);
    // Nothing is extracted. sub/nul.txt may leave its folder sub/ behind, since the folder can be
    // made before the name ends the run.
    EXPECT_TRUE(tree("out").empty() || tree("out") == std::set<std::string>{"sub/"});
  }
}

TEST_F(EngineTest, HiddenWorkNamesAreNotSelected) {
  // Work names match regardless of case (__ZEK_x), as folders (__zek_tmp/inside) and after a ./
  // part, so only keep is extracted.
  EXPECT_EQ(extract(stored({{"__zek_tmp", "a"}, {"dir/__ZEK_x", "b"}, {"__zek_tmp/inside", "d"},
                            {"./__zek_y", "e"}, {"keep", "c"}})),
            0);
  EXPECT_EQ(tree("out"), (std::set<std::string>{"keep"}));
  // A dual name whose Unicode form is a work name.
  // "plain", its end, the high byte, then flag bytes of four plain units.
  Bytes field = bytesOf("plain");
  // The length 11 keeps the embedded zeros: the plain name's end, the high byte, a flag byte,
  // __ze, a second flag byte and k_z. The Unicode form is therefore __zek_z.
  for (char b : std::string("\0\0\0__ze\0k_z", 11)) field.push_back(static_cast<uint8_t>(b));
  ArchiveBuilder b;
  FileSpec f = storedFile("x", bytesOf("z"));
  f.name = field;
  f.flags |= FlagUnicodeName;
  b.file(f, bytesOf("z"));
  b.file(storedFile("keep2", bytesOf("k")), bytesOf("k"));
  b.end();
  fs::remove_all("out");
  // The exit code is not checked here; only keep2 may appear.
  extract(b.out);
  EXPECT_EQ(tree("out"), (std::set<std::string>{"keep2"}));
}

}  // namespace
