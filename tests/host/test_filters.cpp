// Filters end to end: zekpack's programs and transforms against the filter
// machine, and filter records in LZ streams through the decoder's queue.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pack/filterasm.h"
#include "pack/filterplan.h"
#include "pack/lzcompress.h"
#include "platform/crc32.h"
#include "test_lz_support.h"
#include "unpack/filtervm.h"

namespace {

using lztest::Bytes;
using lztest::DecoderRig;
using lztest::LzStream;

// Runs a program once over a block, as the decoder's queue does.
Bytes runOnMachine(FilterVm& vm, const Bytes& code, const Bytes& block, uint32_t r0 = 0, uint64_t position = 0) {
  FilterProgram program;
  EXPECT_TRUE(vm.init());
  EXPECT_TRUE(vm.prepare(code.data(), static_cast<uint32_t>(code.size()), program));
  program.startRegisters[0] = r0;
  program.startRegisters[3] = VmGlobalAddr;
  program.startRegisters[4] = static_cast<uint32_t>(block.size());
  EXPECT_TRUE(program.setGlobalData(static_cast<uint32_t>(block.size()), 0, nullptr, 0));
  program.setProducedSize(position);
  vm.loadMemory(0, block.data(), static_cast<uint32_t>(block.size()));
  vm.execute(program);
  return Bytes(program.resultData, program.resultData + program.resultSize);
}

// Machine code: E8 and E9 calls with targets near and far, in and out of range.
Bytes x86Like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    uint32_t r = rng();
    if (r % 7 == 0 && i + 5 <= n) {
      b[i] = (r & 8) ? 0xE8 : 0xE9;
      int32_t target = static_cast<int32_t>(rng() % 0x30000) - 0x8000;
      if (r % 5 == 0) target = static_cast<int32_t>(rng());  // anything at all
      std::memcpy(&b[i + 1], &target, 4);
      i += 4;
    } else {
      b[i] = static_cast<uint8_t>(r >> 8);
    }
  }
  return b;
}

// Code that calls a few functions from many places: the relative targets
// differ, the absolute ones repeat.
Bytes callsToFunctions(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> functions(60);
  for (auto& f : functions) f = rng() % static_cast<uint32_t>(n);
  Bytes b;
  while (b.size() + 5 <= n) {
    if (rng() % 3 == 0) {
      uint32_t target = functions[rng() % functions.size()];
      int32_t relative = static_cast<int32_t>(target - static_cast<uint32_t>(b.size() + 5));
      b.push_back(0xE8);
      for (int k = 0; k < 4; k++) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(relative) >> (8 * k)));
    } else {
      b.push_back(static_cast<uint8_t>("\x8B\x45\x89\x55\x48\x83\xC4\x0F"[rng() % 8]));
    }
  }
  b.resize(n, 0x90);
  return b;
}

// Interleaved channels that change slowly: what Delta is for.
Bytes channels(size_t n, uint32_t width, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  std::vector<int> value(width, 0);
  for (size_t i = 0; i < n; i++) {
    int& v = value[i % width];
    v += static_cast<int>(rng() % 9) - 4;
    b[i] = static_cast<uint8_t>(v);
  }
  return b;
}

TEST(FilterPrograms, SentCodeIsRecognisedAsTheStandardProgram) {
  for (StdFilterKind kind : {StdFilterKind::E8, StdFilterKind::E8E9, StdFilterKind::Delta}) {
    const Bytes& code = zekw::standardCode(kind);
    ASSERT_FALSE(code.empty()) << static_cast<int>(kind);
    EXPECT_EQ(FilterVm::recognizeStandard(code.data(), static_cast<uint32_t>(code.size())), kind);
    uint8_t check = 0;
    for (size_t i = 1; i < code.size(); i++) check ^= code[i];
    EXPECT_EQ(code[0], check);
  }
}

// The general-machine programs are the built-in loops' twins: the same
// bytes come out of the interpreter and of the recognised program, and the
// forward transforms are undone exactly.
TEST(FilterPrograms, InterpretedTwinsMatchTheBuiltInLoops) {
  FilterVm vm;
  struct Case {
    StdFilterKind kind;
    size_t size;
    uint32_t position;
  };
  const Case cases[] = {
      {StdFilterKind::E8, 0, 0},        {StdFilterKind::E8, 4, 0},           {StdFilterKind::E8, 5, 7},
      {StdFilterKind::E8, 5000, 123},   {StdFilterKind::E8, 0x3BFFF, 1 << 20}, {StdFilterKind::E8, 0x3C000, 0},
      {StdFilterKind::E8E9, 70000, 9},  {StdFilterKind::E8E9, 0x10000, 0xFFFFF000u},
  };
  for (const Case& c : cases) {
    bool e9 = c.kind == StdFilterKind::E8E9;
    Bytes original = x86Like(c.size, static_cast<uint32_t>(c.size) + c.position);
    Bytes stored = original;
    bool exact = zekw::encodeE8(stored.data(), static_cast<uint32_t>(stored.size()), c.position, e9);
    Bytes general = zekw::e8Program(e9).assemble();
    ASSERT_EQ(FilterVm::recognizeStandard(general.data(), static_cast<uint32_t>(general.size())),
              StdFilterKind::None);
    Bytes interpreted = runOnMachine(vm, general, stored, 0, c.position);
    Bytes builtIn = runOnMachine(vm, zekw::standardCode(c.kind), stored, 0, c.position);
    EXPECT_EQ(interpreted, builtIn) << c.size;
    if (exact && c.size < 0x3C000) EXPECT_EQ(builtIn, original) << c.size;
    if (c.position < 0x80000000u) EXPECT_TRUE(exact) << c.size;
  }
  for (uint32_t width : {1u, 2u, 3u, 4u, 7u, 16u}) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{0x1DFFF}, size_t{0x1E000}}) {
      Bytes original = channels(size, width, width);
      Bytes stored = zekw::encodeDelta(original.data(), static_cast<uint32_t>(size), width);
      Bytes interpreted = runOnMachine(vm, zekw::deltaProgram().assemble(), stored, width);
      Bytes builtIn = runOnMachine(vm, zekw::standardCode(StdFilterKind::Delta), stored, width);
      EXPECT_EQ(interpreted, builtIn) << width << " " << size;
      if (size < 0x1E000) EXPECT_EQ(builtIn, original) << width << " " << size;
    }
  }
}

TEST(FilterPlan, ExecutablesAndChannelsAreRecognised) {
  auto header = [](std::initializer_list<std::pair<size_t, Bytes>> fields) {
    Bytes b(0x200, 0);
    for (const auto& [at, bytes] : fields) std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  struct Case {
    const char* what;
    Bytes data;
    bool x86;
  };
  const Case cases[] = {
      {"PE i386", header({{0, {'M', 'Z'}}, {0x3C, {0x80}}, {0x80, {'P', 'E', 0, 0, 0x4C, 0x01}}}), true},
      {"PE x86-64", header({{0, {'M', 'Z'}}, {0x3C, {0x80}}, {0x80, {'P', 'E', 0, 0, 0x64, 0x86}}}), true},
      {"PE for ARM", header({{0, {'M', 'Z'}}, {0x3C, {0x80}}, {0x80, {'P', 'E', 0, 0, 0xC4, 0x01}}}), false},
      {"PE header offset past the end", header({{0, {'M', 'Z'}}, {0x3C, {0xFF, 0xFF}}}), false},
      {"ELF x86-64", header({{0, {0x7F, 'E', 'L', 'F', 2, 1}}, {18, {62, 0}}}), true},
      {"ELF i386", header({{0, {0x7F, 'E', 'L', 'F', 1, 1}}, {18, {3, 0}}}), true},
      {"ELF for AArch64", header({{0, {0x7F, 'E', 'L', 'F', 2, 1}}, {18, {183, 0}}}), false},
      {"text", Bytes(0x200, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(zekw::isX86Executable(c.data.data(), c.data.size()), c.x86) << c.what;

  Bytes four = channels(200000, 4, 9);
  EXPECT_EQ(zekw::chooseDeltaChannels(four.data(), four.size()), 4u);
  std::mt19937 rng(1);
  Bytes noise(200000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(zekw::chooseDeltaChannels(noise.data(), noise.size()), 0u);
  std::string text;
  while (text.size() < 200000) text += "the installer writes every file of the archive into its folder. ";
  EXPECT_EQ(zekw::chooseDeltaChannels(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0u);
}

// zekpack's streams: the transformed blocks and their records decode to
// the original bytes, alone and as a solid set, at a fast and a slow level.
TEST(FilterPlan, FilteredStreamsDecodeToTheOriginal) {
  Bytes elf = callsToFunctions(600000, 11);
  const uint8_t elfHeader[20] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 62, 0};
  std::copy(std::begin(elfHeader), std::end(elfHeader), elf.begin());
  Bytes table = channels(300000, 4, 12);
  for (int level : {1, 5}) {
    zekw::LzState solid(level);
    DecoderRig rig;
    bool first = true;
    for (const Bytes* data : {&elf, &table, &elf}) {
      Bytes filtered = zekw::compressLz(*data, level, nullptr, true);
      Bytes plain = zekw::compressLz(*data, level, nullptr, false);
      EXPECT_LT(filtered.size(), plain.size()) << level;
      EXPECT_EQ(lztest::decodeOnce(filtered, data->size()), *data) << level;
      Bytes continued = solid.compress(*data, true);
      EXPECT_EQ(rig.run(continued, data->size(), !first), *data) << level;
      first = false;
    }
  }
}

// ---- records through the decoder ----

// A program that adds R0 to every byte of its block, in place.
Bytes addProgram() {
  using namespace zekw;
  FilterAsm a;
  a.op(VmXor, reg(1), reg(1));
  a.at("loop");
  a.op(VmCmp, reg(1), reg(4));
  a.op(VmJae, label("done"));
  a.opByte(VmAdd, mem(1), reg(0));
  a.op(VmInc, reg(1));
  a.op(VmJmp, label("loop"));
  a.at("done");
  a.op(VmRet);
  return a.assemble();
}

void putRecord(LzStream& s, const zekw::FilterRecord& r) {
  s.main(257);
  for (uint8_t b : zekw::recordBytes(r)) s.bits(b, 8);
}

zekw::FilterRecord addRecord(uint32_t program, bool define, uint32_t start, uint32_t length, uint32_t add) {
  zekw::FilterRecord r;
  r.nameProgram = true;
  r.programNumber = program;
  r.blockStart = start;
  r.blockLength = length;
  r.registerMask = 1;
  r.registers[0] = add;
  if (define) r.code = addProgram();
  return r;
}

Bytes plus(const std::string& text, int add) {
  Bytes b(text.begin(), text.end());
  for (auto& c : b) c = static_cast<uint8_t>(c + add);
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FilterQueue, RecordsRunTheirProgramsOverTheirBlocks) {
  struct Case {
    const char* what;
    std::vector<zekw::FilterRecord> records;  // all before the text
    Bytes expected;
  };
  zekw::FilterRecord reuse;  // no program number, no length: the last ones
  reuse.blockStart = 8;
  reuse.writeLength = false;
  reuse.registerMask = 1;
  reuse.registers[0] = 1;
  zekw::FilterRecord chained = addRecord(0, false, 0, 4, 2);
  zekw::FilterRecord discard = addRecord(0, true, 8, 4, 3);
  discard.discardFirst = true;
  const std::string text = "abcdefghijkl";
  const Case cases[] = {
      {"one block", {addRecord(0, true, 4, 4, 1)}, cat({plus("abcd", 0), plus("efgh", 1), plus("ijkl", 0)})},
      {"reuse of program and length",
       {addRecord(0, true, 0, 4, 1), reuse},
       cat({plus("abcd", 1), plus("efgh", 0), plus("ijkl", 1)})},
      {"a chain on one block writes only the last result",
       {addRecord(0, true, 0, 4, 1), chained},
       cat({plus("abcd", 3), plus("efghijkl", 0)})},
      {"program number 0 discards the earlier programs and their queued runs",
       {addRecord(0, true, 0, 4, 1), addRecord(1, true, 4, 4, 5), discard},
       cat({plus("abcdefgh", 0), plus("ijkl", 3)})},
  };
  for (const Case& c : cases) {
    LzStream s;
    s.flatHeader();
    for (const auto& r : c.records) putRecord(s, r);
    s.literals(text);
    s.endOfFile();
    DecoderRig rig;
    EXPECT_EQ(rig.run(s.bytes(), text.size()), c.expected) << c.what;
  }
  {
    // After the discard, program 1 no longer exists: naming it is a new
    // program without code, and the entry stops there.
    LzStream s;
    s.flatHeader();
    putRecord(s, addRecord(0, true, 0, 2, 1));
    putRecord(s, addRecord(1, true, 2, 2, 1));
    zekw::FilterRecord again = addRecord(0, true, 4, 2, 1);
    again.discardFirst = true;
    putRecord(s, again);
    s.literals("abcdef");
    putRecord(s, addRecord(1, false, 0, 2, 1));
    s.literals("gh");
    s.endOfFile();
    DecoderRig rig;
    EXPECT_EQ(rig.run(s.bytes(), 8), cat({plus("abcd", 0), plus("ef", 1)}));
  }
}

TEST(FilterQueue, IncompleteBlockHoldsBackItsOutputAndFilterOutputIsNotClamped) {
  {
    // The block runs past the entry's data: nothing from its start is written.
    LzStream s;
    s.flatHeader();
    putRecord(s, addRecord(0, true, 4, 100, 1));
    s.literals("abcdefgh");
    s.endOfFile();
    DecoderRig rig;
    EXPECT_EQ(rig.run(s.bytes(), 8), Bytes({'a', 'b', 'c', 'd'}));
  }
  {
    // Delta writes its whole result even where the entry should have ended;
    // the window data before it is clamped to the expected size.
    Bytes original = channels(64, 2, 5);
    Bytes stored = zekw::encodeDelta(original.data(), 64, 2);
    LzStream s;
    s.flatHeader();
    zekw::FilterRecord r;
    r.nameProgram = true;
    r.blockStart = 0;
    r.blockLength = 64;
    r.registerMask = 1;
    r.registers[0] = 2;
    r.code = zekw::standardCode(StdFilterKind::Delta);
    putRecord(s, r);
    for (uint8_t b : stored) s.literal(b);
    s.endOfFile();
    DecoderRig rig;
    rig.channel.reset();
    rig.channel.packed = s.bytes();
    Bytes out(64);
    rig.channel.setMemoryTarget(out.data(), 64);
    rig.decoder.expectedSize = 10;
    rig.decoder.decode(29, false);
    EXPECT_EQ(rig.channel.unpackedWritten, 64u);
    EXPECT_EQ(out, original);
  }
}

// Output of n bytes copied from distance 1 (the window fills with the byte
// before them), in the longest matches the length slots allow.
void repeatLast(LzStream& s, size_t n) {
  while (n > 0) {
    if (n < 3) {
      s.literal('a');
      n--;
      continue;
    }
    uint32_t length = static_cast<uint32_t>(std::min<size_t>(n, 258));
    uint32_t code = length - 3;
    int k = lz::LengthSlots - 1;
    while (lz::LengthBase[k] > code) k--;
    s.main(lz::FirstLengthSlot + k);
    s.bits(code - lz::LengthBase[k], lz::LengthBits[k]);
    s.dist(0);
    n -= length;
  }
}

// A record whose block start lies a whole window turn ahead of the data
// not yet written: the next flush passes it over, the one after runs it on
// the bytes of the next turn.
TEST(FilterQueue, BlockInTheNextWindowTurnWaitsForIt) {
  const size_t recordAt = lz::WindowSize + 1000;    // after the first flush
  const uint32_t relative = lz::WindowSize - 100;   // beyond the free space
  const size_t total = 2 * lz::WindowSize + 5000;
  LzStream s;
  s.flatHeader();
  s.literal('a');
  repeatLast(s, recordAt - 1);
  putRecord(s, addRecord(0, true, relative, 100, 1));
  repeatLast(s, total - recordAt);
  s.endOfFile();
  Bytes expected(total, 'a');
  for (size_t i = recordAt + relative; i < recordAt + relative + 100; i++) expected[i] = 'b';
  DecoderRig rig;
  Bytes out = rig.run(s.bytes(), total);
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

TEST(FilterQueue, SolidEntriesReuseProgramsDefinedEarlier) {
  DecoderRig rig;
  LzStream first;
  first.flatHeader();
  putRecord(first, addRecord(0, true, 0, 3, 1));
  first.literals("abc");
  first.endOfFile(true);
  EXPECT_EQ(rig.run(first.bytes(), 3), plus("abc", 1));
  LzStream second;
  second.flatHeader();
  putRecord(second, addRecord(0, false, 0, 3, 2));
  second.literals("xyz");
  second.endOfFile();
  EXPECT_EQ(rig.run(second.bytes(), 3, true), plus("xyz", 2));
  // Without the solid flag the table is gone and the record fails.
  EXPECT_NE(rig.run(second.bytes(), 3, false), plus("xyz", 2));
}

TEST(FilterQueue, DamagedRecordsStopTheEntryQuietly) {
  struct Case {
    const char* what;
    zekw::FilterRecord record;
  };
  zekw::FilterRecord beyondTable = addRecord(5, false, 0, 3, 1);
  zekw::FilterRecord emptyCode = addRecord(0, false, 0, 3, 1);  // new program without code
  zekw::FilterRecord tooMuchUserData = addRecord(0, true, 0, 3, 1);
  tooMuchUserData.userData.assign(8129, 7);
  const Case cases[] = {
      {"program number beyond the table", beyondTable},
      {"new program without code", emptyCode},
      {"user data above 8128 bytes", tooMuchUserData},
  };
  for (const Case& c : cases) {
    LzStream s;
    s.flatHeader();
    s.literals("ab");
    putRecord(s, c.record);
    s.literals("cdef");
    s.endOfFile();
    DecoderRig rig;
    EXPECT_EQ(rig.run(s.bytes(), 6), Bytes({'a', 'b'})) << c.what;
  }
}

}  // namespace
