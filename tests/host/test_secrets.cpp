// After an encrypted archive is written and extracted with its password, no
// copy of the password is left in the process's writable memory (heap,
// stacks, data), in its bytes or as UTF-16. The scan walks the address
// space with VirtualQuery, so it runs in the cross-built tests under Wine
// against the Windows backend; the sanitized host build keeps freed memory
// in its own pools and reserves terabytes of shadow memory, and there the
// zekpack process is scanned at exit instead (the command-line tests).
#include <cstring>
#include <string>
#include <vector>

#include "archive/format.h"
#include "crypt/cipher.h"
#include "extract/engine.h"
#include "pack/encrypt.h"
#include "pack/writer.h"
#include "platform/secret.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace zektest;
using namespace zekw;

// The password, every byte complemented: it exists in the clear only in
// the buffers the test makes and wipes.
constexpr unsigned char kHidden[] = {0xA8, 0x8E, 0xC8, 0xD2, 0x9A, 0x9C, 0x8D, 0x8A, 0x8B, 0xD2,
                                     0x8C, 0x9A, 0x9C, 0x8D, 0x9A, 0x8B, 0xD2, 0x8F, 0x97, 0x8D,
                                     0x9E, 0x8C, 0x9A, 0xD2, 0xCD, 0xCF, 0xCD, 0xC6};
constexpr size_t kSize = sizeof(kHidden);

void reveal(char* out) {
  for (size_t i = 0; i < kSize; ++i) out[i] = static_cast<char>(~kHidden[i]);
  out[kSize] = 0;
}

#ifdef _WIN32
// Every place in committed writable memory that holds one of the 8-byte
// pieces of the password (at steps of 4, and the last) in bytes or as
// UTF-16: a copy whose start was overwritten is found as well. The two
// forms searched for live in one buffer of their own, which the search
// skips; the results are only counted until the search is over.
std::vector<std::string> copiesLeft() {
  std::vector<unsigned char> forms(3 * kSize + 1, 0);
  unsigned char* needle = forms.data();
  unsigned char* wide = forms.data() + kSize;
  reveal(reinterpret_cast<char*>(needle));
  for (size_t i = 0; i < kSize; ++i) wide[2 * i] = needle[i];
  const unsigned char* skipStart = forms.data();
  const size_t skipSize = forms.size();
  std::vector<std::string> found;
  found.reserve(64);
  MEMORY_BASIC_INFORMATION info;
  for (const unsigned char* at = nullptr; VirtualQuery(at, &info, sizeof(info)) == sizeof(info);
       at = static_cast<const unsigned char*>(info.BaseAddress) + info.RegionSize) {
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if (info.State != MEM_COMMIT || (info.Protect & writable) == 0 || (info.Protect & PAGE_GUARD) != 0) continue;
    const auto* start = static_cast<const unsigned char*>(info.BaseAddress);
    const unsigned char* end = start + info.RegionSize;
    for (size_t piece = 0;; piece += 4) {
      if (piece + 8 > kSize) piece = kSize - 8;
      const unsigned char* pieces[2] = {needle + piece, wide + 2 * piece};
      const size_t sizes[2] = {8, 16};
      for (int f = 0; f < 2; ++f)
        for (const unsigned char* p = start; p + sizes[f] <= end; ++p)
          if (*p == *pieces[f] && std::memcmp(p, pieces[f], sizes[f]) == 0 &&
              (p < skipStart || p >= skipStart + skipSize)) {
            char line[80];
            std::snprintf(line, sizeof(line), "%s at %p (piece %u)", f == 0 ? "bytes" : "utf16",
                          static_cast<const void*>(p), static_cast<unsigned>(piece));
            if (found.size() < found.capacity()) found.push_back(line);
          }
      if (piece + 8 == kSize) break;
    }
  }
  wipeSecret(forms.data(), forms.size());
  return found;
}
#endif

class SecretsTest : public CoreTest {};

TEST_F(SecretsTest, NoCopyOfThePasswordIsLeftAfterAnEncryptedRun) {
#ifndef _WIN32
  GTEST_SKIP() << "scanned in the cross-built tests under Wine; here the zekpack process is scanned";
#else
  static_assert(kSize >= 8);
  std::vector<char> password(kSize + 1);
  reveal(password.data());
  // An archive with encrypted headers and data: the reader derives keys for
  // both, the engine decrypts in place.
  const Bytes salt = {9, 8, 7, 6, 5, 4, 3, 2};
  const Bytes data = bytesOf(std::string(5000, 'q'));
  MainSpec main;
  main.flags = EncryptedHeaders | HasEncryptVersion;
  main.encryptVersion = 36;
  ArchiveBuilder b(main);
  FileSpec f = storedFile("secret.txt", data);
  f.flags |= static_cast<uint16_t>(EncryptedData) | static_cast<uint16_t>(HasSalt);
  f.salt = salt;
  f.unpackVersion = 36;
  Bytes packed = encryptData(data, password.data(), salt, true);
  f.packedSize = packed.size();
  b.add(encryptHeader(fileHeaderBytes(f), password.data(), salt, true));
  b.add(packed);
  b.add(encryptHeader(endHeaderBytes({}), password.data(), salt, true));
  writeFile("archive.bin", b.out);
  {
    ExtractOptions options;
    options.command[0] = 'X';
    options.addFileMask("*");
    options.addArchive("../archive.bin");
    std::memcpy(options.password, password.data(), kSize + 1);
    ASSERT_EQ(runExtraction(options), 0);
  }
  ASSERT_EQ(readFile("out/secret.txt"), data);
  // What the program does at its end: the key cache goes.
  wipeKeyCache();
  wipeSecret(password.data(), password.size());

  EXPECT_EQ(copiesLeft(), std::vector<std::string>{});
#endif
}

}  // namespace
