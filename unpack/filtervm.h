// The filter virtual machine: small programs carried in the packed data turn
// a block of decoded bytes into the bytes that are written out. Programs run
// on a 32-bit register machine over 256 KB of memory; seven well-known
// programs are recognised by length and CRC-32 and run as built-in loops.
#pragma once
#include <bit>
#include <cstring>

#include "platform/types.h"
#include "unpack/bitreader.h"

// Operands are reached through byte pointers, registers included: a byte
// access to a register is its low byte only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

// Little-endian words of machine memory and the global area (the machine
// is little-endian, checked above).
inline uint32_t vmLoad32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void vmStore32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Machine memory: the block goes to 0, the global area sits at the top and
// the stack grows down from the end. Every program address is masked, and 4
// spare bytes keep a 32-bit access at the last address inside.
constexpr uint32_t VmMemorySize = 0x40000;
constexpr uint32_t VmMemoryMask = VmMemorySize - 1;
constexpr uint32_t VmMemorySpare = 4;
constexpr uint32_t VmGlobalAddr = 0x3C000;
constexpr uint32_t VmGlobalSize = 0x2000;  // global data and static data together
static_assert(VmGlobalAddr + VmGlobalSize <= VmMemorySize);

// Offsets in the global area (little-endian 32-bit words).
constexpr uint32_t VmGlobalRegisters = 0x00;    // R0..R6 at entry
constexpr uint32_t VmGlobalResultSize = 0x1C;   // block length at entry
constexpr uint32_t VmGlobalResultPos = 0x20;    // 0 at entry
constexpr uint32_t VmGlobalProducedLow = 0x24;  // output position of the block
constexpr uint32_t VmGlobalProducedHigh = 0x28;
constexpr uint32_t VmGlobalExecCount = 0x2C;
constexpr uint32_t VmGlobalUserDataSize = 0x30;  // user-data bytes to keep, at exit
constexpr uint32_t VmGlobalUserData = 0x40;      // the fixed part ends here
constexpr uint32_t VmMaxUserData = VmGlobalSize - VmGlobalUserData;
static_assert(VmMaxUserData == 0x1FC0);

// Commands a run may perform before it is given up as endless.
constexpr int32_t VmBudget = 25000000;

// Flag bits: CF, ZF and SF.
constexpr uint32_t VmCarry = 0x00000001;
constexpr uint32_t VmZero = 0x00000002;
constexpr uint32_t VmSign = 0x80000000;

// clang-format off
enum VmOpcode : uint32_t {
  VmMov, VmCmp, VmAdd, VmSub, VmJz, VmJnz, VmInc, VmDec,               // 0..7
  VmJmp, VmXor, VmAnd, VmOr, VmTest, VmJs, VmJns, VmJb,                // 8..15
  VmJbe, VmJa, VmJae, VmPush, VmPop, VmCall, VmRet, VmNot,             // 16..23
  VmShl, VmShr, VmSar, VmNeg, VmPusha, VmPopa, VmPushf, VmPopf,        // 24..31
  VmMovzx, VmMovsx, VmXchg, VmMul, VmDiv, VmAdc, VmSbb, VmNop,         // 32..39
  VmStdFilter,  // never in program code: stands for a recognised program
};
// clang-format on
constexpr uint32_t VmOpcodeCount = VmStdFilter + 1;

// The built-in programs, numbered as the filter records know them.
enum class StdFilterKind : uint32_t {
  None = 0,
  E8 = 1,
  E8E9 = 2,
  Itanium = 3,
  Rgb = 4,
  Audio = 5,
  Delta = 6,
  Upcase = 7,
};

struct VmOperand {
  enum Kind : uint32_t { None, Register, Immediate, Memory };
  uint32_t kind = None;
  uint32_t value = 0;         // register number or immediate
  uint32_t displacement = 0;  // memory operands: added to *target, or the absolute address
  // The register for register and register-based memory operands, this
  // operand's own value field otherwise (an absolute address adds to its 0).
  uint32_t* target = nullptr;
};

struct VmCommand {
  uint32_t opcode;
  bool byteMode;
  VmOperand op1, op2;
};

// An owned byte array. Unlike GrowArray it reports a failed allocation to
// its caller, which goes on without the filter.
struct VmBuffer {
  VmBuffer() = default;
  ~VmBuffer() { reset(); }
  VmBuffer(const VmBuffer&) = delete;
  VmBuffer& operator=(const VmBuffer&) = delete;

  // Keeps the bytes that stay; added bytes are zero.
  bool resize(uint32_t n);
  bool assign(const uint8_t* bytes, uint32_t n);
  void reset();

  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t capacity = 0;
};

// A prepared program, or one queued run of a program that shares the
// commands of its table entry.
struct FilterProgram {
  FilterProgram() = default;
  ~FilterProgram() { release(); }
  FilterProgram(const FilterProgram&) = delete;
  FilterProgram& operator=(const FilterProgram&) = delete;

  void release();
  // Global data for one run over a block of blockLength bytes: startRegisters,
  // the block length and the execution count in the fixed 64 bytes, then
  // userSize bytes of user data (copied from userData when given, else zero
  // for the caller to fill). False when userSize is above VmMaxUserData or
  // memory runs out.
  bool setGlobalData(uint32_t blockLength, uint32_t executionCount, const uint8_t* userData, uint32_t userSize);
  // The output position of the block, just before the run: R6 and the
  // global words at VmGlobalProducedLow/High.
  void setProducedSize(uint64_t producedSize);

  VmCommand* commands = nullptr;  // always ending with RET once prepared
  uint32_t commandCount = 0;
  // When set, run that program's commands instead: a failed run disables
  // them for every run that shares them.
  FilterProgram* sharedCommands = nullptr;
  VmBuffer globalBlock;  // copied to VmGlobalAddr before a run, refilled after it
  VmBuffer fixedData;    // static data of the program, copied after the global data
  uint32_t startRegisters[7] = {};
  uint8_t* resultData = nullptr;  // into machine memory, after a run
  uint32_t resultSize = 0;
};

class FilterVm {
 public:
  FilterVm() = default;
  ~FilterVm();
  // Prepared commands point at this machine's registers.
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates the memory on first use; false when that fails.
  bool init();
  // Turns program code into commands and static data. A code whose check
  // byte does not match becomes RET alone, so its block passes unchanged.
  // The program runs only on this machine. False when memory runs out.
  bool prepare(const uint8_t* code, uint32_t length, FilterProgram& program);
  // Copies bytes to memory + position, cut at the end of the memory.
  void loadMemory(uint32_t position, const uint8_t* bytes, uint32_t count);
  // Runs the program over the memory and sets its resultData, resultSize
  // and globalBlock. False when the run used up its budget (the program is
  // disabled), memory could not be had, or the kept user data could not be
  // stored; the result is set all the same.
  bool execute(FilterProgram& program);
  static StdFilterKind recognizeStandard(const uint8_t* code, uint32_t length);

  // Commands a run may perform; fuzzers lower it so that endless programs
  // end quickly.
  static int32_t commandBudget;

  BitReader codeReader;
  uint8_t* memory = nullptr;   // VmMemorySize + VmMemorySpare bytes, kept until destruction
  uint32_t registers[8] = {};  // R7 is the stack pointer
  uint32_t flags = 0;

 private:
  void readOperand(VmOperand& op, bool byteMode);
  bool run(VmCommand* commands, uint32_t count);
  void runStandard(StdFilterKind kind);
};
