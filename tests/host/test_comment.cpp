// The archive comment: where it lives, its text forms, stored and
// compressed data, and the checks that refuse it.
#include <cstring>
#include <memory>

#include "archive/comment.h"
#include "archive/reader.h"
#include "pack/lzcompress.h"
#include "pack/writer.h"
#include "platform/crc32.h"
#include "support.h"

namespace {

using namespace zektest;
using namespace zekw;

class CommentTest : public CoreTest {
 protected:
  // An archive with one sub-block (given as header layout and data) before
  // one stored file.
  static Bytes archiveWith(const FileSpec& sub, const Bytes& data, const MainSpec& main = {}) {
    // The stored file after the sub-block means the comment is never the last block.
    ArchiveBuilder b(main);
    b.file(sub, data);
    b.file(storedFile("after.txt", bytesOf("after")), bytesOf("after"));
    b.end();
    return b.out;
  }
  // Opens the archive (behind a few bytes of "module") and reads its comment.
  bool load(const Bytes& archive, std::string* text) {
    // The 300 0x4D bytes stand in front of the archive, so the reader must find it behind them.
    Bytes file(300, 0x4D);
    file.insert(file.end(), archive.begin(), archive.end());
    writeFile("a.exe", file);
    if (!reader().open("a.exe", nullptr)) return false;
    GrowArray<uint8_t> out;
    bool ok = loadComment(reader(), out);
    // The text takes whatever out holds, even on failure; the failing cases expect it empty.
    text->assign(reinterpret_cast<const char*>(out.data()), out.size());
    return ok;
  }
  static Bytes utf16(const std::u16string& s) {
    Bytes out;
    for (char16_t c : s) put16(out, c);
    return out;
  }
  // Callers still set packedSize to the compressed length.
  static FileSpec compressedComment(const Bytes& text, bool wide) {
    FileSpec layout = commentSpec(text, wide);
    layout.method = methodOfLevel(3);
    layout.unpackVersion = LzUnpackVersion;
    return layout;
  }
  // A new reader for each case keeps state from one case out of the next.
  void fresh() { holder = std::make_unique<ArchiveReader>(); }
  std::unique_ptr<ArchiveReader> holder = std::make_unique<ArchiveReader>();
  ArchiveReader& reader() { return *holder; }
};

TEST_F(CommentTest, TextFormsStoredAndCompressed) {
  std::string script = "Path=MyApp\r\nSilent=1\r\nText=" + std::string(300, 'x') + "\r\n";
  Bytes ansi = bytesOf(script);
  Bytes wide = utf16(u"Title=Caf\u00e9 ok");
  Bytes packedAnsi = compressLz(ansi, 3);
  Bytes packedWide = compressLz(wide, 3);
  // Compression must shrink the text, so that the compressed cases differ from the stored ones.
  ASSERT_LT(packedAnsi.size(), ansi.size());

  struct Case {
    const char* what;
    FileSpec layout;
    Bytes data;
    std::string expected;
  };
  FileSpec cAnsi = compressedComment(ansi, false);
  cAnsi.packedSize = packedAnsi.size();
  FileSpec cWide = compressedComment(wide, true);
  cWide.packedSize = packedWide.size();
  Bytes oddWide = utf16(u"abc");
  oddWide.push_back('X');  // 7 bytes: the odd byte is not a unit
  // The explicit length 5 keeps the zero unit in the string.
  Bytes zeroUnit = utf16(std::u16string(u"ab\0cd", 5));
  Bytes withZeros = {'a', 0, 'b', 0, 0, 'c', 'd', 'e', 'f', 'g'};
  // Stored ANSI comes back byte for byte, zeros included. UTF-16 comes back converted to ANSI,
  // with é as byte 0xE9.
  const Case cases[] = {
      {"stored ANSI", commentSpec(ansi, false), ansi, script},
      {"stored with zero bytes", commentSpec(withZeros, false), withZeros,
       std::string(reinterpret_cast<const char*>(withZeros.data()), 10)},
      {"UTF-16 to ANSI", commentSpec(wide, true), wide, "Title=Caf\xe9 ok"},
      {"odd UTF-16 byte ignored", commentSpec(oddWide, true), oddWide, "abc"},
      {"UTF-16 zero unit ends the text", commentSpec(zeroUnit, true), zeroUnit, "ab"},
      {"compressed ANSI", cAnsi, packedAnsi, script},
      {"compressed UTF-16", cWide, packedWide, "Title=Caf\xe9 ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    std::string text;
    EXPECT_TRUE(load(archiveWith(c.layout, c.data), &text));
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(errorReporter.exitCode(), 0);
  }
}

TEST_F(CommentTest, DamagedOrUnsupportedCommentsAreRefused) {
  Bytes text = bytesOf("Path=C:\\Tool\r\nSilent=1\r\n" + std::string(200, 'y'));
  Bytes packed = compressLz(text, 3);
  struct Case {
    const char* what;
    FileSpec layout;
    Bytes data;
    int exitCode;
  };
  FileSpec badCrc = commentSpec(text, false);
  // This flips one bit of the data CRC.
  badCrc.fileCrc ^= 1;
  // Short data whose CRC matches what is there: the missing end must not be
  // filled from whatever the memory held.
  Bytes shortText(text.begin(), text.begin() + 20);
  FileSpec shortStored = commentSpec(shortText, false);
  // The CRC covers the 20 bytes present, but the size claims the whole text.
  shortStored.unpackedSize = text.size();
  FileSpec shortPacked = compressedComment(text, false);
  shortPacked.packedSize = packed.size();
  // The size claims 50 bytes more than the decompressor yields.
  shortPacked.unpackedSize = text.size() + 50;
  FileSpec newVersion = commentSpec(text, false);
  newVersion.unpackVersion = 40;
  FileSpec badMethod = commentSpec(text, false);
  badMethod.method = 0x36;
  FileSpec badHeader = commentSpec(text, false);
  badHeader.crc = 0x1234;
  FileSpec empty = commentSpec({}, false);
  FileSpec encrypted = commentSpec(text, false);
  encrypted.flags |= 0x0004;
  // Damaged data ends with exit code 3, a bad header CRC with 1. An unsupported version or method,
  // empty data, or encryption without a password are refused with the exit code left at 0.
  const Case cases[] = {
      {"data CRC", badCrc, text, 3},
      {"stored data shorter than its size", shortStored, shortText, 3},
      {"compressed data shorter than its size", shortPacked, packed, 3},
      {"unpack version 40", newVersion, text, 0},
      {"method 6", badMethod, text, 0},
      {"header CRC (the reader reports the header)", badHeader, text, 1},
      {"no data", empty, {}, 0},
      {"encrypted, no password", encrypted, text, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // The reset keeps one case's exit code out of the next.
    errorReporter.reset();
    std::string out;
    EXPECT_FALSE(load(archiveWith(c.layout, c.data), &out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(errorReporter.exitCode() == 0 ? 0 : errorReporter.exitCode(), c.exitCode);
  }
}

TEST_F(CommentTest, OldStyleCommentGivesNoCommentEvenWithASubBlock) {
  MainSpec main;
  // Flag 0x0002 and the old-style block are set together in the main header.
  main.flags = 0x0002;
  main.oldComment = oldCommentBlock(bytesOf("old"));
  Bytes text = bytesOf("Silent=1");
  std::string out;
  EXPECT_FALSE(load(archiveWith(commentSpec(text, false), text, main), &out));
  EXPECT_EQ(out, "");
}

TEST_F(CommentTest, ReadingTheCommentKeepsTheReaderPosition) {
  Bytes text = bytesOf("Silent=1");
  Bytes archive = archiveWith(commentSpec(text, false), text);
  writeFile("a.exe", archive);
  ASSERT_TRUE(reader().open("a.exe", nullptr));
  int64_t before = reader().tell();
  GrowArray<uint8_t> out;
  ASSERT_TRUE(loadComment(reader(), out));
  EXPECT_EQ(reader().tell(), before);
  // The next block is still the comment sub-block.
  ASSERT_NE(reader().readBlock(), 0u);  // the comment sub-block, as without the call
  EXPECT_STREQ(reader().subHeader.name, "CMT");
}

TEST_F(CommentTest, NamedBlockDataGoesToAFile) {
  Bytes data = bytesOf(std::string(5000, 's') + "tail");
  Bytes packed = compressLz(data, 2);
  FileSpec layout = subBlockSpec("STM", data);
  layout.method = methodOfLevel(2);
  layout.unpackVersion = LzUnpackVersion;
  layout.packedSize = packed.size();
  writeFile("a.bin", archiveWith(layout, packed));
  ASSERT_TRUE(reader().open("a.bin", nullptr));
  // findNamedBlock leaves the reader on the STM block.
  ASSERT_NE(reader().findNamedBlock("STM"), 0u);
  {
    DiskFile out;
    ASSERT_TRUE(out.create("stream.bin", nullptr));
    // With a null array and a DiskFile, the data goes to the file.
    ASSERT_TRUE(loadBlockData(reader(), nullptr, &out));
    // The file is closed before it is read back.
    out.close();
  }
  EXPECT_EQ(readFile(dir() / "stream.bin"), data);
}

// Stored data is read to its end: the file position follows the packed
// data even when it holds more than the unpacked size.
TEST_F(CommentTest, StoredBlockDataIsDrained) {
  Bytes data = bytesOf("ten bytes!");
  Bytes packed = data;
  // Only the first ten of the 64 packed bytes are the data; the unpacked size is ten.
  packed.resize(64, 'x');
  FileSpec layout = subBlockSpec("ACL", data);
  layout.packedSize = packed.size();
  writeFile("a.bin", archiveWith(layout, packed));
  ASSERT_TRUE(reader().open("a.bin", nullptr));
  ASSERT_NE(reader().findNamedBlock("ACL"), 0u);
  GrowArray<uint8_t> out;
  ASSERT_TRUE(loadBlockData(reader(), &out, nullptr));
  EXPECT_EQ(Bytes(out.data(), out.data() + out.size()), data);
  // The position is the block end, past the 54 extra bytes.
  EXPECT_EQ(static_cast<uint64_t>(reader().tell()), reader().blockEnd);
}

// Sub-blocks that cannot be used are reported under the entry's name when
// a name is given, and fail without a word for the comment.
TEST_F(CommentTest, BlockDataFailuresAreReportedForEntries) {
  Bytes data = bytesOf("descriptor");
  FileSpec bad = subBlockSpec("ACL", data);
  bad.fileCrc ^= 1;
  writeFile("a.bin", archiveWith(bad, data));
  ASSERT_TRUE(reader().open("a.bin", nullptr));
  ASSERT_NE(reader().findNamedBlock("ACL"), 0u);
  GrowArray<uint8_t> out;
  EXPECT_FALSE(loadBlockData(reader(), &out, nullptr));
  // Without an entry name, the failure adds no error line.
  EXPECT_TRUE(recorder.errors.empty());
  // Rewinding lets the search find the block again.
  reader().seek(0, SeekBegin);
  ASSERT_NE(reader().findNamedBlock("ACL"), 0u);
  // Given the entry name "a.txt", the failure is reported and sets ExitCrc.
  EXPECT_FALSE(loadBlockData(reader(), &out, nullptr, nullptr, "a.txt"));
  EXPECT_EQ(recorder.errors, std::vector<std::string>{"CRC failed in the data of a.txt"});
  EXPECT_EQ(errorReporter.exitCode(), ExitCrc);
}

}  // namespace

