// Finding the archive and walking its block headers.
#include <cstring>

#include "archive/reader.h"
#include "archive/signature.h"
#include "pack/writer.h"
#include "support.h"

namespace {

using namespace zektest;
using namespace zekw;

// Fixture for the reader tests: each test writes its archive to a file and reads it back through
// the shared reader, or through a local ArchiveReader when one file is opened twice or a case
// needs a fresh state.
class ReaderTest : public CoreTest {
 protected:
  // Writes prefix bytes, then the archive, to a.bin and opens it.
  bool openArchive(const Bytes& archive, size_t prefix = 0, bool viaOpen = true) {
    // The prefix is filled with 0x11, so the archive's marker sits at offset prefix and the reader
    // has to search past the filler to find it.
    Bytes file(prefix, 0x11);
    file.insert(file.end(), archive.begin(), archive.end());
    writeFile("a.bin", file);
    // On a corrupt main header, open fails while openReporting succeeds and leaves the check to a
    // separate verifyArchive call, as the damaged-header tests show.
    if (viaOpen) return reader.open("a.bin", nullptr);
    return reader.openReporting("a.bin", nullptr);
  }
  // One stored file "hello.txt" holding "hello", then the end block; its first file header is 32 +
  // 9 bytes, the 9 being the name.
  static Bytes simpleArchive() {
    ArchiveBuilder b;
    b.file(storedFile("hello.txt", bytesOf("hello")), bytesOf("hello"));
    b.end();
    return b.out;
  }
  ArchiveReader reader;
};

// The last two cases bracket the limit of the marker search: a marker starting after 524272 filler
// bytes is still found, one a byte later is not, and the reader reports only the generic
// unknown-format error.
TEST_F(ReaderTest, MarkerIsFoundAtTheStartAndBehindAModule) {
  struct Case {
    size_t prefix;
    bool found;
  };
  const Case cases[] = {{0, true}, {0x19400, true}, {524272, true}, {524273, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ArchiveReader r;
    Bytes file(c.prefix, 0x11);
    Bytes a = simpleArchive();
    file.insert(file.end(), a.begin(), a.end());
    writeFile("a.bin", file);
    // Errors are cleared per case so the failing case can demand exactly one message.
    recorder.errors.clear();
    EXPECT_EQ(r.open("a.bin", nullptr), c.found);
    if (c.found) {
      EXPECT_EQ(r.archiveOffset, c.prefix);
      // readBlock returns the header length: 32 fixed bytes plus the 9-byte name.
      EXPECT_EQ(r.readBlock(), 32u + 9u);
      EXPECT_STREQ(r.fileHeader.name, "hello.txt");
    } else {
      ASSERT_EQ(recorder.errors.size(), 1u);
      EXPECT_EQ(recorder.errors[0], "The archive is either in unknown format or damaged");
    }
  }
}

// Only the first 5 marker bytes follow the filler, so a partial match at the very end of the file
// must not count.
TEST_F(ReaderTest, MarkerCutByTheEndOfTheSearchedBytesDoesNotMatch) {
  Bytes file(100, 0x11);
  Bytes m = markerBytes();
  file.insert(file.end(), m.begin(), m.begin() + 5);
  writeFile("a.bin", file);
  EXPECT_FALSE(reader.open("a.bin", nullptr));
}

// Two bytes and an empty file are both rejected; the empty file uses its own reader so no state
// from the first attempt carries over.
TEST_F(ReaderTest, TooShortForAMarkerIsNotAnArchive) {
  writeFile("a.bin", Bytes{'Z', 'e'});
  EXPECT_FALSE(reader.open("a.bin", nullptr));
  writeFile("b.bin", Bytes{});
  ArchiveReader r;
  EXPECT_FALSE(r.open("b.bin", nullptr));
}

// A main header CRC of 0x1234 does not match, so open logs the corrupt header and then the
// unknown-format error.
TEST_F(ReaderTest, DamagedMainHeaderPassesOnlyWhenAccepted) {
  MainSpec main;
  main.crc = 0x1234;
  ArchiveBuilder b(main);
  b.end();
  ASSERT_FALSE(openArchive(b.out));
  EXPECT_EQ(recorder.errors.at(0), "The archive header is corrupt");
  EXPECT_EQ(recorder.errors.at(1), "The archive is either in unknown format or damaged");

  // Reopens the a.bin that openArchive just wrote.
  ArchiveReader r;
  ASSERT_TRUE(r.openReporting("a.bin", nullptr));
  recorder.errors.clear();
  errorReporter.reset();
  // With true the damaged header is accepted: one message, a warning exit code, and reading goes
  // on to the 7-byte end block.
  EXPECT_TRUE(r.verifyArchive(true));
  EXPECT_EQ(recorder.errors, std::vector<std::string>{"The archive header is corrupt"});
  EXPECT_EQ(errorReporter.exitCode(), ExitWarning);  // read on, but not reported as a clean run
  EXPECT_EQ(r.readBlock(), 7u);
  EXPECT_EQ(r.lastBlockType, EndArchiveBlock);
}

// The CMT sub-block is what makes hasComment true; the encryption-version flag adds one byte to
// the main header.
TEST_F(ReaderTest, MainHeaderFlagsAndComments) {
  MainSpec main;
  main.flags = Volume | Solid | HasEncryptVersion;
  main.encryptVersion = 29;
  ArchiveBuilder b(main);
  FileSpec cmt;
  cmt.type = SubBlock;
  cmt.name = bytesOf("CMT");
  cmt.subData = bytesOf("x");
  b.add(fileHeaderBytes(cmt));
  b.file(storedFile("a", {}), {});
  b.end();
  ASSERT_TRUE(openArchive(b.out));
  EXPECT_TRUE(reader.isVolume);
  EXPECT_TRUE(reader.isSolid);
  EXPECT_TRUE(reader.hasComment);
  EXPECT_EQ(reader.mainHeader.encryptVersion, 29);
  // The comment scan leaves the position at the first block after the main header.
  EXPECT_EQ(reader.tell(), 7 + 14);
  EXPECT_GT(reader.readBlock(), 0u);
  EXPECT_EQ(reader.lastBlockType, SubBlock);
}

// With OldComment set, the encryption version is read as 0 even though the flag and 29 are
// written; the 20 comment bytes are passed over and the next block is the 7-byte end block.
TEST_F(ReaderTest, OldCommentInMainHeaderReadsEncryptVersionAsZero) {
  MainSpec main;
  main.flags = OldComment | HasEncryptVersion;
  main.encryptVersion = 29;
  main.oldComment = Bytes(20, 0x55);
  ArchiveBuilder b(main);
  b.end();
  ASSERT_TRUE(openArchive(b.out));
  EXPECT_EQ(reader.mainHeader.encryptVersion, 0);
  EXPECT_TRUE(reader.hasComment);
  EXPECT_EQ(reader.readBlock(), 7u);
  EXPECT_EQ(reader.lastBlockType, EndArchiveBlock);
}

// Version 37 makes open fail, but with a warning exit code and only the unknown-format message.
TEST_F(ReaderTest, EncryptionVersionAbove36IsRefusedAsAWarning) {
  MainSpec main;
  main.flags = HasEncryptVersion;
  main.encryptVersion = 37;
  ArchiveBuilder b(main);
  b.end();
  EXPECT_FALSE(openArchive(b.out));
  EXPECT_EQ(errorReporter.exitCode(), ExitWarning);
  EXPECT_EQ(recorder.errors, std::vector<std::string>{"The archive is either in unknown format or damaged"});
}

// The header is 32 fixed bytes, 8 for the high words of both sizes, 11 for "dir/big.bin" and 8 for
// the salt; the slash comes back as a backslash.
TEST_F(ReaderTest, FileHeaderFieldsAndLargeSizes) {
  ArchiveBuilder b;
  FileSpec f = storedFile("dir/big.bin", {});
  f.packedSize = 0x100000005ull;
  f.unpackedSize = 0x200000007ull;
  f.hostOs = 3;
  f.attributes = 0x41ED;
  f.fileCrc = 0xCAFEBABE;
  f.flags |= HasSalt;
  f.salt = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  b.add(fileHeaderBytes(f));
  ASSERT_TRUE(openArchive(b.out));
  size_t n = reader.readBlock();
  EXPECT_EQ(n, 32u + 8u + 11u + 8u);
  const FileHeader& h = reader.fileHeader;
  EXPECT_TRUE(h.flags & LargeSizes);
  EXPECT_EQ(h.packedSize64, 0x100000005ull);
  EXPECT_EQ(h.unpackedSize64, 0x200000007ull);
  EXPECT_EQ(h.fileCrc, 0xCAFEBABEu);
  EXPECT_EQ(h.attributes, 0x41EDu);  // kept until mapAttributes
  EXPECT_STREQ(h.name, "dir\\big.bin");
  EXPECT_EQ(h.salt[7], 8);
  // blockEnd adds the full 64-bit packed size to the header end.
  EXPECT_EQ(reader.blockEnd, reader.blockStart + n + 0x100000005ull);
  EXPECT_FALSE(reader.damagedHeader);
}

// An unpacked size of 0xFFFFFFFF with no high word is not taken literally but widened to
// 0x7FFFFFFF00000000.
TEST_F(ReaderTest, UnknownUnpackedSizeBecomesHuge) {
  ArchiveBuilder b;
  FileSpec f = storedFile("x", {});
  f.unpackedSize = 0xFFFFFFFFu;
  b.add(fileHeaderBytes(f));
  ASSERT_TRUE(openArchive(b.out));
  ASSERT_GT(reader.readBlock(), 0u);
  EXPECT_EQ(reader.fileHeader.unpackedSize64, 0x7FFFFFFF00000000ull);
}

// readBlock counts all 5000 name bytes in the header length, yet the stored name is cut to 1023
// characters, and skipping still lands on the end block.
TEST_F(ReaderTest, LongNameFieldIsConsumedUpTo4095AndKeptTo1023) {
  ArchiveBuilder b;
  FileSpec f = storedFile(std::string(5000, 'n'), {});
  b.add(fileHeaderBytes(f));
  b.end();
  ASSERT_TRUE(openArchive(b.out));
  EXPECT_EQ(reader.readBlock(), 32u + 5000u);
  EXPECT_EQ(std::strlen(reader.fileHeader.name), 1023u);
  reader.skipToNextBlock();
  EXPECT_EQ(reader.readBlock(), 7u);
  EXPECT_EQ(reader.lastBlockType, EndArchiveBlock);
}

// Block 0x77 with LongBlock is 7 bytes plus a 4-byte data size, so 11, and its 10 data bytes
// belong to the block; block 0x76 has no data size, so 7 + 3 extra bytes gives 10.
TEST_F(ReaderTest, UnknownBlocksArePassedOverWithTheirData) {
  ArchiveBuilder b;
  b.add(rawBlock(0x77, LongBlock, {}, 10));
  b.add(Bytes(10, 0xEE));
  b.add(rawBlock(0x76, 0, Bytes{1, 2, 3}));
  b.end();
  ASSERT_TRUE(openArchive(b.out));
  EXPECT_EQ(reader.readBlock(), 11u);
  EXPECT_EQ(reader.blockEnd, reader.blockStart + 11 + 10);
  reader.skipToNextBlock();
  EXPECT_EQ(reader.readBlock(), 10u);
  EXPECT_EQ(reader.lastBlockType, 0x76u);
  reader.skipToNextBlock();
  EXPECT_EQ(reader.readBlock(), 7u);
  EXPECT_EQ(reader.lastBlockType, EndArchiveBlock);
}

// The 0xFFFFFFFF data bytes are not present in the file, but blockEnd still moves by that much
// without wrapping.
TEST_F(ReaderTest, UnknownBlockWithMaximalDataSizeMovesTheEnd) {
  ArchiveBuilder b;
  b.add(rawBlock(0x77, LongBlock, {}, 0xFFFFFFFFu));
  ASSERT_TRUE(openArchive(b.out));
  EXPECT_EQ(reader.readBlock(), 11u);
  EXPECT_EQ(reader.blockEnd, reader.blockStart + 11 + 0xFFFFFFFFull);
}

// A bad CRC still returns the block with a warning; a size field below 7, a header cut short, or a
// packed size that overflows the 64-bit end return 0 with ExitCrc; in every case damagedHeader is
// set.
TEST_F(ReaderTest, DamagedBlocksGiveTheirMessagesAndCodes) {
  struct Case {
    const char* what;
    Bytes tail;
    bool returned;
    int exitCode;
    const char* error;
  };
  FileSpec badCrc = storedFile("bad.txt", {});
  badCrc.crc = 0x0BAD;
  FileSpec badSub;
  badSub.type = SubBlock;
  badSub.name = bytesOf("CMT");
  badSub.crc = 0x0BAD;
  FileSpec overflow = storedFile("o", {});
  overflow.packedSize = 0xFFFFFFFFFFFFFFF0ull;
  Bytes tiny = rawBlock(0x76, 0, {});
  // Byte 5 is the low byte of the header-size field as rawBlock lays it out.
  tiny[5] = 3;  // size below 7
  const Case cases[] = {
      {"header CRC", fileHeaderBytes(badCrc), true, ExitWarning, "The file \"bad.txt\" header is corrupt"},
      {"sub-block CRC", fileHeaderBytes(badSub), true, ExitWarning, "The file \"CMT- ???\" header is corrupt"},
      {"size below 7", tiny, false, ExitCrc, "The file \"???\" header is corrupt"},
      {"short header", Bytes{1, 2, 3}, false, ExitCrc, "The file \"???\" header is corrupt"},
      {"end beyond 64 bits", fileHeaderBytes(overflow), false, ExitCrc, "The file \"???\" header is corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errorReporter.reset();
    recorder.errors.clear();
    ArchiveReader r;
    ArchiveBuilder b;
    b.add(c.tail);
    writeFile("a.bin", b.out);
    // verifyArchive(false) runs the comment scan, which meets the damaged block before the
    // readBlock under test does.
    ASSERT_TRUE(r.openReporting("a.bin", nullptr));
    ASSERT_TRUE(r.verifyArchive(false));
    recorder.errors.clear();  // the comment scan has met the block once already
    EXPECT_EQ(r.readBlock() != 0, c.returned);
    EXPECT_TRUE(r.damagedHeader);
    EXPECT_EQ(errorReporter.exitCode(), c.exitCode);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{c.error});
  }
}

// Running out of file exactly at a block boundary is a normal end: no error and exit code 0.
TEST_F(ReaderTest, EndOfFileIsSilentButMissingPackedDataIsReported) {
  ArchiveBuilder b;
  b.file(storedFile("a", bytesOf("abc")), bytesOf("abc"));
  ASSERT_TRUE(openArchive(b.out));
  ASSERT_GT(reader.readBlock(), 0u);
  reader.skipToNextBlock();
  EXPECT_EQ(reader.readBlock(), 0u);
  EXPECT_TRUE(recorder.errors.empty());
  EXPECT_EQ(errorReporter.exitCode(), 0);

  b.out.resize(b.out.size() - 2);  // the packed data runs past the end
  ArchiveReader r;
  writeFile("b.bin", b.out);
  ASSERT_TRUE(r.open("b.bin", nullptr));
  ASSERT_GT(r.readBlock(), 0u);
  r.skipToNextBlock();
  EXPECT_EQ(r.readBlock(), 0u);
  EXPECT_EQ(recorder.errors, std::vector<std::string>{"Unexpected end of archive"});
  EXPECT_EQ(errorReporter.exitCode(), ExitWarning);
}

// The STM sub-block is found by name before the end block.
TEST_F(ReaderTest, EndArchiveFieldsAndSearches) {
  ArchiveBuilder b;
  FileSpec stm;
  stm.type = SubBlock;
  stm.name = bytesOf("STM");
  b.add(fileHeaderBytes(stm));
  b.file(storedFile("f", {}), {});
  EndSpec end;
  end.flags = HasDataCrc | HasVolumeNumber | NextVolume;
  end.dataCrc = 0x01020304;
  end.volumeNumber = 7;
  b.end(end);
  ASSERT_TRUE(openArchive(b.out));
  EXPECT_GT(reader.findNamedBlock("STM"), 0u);
  EXPECT_EQ(reader.findNamedBlock("ACL"), 0u);  // stops at the end block
  ASSERT_TRUE(reader.seek(7 + 13, SeekBegin));
  // The end block is 7 bytes plus 4 for the data CRC and 2 for the volume number, so 13.
  EXPECT_EQ(reader.findBlock(EndArchiveBlock), 13u);
  EXPECT_EQ(reader.endHeader.archiveDataCrc, 0x01020304u);
  EXPECT_EQ(reader.endHeader.volumeNumber, 7);
}

// ---- signed installers: the certificate table after the archive ----

// A module of size bytes whose PE32 (or PE32+) header records a certificate
// table at offset, of tableSize bytes.
Bytes peModule(size_t size, uint64_t offset, uint32_t tableSize, uint16_t magic = 0x10B) {
  // The filler is 0x90; offset 0x3C points to the PE header at 0x80, and the optional-header magic
  // sits 24 bytes in, after the 4-byte signature and the 20-byte file header.
  Bytes m(size, 0x90);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  m[0] = 'M', m[1] = 'Z';
  put32(0x3C, 0x80);
  std::memcpy(&m[0x80], "PE\0\0", 4);
  m[0x80 + 24] = static_cast<uint8_t>(magic), m[0x80 + 25] = static_cast<uint8_t>(magic >> 8);
  // The data directories begin 96 bytes into a PE32 optional header and 112 into a PE32+ one; for
  // PE32 that is 0xF8, so the directory count goes at 0xF4 and entry 4, the certificate table, at
  // 0x118 (file offset) and 0x11C (size).
  size_t directories = 0x80 + 24 + (magic == 0x20B ? 112 : 96);
  put32(directories - 4, 16);
  put32(directories + 4 * 8, static_cast<uint32_t>(offset));
  put32(directories + 4 * 8 + 4, tableSize);
  return m;
}

// The table as osslsigncode appends it: zeros up to a multiple of 8, then
// a WIN_CERTIFICATE (length, revision 2.0, type PKCS#7) and its bytes, here
// ones that look like the start of an archive's file block.
Bytes certificateFor(size_t signedSize, size_t* offset) {
  // Padding example: a signedSize of 13 gives 3 zero bytes and an offset of 16.
  Bytes c((8 - signedSize % 8) % 8, 0);
  *offset = signedSize + c.size();
  // dwLength is 0x220, and the filler below makes the table exactly 0x220 bytes from offset,
  // padding excluded.
  const uint8_t head[] = {0x20, 0x02, 0, 0, 0, 2, 2, 0};
  c.insert(c.end(), head, head + sizeof(head));
  while (c.size() < *offset - signedSize + 0x220) c.push_back(static_cast<uint8_t>(c.size() % 3 ? 0x74 : 0x80));
  return c;
}

// The table must end within the file: 5000 + 100 fits in 5100 bytes but not in 5099.
TEST(CertificateTable, FoundOnlyWhereTheHeaderPointsInsideTheFile) {
  struct Case {
    const char* what;
    Bytes head;
    uint64_t fileLength;
    bool found;
  };
  Bytes noMz = peModule(4096, 5000, 100);
  noMz[0] = 'X';
  Bytes noPe = peModule(4096, 5000, 100);
  noPe[0x81] = 'X';
  Bytes oddMagic = peModule(4096, 5000, 100, 0x107);
  Bytes fewDirectories = peModule(4096, 5000, 100);
  // Sets the PE32 directory count to 4, so entry 4 lies past the last directory.
  fewDirectories[0x80 + 24 + 92] = 4;
  Bytes farHeader = peModule(4096, 5000, 100);
  // Points the PE header to 0x0FF0, too close to the end of the 4096 bytes read to hold the
  // optional header.
  farHeader[0x3C] = 0xF0, farHeader[0x3D] = 0x0F;
  const Case cases[] = {
      {"PE32", peModule(4096, 5000, 100), 5100, true},
      {"PE32+", peModule(4096, 5000, 100, 0x20B), 5100, true},
      {"table past the end", peModule(4096, 5000, 100), 5099, false},
      {"no table", peModule(4096, 0, 0), 5100, false},
      {"not MZ", noMz, 5100, false},
      {"not PE", noPe, 5100, false},
      {"optional header of another kind", oddMagic, 5100, false},
      {"directory 4 not present", fewDirectories, 5100, false},
      {"PE header past the bytes read", farHeader, 5100, false},
      {"too short", Bytes{'M', 'Z'}, 5100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertificateTable table;
    EXPECT_EQ(certificateTable(c.head.data(), c.head.size(), c.fileLength, &table), c.found);
    if (c.found) {
      EXPECT_EQ(table.offset, 5000u);
      EXPECT_EQ(table.size, 100u);
    }
  }
}

// The signature after the archive is never read as blocks: with the end
// block, without it (the archive then ends silently, as at the end of an
// unsigned file), and a table before the archive (a module signed on its
// own, the archive appended later) leaves the archive running to the end.
TEST_F(ReaderTest, SignatureAfterTheArchiveIsNotReadAsBlocks) {
  for (bool withEnd : {true, false}) {
    for (size_t moduleSize : {size_t{0x3000}, size_t{0x3003}}) {
      SCOPED_TRACE(std::to_string(withEnd) + " " + std::to_string(moduleSize));
      ArchiveBuilder b;
      b.file(storedFile("a.txt", bytesOf("abc")), bytesOf("abc"));
      if (withEnd) b.end();
      size_t offset = 0;
      Bytes certificate = certificateFor(moduleSize + b.out.size(), &offset);
      size_t padding = offset - moduleSize - b.out.size();
      // The recorded table size leaves out the padding, so it is 0x220, while dataEnd must come
      // out as the padded offset.
      Bytes file = peModule(moduleSize, offset, static_cast<uint32_t>(certificate.size() - padding));
      file.insert(file.end(), b.out.begin(), b.out.end());
      file.insert(file.end(), certificate.begin(), certificate.end());
      writeFile("s.bin", file);
      ArchiveReader r;
      recorder.errors.clear();
      errorReporter.reset();
      ASSERT_TRUE(r.open("s.bin", nullptr));
      EXPECT_EQ(r.dataEnd, offset);
      ASSERT_GT(r.readBlock(), 0u);
      EXPECT_STREQ(r.fileHeader.name, "a.txt");
      r.skipToNextBlock();
      if (withEnd) {
        ASSERT_GT(r.readBlock(), 0u);
        EXPECT_EQ(r.lastBlockType, EndArchiveBlock);
      } else {
        EXPECT_EQ(r.readBlock(), 0u);
      }
      EXPECT_TRUE(recorder.errors.empty());
      EXPECT_FALSE(r.damagedHeader);
      EXPECT_EQ(errorReporter.exitCode(), ExitSuccess);
    }
  }

  // Packed data that claims more than there is before the signature.
  ArchiveBuilder cut;
  // The header claims 40 packed bytes but only 3 follow before the certificate, so the end at the
  // certificate start cuts the data short and is reported.
  cut.file(storedFile("a.txt", Bytes(40, 'x')), bytesOf("xxx"));
  size_t offset = 0;
  Bytes certificate = certificateFor(0x3000 + cut.out.size(), &offset);
  Bytes file = peModule(0x3000, offset, 8);
  file.insert(file.end(), cut.out.begin(), cut.out.end());
  file.insert(file.end(), certificate.begin(), certificate.end());
  writeFile("cut.bin", file);
  ArchiveReader r;
  recorder.errors.clear();
  errorReporter.reset();
  ASSERT_TRUE(r.open("cut.bin", nullptr));
  ASSERT_GT(r.readBlock(), 0u);
  r.skipToNextBlock();
  EXPECT_EQ(r.readBlock(), 0u);
  EXPECT_EQ(recorder.errors, std::vector<std::string>{"Unexpected end of archive"});
  EXPECT_EQ(errorReporter.exitCode(), ExitWarning);

  // A table before the archive: the archive's own end counts.
  Bytes signedModule = peModule(0x3000, 0x2F00, 0x100);
  Bytes later = simpleArchive();
  signedModule.insert(signedModule.end(), later.begin(), later.end());
  writeFile("m.bin", signedModule);
  ArchiveReader m;
  ASSERT_TRUE(m.open("m.bin", nullptr));
  EXPECT_EQ(m.dataEnd, 0u);
  ASSERT_GT(m.readBlock(), 0u);
  m.skipToNextBlock();
  EXPECT_EQ(m.lastBlockType, FileBlock);
  ASSERT_GT(m.readBlock(), 0u);
  EXPECT_EQ(m.lastBlockType, EndArchiveBlock);
}

}  // namespace
