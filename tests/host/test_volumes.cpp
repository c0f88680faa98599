// Volumes: next names in both schemes, entries split over volumes, and
// volumes that are missing or are not the continuation.
#include <map>
#include <set>

#include "archive/format.h"
#include "archive/reader.h"
#include "archive/volumes.h"
#include "extract/engine.h"
#include "pack/encrypt.h"
#include "pack/lzcompress.h"
#include "pack/writer.h"
#include "platform/crc32.h"
#include "platform/text.h"
#include "support.h"

namespace {

using namespace zektest;
using namespace zekw;

std::string advanced(const std::string& name, bool extensionScheme) {
  char buffer[MaxPathSize];
  std::snprintf(buffer, sizeof(buffer), "%s", name.c_str());
  if (!advanceVolumeName(buffer, extensionScheme)) return "(refused) " + std::string(buffer);
  return buffer;
}

TEST(VolumeNames, NextNameInBothSchemes) {
  struct Case {
    const char* name;
    bool extensionScheme;
    const char* next;
  };
  const Case cases[] = {
      {"setup.exe", true, "setup.z00"},
      {"arc.zek", true, "arc.z00"},
      {"arc.z09", true, "arc.z10"},
      {"arc.z98", true, "arc.z99"},
      {"arc.a99", true, "arc.b00"},
      {"arc.999", true, "arc.A00"},
      {"arc", true, "arc.z00"},
      {"arc.", true, "arc.z00"},
      {"SETUP.SFX", true, "SETUP.z00"},
      {"arc.x", true, "arc.x00"},
      {"v1.2\\arc.exe", true, "v1.2\\arc.z00"},
      {"arc.part1.exe", false, "arc.part2.zek"},
      {"arc.part09.zek", false, "arc.part10.zek"},
      {"arc.part9.zek", false, "arc.part10.zek"},
      {"arc.part99.zek", false, "arc.part100.zek"},
      {"arc.part2of5.zek", false, "arc.part3of5.zek"},
      {"vol7.part3.zek", false, "vol7.part4.zek"},
      {"9.zek", false, "10.zek"},
      // Digits of folders and drives are never counted: a name part without
      // a number falls back to the extension scheme.
      {"C:\\set2\\setup.exe", false, "C:\\set2\\setup.z00"},
      {"disk9/arc", false, "disk9/arc.z00"},
      {"dir9\\9.zek", false, "dir9\\10.zek"},
      {"5:arc.exe", false, "5:arc.z00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(advanced(c.name, c.extensionScheme), c.next);
  }
}

TEST(VolumeNames, EditsStayInsideTheBuffer) {
  // Each edit that lengthens the name is refused at the buffer's end, and
  // the name is left as it was.
  std::string base(MaxPathSize - 4, 'a');
  for (const std::string& name : {base + "9.z", base + "zek", std::string(MaxPathSize - 2, 'b') + "."}) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(advanced(name, false), "(refused) " + name);
  }
  EXPECT_EQ(advanced(base + ".z", true), "(refused) " + base + ".z");
  EXPECT_EQ(advanced("arc.z99", true), "(refused) arc.z99");  // the extension has run out
  // Longest that still fits: 1023 bytes.
  std::string fits(MaxPathSize - 8, 'c');
  EXPECT_EQ(advanced(fits + "9.zek", false), fits + "10.zek");
}

TEST(VolumeNames, NumberPosition) {
  EXPECT_EQ(volumeNumberPosition("arc.part2of5.zek"), 8);
  EXPECT_EQ(volumeNumberPosition("vol7.part3.zek"), 9);
  EXPECT_EQ(volumeNumberPosition("arc5of7.zek"), 6);  // no dot before the 5: the last number
  EXPECT_EQ(volumeNumberPosition("dir9\\arc.zek"), -1);
  EXPECT_EQ(volumeNumberPosition(""), -1);
}

TEST(VolumeNames, WideNameKeepsWhatTheNarrowOneCannotHold) {
  struct Case {
    std::u16string wide;
    const char* narrow;
    const char* next;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"C:\\\u0416\u0443\u043a.part9.exe", "C:\\???.part9.exe", "C:\\???.part10.zek", u"C:\\\u0416\u0443\u043a.part10.zek"},
      {u"\u0416\\arc", "?\\arc", "?\\arc.z00", u"\u0416\\arc.z00"},
      {u"\u0416.exe", "?.exe", "?.z00", u"\u0416.z00"},
      {u"arc.\u0416", "arc.?", "arc.?00", u"arc.\u041600"},
      // A wide name that does not end like the narrow one: none.
      {u"setup.\u0416", "setup.exe", "setup.z00", u""},
  };
  // A wide name longer than the narrow one (a surrogate pair per "?") that
  // the edit would take past the buffer: none rather than a cut name.
  std::u16string pairs;
  for (int i = 0; i < 510; ++i) pairs += u"\U0001F600";
  const std::string longName = std::string(510, '?') + "9.e", longNext = std::string(510, '?') + "10.e";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({pairs + u"9.e", longName.c_str(), longNext.c_str(), u""});
  for (const Case& c : all) {
    SCOPED_TRACE(c.next);
    wchar16 wide[MaxPathSize] = {}, out[MaxPathSize];
    std::copy(c.wide.begin(), c.wide.end(), wide);
    nextWideVolumeName(c.narrow, wide, c.next, out);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), c.expected);
  }
}

// ---- split entries ----

class VolumeTest : public CoreTest {
 protected:
  struct Extras {
    Bytes before;  // blocks ahead of the part (a comment)
    Bytes after;   // blocks after the part, before the end block
  };
  // The volumes of one entry whose packed data is cut into the given sizes;
  // every part but the last carries its packed data's CRC, every end block
  // its volume's number unless numberEnds is cleared.
  static std::vector<Bytes> splitSet(const FileSpec& whole, const Bytes& packed, const std::vector<size_t>& sizes,
                                     const std::vector<Extras>& extras = {}, uint16_t mainFlags = Volume,
                                     bool numberEnds = true) {
    std::vector<Bytes> volumes;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      bool last = i + 1 == sizes.size();
      Bytes chunk(packed.begin() + static_cast<long>(at), packed.begin() + static_cast<long>(at + sizes[i]));
      at += sizes[i];
      MainSpec main;
      main.flags = mainFlags;
      ArchiveBuilder b(main);
      if (i < extras.size()) b.add(extras[i].before);
      FileSpec part = whole;
      part.packedSize = chunk.size();
      if (i > 0) part.flags |= SplitBefore;
      if (!last) {
        part.flags |= SplitAfter;
        part.fileCrc = crc32Of(chunk.data(), chunk.size());
      }
      b.file(part, chunk);
      if (i < extras.size()) b.add(extras[i].after);
      EndSpec end;
      if (!last) end.flags = NextVolume;
      if (numberEnds) {
        end.flags |= HasVolumeNumber;
        end.volumeNumber = static_cast<uint16_t>(i);
      }
      b.end(end);
      volumes.push_back(b.out);
    }
    EXPECT_EQ(at, packed.size());
    return volumes;
  }
  static void writeVolumes(const std::vector<Bytes>& volumes, const std::vector<std::string>& names) {
    for (size_t i = 0; i < volumes.size(); ++i) writeFile(names[i], volumes[i]);
  }
  int extract(const std::string& first, const char* command = "X") {
    ExtractOptions options;
    std::snprintf(options.command, sizeof(options.command), "%s", command);
    options.addFileMask("*");
    options.addArchive(("../" + first).c_str());
    return runExtraction(options);
  }
  static std::set<std::string> outFiles() {
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator("out")) names.insert(e.path().filename().string());
    return names;
  }
  static Bytes sample(size_t n) {
    Bytes data(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1103515245 + 12345;
      data[i] = static_cast<uint8_t>(i % 7 == 0 ? x >> 24 : "volume text "[i % 12]);
    }
    return data;
  }
  static FileSpec compressed(const std::string& name, const Bytes& data, Bytes* packed) {
    *packed = compressLz(data, 3);
    FileSpec layout = storedFile(name, data);
    layout.method = methodOfLevel(3);
    layout.unpackVersion = LzUnpackVersion;
    return layout;
  }
};

TEST_F(VolumeTest, EntrySplitOverThreeVolumesInBothSchemes) {
  Bytes data = sample(200000), packed;
  FileSpec layout = compressed("big.bin", data, &packed);
  ASSERT_GT(packed.size(), 3000u);
  Bytes small = bytesOf("after the split");
  Extras tail;
  tail.after = fileHeaderBytes(storedFile("small.txt", small));
  putBytes(tail.after, small);
  // The middle part is smaller than one read of the decoder, so one read
  // spans all three volumes.
  std::vector<size_t> sizes = {1000, 700, packed.size() - 1700};
  struct Case {
    const char* what;
    uint16_t mainFlags;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"extension scheme", Volume, {"set.exe", "set.z00", "set.z01"}},
      {"number scheme", Volume | NewNumbering, {"set.part1.exe", "set.part2.zek", "set.part3.zek"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errorReporter.reset();
    recorder.lines.clear();
    fs::remove_all("out");
    writeVolumes(splitSet(layout, packed, sizes, {{}, {}, tail}, c.mainFlags), c.names);
    EXPECT_EQ(extract(c.names[0]), 0);
    EXPECT_EQ(readFile("out/big.bin"), data);
    EXPECT_EQ(readFile("out/small.txt"), small);
    EXPECT_TRUE(recorder.errors.empty()) << recorder.errors.front();
    EXPECT_TRUE(recorder.volumeQuestions.empty());
    std::vector<std::string> from;
    for (const std::string& line : recorder.lines)
      if (line.rfind("Extracting from ", 0) == 0) from.push_back(line.substr(16));
    EXPECT_EQ(from, (std::vector<std::string>{c.names[1], c.names[2]}));
    EXPECT_EQ(extract(c.names[0], "T"), 0);
  }
}

TEST_F(VolumeTest, CommentBeforeAContinuationIsPassedOver) {
  Bytes data = sample(5000);
  Extras withComment;
  withComment.before = fileHeaderBytes(commentSpec(bytesOf("a comment"), false));
  putBytes(withComment.before, bytesOf("a comment"));
  writeVolumes(splitSet(storedFile("a.bin", data), data, {2000, 2000, 1000}, {{}, withComment, withComment}, Volume,
                        false),
               {"c.zek", "c.z00", "c.z01"});
  EXPECT_EQ(extract("c.zek"), 0);
  EXPECT_EQ(readFile("out/a.bin"), data);
}

TEST_F(VolumeTest, StartingFromALaterVolumeSkipsTheContinuation) {
  Bytes data = sample(3000);
  Extras tail;
  tail.after = fileHeaderBytes(storedFile("b.txt", bytesOf("b")));
  putBytes(tail.after, bytesOf("b"));
  writeVolumes(splitSet(storedFile("a.bin", data), data, {1000, 2000}, {{}, tail}), {"s.zek", "s.z00"});
  EXPECT_EQ(extract("s.z00"), 0);
  EXPECT_EQ(outFiles(), (std::set<std::string>{"b.txt"}));
}

TEST_F(VolumeTest, PassedOverEntryGoesOnInAVolumeWithoutEndBlock) {
  // An entry that is not extracted (an older version) reaches the end of a
  // volume that has no end block: the walk goes on with the next volume.
  Bytes data = sample(3000);
  FileSpec old = storedFile("a.bin;2", data);
  old.flags |= OldVersion;
  Extras tail;
  tail.after = fileHeaderBytes(storedFile("b.txt", bytesOf("b")));
  putBytes(tail.after, bytesOf("b"));
  std::vector<Bytes> volumes = splitSet(old, data, {1000, 2000}, {{}, tail});
  volumes[0].resize(volumes[0].size() - BlockHeaderSize - 2);  // the end block with its number
  writeVolumes(volumes, {"w.zek", "w.z00"});
  EXPECT_EQ(extract("w.zek"), 0);
  EXPECT_EQ(outFiles(), (std::set<std::string>{"b.txt"}));
}

TEST_F(VolumeTest, PackedDataCrcOfAPartIsChecked) {
  Bytes data = sample(3000);
  std::vector<Bytes> volumes = splitSet(storedFile("a.bin", data), data, {1000, 2000});
  volumes[0][volumes[0].size() - BlockHeaderSize - 10] ^= 1;  // a byte of the first part's data
  writeVolumes(volumes, {"p.zek", "p.z00"});
  EXPECT_EQ(extract("p.zek"), ExitCrc);
  EXPECT_EQ(recorder.errors, (std::vector<std::string>{"Packed data CRC failed in a.bin", "CRC failed in a.bin"}));
  EXPECT_TRUE(outFiles().empty());
}

// The next volume is missing, or what is there is not the continuation:
// the user is asked; Cancel ends with "The required volume is absent", exit
// code 1 and no partial file; a name typed into the box goes on.
TEST_F(VolumeTest, MissingOrWrongVolume) {
  Bytes data = sample(6000), other = sample(500);
  std::vector<Bytes> set = splitSet(storedFile("a.bin", data), data, {2000, 2000, 2000});
  std::vector<Bytes> foreign = splitSet(storedFile("other.bin", other), other, {200, 300});
  ArchiveBuilder notVolume;
  notVolume.file(storedFile("a.bin", data), data);
  notVolume.end();
  struct Case {
    const char* what;
    std::map<std::string, Bytes> files;
    std::vector<std::string> answers;
    std::vector<std::string> questions;
    int code;
  };
  const Case cases[] = {
      {"missing", {{"m.z01", set[2]}}, {}, {"../m.z00"}, ExitWarning},
      {"another set's volume", {{"m.z00", foreign[1]}, {"m.z01", set[2]}}, {}, {"../m.z00"}, ExitWarning},
      {"the set's next-but-one volume", {{"m.z00", set[2]}}, {}, {"../m.z00"}, ExitWarning},
      {"not a volume", {{"m.z00", notVolume.out}}, {}, {"../m.z00"}, ExitWarning},
      {"not an archive", {{"m.z00", bytesOf("no archive here")}}, {}, {"../m.z00"}, ExitWarning},
      // The volumes after a typed one are looked for beside it.
      {"typed name", {{"moved.bin", set[1]}, {"moved.b00", set[2]}}, {"../moved.bin"}, {"../m.z00"}, 0},
      {"wrong, then right", {{"m.z00", foreign[1]}, {"sub/m.z00", set[1]}, {"sub/m.z01", set[2]}},
       {"../m.z00", "../sub/m.z00"}, {"../m.z00", "../m.z00"}, 0},
      {"the last one missing", {{"m.z00", set[1]}}, {}, {"../m.z01"}, ExitWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errorReporter.reset();
    recorder.errors.clear();
    recorder.volumeQuestions.clear();
    recorder.volumeAnswers = c.answers;
    fs::remove_all("out");
    for (const char* n : {"m.z00", "m.z01", "moved.bin", "moved.b00", "sub"}) fs::remove_all(n);
    writeFile("m.zek", set[0]);
    for (const auto& [name, bytes] : c.files) writeFile(name, bytes);
    EXPECT_EQ(extract("m.zek"), c.code);
    EXPECT_EQ(recorder.volumeQuestions, c.questions);
    if (c.code == 0) {
      EXPECT_EQ(readFile("out/a.bin"), data);
    } else {
      EXPECT_TRUE(outFiles().empty());
      ASSERT_FALSE(recorder.errors.empty());
      EXPECT_EQ(recorder.errors.back(), "The required volume is absent");
    }
  }
}

TEST_F(VolumeTest, RefusedSwitchLeavesTheReaderWhereItWas) {
  Bytes data = sample(3000), other = sample(500);
  writeVolumes(splitSet(storedFile("a.bin", data), data, {1000, 2000}), {"r.zek", "unused"});
  writeVolumes(splitSet(storedFile("b.bin", other), other, {200, 300}), {"x.zek", "r.z00"});  // a foreign volume
  ArchiveReader reader;
  ASSERT_TRUE(reader.open("r.zek", nullptr));
  ASSERT_NE(reader.readBlock(), 0u);
  ASSERT_EQ(reader.lastBlockType, static_cast<uint32_t>(FileBlock));
  uint64_t blockEnd = reader.blockEnd;
  reader.seek(static_cast<int64_t>(blockEnd - 600), SeekBegin);
  EXPECT_FALSE(switchToNextVolume(reader, nullptr, 'X'));
  EXPECT_EQ(recorder.volumeQuestions, (std::vector<std::string>{"r.z00"}));
  EXPECT_TRUE(reader.isOpen());
  EXPECT_STREQ(reader.name(), "r.zek");
  EXPECT_EQ(reader.tell(), static_cast<int64_t>(blockEnd - 600));
  EXPECT_STREQ(reader.fileHeader.name, "a.bin");
  EXPECT_EQ(reader.blockEnd, blockEnd);
  EXPECT_EQ(reader.lastBlockType, static_cast<uint32_t>(FileBlock));
}

TEST_F(VolumeTest, NumberedSetRenamedToTheExtensionSchemeOpensWithoutAsking) {
  Bytes data = sample(3000);
  writeVolumes(splitSet(storedFile("a.bin", data), data, {1000, 2000}, {}, Volume | NewNumbering),
               {"n.part1.exe", "n.part1.z00"});
  EXPECT_EQ(extract("n.part1.exe"), 0);
  EXPECT_EQ(readFile("out/a.bin"), data);
  EXPECT_TRUE(recorder.volumeQuestions.empty());
}

TEST_F(VolumeTest, EncryptedEntryCutOffTheBlockGrid) {
  // Parts of 23 and 41 bytes: the cipher's chain goes on across volumes
  // whatever the part sizes, and a read that spans them decrypts whole.
  Bytes data = sample(20000), packed;
  FileSpec layout = compressed("a.bin", data, &packed);
  const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes sealed = encryptData(packed, "pw", salt, true);
  layout.flags |= static_cast<uint16_t>(EncryptedData) | static_cast<uint16_t>(HasSalt);
  layout.salt = salt;
  layout.unpackVersion = 36;
  recorder.passwordAnswer = "pw";
  writeVolumes(splitSet(layout, sealed, {23, 41, sealed.size() - 64}), {"e.zek", "e.z00", "e.z01"});
  EXPECT_EQ(extract("e.zek"), 0);
  EXPECT_EQ(readFile("out/a.bin"), data);
}

}  // namespace
