// The filter machine: program preparation, the instruction set with its
// flags, the run budget, the global area, and the built-in standard filters
// checked against plain encoders written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "test_lz_support.h"
#include "unpack/filtervm.h"

namespace {

using lztest::BitStream;
using lztest::Bytes;

uint32_t word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void putWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// ---- a small assembler for program code ----

struct Arg {
  enum Kind { Reg, Imm, Mem, MemDisp, Abs } kind;
  uint32_t v = 0;  // register, immediate or absolute address
  uint32_t d = 0;  // displacement
};
Arg R(uint32_t r) { return {Arg::Reg, r}; }
Arg I(uint32_t v) { return {Arg::Imm, v}; }
Arg M(uint32_t r) { return {Arg::Mem, r}; }
Arg MD(uint32_t r, uint32_t d) { return {Arg::MemDisp, r, d}; }
Arg A(uint32_t addr) { return {Arg::Abs, addr}; }
// A jump operand naming command index i (the absolute form).
Arg To(uint32_t i) { return I(256 + i); }

struct Ins {
  VmOpcode op;
  std::vector<Arg> args;
  bool byteMode = false;
};
Ins B(Ins i) {
  i.byteMode = true;
  return i;
}

bool hasByteMode(VmOpcode op) {
  const VmOpcode withByteMode[] = {VmMov, VmCmp, VmAdd, VmSub, VmInc, VmDec,  VmXor, VmAnd, VmOr,  VmTest,
                                   VmNot, VmShl, VmShr, VmSar, VmNeg, VmXchg, VmMul, VmDiv, VmAdc, VmSbb};
  return std::find(std::begin(withByteMode), std::end(withByteMode), op) != std::end(withByteMode);
}

void varNumber(BitStream& s, uint32_t v) {
  if (v < 16) {
    s.bits(0, 2);
    s.bits(v, 4);
  } else if (v < 256) {
    s.bits(1, 2);
    s.bits(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    s.bits(1, 2);
    s.bits(0, 4);
    s.bits(v & 0xFF, 8);
  } else if (v < 0x10000) {
    s.bits(2, 2);
    s.bits(v, 16);
  } else {
    s.bits(3, 2);
    s.bits(v >> 16, 16);
    s.bits(v & 0xFFFF, 16);
  }
}

void operand(BitStream& s, const Arg& a, bool byteMode) {
  switch (a.kind) {
    case Arg::Reg:
      s.bits(8 | a.v, 4);
      break;
    case Arg::Imm:
      s.bits(0, 2);
      if (byteMode)
        s.bits(a.v & 0xFF, 8);
      else
        varNumber(s, a.v);
      break;
    case Arg::Mem:
      s.bits(0x10 | a.v, 6);  // 01 0 rrr
      break;
    case Arg::MemDisp:
      s.bits(0x30 | a.v, 7);  // 01 1 0 rrr
      varNumber(s, a.d);
      break;
    case Arg::Abs:
      s.bits(0x7, 4);  // 01 1 1
      varNumber(s, a.v);
      break;
  }
}

Bytes withCheckByte(const Bytes& body) {
  Bytes code = {0};
  code.insert(code.end(), body.begin(), body.end());
  for (size_t i = 1; i < code.size(); i++) code[0] ^= code[i];
  return code;
}

Bytes assemble(const std::vector<Ins>& program, const Bytes& staticData = {}) {
  BitStream s;
  s.bits(staticData.empty() ? 0 : 1, 1);
  if (!staticData.empty()) {
    varNumber(s, static_cast<uint32_t>(staticData.size() - 1));
    for (uint8_t b : staticData) s.bits(b, 8);
  }
  for (const Ins& ins : program) {
    if (ins.op < 8)
      s.bits(ins.op, 4);
    else
      s.bits(ins.op + 24, 6);
    if (hasByteMode(ins.op)) s.bits(ins.byteMode ? 1 : 0, 1);
    for (const Arg& a : ins.args) operand(s, a, ins.byteMode);
  }
  // The zero bits that fill the last byte read as a harmless MOV between
  // immediates.
  return withCheckByte(s.bytes());
}

// ---- what identifies a standard program ----

uint32_t referenceCrc(const Bytes& b) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t x : b) {
    c ^= x;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Code of the given length with the given CRC-32 and a check byte that is
// off by checkError (0: it matches). Standard programs are known only by
// these, so this stands in for them: with byte 0 fixed, the CRC and the
// check byte are affine in the bits of bytes 1..6, and those are solved for.
Bytes codeIdentifiedBy(uint32_t length, uint32_t crc, uint8_t checkError = 0) {
  std::mt19937 rng(length);
  Bytes code(length);
  for (auto& b : code) b = static_cast<uint8_t>(rng());
  auto state = [](const Bytes& c) {
    uint8_t x = c[0];
    for (size_t i = 1; i < c.size(); i++) x ^= c[i];
    return uint64_t{referenceCrc(c)} | uint64_t{x} << 32;
  };
  const uint64_t want = crc | uint64_t{checkError} << 32;
  uint64_t base = state(code);
  uint64_t vec[40] = {}, comb[40] = {};
  for (int k = 0; k < 48; k++) {
    Bytes c = code;
    c[1 + k / 8] ^= static_cast<uint8_t>(1 << (k % 8));
    uint64_t v = state(c) ^ base, m = uint64_t{1} << k;
    for (int bit = 39; bit >= 0 && v != 0; bit--) {
      if (((v >> bit) & 1) == 0) continue;
      if (vec[bit] == 0) {
        vec[bit] = v;
        comb[bit] = m;
        break;
      }
      v ^= vec[bit];
      m ^= comb[bit];
    }
  }
  uint64_t t = base ^ want, flips = 0;
  for (int bit = 39; bit >= 0; bit--) {
    if (((t >> bit) & 1) == 0) continue;
    EXPECT_NE(vec[bit], 0u) << "no solution for length " << length;
    t ^= vec[bit];
    flips ^= comb[bit];
  }
  for (int k = 0; k < 48; k++)
    if ((flips >> k) & 1) code[1 + k / 8] ^= static_cast<uint8_t>(1 << (k % 8));
  EXPECT_EQ(state(code), want);
  return code;
}

struct StdId {
  StdFilterKind kind;
  uint32_t length, crc;
};
constexpr StdId StdIds[] = {
    {StdFilterKind::E8, 53, 0xAD576887},       {StdFilterKind::E8E9, 57, 0x3CD7E57E},
    {StdFilterKind::Itanium, 120, 0x3769893F}, {StdFilterKind::Rgb, 149, 0x1C2C5DC8},
    {StdFilterKind::Audio, 216, 0xBC85E701},   {StdFilterKind::Delta, 29, 0x0E06077D},
    {StdFilterKind::Upcase, 40, 0x46B9C560},
};

const Bytes& standardCode(StdFilterKind kind) {
  static std::vector<Bytes> codes(8);
  Bytes& c = codes[static_cast<size_t>(kind)];
  if (c.empty())
    for (const StdId& id : StdIds)
      if (id.kind == kind) c = codeIdentifiedBy(id.length, id.crc);
  return c;
}

// ---- one machine, runs set up as the decoder sets them up ----

class FilterMachine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vm.init()); }

  // Prepares code into program and runs it over block; registers R0..R6 as
  // given, the global area as for a first run.
  bool run(const Bytes& code, FilterProgram& program, const Bytes& block = {}, std::array<uint32_t, 7> regs = {},
           uint64_t produced = 0) {
    EXPECT_TRUE(vm.prepare(code.data(), static_cast<uint32_t>(code.size()), program));
    std::copy(regs.begin(), regs.end(), program.startRegisters);
    EXPECT_TRUE(program.setGlobalData(static_cast<uint32_t>(block.size()), 0, nullptr, 0));
    program.setProducedSize(produced);
    vm.loadMemory(0, block.data(), static_cast<uint32_t>(block.size()));
    return vm.execute(program);
  }
  bool run(const std::vector<Ins>& program) {
    FilterProgram p;
    return run(assemble(program), p);
  }
  Bytes result(const FilterProgram& p) const { return Bytes(p.resultData, p.resultData + p.resultSize); }
  uint32_t resultPos(const FilterProgram& p) const { return static_cast<uint32_t>(p.resultData - vm.memory); }

  FilterVm vm;
};

// ---- instructions ----

TEST_F(FilterMachine, InstructionsComputeTheirResultsAndFlags) {
  constexpr uint32_t CF = VmCarry, ZF = VmZero, SF = VmSign;
  struct Case {
    const char* what;
    std::vector<Ins> program;
    std::vector<std::pair<int, uint32_t>> regs;
    uint32_t flags;
  };
  const Case cases[] = {
      // Moves: byte mode touches a register's low byte only.
      {"MOV copies 32 bits", {{VmMov, {R(0), I(0x12345678)}}, {VmMov, {R(1), R(0)}}}, {{1, 0x12345678}}, 0},
      {"byte MOV keeps the upper bytes",
       {{VmMov, {R(0), I(0x11223344)}}, B({VmMov, {R(0), I(0xAB)}})},
       {{0, 0x112233AB}},
       0},
      {"MOVZX and MOVSX take one byte",
       {{VmMov, {R(0), I(0x1F0)}}, {VmMovzx, {R(1), R(0)}}, {VmMovsx, {R(2), R(0)}}, {VmMovsx, {R(3), I(0x7F)}}},
       {{1, 0xF0}, {2, 0xFFFFFFF0}, {3, 0x7F}},
       0},
      {"XCHG swaps, in byte mode the low bytes",
       {{VmMov, {R(0), I(0x1234)}}, {VmMov, {R(1), I(0xABCD)}}, B({VmXchg, {R(0), R(1)}}), {VmXchg, {R(2), R(0)}}},
       {{0, 0}, {1, 0xAB34}, {2, 0x12CD}},
       0},
      {"NOT leaves the flags",
       {{VmMov, {R(0), I(0x0F0F0F0F)}}, {VmNot, {R(0)}}, B({VmNot, {R(1)}})},
       {{0, 0xF0F0F0F0}, {1, 0xFF}},
       0},
      // Compare and subtract: CF when the result exceeds x, never masked.
      {"CMP equal sets ZF and stores nothing", {{VmMov, {R(0), I(5)}}, {VmCmp, {R(0), I(5)}}}, {{0, 5}}, ZF},
      {"CMP below borrows", {{VmMov, {R(0), I(3)}}, {VmCmp, {R(0), I(5)}}}, {{0, 3}}, CF | SF},
      {"CMP with a negative difference only", {{VmMov, {R(0), I(0x80000005)}}, {VmCmp, {R(0), I(5)}}}, {}, SF},
      {"byte SUB flags the 32-bit difference",
       {{VmMov, {R(0), I(0x301)}}, B({VmSub, {R(0), I(2)}})},
       {{0, 0x3FF}},
       CF | SF},
      {"SUB to zero", {{VmMov, {R(0), I(9)}}, {VmSub, {R(0), R(0)}}}, {{0, 0}}, ZF},
      // Add: byte mode masks, carries out of bit 7 and signs by bit 7.
      {"ADD carries out of 32 bits", {{VmMov, {R(0), I(0xFFFFFFFF)}}, {VmAdd, {R(0), I(2)}}}, {{0, 1}}, CF},
      {"byte ADD carries out of 8 bits", {{VmMov, {R(0), I(0x1F0)}}, B({VmAdd, {R(0), I(0x20)}})}, {{0, 0x110}}, CF},
      {"byte ADD signs by bit 7", {{VmMov, {R(0), I(0x70)}}, B({VmAdd, {R(0), I(0x10)}})}, {{0, 0x80}}, SF},
      {"byte ADD wraps to zero", {{VmMov, {R(0), I(0xFF)}}, B({VmAdd, {R(0), I(1)}})}, {{0, 0}}, CF | ZF},
      {"INC in byte mode wraps to zero", {{VmMov, {R(0), I(0x2FF)}}, B({VmInc, {R(0)}})}, {{0, 0x200}}, ZF},
      {"INC to the sign bit", {{VmMov, {R(0), I(0x7FFFFFFF)}}, {VmInc, {R(0)}}}, {{0, 0x80000000}}, SF},
      {"DEC in byte mode is not masked", {{VmMov, {R(0), I(0x100)}}, B({VmDec, {R(0)}})}, {{0, 0x1FF}}, SF},
      {"NEG of one", {{VmMov, {R(0), I(1)}}, {VmNeg, {R(0)}}}, {{0, 0xFFFFFFFF}}, CF | SF},
      {"NEG of zero", {{VmNeg, {R(0)}}}, {{0, 0}}, ZF},
      {"NEG of a small negative", {{VmMov, {R(0), I(0xFFFFFFFF)}}, {VmNeg, {R(0)}}}, {{0, 1}}, CF},
      // With carry: the carry comes in, and r = x with a carry in carries out.
      {"ADC adds the carry",
       {{VmMov, {R(0), I(0xFFFFFFFF)}}, {VmMov, {R(1), I(0xFFFFFFFF)}}, {VmAdd, {R(0), I(1)}}, {VmAdc, {R(1), I(0)}}},
       {{0, 0}, {1, 0}},
       CF | ZF},
      {"ADC of all ones plus carry gives x back",
       {{VmMov, {R(0), I(0xFFFFFFFF)}}, {VmAdd, {R(0), I(1)}}, {VmMov, {R(1), I(7)}}, {VmAdc, {R(1), I(0xFFFFFFFF)}}},
       {{1, 7}},
       CF},
      {"ADC without carry", {{VmMov, {R(1), I(7)}}, {VmAdc, {R(1), I(1)}}}, {{1, 8}}, 0},
      {"SBB subtracts the carry",
       {{VmMov, {R(0), I(3)}}, {VmCmp, {R(0), I(4)}}, {VmMov, {R(1), I(5)}}, {VmSbb, {R(1), I(5)}}},
       {{1, 0xFFFFFFFF}},
       CF | SF},
      {"SBB of all ones with carry gives x back",
       {{VmMov, {R(0), I(3)}}, {VmCmp, {R(0), I(4)}}, {VmMov, {R(1), I(7)}}, {VmSbb, {R(1), I(0xFFFFFFFF)}}},
       {{1, 7}},
       CF},
      {"byte SBB is masked", {{VmMov, {R(1), I(0x100)}}, B({VmSbb, {R(1), I(1)}})}, {{1, 0x1FF}}, CF},
      // MUL and DIV keep the flags.
      {"MUL keeps the low 32 bits",
       {{VmCmp, {R(0), R(0)}}, {VmMov, {R(0), I(0x10001)}}, {VmMul, {R(0), I(0x10001)}}},
       {{0, 0x20001}},
       ZF},
      {"byte MUL", {{VmMov, {R(0), I(0x1234)}}, B({VmMul, {R(0), I(0x10)}})}, {{0, 0x1240}}, 0},
      {"DIV by zero leaves the operand",
       {{VmMov, {R(0), I(100)}}, {VmDiv, {R(0), I(0)}}, {VmMov, {R(1), I(100)}}, {VmDiv, {R(1), I(7)}}},
       {{0, 100}, {1, 14}},
       0},
      // Logic: ZF/SF of the 32-bit result; bit 31 of a byte result is 0.
      {"XOR to zero", {{VmMov, {R(0), I(0x55)}}, {VmXor, {R(0), I(0x55)}}}, {{0, 0}}, ZF},
      {"OR into the sign bit", {{VmOr, {R(0), I(0x80000000)}}}, {{0, 0x80000000}}, SF},
      {"byte OR never signs", {{VmMov, {R(0), I(0x80)}}, B({VmOr, {R(0), I(1)}})}, {{0, 0x81}}, 0},
      {"AND clears the carry",
       {{VmCmp, {R(1), I(1)}}, {VmMov, {R(0), I(0xF0)}}, {VmAnd, {R(0), I(0x3C)}}},
       {{0, 0x30}},
       0},
      {"TEST stores nothing", {{VmMov, {R(0), I(0xF0)}}, {VmTest, {R(0), I(0x0F)}}}, {{0, 0xF0}}, ZF},
      // Shifts: the count is taken mod 32, CF is the last bit shifted out.
      {"SHL out of the top", {{VmMov, {R(0), I(0xC0000000)}}, {VmShl, {R(0), I(1)}}}, {{0, 0x80000000}}, CF | SF},
      {"SHL by 32 shifts by 0", {{VmMov, {R(0), I(5)}}, {VmShl, {R(0), I(32)}}}, {{0, 5}}, CF},
      {"byte SHL flags the 32-bit result", {{VmMov, {R(0), I(0x80)}}, B({VmShl, {R(0), I(1)}})}, {{0, 0}}, 0},
      {"SHR out of the bottom", {{VmMov, {R(0), I(3)}}, {VmShr, {R(0), I(1)}}}, {{0, 1}}, CF},
      {"SHR to zero", {{VmMov, {R(0), I(1)}}, {VmShr, {R(0), I(1)}}}, {{0, 0}}, CF | ZF},
      {"SAR keeps the sign", {{VmMov, {R(0), I(0x80000010)}}, {VmSar, {R(0), I(5)}}}, {{0, 0xFC000000}}, CF | SF},
      {"byte SAR shifts a zero-extended byte", {{VmMov, {R(0), I(0x180)}}, B({VmSar, {R(0), I(1)}})}, {{0, 0x140}}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(run(c.program)) << c.what;
    for (auto [r, v] : c.regs) EXPECT_EQ(vm.registers[r], v) << c.what << ": R" << r;
    EXPECT_EQ(vm.flags, c.flags) << c.what;
  }
}

TEST_F(FilterMachine, MemoryOperandsAreMaskedAndStayInside) {
  ASSERT_TRUE(run({
      {VmMov, {R(1), I(0x100)}},
      {VmMov, {M(1), I(0x11111111)}},
      {VmMov, {MD(1, 4), I(0x22222222)}},
      {VmMov, {A(0x108), I(0x33333333)}},
      {VmMov, {R(0), MD(1, 8)}},
      // Addresses wrap: register + displacement, and absolute ones.
      {VmMov, {R(2), I(0x3FFFF)}},
      {VmMov, {MD(2, 3), I(0x44444444)}},
      {VmMov, {A(0x40010), I(0x55555555)}},
      // A 32-bit access at the last address uses the spare bytes.
      {VmMov, {A(0x3FFFF), I(0x01020304)}},
      {VmMov, {R(3), A(0xFFFFFFFF)}},
      // Byte mode on memory touches one byte.
      {VmMov, {A(0x200), I(0xFFFFFFFF)}},
      B({VmMov, {A(0x201), I(0)}}),
      B({VmInc, {MD(1, 0xFFFFFFFF)}}),  // [0xFF]
  }));
  uint8_t* m = vm.memory;
  EXPECT_EQ(word(m + 0x100), 0x11111111u);
  EXPECT_EQ(word(m + 0x104), 0x22222222u);
  EXPECT_EQ(vm.registers[0], 0x33333333u);
  EXPECT_EQ(word(m + 2), 0x44444444u);
  EXPECT_EQ(word(m + 0x10), 0x55555555u);
  EXPECT_EQ(vm.registers[3], 0x01020304u);
  EXPECT_EQ(word(m + 0x200), 0xFFFF00FFu);
  EXPECT_EQ(m[0xFF], 1u);
}

TEST_F(FilterMachine, StackCommands) {
  // PUSH, POP and the flags.
  ASSERT_TRUE(run({
      {VmMov, {R(0), I(7)}},
      {VmPush, {R(0)}},
      {VmPop, {R(1)}},
      {VmCmp, {R(0), R(0)}},
      {VmPushf, {}},
      {VmPush, {I(0x80000003)}},
      {VmPopf, {}},
      {VmPop, {R(2)}},
  }));
  EXPECT_EQ(vm.registers[1], 7u);
  EXPECT_EQ(vm.registers[2], VmZero);
  EXPECT_EQ(vm.flags, 0x80000003u);
  EXPECT_EQ(vm.registers[7], VmMemorySize);

  // PUSHA stores R0 first and the old R7 last; POPA takes R7 from memory.
  ASSERT_TRUE(run({
      {VmMov, {R(0), I(10)}},
      {VmMov, {R(6), I(16)}},
      {VmPusha, {}},
      {VmMov, {A(0x500), R(7)}},
      {VmMov, {R(0), I(99)}},
      {VmPopa, {}},
  }));
  EXPECT_EQ(vm.registers[0], 10u);
  EXPECT_EQ(vm.registers[6], 16u);
  EXPECT_EQ(vm.registers[7], VmMemorySize);
  EXPECT_EQ(word(vm.memory + 0x3FFFC), 10u);
  EXPECT_EQ(word(vm.memory + 0x3FFE0), VmMemorySize);
  EXPECT_EQ(word(vm.memory + 0x500), 0x3FFE0u);

  ASSERT_TRUE(run({
      {VmPusha, {}},
      {VmMov, {M(7), I(0x1234)}},
      {VmPopa, {}},
      {VmMov, {R(0), R(7)}},
      {VmMov, {R(7), I(VmMemorySize)}},
  }));
  EXPECT_EQ(vm.registers[0], 0x1234u);

  // CALL pushes the next index; RET below the top returns there.
  ASSERT_TRUE(run({
      {VmCall, {To(3)}},
      {VmMov, {R(1), I(1)}},
      {VmJmp, {To(1000)}},
      {VmMov, {R(0), I(5)}},
      {VmRet, {}},
  }));
  EXPECT_EQ(vm.registers[0], 5u);
  EXPECT_EQ(vm.registers[1], 1u);
  EXPECT_EQ(vm.registers[7], VmMemorySize);
  EXPECT_EQ(word(vm.memory + 0x3FFFC), 1u);

  // A stack pointer near 0 wraps to the top of memory.
  ASSERT_TRUE(run({
      {VmMov, {R(7), I(2)}},
      {VmPush, {I(0xAABBCCDD)}},
      {VmMov, {R(1), R(7)}},
      {VmPop, {R(2)}},
      {VmMov, {R(7), I(4)}},
      {VmPusha, {}},
      {VmPopa, {}},
      {VmMov, {R(7), I(0xFFFFFFFF)}},  // RET at R7 >= 0x40000 ends the run
  }));
  EXPECT_EQ(vm.registers[1], 0xFFFFFFFEu);
  EXPECT_EQ(vm.registers[2], 0xAABBCCDDu);
  EXPECT_EQ(vm.memory[0x40001], 0xAAu);  // in the spare bytes, not wrapped to 0
  EXPECT_EQ(vm.memory[1], 0u);
}

TEST_F(FilterMachine, ConditionalJumpsFollowTheFlags) {
  constexpr uint32_t CF = VmCarry, ZF = VmZero, SF = VmSign;
  struct Case {
    VmOpcode op;
    uint32_t flags;
    bool taken;
  };
  const Case cases[] = {
      {VmJz, ZF, true},       {VmJz, CF | SF, false}, {VmJnz, 0, true},   {VmJnz, ZF, false}, {VmJs, SF, true},
      {VmJs, CF | ZF, false}, {VmJns, CF, true},      {VmJns, SF, false}, {VmJb, CF, true},   {VmJb, ZF, false},
      {VmJbe, CF, true},      {VmJbe, ZF, true},      {VmJbe, SF, false}, {VmJa, SF, true},   {VmJa, CF, false},
      {VmJa, ZF, false},      {VmJae, ZF | SF, true}, {VmJae, CF, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(run({
        {VmPush, {I(c.flags)}},
        {VmPopf, {}},
        {c.op, {To(4)}},
        {VmMov, {R(0), I(1)}},
    }));
    EXPECT_EQ(vm.registers[0], c.taken ? 0u : 1u) << "opcode " << c.op << " flags " << std::hex << c.flags;
  }
}

TEST_F(FilterMachine, ShortJumpOperandsAreRelativeAndLongOnesAbsolute) {
  // Command 0 jumps to the command under test at K; every other command is
  // a CALL past the end, which ends the run and leaves its index + 1 on the
  // stack.
  constexpr uint32_t K = 200, Count = 400;
  struct Case {
    VmOpcode op;
    uint32_t d;
    uint32_t target;
  };
  const Case cases[] = {
      {VmJmp, 3, K + 3},   {VmJmp, 7, K + 7},     {VmJmp, 8, K - 8},     {VmJmp, 15, K - 1},
      {VmJmp, 16, K + 8},  {VmJmp, 135, K + 127}, {VmJmp, 136, K - 128}, {VmJmp, 255, K - 9},
      {VmJmp, 256 + 5, 5}, {VmJnz, 20, K + 12},   {VmJz, 20, K + 1},     {VmCall, 9, K - 7},
  };
  for (const Case& c : cases) {
    std::vector<Ins> program(Count, Ins{VmCall, {To(100000)}});
    program[0] = {VmJmp, {To(K)}};
    program[K] = {c.op, {I(c.d)}};
    ASSERT_TRUE(run(program));
    uint32_t top = c.op == VmCall ? 0x3FFF8u : 0x3FFFCu;
    EXPECT_EQ(vm.registers[7], top) << c.d;
    EXPECT_EQ(word(vm.memory + top), c.target + 1) << "opcode " << c.op << " d " << c.d;
    if (c.op == VmCall) {
      EXPECT_EQ(word(vm.memory + 0x3FFFC), K + 1);
    }
  }
  // A jump past the last command ends the run.
  std::vector<Ins> program(Count, Ins{VmCall, {To(100000)}});
  program[0] = {VmJmp, {To(Count + 5)}};
  ASSERT_TRUE(run(program));
  EXPECT_EQ(vm.registers[7], VmMemorySize);
}

TEST_F(FilterMachine, AnEndlessLoopFailsAfterTheBudgetAndStaysDisabled) {
  Bytes code = assemble({
      {VmInc, {A(0x100)}}, {VmJmp, {I(15)}},  // one back
  });
  FilterProgram owner, queued;
  ASSERT_TRUE(vm.prepare(code.data(), static_cast<uint32_t>(code.size()), owner));
  queued.sharedCommands = &owner;
  putWord(vm.memory + 0x100, 0);
  EXPECT_FALSE(vm.execute(queued));
  // One command costs one unit of the budget, a taken jump included.
  EXPECT_EQ(word(vm.memory + 0x100), static_cast<uint32_t>(VmBudget / 2));
  // The shared list is disabled: its owner now returns at once.
  putWord(vm.memory + 0x100, 0);
  EXPECT_TRUE(vm.execute(owner));
  EXPECT_TRUE(vm.execute(queued));
  EXPECT_EQ(word(vm.memory + 0x100), 0u);
}

// ---- preparation ----

TEST_F(FilterMachine, ACodeWithAWrongCheckByteIsReturnAlone) {
  const Bytes block = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes code = assemble({{VmMov, {A(0), I(0xDEADBEEF)}}, {VmMov, {A(VmGlobalAddr + VmGlobalResultSize), I(2)}}});
  FilterProgram p;
  ASSERT_TRUE(run(code, p, block));
  EXPECT_EQ(result(p), Bytes({0xEF, 0xBE}));  // the code runs when its check byte is right

  for (Bytes bad : {Bytes{}, Bytes{0}, Bytes{1}, code}) {
    if (bad.size() > 1) bad[0] ^= 0x40;
    FilterProgram q;
    ASSERT_TRUE(run(bad, q, block)) << bad.size();
    EXPECT_EQ(q.commandCount, 1u);
    EXPECT_EQ(resultPos(q), 0u);
    EXPECT_EQ(result(q), block) << bad.size();
  }
}

TEST_F(FilterMachine, BitsPastTheEndOfTheCodeReadAsZeros) {
  // A long code of set bits first, so that a stale reader would show.
  Bytes ones = withCheckByte(Bytes(3000, 0xFF));
  FilterProgram first;
  ASSERT_TRUE(vm.prepare(ones.data(), static_cast<uint32_t>(ones.size()), first));

  // MOV R3, then an immediate cut right after its 32-bit form's prefix.
  BitStream s;
  s.bits(0, 1);
  s.bits(VmMov, 4);
  s.bits(0, 1);
  s.bits(8 | 3, 4);
  s.bits(0, 2);
  s.bits(3, 2);
  FilterProgram cut;
  ASSERT_TRUE(run(withCheckByte(s.bytes()), cut, {}, {0, 0, 0, 77}));
  EXPECT_EQ(vm.registers[3], 0u);
}

TEST_F(FilterMachine, StaticDataFollowsTheGlobalDataUpToItsEnd) {
  const Bytes fixed = {0xA1, 0xA2, 0xA3, 0xA4};
  Bytes code = assemble({{VmMov, {R(0), A(VmGlobalAddr + VmGlobalUserData + 3)}}}, fixed);
  FilterProgram p;
  ASSERT_TRUE(vm.prepare(code.data(), static_cast<uint32_t>(code.size()), p));
  EXPECT_EQ(Bytes(p.fixedData.data, p.fixedData.data + p.fixedData.size), fixed);
  const uint8_t user[3] = {7, 8, 9};
  ASSERT_TRUE(p.setGlobalData(0, 0, user, 3));
  ASSERT_TRUE(vm.execute(p));
  EXPECT_EQ(vm.registers[0], 0xA4A3A2A1u);
  EXPECT_EQ(vm.memory[VmGlobalAddr + VmGlobalUserData + 2], 9u);

  // Global and static data together fill at most the global area.
  vm.memory[VmGlobalAddr + VmGlobalSize] = 0x5A;
  ASSERT_TRUE(p.setGlobalData(0, 0, nullptr, VmMaxUserData - 2));
  ASSERT_TRUE(vm.execute(p));
  EXPECT_EQ(vm.memory[VmGlobalAddr + VmGlobalSize - 1], 0xA2u);
  EXPECT_EQ(vm.memory[VmGlobalAddr + VmGlobalSize], 0x5Au);

  // A count beyond the code stops where the code ends (with the zero bits
  // that fill its last byte).
  BitStream s;
  s.bits(1, 1);
  varNumber(s, 1000);
  for (uint8_t b : {0x11, 0x22, 0x33}) s.bits(b, 8);
  Bytes shortCode = withCheckByte(s.bytes());
  ASSERT_TRUE(vm.prepare(shortCode.data(), static_cast<uint32_t>(shortCode.size()), p));
  EXPECT_EQ(Bytes(p.fixedData.data, p.fixedData.data + p.fixedData.size), Bytes({0x11, 0x22, 0x33, 0}));
}

// ---- the global area ----

TEST_F(FilterMachine, GlobalAreaAtEntry) {
  std::memset(vm.memory + VmGlobalAddr, 0xEE, VmGlobalSize);
  Bytes code = assemble({{VmNop, {}}}, {0xC1, 0xC2});
  FilterProgram p;
  ASSERT_TRUE(vm.prepare(code.data(), static_cast<uint32_t>(code.size()), p));
  for (uint32_t i = 0; i < 7; i++) p.startRegisters[i] = i + 1;
  const uint8_t user[5] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
  ASSERT_TRUE(p.setGlobalData(0x1234, 9, user, 5));
  p.setProducedSize(0x0000000ABCDEF012ull);
  ASSERT_TRUE(vm.execute(p));

  const uint8_t* g = vm.memory + VmGlobalAddr;
  for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(word(g + 4 * i), i + 1) << "R" << i;
  EXPECT_EQ(word(g + 0x1C), 0x1234u);
  EXPECT_EQ(word(g + 0x20), 0u);
  EXPECT_EQ(word(g + 0x24), 0xBCDEF012u);
  EXPECT_EQ(word(g + 0x28), 0xAu);
  EXPECT_EQ(word(g + 0x2C), 9u);
  for (uint32_t at = 0x30; at < 0x40; at += 4) EXPECT_EQ(word(g + at), 0u) << at;
  EXPECT_EQ(Bytes(g + 0x40, g + 0x47), Bytes({0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xC1, 0xC2}));
  EXPECT_EQ(g[0x47], 0xEEu);
  // R6 is the output position; its global word keeps the record's value.
  for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(vm.registers[i], i + 1);
  EXPECT_EQ(vm.registers[6], 0xBCDEF012u);
  EXPECT_EQ(vm.registers[7], VmMemorySize);
  EXPECT_EQ(vm.flags, 0u);
  EXPECT_EQ(p.globalBlock.size, 0u);  // no user data asked to be kept
  EXPECT_FALSE(p.setGlobalData(0, 0, nullptr, VmMaxUserData + 1));
}

TEST_F(FilterMachine, ResultLeavingTheMemoryIsEmpty) {
  struct Case {
    uint32_t pos, size, wantPos, wantSize;
  };
  const Case cases[] = {
      {0x100, 0x200, 0x100, 0x200},
      {0x40000 + 5, 0xC0000 + 10, 5, 10},  // both masked
      {0x20000, 0x1FFFF, 0x20000, 0x1FFFF},
      {0x20000, 0x20000, 0, 0},
      {0x3FFFF, 1, 0, 0},
      {0, 0x3FFFF, 0, 0x3FFFF},
  };
  for (const Case& c : cases) {
    FilterProgram p;
    ASSERT_TRUE(run(assemble({{VmMov, {A(VmGlobalAddr + VmGlobalResultPos), I(c.pos)}},
                              {VmMov, {A(VmGlobalAddr + VmGlobalResultSize), I(c.size)}}}),
                    p, Bytes(16, 1)));
    EXPECT_EQ(resultPos(p), c.wantPos) << std::hex << c.pos << " " << c.size;
    EXPECT_EQ(p.resultSize, c.wantSize) << std::hex << c.pos << " " << c.size;
  }
}

TEST_F(FilterMachine, UserDataIsKeptAsAskedAndFedToTheNextRun) {
  struct Case {
    uint32_t keep, kept;
  };
  for (const Case& c : {Case{4, 4}, Case{0, 0}, Case{VmMaxUserData, VmMaxUserData}, Case{0xFFFFFFFF, VmMaxUserData}}) {
    Bytes code = assemble(
        {{VmInc, {A(VmGlobalAddr + VmGlobalUserData)}}, {VmMov, {A(VmGlobalAddr + VmGlobalUserDataSize), I(c.keep)}}});
    FilterProgram p;
    ASSERT_TRUE(run(code, p));
    ASSERT_EQ(p.globalBlock.size, c.kept == 0 ? 0 : VmGlobalUserData + c.kept) << c.keep;
    if (c.kept == 0) continue;
    EXPECT_EQ(word(p.globalBlock.data + VmGlobalUserDataSize), c.keep);
    // The next run of the same program starts from what was kept.
    uint8_t counter = p.globalBlock.data[VmGlobalUserData];
    vm.memory[VmGlobalAddr + VmGlobalUserData] = 0x77;
    ASSERT_TRUE(vm.execute(p));
    ASSERT_TRUE(vm.execute(p));
    EXPECT_EQ(p.globalBlock.data[VmGlobalUserData], counter + 2) << c.keep;
  }
}

// ---- standard filters ----

class StdFilters : public FilterMachine {
 protected:
  struct Out {
    Bytes bytes;
    uint32_t position;
  };
  // Runs a standard program over block, with R4 the block length unless
  // given, and produced as the block's output position.
  Out runStd(StdFilterKind kind, const Bytes& block, uint32_t r0 = 0, uint32_t r1 = 0, uint64_t produced = 0,
             int64_t r4 = -1) {
    FilterProgram p;
    uint32_t n = r4 < 0 ? static_cast<uint32_t>(block.size()) : static_cast<uint32_t>(r4);
    run(standardCode(kind), p, block, {r0, r1, 0, VmGlobalAddr, n, 0, 0}, produced);
    EXPECT_LE(p.resultData + p.resultSize, vm.memory + VmMemorySize);
    return {result(p), resultPos(p)};
  }
};

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST_F(StdFilters, ProgramsAreKnownByLengthAndCrcOnly) {
  for (const StdId& id : StdIds) {
    const Bytes& code = standardCode(id.kind);
    EXPECT_EQ(FilterVm::recognizeStandard(code.data(), id.length), id.kind) << id.length;
    FilterProgram p;
    ASSERT_TRUE(vm.prepare(code.data(), id.length, p));
    ASSERT_EQ(p.commandCount, 2u);
    EXPECT_EQ(p.commands[0].opcode, VmStdFilter);
    EXPECT_EQ(p.commands[0].op1.value, static_cast<uint32_t>(id.kind));
    EXPECT_EQ(p.commands[1].opcode, VmRet);

    Bytes other = code;
    other[9] ^= 1;
    EXPECT_EQ(FilterVm::recognizeStandard(other.data(), id.length), StdFilterKind::None) << id.length;
  }
  // The check byte comes first: a known length and CRC with a wrong check
  // byte is RET alone.
  Bytes code = codeIdentifiedBy(53, 0xAD576887, 0x10);
  FilterProgram p;
  ASSERT_TRUE(vm.prepare(code.data(), static_cast<uint32_t>(code.size()), p));
  EXPECT_EQ(p.commandCount, 1u);
}

// The compressor's side of E8/E8E9: relative call targets made absolute.
// Round trips for output positions below 16 MB.
Bytes encodeE8(Bytes x, uint32_t p, bool e9) {
  const int64_t FileSize = 0x1000000;
  if (x.size() < 4) return x;
  for (size_t i = 0; i + 4 < x.size();) {
    uint8_t b = x[i++];
    if (b != 0xE8 && !(e9 && b == 0xE9)) continue;
    int64_t o = static_cast<int64_t>(i) + p;
    int64_t rel = static_cast<int32_t>(word(&x[i]));
    if (rel + o >= 0 && rel + o < FileSize)
      putWord(&x[i], static_cast<uint32_t>(rel + o));
    else if (rel >= FileSize - o && rel < FileSize)
      putWord(&x[i], static_cast<uint32_t>(rel - FileSize));
    i += 4;
  }
  return x;
}

// Code-like data: many E8 and E9 bytes, targets near and far.
Bytes x86Like(size_t n, uint32_t seed) {
  Bytes b = randomBytes(n, seed);
  std::mt19937 rng(seed + 1);
  for (size_t i = 0; i + 5 <= n; i += 1 + rng() % 12) {
    b[i] = rng() % 2 ? 0xE8 : 0xE9;
    int32_t target = static_cast<int32_t>(rng() % 0x40000) - 0x20000;
    if (rng() % 8 == 0) target = static_cast<int32_t>(rng());
    putWord(&b[i + 1], static_cast<uint32_t>(target));
  }
  return b;
}

TEST_F(StdFilters, E8RestoresCallTargets) {
  for (bool e9 : {false, true}) {
    StdFilterKind kind = e9 ? StdFilterKind::E8E9 : StdFilterKind::E8;
    for (uint32_t n : {0u, 3u, 4u, 5u, 9u, 1000u, 0x3BFFFu}) {
      for (uint32_t p : {0u, 0x123456u}) {
        Bytes original = x86Like(n, n + p);
        Out out = runStd(kind, encodeE8(original, p, e9), 0, 0, p);
        EXPECT_EQ(out.position, 0u);
        ASSERT_EQ(out.bytes, original) << "e9 " << e9 << " n " << n << " p " << p;
      }
    }
    // Too long a block for the filter: left as it is.
    Bytes big = x86Like(0x3C000, 5);
    EXPECT_EQ(runStd(kind, big).bytes, big);
  }
  struct Vector {
    const char* what;
    Bytes in, out;
    uint32_t p;
  };
  const Vector vectors[] = {
      {"an E8 at n - 5 is converted", {0, 0, 0, 0, 0, 0xE8, 0x00, 0x01, 0, 0}, {0, 0, 0, 0, 0, 0xE8, 0xFA, 0, 0, 0}, 0},
      {"an E8 at n - 4 is not", {0, 0, 0, 0, 0, 0, 0xE8, 0x00, 0x01, 0}, {0, 0, 0, 0, 0, 0, 0xE8, 0x00, 0x01, 0}, 0},
      {"a negative target reached by the position",
       {0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0},
       {0xE8, 0xF0, 0xFF, 0xFF, 0x00, 0},
       0x10},
      {"a negative target out of reach", {0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0}, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0}, 0x0E},
      {"a target of 16 MB or more", {0xE8, 0x00, 0x00, 0x00, 0x01, 0}, {0xE8, 0x00, 0x00, 0x00, 0x01, 0}, 0},
      {"the operand is skipped",
       {0xE8, 0xE8, 0, 0, 0, 0xE8, 1, 0, 0, 0, 0, 0, 0, 0},
       {0xE8, 0xE7, 0, 0, 0, 0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
       0},
  };
  for (const Vector& v : vectors) EXPECT_EQ(runStd(StdFilterKind::E8, v.in, 0, 0, v.p).bytes, v.out) << v.what;
  EXPECT_EQ(runStd(StdFilterKind::E8, {0xE9, 1, 0, 0, 0, 0}).bytes, Bytes({0xE9, 1, 0, 0, 0, 0}));
  EXPECT_EQ(runStd(StdFilterKind::E8E9, {0xE9, 1, 0, 0, 0, 0}).bytes, Bytes({0xE9, 0, 0, 0, 0, 0}));
}

// Bundle bits one at a time, least significant bit of byte 0 first.
uint32_t bundleField(const uint8_t* b, int pos, int bits) {
  uint32_t v = 0;
  for (int k = 0; k < bits; k++) v |= uint32_t{(b[(pos + k) / 8] >> ((pos + k) % 8)) & 1u} << k;
  return v;
}
void setBundleField(uint8_t* b, int pos, int bits, uint32_t v) {
  for (int k = 0; k < bits; k++) {
    uint8_t bit = static_cast<uint8_t>(1 << ((pos + k) % 8));
    b[(pos + k) / 8] = static_cast<uint8_t>(((v >> k) & 1) ? b[(pos + k) / 8] | bit : b[(pos + k) / 8] & ~bit);
  }
}

const uint8_t ItaniumSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

Bytes encodeItanium(Bytes x, uint32_t r6) {
  uint32_t p = r6 >> 4;
  for (size_t i = 0; i + 21 < x.size(); i += 16, p++) {
    int t = (x[i] & 0x1F) - 16;
    if (t < 0) continue;
    for (int s = 0; s < 3; s++) {
      int q = 41 * s + 5;
      if (((ItaniumSlots[t] >> s) & 1) && bundleField(&x[i], q + 37, 4) == 5)
        setBundleField(&x[i], q + 13, 20, (bundleField(&x[i], q + 13, 20) + p) & 0xFFFFF);
    }
  }
  return x;
}

// Bundles of every template, with branch opcodes in many slots.
Bytes bundles(size_t n, uint32_t seed) {
  Bytes b = randomBytes(n, seed);
  std::mt19937 rng(seed);
  for (size_t i = 0; i + 16 <= n; i += 16)
    for (int s = 0; s < 3; s++)
      if (rng() % 3 != 0) setBundleField(&b[i], 41 * s + 5 + 37, 4, 5);
  return b;
}

TEST_F(StdFilters, ItaniumRestoresBranchTargets) {
  for (uint32_t n : {0u, 20u, 21u, 22u, 37u, 38u, 1000u, 0x3BFFFu}) {
    for (uint32_t r6 : {0u, 0x12345678u}) {
      Bytes original = bundles(n, n ^ r6);
      Bytes encoded = encodeItanium(original, r6);
      if (n >= 1000) {
        EXPECT_NE(encoded, original) << n;
      }
      ASSERT_EQ(runStd(StdFilterKind::Itanium, encoded, 0, 0, r6).bytes, original) << "n " << n << " r6 " << r6;
    }
  }
  Bytes big = bundles(0x3C000, 3);
  EXPECT_EQ(runStd(StdFilterKind::Itanium, big, 0, 0, 0x100).bytes, big);
}

Bytes encodeDelta(const Bytes& x, uint32_t channels) {
  Bytes src;
  for (uint32_t j = 0; j < channels; j++) {
    uint8_t prev = 0;
    for (size_t i = j; i < x.size(); i += channels) {
      src.push_back(static_cast<uint8_t>(prev - x[i]));
      prev = x[i];
    }
  }
  return src;
}

TEST_F(StdFilters, DeltaRestoresInterleavedChannels) {
  for (uint32_t n : {0u, 1u, 2u, 5u, 1000u, 0x1DFFFu}) {
    for (uint32_t c : {1u, 2u, 3u, 7u, n + 5}) {
      Bytes original = randomBytes(n, n * 31 + c);
      Out out = runStd(StdFilterKind::Delta, encodeDelta(original, c), c);
      EXPECT_EQ(out.position, n);
      ASSERT_EQ(out.bytes, original) << "n " << n << " channels " << c;
    }
  }
  EXPECT_EQ(runStd(StdFilterKind::Delta, {5, 1, 1}, 1).bytes, Bytes({0xFB, 0xFA, 0xF9}));
}

// The compressor's side of Rgb for a width that is a multiple of 3 (then
// the predictor looks only at bytes of the same channel already made).
Bytes encodeRgb(const Bytes& x, uint32_t width, uint32_t greenPos) {
  size_t n = x.size();
  Bytes y = x;
  for (size_t i = greenPos; i + 2 < n; i += 3) {
    y[i] = static_cast<uint8_t>(x[i] - x[i + 1]);
    y[i + 2] = static_cast<uint8_t>(x[i + 2] - x[i + 1]);
  }
  Bytes src;
  const int64_t w = int64_t{width} - 3;
  for (size_t j = 0; j < 3; j++) {
    int prev = 0;
    for (size_t i = j; i < n; i += 3) {
      int predicted = prev;
      int64_t u = static_cast<int64_t>(i) - w;
      if (u >= 3) {
        int a = y[u], b = y[u - 3];
        int guess = prev + a - b;
        int pa = std::abs(guess - prev), pb = std::abs(guess - a), pc = std::abs(guess - b);
        predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? a : b;
      }
      src.push_back(static_cast<uint8_t>(predicted - y[i]));
      prev = y[i];
    }
  }
  return src;
}

// Smooth rows, so that the predictor takes every one of its branches.
Bytes image(size_t n, uint32_t width, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    int up = i >= width ? b[i - width] : 128;
    b[i] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : up + static_cast<int>(rng() % 9) - 4);
  }
  return b;
}

TEST_F(StdFilters, RgbRestoresPredictedPixels) {
  for (uint32_t n : {0u, 1u, 2u, 3u, 7u, 1000u, 0x1DFFFu}) {
    for (uint32_t width : {6u, 9u, 30u, 600u}) {
      for (uint32_t green : {0u, 1u, 2u}) {
        if (n > 1000 && (width != 600 || green != 1)) continue;
        Bytes original = image(n, width, n + width + green);
        Out out = runStd(StdFilterKind::Rgb, encodeRgb(original, width, green), width, green);
        EXPECT_EQ(out.position, n);
        ASSERT_EQ(out.bytes, original) << "n " << n << " width " << width << " green " << green;
      }
    }
  }
}

// The compressor's side of Audio: the same adaptive predictor, choosing
// each source byte so that the output is the sample.
Bytes encodeAudio(const Bytes& x, uint32_t channels) {
  Bytes src;
  for (uint32_t j = 0; j < channels; j++) {
    int prev = 0, delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t err[7] = {};
    for (size_t i = j, t = 0; i < x.size(); i += channels, t++) {
      d3 = d2;
      d2 = delta - d1;
      d1 = delta;
      int predicted = ((8 * prev + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
      uint8_t b = static_cast<uint8_t>(predicted - x[i]);
      src.push_back(b);
      int v = predicted - b;
      delta = static_cast<int8_t>(v - prev);
      prev = v;
      int e = 8 * static_cast<int8_t>(b);
      int diffs[7] = {e, e - d1, e + d1, e - d2, e + d2, e - d3, e + d3};
      for (int k = 0; k < 7; k++) err[k] += static_cast<uint32_t>(std::abs(diffs[k]));
      if (t % 32 == 0) {
        int best = static_cast<int>(std::min_element(err, err + 7) - err);
        std::fill(err, err + 7, 0u);
        if (best == 1 && k1 >= -16) k1--;
        if (best == 2 && k1 < 16) k1++;
        if (best == 3 && k2 >= -16) k2--;
        if (best == 4 && k2 < 16) k2++;
        if (best == 5 && k3 >= -16) k3--;
        if (best == 6 && k3 < 16) k3++;
      }
    }
  }
  return src;
}

// Interleaved samples: smooth waves, and noise loud or quiet (noise drives
// the weights to their limits).
Bytes sound(size_t n, uint32_t channels, int kind, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    int prev = i >= channels ? b[i - channels] : 128;
    int wave = prev + static_cast<int>(rng() % 21) - 10 + (i / channels % 64 < 32 ? 3 : -3);
    b[i] = static_cast<uint8_t>(kind == 0   ? wave
                                : kind == 1 ? static_cast<int>(rng())
                                            : 128 + static_cast<int>(rng() % 16));
  }
  return b;
}

TEST_F(StdFilters, AudioRestoresPredictedSamples) {
  for (uint32_t n : {0u, 1u, 2u, 5u, 1000u, 0x1DFFFu}) {
    for (uint32_t c : {1u, 2u, 3u, 7u}) {
      for (int kind : {0, 1, 2}) {
        Bytes original = sound(n, c, kind, n + c);
        Out out = runStd(StdFilterKind::Audio, encodeAudio(original, c), c);
        EXPECT_EQ(out.position, n);
        ASSERT_EQ(out.bytes, original) << "n " << n << " channels " << c << " kind " << kind;
      }
    }
  }
}

Bytes encodeUpcase(const Bytes& x, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  for (uint8_t b : x) {
    if (b == 2) {
      out.insert(out.end(), {2, 2});
    } else if (b != 0xE2 && rng() % 3 == 0) {
      out.insert(out.end(), {2, static_cast<uint8_t>(b + 32)});
    } else {
      out.push_back(b);
    }
  }
  return out;
}

TEST_F(StdFilters, UpcaseRestoresEscapedBytes) {
  struct Vector {
    Bytes in, out;
  };
  const Vector vectors[] = {
      {{}, {}},
      {{2, 2}, {2}},
      {{2, 0x61}, {0x41}},
      {{'a', 2, 'b', 'c', 2, 2, 2, 0x20}, {'a', 'B', 'c', 2, 0}},
  };
  for (const Vector& v : vectors) {
    Out out = runStd(StdFilterKind::Upcase, v.in);
    EXPECT_EQ(out.position, v.in.size());
    EXPECT_EQ(out.bytes, v.out);
  }
  for (uint32_t n : {1u, 100u, 50000u}) {
    Bytes original = randomBytes(n, n);
    for (size_t i = 0; i < n; i += 7) original[i] = 2;
    Bytes encoded = encodeUpcase(original, n);
    ASSERT_LT(encoded.size(), 0x1E000u);
    ASSERT_EQ(runStd(StdFilterKind::Upcase, encoded).bytes, original) << n;
  }
  // The largest block it takes, and a lone 2 at its end, which takes the
  // byte after the block.
  Bytes full(0x1DFFF, 2);
  full[0] = 0x61;
  full[1] = 0x62;
  Out out = runStd(StdFilterKind::Upcase, full);
  EXPECT_EQ(out.bytes.size(), 2 + 0x1DFFDu / 2 + 1);
  EXPECT_EQ(out.bytes.back(), 0x41u);  // the first byte made, 0x61, less 32
}

TEST_F(StdFilters, BlocksTooLongForTheCopyingFiltersAreNotTransformed) {
  const uint32_t n = 0x1E000;
  Bytes block = randomBytes(n, 1);
  Bytes after = randomBytes(VmGlobalAddr - n, 2);
  for (StdFilterKind kind : {StdFilterKind::Delta, StdFilterKind::Rgb, StdFilterKind::Audio}) {
    vm.loadMemory(n, after.data(), static_cast<uint32_t>(after.size()));
    // The result still names the bytes after the block, left as they were.
    Out out = runStd(kind, block, 3, 1);
    EXPECT_EQ(out.position, n);
    EXPECT_EQ(out.bytes, after) << static_cast<int>(kind);
  }
  EXPECT_EQ(runStd(StdFilterKind::Upcase, block).bytes, block);
  // At 0x20000 the result would reach past the memory: it is empty.
  EXPECT_EQ(runStd(StdFilterKind::Delta, randomBytes(0x20000, 3), 1).bytes, Bytes());
}

TEST_F(StdFilters, HostileRegistersStayInsideTheMemory) {
  // R4 need not be the block length: the filter record sets any register.
  struct Case {
    StdFilterKind kind;
    uint32_t r0, r1, r4;
  };
  const Case cases[] = {
      {StdFilterKind::E8, 0, 0, 0xFFFFFFFF},
      {StdFilterKind::E8E9, 0, 0, 0x80000000},
      {StdFilterKind::E8, 0, 0, 0x3BFFF},
      {StdFilterKind::Itanium, 0, 0, 0x80000010},
      {StdFilterKind::Itanium, 0, 0, 0x3BFFF},
      {StdFilterKind::Delta, 0x7FFFFFFF, 0, 0x1DFFF},
      {StdFilterKind::Delta, 0x80000000, 0, 0x1DFFF},
      {StdFilterKind::Delta, 2, 0, 0x80000000},
      {StdFilterKind::Delta, 0, 0, 0xFFFFFFFF},
      {StdFilterKind::Audio, 0x7FFFFFFF, 0, 0x1DFFF},
      {StdFilterKind::Audio, 0xFFFFFFFF, 0, 0x1DFFF},
      {StdFilterKind::Audio, 1, 0, 0x80000000},
      {StdFilterKind::Rgb, 0, 0, 0x1DFFF},
      {StdFilterKind::Rgb, 1, 0x7FFFFFFF, 0x1DFFF},
      {StdFilterKind::Rgb, 0x80000003, 2, 0x1DFFF},
      {StdFilterKind::Rgb, 0xFFFFFFFF, 0, 0x1DFFF},
      {StdFilterKind::Rgb, 0x7FFFFFFF, 0x80000000, 0x1DFFF},
      {StdFilterKind::Rgb, 9, 0, 0x80000000},
      {StdFilterKind::Rgb, 0x80000013, 0, 0x1DFFF},
      {StdFilterKind::Rgb, 0xC0000000, 1, 0x1DFFF},
      {StdFilterKind::Upcase, 0, 0, 0x1DFFF},
      {StdFilterKind::Upcase, 0, 0, 0xFFFFFFFF},
  };
  std::memset(vm.memory, 2, VmMemorySize);
  for (const Case& c : cases) {
    Out out = runStd(c.kind, randomBytes(64, c.r0 ^ c.r4), c.r0, c.r1, 0xFFFFFFF0, c.r4);
    EXPECT_LE(out.position + out.bytes.size(), VmMemorySize) << static_cast<int>(c.kind);
  }
}

TEST_F(FilterMachine, RandomCodeRunsToAnEnd) {
  // Hostile programs: whatever the bytes, preparation and the run stay in
  // bounds (the sanitizers watch) and come to an end.
  std::mt19937 rng(11);
  for (uint32_t i = 0; i < 100; i++) {
    Bytes body = randomBytes(1 + rng() % 120, i);
    std::array<uint32_t, 7> regs;
    for (auto& r : regs) r = static_cast<uint32_t>(rng());
    FilterProgram p;
    run(withCheckByte(body), p, randomBytes(64, i), regs);
    EXPECT_LE(p.resultData + p.resultSize, vm.memory + VmMemorySize);
  }
}

}  // namespace
