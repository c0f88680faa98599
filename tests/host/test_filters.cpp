// Filters end to end: zekpack's programs and transforms against the filter
// machine, and filter records in LZ streams through the decoder's queue.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <tuple>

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

// ---- executables and libraries by their sections ----

struct Section {
  const char* name;
  uint64_t flags;   // 2 allocated, 4 executable, 0x10 merged
  uint64_t record;  // the entry size of a table
  Bytes data;
};

void put(Bytes& b, size_t at, uint64_t v, int n) {
  for (int k = 0; k < n; k++) b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

// Where the fields are, by the ELF format's tables (header, then section
// header), for 64- and 32-bit files.
struct ElfLayout {
  size_t header, tableAt, entrySize, count, namesIndex;
  size_t entry, flags, offset, size, record;
  int word;
};
constexpr ElfLayout Elf64 = {64, 0x28, 0x3A, 0x3C, 0x3E, 64, 0x08, 0x18, 0x20, 0x38, 8};
constexpr ElfLayout Elf32 = {52, 0x20, 0x2E, 0x30, 0x32, 40, 0x08, 0x10, 0x14, 0x24, 4};

// A little-endian ELF file (64- or 32-bit) with these sections, each on a
// 16-byte boundary, then the names and the section table; offsets gets
// where each section's bytes start.
Bytes elfFile(bool wide, uint16_t type, uint16_t machine, const std::vector<Section>& sections,
              std::vector<size_t>* offsets = nullptr) {
  const ElfLayout& l = wide ? Elf64 : Elf32;
  Bytes b(l.header, 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(wide ? 2 : 1), 1, 1};
  std::copy(std::begin(ident), std::end(ident), b.begin());
  put(b, 16, type, 2);
  put(b, 18, machine, 2);
  Bytes names(1, 0);
  std::vector<size_t> at, nameAt;
  for (const Section& s : sections) {
    b.resize((b.size() + 15) / 16 * 16, 0);
    at.push_back(b.size());
    b.insert(b.end(), s.data.begin(), s.data.end());
    nameAt.push_back(names.size());
    names.insert(names.end(), s.name, s.name + std::strlen(s.name) + 1);
  }
  const size_t namesAt = b.size(), namesName = names.size();
  const char* tableName = ".shstrtab";
  names.insert(names.end(), tableName, tableName + std::strlen(tableName) + 1);
  b.insert(b.end(), names.begin(), names.end());
  b.resize((b.size() + 7) / 8 * 8, 0);
  const size_t tableAt = b.size(), count = sections.size() + 2;
  b.resize(tableAt + count * l.entry, 0);
  auto header = [&](size_t i, size_t name, uint32_t kind, uint64_t flags, size_t offset, size_t size, uint64_t record) {
    size_t h = tableAt + i * l.entry;
    put(b, h, name, 4);
    put(b, h + 4, kind, 4);
    put(b, h + l.flags, flags, l.word);
    put(b, h + l.offset, offset, l.word);
    put(b, h + l.size, size, l.word);
    put(b, h + l.record, record, l.word);
  };
  for (size_t i = 0; i < sections.size(); i++)
    header(i + 1, nameAt[i], 1, sections[i].flags, at[i], sections[i].data.size(), sections[i].record);
  header(count - 1, namesName, 3, 0, namesAt, names.size(), 0);
  put(b, l.tableAt, tableAt, l.word);
  put(b, l.entrySize, l.entry, 2);
  put(b, l.count, count, 2);
  put(b, l.namesIndex, count - 1, 2);
  if (offsets != nullptr) *offsets = at;
  return b;
}

// A PE image (i386) with a code section between two data sections, each
// 512-aligned; offsets gets where each section's bytes start.
Bytes peFile(std::vector<size_t>* offsets) {
  const std::pair<uint32_t, Bytes> sections[] = {
      {0x40000040, x86Like(3000, 9)},             // data
      {0x60000020, callsToFunctions(20000, 10)},  // code
      {0xC0000040, x86Like(2000, 11)},            // data
  };
  const size_t pe = 0x80, tableAt = pe + 24 + 0xE0;
  Bytes b(0x400, 0);
  b[0] = 'M', b[1] = 'Z';
  put(b, 0x3C, pe, 4);
  std::memcpy(&b[pe], "PE\0\0", 4);
  put(b, pe + 4, 0x14C, 2);
  put(b, pe + 6, std::size(sections), 2);
  put(b, pe + 20, 0xE0, 2);
  size_t i = 0;
  for (const auto& [flags, data] : sections) {
    const size_t h = tableAt + 40 * i++;
    put(b, h + 16, data.size(), 4);
    put(b, h + 20, b.size(), 4);
    put(b, h + 36, flags, 4);
    if (offsets != nullptr) offsets->push_back(b.size());
    b.insert(b.end(), data.begin(), data.end());
    b.resize((b.size() + 511) / 512 * 512, 0);
  }
  return b;
}

// An unwinding index: the usual encodings, then pairs of rising addresses.
Bytes unwindIndex(uint32_t pairs) {
  Bytes b(12 + 8 * pairs, 0);
  b[0] = 1, b[1] = 0x1B, b[2] = 0x03, b[3] = 0x3B;
  put(b, 8, pairs, 4);
  for (uint32_t i = 0; i < pairs; i++) {
    put(b, 12 + 8 * i, 0x1000 + 37 * i, 4);
    put(b, 16 + 8 * i, 0x9000 + 52 * i, 4);
  }
  return b;
}

std::vector<Section> exampleSections(bool wide) {
  const uint64_t record = wide ? 24 : 8;
  return {
      {".text", 6, 0, callsToFunctions(9000, 3)},
      {".rela.dyn", 2, record, channels(record * 200, static_cast<uint32_t>(record), 4)},
      {".eh_frame_hdr", 2, 0, unwindIndex(300)},
      {".rodata", 2, 0, x86Like(3000, 5)},                        // no table: left alone
      {".rodata.cst16", 0x12, 16, channels(2048, 16, 6)},         // merged constants: left alone
      {".symtab", 0, record, channels(record * 8, static_cast<uint32_t>(record), 7)},  // too short
  };
}

using Block = std::tuple<size_t, size_t, StdFilterKind, uint32_t>;

std::vector<Block> planOf(const Bytes& data) {
  std::vector<Block> out;
  for (const zekw::FilterBlock& b : zekw::planFilters(data)) out.emplace_back(b.offset, b.length, b.kind, b.channels);
  return out;
}

// Code gets E8 (not in relocatable objects, not for other machines),
// tables Delta by their record size, the unwinding index Delta by its
// pairs; the rest of the file nothing.
TEST(FilterPlan, ExecutablesAreFilteredBySection) {
  struct Case {
    const char* what;
    bool wide;
    uint16_t type, machine;
    bool code;
  };
  const Case cases[] = {
      {"x86-64 shared object", true, 3, 62, true},
      {"i386 executable", false, 2, 3, true},
      {"x86-64 relocatable object", true, 1, 62, false},
      {"AArch64 executable", true, 2, 183, false},
  };
  for (const Case& c : cases) {
    std::vector<size_t> at;
    Bytes elf = elfFile(c.wide, c.type, c.machine, exampleSections(c.wide), &at);
    const uint32_t record = c.wide ? 24 : 8;
    std::vector<Block> expected;
    if (c.code) expected.emplace_back(at[0], 9000, StdFilterKind::E8, 0);
    expected.emplace_back(at[1], record * 200, StdFilterKind::Delta, record);
    expected.emplace_back(at[2] + 12, 2400, StdFilterKind::Delta, 8);
    EXPECT_EQ(planOf(elf), expected) << c.what;
  }
  // A PE image: E8 on its code section alone.
  std::vector<size_t> at;
  Bytes pe = peFile(&at);
  EXPECT_EQ(planOf(pe), std::vector<Block>{Block(at[1], 20000, StdFilterKind::E8, 0)});
}

// The members of a static library are planned at their places in it.
TEST(FilterPlan, LibraryMembersAreFilteredWhereTheyLie) {
  std::vector<size_t> at;
  Bytes object = elfFile(true, 1, 62, exampleSections(true), &at);
  object.push_back(0);  // an odd size: the next member starts after a pad byte
  Bytes library = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
  std::vector<size_t> members;
  for (int i = 0; i < 2; i++) {
    char header[61];
    std::snprintf(header, sizeof(header), "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", "m.o/", "0", "0", "0", "644",
                  object.size());
    library.insert(library.end(), header, header + 60);
    members.push_back(library.size());
    library.insert(library.end(), object.begin(), object.end());
    library.push_back('\n');
  }
  std::vector<Block> expected;
  for (size_t m : members) {
    expected.emplace_back(m + at[1], 24 * 200, StdFilterKind::Delta, 24);
    expected.emplace_back(m + at[2] + 12, 2400, StdFilterKind::Delta, 8);
  }
  EXPECT_EQ(planOf(library), expected);
  for (int level : {1, 5}) {
    Bytes filtered = zekw::compressLz(library, level, nullptr, true);
    EXPECT_LT(filtered.size(), zekw::compressLz(library, level, nullptr, false).size()) << level;
    EXPECT_EQ(lztest::decodeOnce(filtered, library.size()), library) << level;
  }
}

// Section tables that lie: whatever the headers say, the blocks stay in
// the file, in order and apart, and the stream still decodes.
TEST(FilterPlan, DamagedSectionTablesGiveBlocksInsideTheFile) {
  // The headers and section tables, where the sizes are: the ELF file's
  // header and its table at the end, the PE image's first 0x400 bytes.
  const Bytes elfGood = elfFile(true, 3, 62, exampleSections(true)), peGood = peFile(nullptr);
  std::mt19937 rng(8);
  for (int round = 0; round < 4000; round++) {
    const bool isPe = round % 4 == 3;
    Bytes elf = isPe ? peGood : elfGood;
    int changes = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < changes; k++) {
      size_t where = isPe ? rng() % 0x400 : rng() % 2 ? rng() % 64 : elf.size() - 1 - rng() % 512;
      elf[where] = static_cast<uint8_t>(rng() % 3 ? rng() : 0xFF);
    }
    if (round % 4 == 0) elf.resize(4096 + rng() % (elf.size() - 4096));
    size_t end = 0;
    for (const zekw::FilterBlock& b : zekw::planFilters(elf)) {
      ASSERT_GE(b.offset, end) << round;
      ASSERT_GT(b.length, 0u) << round;
      ASSERT_LE(static_cast<size_t>(b.offset) + b.length, elf.size()) << round;
      end = b.offset + b.length;
    }
    if (round % 100 == 0) {
      Bytes packed = zekw::compressLz(elf, 1, nullptr, true);
      ASSERT_EQ(lztest::decodeOnce(packed, elf.size()), elf) << round;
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
