// Encrypted archives: entry data, headers and the script, both key
// derivations, wrong passwords, and the checks that keep stale keys and
// damaged headers out.
#include <set>

#include "archive/comment.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "crypt/cipher.h"
#include "extract/engine.h"
#include "pack/encrypt.h"
#include "pack/writer.h"
#include "platform/crc32.h"
#include "support.h"

namespace {

using namespace zektest;
using namespace zekw;

const Bytes kSalt = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr uint16_t kSealedFlags = static_cast<uint16_t>(EncryptedData) | static_cast<uint16_t>(HasSalt);
const std::string kPassword = "correct horse";

struct Sealing {
  uint8_t version;
  bool headers;
  bool keepInput() const { return version >= 36; }
};

// Encrypts a header when the archive encrypts its headers.
Bytes sealHeader(const Bytes& header, const Sealing& s) {
  return s.headers ? encryptHeader(header, kPassword.c_str(), kSalt, s.keepInput()) : header;
}

MainSpec mainOf(const Sealing& s) {
  MainSpec m;
  if (s.headers) {
    m.flags = EncryptedHeaders | HasEncryptVersion;
    m.encryptVersion = s.version;
  }
  return m;
}

// A stored entry whose data is encrypted.
void addEncrypted(ArchiveBuilder& b, const std::string& name, const std::string& text, const Sealing& s,
                  uint8_t version = 0) {
  Bytes data = bytesOf(text);
  FileSpec f = storedFile(name, data);
  f.flags |= kSealedFlags;
  f.salt = kSalt;
  f.unpackVersion = version != 0 ? version : s.version;
  Bytes packed = encryptData(data, kPassword.c_str(), kSalt, s.keepInput());
  f.packedSize = packed.size();
  b.add(sealHeader(fileHeaderBytes(f), s));
  b.add(packed);
}

class EncryptedTest : public CoreTest {
 protected:
  // Extracts archive.bin into out/ with the password given to the run.
  int extract(const Bytes& archive, const std::string& password) {
    writeFile("archive.bin", archive);
    ExtractOptions options;
    options.command[0] = 'X';
    options.addFileMask("*");
    options.addArchive("../archive.bin");
    std::snprintf(options.password, sizeof(options.password), "%s", password.c_str());
    return runExtraction(options);
  }
  static std::set<std::string> files(const fs::path& root) {
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(root)) names.insert(e.path().filename().string());
    return names;
  }
};

const Sealing kSealings[] = {{29, false}, {36, false}, {29, true}, {36, true}};

TEST_F(EncryptedTest, BothDerivationsWithAndWithoutEncryptedHeaders) {
  // 40 characters: the older derivation alters its input for this one.
  const std::string longText(1000, 'x');
  for (const Sealing& s : kSealings) {
    SCOPED_TRACE(std::to_string(s.version) + (s.headers ? " with headers" : ""));
    fs::remove_all("out");
    errorReporter.reset();
    ArchiveBuilder b(mainOf(s));
    addEncrypted(b, "a.txt", "first file", s);
    addEncrypted(b, "b.txt", longText, s);
    addEncrypted(b, "exact.bin", "sixteen bytes!!!", s);
    b.add(sealHeader(endHeaderBytes({}), s));
    EXPECT_EQ(extract(b.out, kPassword), ExitSuccess);
    EXPECT_EQ(recorder.errors, std::vector<std::string>{});
    EXPECT_EQ(readFile("out/a.txt"), bytesOf("first file"));
    EXPECT_EQ(readFile("out/b.txt"), bytesOf(longText));
    EXPECT_EQ(readFile("out/exact.bin"), bytesOf("sixteen bytes!!!"));
  }
}

TEST_F(EncryptedTest, WrongPasswordLeavesNoFileAndExitCode3) {
  for (const Sealing& s : kSealings) {
    SCOPED_TRACE(std::to_string(s.version) + (s.headers ? " with headers" : ""));
    fs::remove_all("out");
    errorReporter.reset();
    recorder.errors.clear();
    ArchiveBuilder b(mainOf(s));
    addEncrypted(b, "a.txt", "first file", s);
    addEncrypted(b, "b.txt", "second file", s);
    b.add(sealHeader(endHeaderBytes({}), s));
    EXPECT_EQ(extract(b.out, "wrong"), ExitCrc);
    EXPECT_EQ(files("out"), std::set<std::string>{});
    if (s.headers) {
      // Told apart from damage: the headers cannot be read at all.
      ASSERT_EQ(recorder.errors.size(), 1u);
      EXPECT_NE(recorder.errors[0].find("CRC failed in the encrypted file"), std::string::npos);
      EXPECT_NE(recorder.errors[0].find("archive.bin"), std::string::npos);
    } else {
      // Every entry is tried with the same password.
      EXPECT_EQ(recorder.errors,
                (std::vector<std::string>{"CRC failed in the encrypted file a.txt (wrong password ?)",
                                          "CRC failed in the encrypted file b.txt (wrong password ?)"}));
    }
  }
}

// An encrypted entry older than the cipher must not be decrypted with the
// key of the entry before it.
TEST_F(EncryptedTest, EncryptedEntryBelowVersion29IsAnUnknownMethod) {
  Sealing s{29, false};
  ArchiveBuilder b(mainOf(s));
  addEncrypted(b, "new.txt", "readable", s);
  addEncrypted(b, "old.txt", "stale key", s, 20);
  b.end();
  EXPECT_EQ(extract(b.out, kPassword), ExitWarning);
  EXPECT_EQ(recorder.errors, std::vector<std::string>{"Unknown method in old.txt"});
  EXPECT_EQ(files("out"), std::set<std::string>{"new.txt"});
}

// The entry's own header check applies to encrypted headers as well: a
// header with an old-style file comment is checked over the fields read.
TEST_F(EncryptedTest, EncryptedHeadersKeepTheirOwnCrcCheck) {
  Sealing s{36, true};
  ArchiveBuilder b(mainOf(s));
  Bytes data = bytesOf("payload");
  FileSpec f = storedFile("commented.txt", data);
  f.flags |= OldFileComment | kSealedFlags;
  f.salt = kSalt;
  f.unpackVersion = 36;
  f.extra = bytesOf("note");
  Bytes packed = encryptData(data, kPassword.c_str(), kSalt, true);
  f.packedSize = packed.size();
  // The stored CRC covers the whole header: the decryption check passes,
  // the partial check of the entry does not.
  b.add(sealHeader(fileHeaderBytes(f), s));
  b.add(packed);
  b.add(sealHeader(endHeaderBytes({}), s));
  EXPECT_EQ(extract(b.out, kPassword), ExitWarning);
  ASSERT_FALSE(recorder.errors.empty());
  EXPECT_NE(recorder.errors[0].find("header is corrupt"), std::string::npos) << recorder.errors[0];
  EXPECT_NE(recorder.errors[0].find("commented.txt"), std::string::npos) << recorder.errors[0];
}

TEST_F(EncryptedTest, PaddedHeadersAndTheReservedSpaceException) {
  Sealing s{36, true};
  ArchiveBuilder b(mainOf(s));
  addEncrypted(b, "a.txt", "text", s);
  // An end block of 32 bytes whose last 7 bytes on disk are zero: its
  // second half decrypts to garbage, which the exception lets pass.
  EndSpec end;
  end.flags = ReservedSpace;
  end.extra = Bytes(25, 0);
  Bytes sealed = sealHeader(endHeaderBytes(end), s);
  ASSERT_EQ(sealed.size(), 8u + 32u);
  std::fill(sealed.end() - 7, sealed.end(), 0);
  b.add(sealed);
  EXPECT_EQ(extract(b.out, kPassword), ExitSuccess);
  EXPECT_EQ(recorder.errors, std::vector<std::string>{});

  // A header of 40 bytes occupies the salt and 48 bytes.
  writeFile("h.bin", b.out);
  ArchiveReader reader(nullptr);
  runRecord.enteredPassword[0] = 0;
  std::snprintf(sfxApp.settings.password, sizeof(sfxApp.settings.password), "%s", kPassword.c_str());
  ASSERT_TRUE(reader.open("h.bin", nullptr));
  uint64_t start = static_cast<uint64_t>(reader.tell());
  ASSERT_NE(reader.readBlock(), 0u);
  uint64_t headerSize = reader.fileHeader.size;
  EXPECT_EQ(reader.blockEnd - start, 8 + ((headerSize + 15) & ~15u) + reader.fileHeader.packedSize64);
}

// Without a run password the first file asks; the typed password serves
// every later file; a cancel ends the run as a user break with no file.
TEST_F(EncryptedTest, TypedPasswordIsAskedOnceAndCancelIsAUserBreak) {
  const Sealing s = {36, false};
  ArchiveBuilder b(mainOf(s));
  addEncrypted(b, "a.txt", "first file", s);
  addEncrypted(b, "b.txt", "second file", s);
  b.add(sealHeader(endHeaderBytes({}), s));

  recorder.passwordAnswer = kPassword;
  EXPECT_EQ(extract(b.out, ""), ExitSuccess);
  EXPECT_EQ(recorder.passwordQuestions, 1);
  EXPECT_EQ(readFile("out/b.txt"), bytesOf("second file"));
  EXPECT_STREQ(sfxApp.settings.password, kPassword.c_str());  // kept for an elevated copy

  fs::remove_all("out");
  errorReporter.reset();
  runRecord.enteredPassword[0] = 0;
  sfxApp.settings.password[0] = 0;
  recorder.passwordAnswer.reset();
  recorder.passwordQuestions = 0;
  EXPECT_EQ(extract(b.out, ""), ExitSuccess);  // the app turns the cancel into 255
  EXPECT_EQ(runRecord.runState, 1);
  EXPECT_EQ(recorder.passwordQuestions, 1);
  EXPECT_EQ(files("out"), std::set<std::string>{});
}

// The script of an installer with encrypted headers is read with the
// password given to the run (-p), without a prompt, and decrypted.
TEST_F(EncryptedTest, RunPasswordOpensEncryptedHeadersAndScript) {
  for (uint8_t version : {29, 36}) {
    Sealing s{version, true};
    ArchiveBuilder b(mainOf(s));
    Bytes script = bytesOf("Silent=1\r\nPath=C:\\Target\r\n");
    FileSpec c = commentSpec(script, false);
    c.flags |= kSealedFlags;
    c.salt = kSalt;
    c.unpackVersion = version;
    Bytes packed = encryptData(script, kPassword.c_str(), kSalt, s.keepInput());
    c.packedSize = packed.size();
    b.add(sealHeader(fileHeaderBytes(c), s));
    b.add(packed);
    addEncrypted(b, "a.txt", "text", s);
    b.add(sealHeader(endHeaderBytes({}), s));
    writeFile("sfx.exe", b.out);

    std::snprintf(sfxApp.settings.password, sizeof(sfxApp.settings.password), "%s", kPassword.c_str());
    recorder.passwordAnswer.reset();  // a prompt would cancel the run
    ArchiveReader reader;
    ASSERT_TRUE(reader.open("sfx.exe", nullptr));
    EXPECT_TRUE(reader.hasComment);
    GrowArray<uint8_t> text;
    ASSERT_TRUE(loadComment(reader, text));
    EXPECT_EQ(Bytes(text.data(), text.data() + text.size()), script);
    EXPECT_EQ(runRecord.runState, 0);
  }
}

}  // namespace
