// The filter machine: program preparation and the interpreter. The built-in
// standard filters are in stdfilters.cpp.
#include "unpack/filtervm.h"

#include <cstdlib>
#include <cstring>

namespace {

// In byte mode an operand is one byte (a register's low byte), zero-extended.
inline uint32_t get(const uint8_t* p, bool byteMode) { return byteMode ? *p : vmLoad32(p); }
// The write side of get: in byte mode only the byte at p changes, and the word's other three bytes
// keep their value.
inline void set(uint8_t* p, bool byteMode, uint32_t v) {
  if (byteMode)
    *p = static_cast<uint8_t>(v);
  else
    vmStore32(p, v);
}

// ZF when r is 0, otherwise SF when its top bit is set.
inline uint32_t zeroSign(uint32_t r) { return r == 0 ? VmZero : (r & VmSign); }

// Per opcode: number of operands, whether a byte-mode bit follows, whether
// an immediate operand is a command index.
enum : uint8_t { Ops1 = 1, Ops2 = 2, OpsMask = 3, HasByteMode = 4, IsJump = 8 };
// Indexed by the opcode prepare decodes: the 4-bit form reaches entries 0 to 7 and the 6-bit form
// 8 to 39, so the last entry, STDFILTER, comes only from the command prepare builds for a
// recognised standard filter.
constexpr uint8_t OpcodeInfo[VmOpcodeCount] = {
    Ops2 | HasByteMode,  // MOV
    Ops2 | HasByteMode,  // CMP
    Ops2 | HasByteMode,  // ADD
    Ops2 | HasByteMode,  // SUB
    Ops1 | IsJump,       // JZ
    Ops1 | IsJump,       // JNZ
    Ops1 | HasByteMode,  // INC
    Ops1 | HasByteMode,  // DEC
    Ops1 | IsJump,       // JMP
    Ops2 | HasByteMode,  // XOR
    Ops2 | HasByteMode,  // AND
    Ops2 | HasByteMode,  // OR
    Ops2 | HasByteMode,  // TEST
    Ops1 | IsJump,       // JS
    Ops1 | IsJump,       // JNS
    Ops1 | IsJump,       // JB
    Ops1 | IsJump,       // JBE
    Ops1 | IsJump,       // JA
    Ops1 | IsJump,       // JAE
    Ops1,                // PUSH
    Ops1,                // POP
    Ops1 | IsJump,       // CALL
    0,                   // RET
    Ops1 | HasByteMode,  // NOT
    Ops2 | HasByteMode,  // SHL
    Ops2 | HasByteMode,  // SHR
    Ops2 | HasByteMode,  // SAR
    Ops1 | HasByteMode,  // NEG
    0,                   // PUSHA
    0,                   // POPA
    0,                   // PUSHF
    0,                   // POPF
    Ops2,                // MOVZX
    Ops2,                // MOVSX
    Ops2 | HasByteMode,  // XCHG
    Ops2 | HasByteMode,  // MUL
    Ops2 | HasByteMode,  // DIV
    Ops2 | HasByteMode,  // ADC
    Ops2 | HasByteMode,  // SBB
    0,                   // NOP
    Ops1,                // STDFILTER
};

// A short jump operand is relative to its own command; 256 and up is an
// absolute index.
inline uint32_t jumpTarget(uint32_t d, uint32_t index) {
  // Example at command 100: 3 gives 103, 12 gives 96, 20 gives 112, 200 gives 36, and 300 is the
  // absolute index 44.
  if (d >= 256) return d - 256;
  if (d < 8) return index + d;
  if (d < 16) return index + d - 16;
  if (d < 136) return index + d - 8;
  return index + d - 264;
}

}  // namespace

// Grows the allocation only when needed and never shrinks it; bytes between the old and new size
// are zeroed, so a buffer cut back and regrown reads zeros. On failure data, size and capacity
// stay as they were.
bool VmBuffer::resize(uint32_t n) {
  if (n > capacity) {
    void* p = std::realloc(data, n);
    if (p == nullptr) return false;
    data = static_cast<uint8_t*>(p);
    capacity = n;
  }
  if (n > size) std::memset(data + size, 0, n - size);
  size = n;
  return true;
}

// With size at 0 first, resize zeroes the whole range before the copy; a failure leaves the buffer
// empty.
bool VmBuffer::assign(const uint8_t* bytes, uint32_t n) {
  size = 0;
  if (!resize(n)) return false;
  if (n > 0) std::memcpy(data, bytes, n);
  return true;
}

void VmBuffer::reset() {
  std::free(data);
  data = nullptr;
  size = capacity = 0;
}

// Only commands and the two buffers are freed: sharedCommands points at another program and
// resultData into machine memory, so both are just cleared.
void FilterProgram::release() {
  std::free(commands);
  commands = nullptr;
  commandCount = 0;
  sharedCommands = nullptr;
  globalBlock.reset();
  fixedData.reset();
  resultData = nullptr;
  resultSize = 0;
}

// Builds the block that execute copies to VmGlobalAddr: the seven start registers, the block
// length in the result-size field, the execution count, and the user data from VmGlobalUserData
// on.
bool FilterProgram::setGlobalData(uint32_t blockLength, uint32_t executionCount, const uint8_t* userData,
                                  uint32_t userSize) {
  if (userSize > VmMaxUserData) return false;
  globalBlock.size = 0;  // the fixed part is zero apart from what is set here
  if (!globalBlock.resize(VmGlobalUserData + userSize)) return false;
  uint8_t* g = globalBlock.data;
  for (int i = 0; i < 7; i++) vmStore32(g + VmGlobalRegisters + 4 * i, startRegisters[i]);
  vmStore32(g + VmGlobalResultSize, blockLength);
  vmStore32(g + VmGlobalExecCount, executionCount);
  if (userData != nullptr && userSize > 0) std::memcpy(g + VmGlobalUserData, userData, userSize);
  return true;
}

// Register 6 gets only the low 32 bits; the block gets both halves, and only once setGlobalData
// has sized it.
void FilterProgram::setProducedSize(uint64_t producedSize) {
  startRegisters[6] = static_cast<uint32_t>(producedSize);
  if (globalBlock.size >= VmGlobalUserData) {
    vmStore32(globalBlock.data + VmGlobalProducedLow, static_cast<uint32_t>(producedSize));
    vmStore32(globalBlock.data + VmGlobalProducedHigh, static_cast<uint32_t>(producedSize >> 32));
  }
}

FilterVm::~FilterVm() { std::free(memory); }

// Allocates zeroed machine memory once, with VmMemorySpare bytes past VmMemorySize; later calls
// only report whether it exists.
bool FilterVm::init() {
  if (memory == nullptr) memory = static_cast<uint8_t*>(std::calloc(VmMemorySize + VmMemorySpare, 1));
  return memory != nullptr;
}

// Copies no further than VmMemorySize; memmove lets the source lie in machine memory itself, as
// when flushWindow loads a previous filter result back to 0, and a source already in place copies
// nothing.
void FilterVm::loadMemory(uint32_t position, const uint8_t* bytes, uint32_t count) {
  if (memory == nullptr || position >= VmMemorySize || bytes == memory + position) return;
  uint32_t n = count < VmMemorySize - position ? count : VmMemorySize - position;
  if (n > 0) std::memmove(memory + position, bytes, n);
}

// The prefix bits of the peeked 16 choose the kind; example: 0xA000 starts with 1 010, so register
// 2, with 4 bits used.
void FilterVm::readOperand(VmOperand& op, bool byteMode) {
  BitReader& in = codeReader;
  uint32_t bits = in.peek16();
  if (bits & 0x8000) {  // 1 rrr
    op.kind = VmOperand::Register;
    op.value = (bits >> 12) & 7;
    op.target = &registers[op.value];
    in.skipBits(4);
  } else if ((bits & 0xC000) == 0) {  // 00: immediate
    op.kind = VmOperand::Immediate;
    in.skipBits(2);
    op.value = byteMode ? in.readBits(8) : in.readVarNumber();
  } else if ((bits & 0x2000) == 0) {  // 01 0 rrr: [r]
    op.kind = VmOperand::Memory;
    op.value = (bits >> 10) & 7;
    op.target = &registers[op.value];
    op.displacement = 0;
    in.skipBits(6);
  } else if ((bits & 0x1000) == 0) {  // 01 1 0 rrr: [r + displacement]
    op.kind = VmOperand::Memory;
    op.value = (bits >> 9) & 7;
    op.target = &registers[op.value];
    in.skipBits(7);
    op.displacement = in.readVarNumber();
  } else {  // 01 1 1: [absolute]; the target becomes the zero value field
    op.kind = VmOperand::Memory;
    op.value = 0;
    in.skipBits(4);
    op.displacement = in.readVarNumber();
  }
}

// Byte 0 must equal the XOR of the other bytes. A checked code becomes one STDFILTER command when
// recognised, and otherwise is parsed bit by bit from byte 1; every list ends with RET.
bool FilterVm::prepare(const uint8_t* code, uint32_t length, FilterProgram& program) {
  std::free(program.commands);
  program.commands = nullptr;
  program.commandCount = 0;
  program.fixedData.size = 0;

  uint32_t capacity = 2;
  VmCommand* list = static_cast<VmCommand*>(std::malloc(capacity * sizeof(VmCommand)));
  if (list == nullptr) return false;
  uint32_t count = 0;

  // Example: code 05 01 04 checks, as 01 XOR 04 is 05.
  uint8_t check = 0;
  for (uint32_t i = 1; i < length; i++) check ^= code[i];
  const bool checked = length > 0 && check == code[0];
  const StdFilterKind kind = checked ? recognizeStandard(code, length) : StdFilterKind::None;

  if (kind != StdFilterKind::None) {
    // The rest of a recognised code is not looked at.
    VmCommand& c = list[count++];
    c = VmCommand{};
    c.opcode = VmStdFilter;
    c.op1.kind = VmOperand::Immediate;
    c.op1.value = static_cast<uint32_t>(kind);
  } else if (checked) {
    // The reader holds BitReader::BufferSize bytes; the decoder never hands
    // over longer code. Bits past the code read as zeros, not as the stale
    // tail of an earlier program.
    uint32_t end = length < BitReader::BufferSize ? length : static_cast<uint32_t>(BitReader::BufferSize);
    BitReader& in = codeReader;
    std::memcpy(in.buffer, code, end);
    std::memset(in.buffer + end, 0, BitReader::BufferSize - end);
    in.bytePos = 1;
    in.bitPos = 0;

    // A leading 1 bit means fixed data follows: a variable-length count less one, then the bytes.
    if (in.readBits(1)) {
      // A count of 0xFFFFFFFF + 1 wraps to no bytes, as 32-bit arithmetic has it.
      uint32_t want = in.readVarNumber() + 1;
      uint32_t at = static_cast<uint32_t>(in.bytePos);
      uint32_t room = at < end ? end - at : 0;
      // Sizing by the bytes left in the code keeps a huge count from allocating more than the code
      // holds.
      if (!program.fixedData.resize(want < room ? want : room)) {
        std::free(list);
        return false;
      }
      uint32_t n = 0;
      while (n < want && in.bytePos < static_cast<int>(end))
        program.fixedData.data[n++] = static_cast<uint8_t>(in.readBits(8));
      program.fixedData.size = n;
    }

    // Top bit 0 gives a 4-bit opcode; top bit 1 gives a 6-bit one less 24, so 100000 is opcode 8,
    // JMP. Jump immediates then become command indices.
    while (in.bytePos < static_cast<int>(end)) {
      // One spare slot stays free for the closing RET.
      if (count + 1 >= capacity) {
        uint32_t grown = capacity * 2;
        void* p = std::realloc(list, grown * sizeof(VmCommand));
        if (p == nullptr) {
          std::free(list);
          return false;
        }
        list = static_cast<VmCommand*>(p);
        capacity = grown;
      }
      VmCommand& c = list[count];
      c = VmCommand{};
      uint32_t bits = in.peek16();
      if ((bits & 0x8000) == 0) {
        c.opcode = bits >> 12;
        in.skipBits(4);
      } else {
        c.opcode = (bits >> 10) - 24;
        in.skipBits(6);
      }
      uint8_t info = OpcodeInfo[c.opcode];
      if (info & HasByteMode) c.byteMode = in.readBits(1) != 0;
      int operands = info & OpsMask;
      if (operands >= 1) readOperand(c.op1, c.byteMode);
      if (operands == 2) readOperand(c.op2, c.byteMode);
      if ((info & IsJump) && c.op1.kind == VmOperand::Immediate) c.op1.value = jumpTarget(c.op1.value, count);
      count++;
    }
  }
  // A code whose check byte does not match is RET alone.

  VmCommand& ret = list[count++];
  ret = VmCommand{};
  ret.opcode = VmRet;
  // The list no longer moves: operands without a register point at their
  // own value field.
  for (uint32_t i = 0; i < count; i++) {
    if (list[i].op1.target == nullptr) list[i].op1.target = &list[i].op1.value;
    if (list[i].op2.target == nullptr) list[i].op2.target = &list[i].op2.value;
  }
  program.commands = list;
  program.commandCount = count;
  return true;
}

// Loads the start registers and the global block with fixed data after it, runs the commands of
// sharedCommands when set (else the program's own), and reads the result range and kept user data
// back from global memory.
bool FilterVm::execute(FilterProgram& program) {
  program.resultData = nullptr;
  program.resultSize = 0;
  if (!init()) return false;

  std::memcpy(registers, program.startRegisters, sizeof(program.startRegisters));
  registers[7] = VmMemorySize;
  flags = 0;
  // Machine memory is not cleared between runs: bytes outside what is copied here keep earlier
  // contents.
  uint32_t globalSize = program.globalBlock.size < VmGlobalSize ? program.globalBlock.size : VmGlobalSize;
  if (globalSize > 0) std::memcpy(memory + VmGlobalAddr, program.globalBlock.data, globalSize);
  uint32_t fixedSize = program.fixedData.size;
  if (fixedSize > VmGlobalSize - globalSize) fixedSize = VmGlobalSize - globalSize;
  if (fixedSize > 0) std::memcpy(memory + VmGlobalAddr + globalSize, program.fixedData.data, fixedSize);

  FilterProgram& owner = program.sharedCommands != nullptr ? *program.sharedCommands : program;
  bool ok = owner.commandCount == 0 || run(owner.commands, owner.commandCount);

  uint8_t* global = memory + VmGlobalAddr;
  // Both are masked into memory; a range reaching VmMemorySize becomes an empty result at 0.
  uint32_t position = vmLoad32(global + VmGlobalResultPos) & VmMemoryMask;
  uint32_t size = vmLoad32(global + VmGlobalResultSize) & VmMemoryMask;
  if (position + size >= VmMemorySize) position = size = 0;
  program.resultData = memory + position;
  program.resultSize = size;

  // Only a nonzero user-data size written by the program, capped at VmMaxUserData, keeps the fixed
  // part and those bytes for runFilter to carry to the next run; a failed copy makes the result
  // false.
  program.globalBlock.size = 0;
  uint32_t keep = vmLoad32(global + VmGlobalUserDataSize);
  if (keep > VmMaxUserData) keep = VmMaxUserData;
  if (keep > 0) ok = program.globalBlock.assign(global, VmGlobalUserData + keep) && ok;
  return ok;
}

int32_t FilterVm::commandBudget = VmBudget;

// Returns false only when the budget runs out; RET on an empty stack or a jump to an index at or
// past count ends with true. MOV, MUL, DIV, NOT, XCHG, MOVZX, MOVSX, PUSH and POP leave flags
// alone.
bool FilterVm::run(VmCommand* commands, uint32_t count) {
  uint32_t* const r = registers;
  uint8_t* const mem = memory;
  // The budget is checked only when control jumps, the one way a run repeats commands; a taken
  // jump or RET pays its unit there instead of below.
  int32_t budget = commandBudget;
  uint32_t index = 0;
  for (;;) {
    VmCommand& c = commands[index];
    // Operand addresses are fixed for the whole command, before it changes
    // any register.
    uint8_t* a1 = c.op1.kind == VmOperand::Memory ? mem + ((*c.op1.target + c.op1.displacement) & VmMemoryMask)
                                                  : reinterpret_cast<uint8_t*>(c.op1.target);
    uint8_t* a2 = c.op2.kind == VmOperand::Memory ? mem + ((*c.op2.target + c.op2.displacement) & VmMemoryMask)
                                                  : reinterpret_cast<uint8_t*>(c.op2.target);
    const bool b = c.byteMode;
    uint32_t target;
    switch (c.opcode) {
      case VmMov:
        set(a1, b, get(a2, b));
        break;
      case VmCmp: {
        uint32_t x = get(a1, b), res = x - get(a2, b);
        // Example: 3 − 5 is 0xFFFFFFFE, above 3, so carry and sign are set; 5 − 5 sets only zero.
        flags = res == 0 ? VmZero : (res > x ? VmCarry : 0) | (res & VmSign);
        break;
      }
      case VmAdd: {
        uint32_t x = get(a1, b), res = x + get(a2, b);
        if (b) res &= 0xFF;
        // Byte mode cuts the sum to 8 bits before the carry test, so 0xF0 + 0x20 gives 0x10, below
        // 0xF0, and carry; the sign then comes from bit 7.
        flags = (res < x ? VmCarry : 0) | (res == 0 ? VmZero : ((res & (b ? 0x80u : VmSign)) ? VmSign : 0));
        set(a1, b, res);
        break;
      }
      case VmSub: {
        uint32_t x = get(a1, b), res = x - get(a2, b);
        flags = res == 0 ? VmZero : (res > x ? VmCarry : 0) | (res & VmSign);
        set(a1, b, res);
        break;
      }
      case VmJz:
        if (flags & VmZero) goto jump;
        break;
      case VmJnz:
        if (!(flags & VmZero)) goto jump;
        break;
      case VmInc: {
        uint32_t res = get(a1, b) + 1;
        if (b) res &= 0xFF;
        set(a1, b, res);
        flags = zeroSign(res);
        break;
      }
      case VmDec: {
        uint32_t res = get(a1, b) - 1;
        set(a1, b, res);
        flags = zeroSign(res);
        break;
      }
      case VmJmp:
        goto jump;
      case VmXor: {
        uint32_t res = get(a1, b) ^ get(a2, b);
        set(a1, b, res);
        flags = zeroSign(res);
        break;
      }
      case VmAnd: {
        uint32_t res = get(a1, b) & get(a2, b);
        set(a1, b, res);
        flags = zeroSign(res);
        break;
      }
      case VmOr: {
        uint32_t res = get(a1, b) | get(a2, b);
        set(a1, b, res);
        flags = zeroSign(res);
        break;
      }
      case VmTest:
        flags = zeroSign(get(a1, b) & get(a2, b));
        break;
      case VmJs:
        if (flags & VmSign) goto jump;
        break;
      case VmJns:
        if (!(flags & VmSign)) goto jump;
        break;
      case VmJb:
        if (flags & VmCarry) goto jump;
        break;
      case VmJbe:
        if (flags & (VmCarry | VmZero)) goto jump;
        break;
      case VmJa:
        if (!(flags & (VmCarry | VmZero))) goto jump;
        break;
      case VmJae:
        if (!(flags & VmCarry)) goto jump;
        break;
      case VmPush:
        // The stack grows down from R7, each address masked into memory: push lowers R7 first, pop
        // reads and then raises it.
        r[7] -= 4;
        vmStore32(mem + (r[7] & VmMemoryMask), vmLoad32(a1));
        break;
      case VmPop:
        vmStore32(a1, vmLoad32(mem + (r[7] & VmMemoryMask)));
        r[7] += 4;
        break;
      case VmCall:
        r[7] -= 4;
        // The return address is the next command's index, which RET later feeds through jumpTo.
        vmStore32(mem + (r[7] & VmMemoryMask), index + 1);
        goto jump;
      case VmRet:
        // R7 starts at VmMemorySize in execute, so a RET there finds nothing pushed and ends the
        // run.
        if (r[7] >= VmMemorySize) return true;
        target = vmLoad32(mem + (r[7] & VmMemoryMask));
        r[7] += 4;
        goto jumpTo;
      case VmNot:
        set(a1, b, ~get(a1, b));
        break;
      case VmShl: {
        uint32_t x = get(a1, b), y = get(a2, b), res = x << (y & 31);
        // Carry is the last bit shifted out; example: 0x40000000 by 2 gives 0, and x shifted by 1
        // has bit 31 set, so zero and carry.
        flags = zeroSign(res) | (((x << ((y - 1) & 31)) & 0x80000000u) ? VmCarry : 0);
        set(a1, b, res);
        break;
      }
      case VmShr: {
        uint32_t x = get(a1, b), y = get(a2, b), res = x >> (y & 31);
        flags = zeroSign(res) | ((x >> ((y - 1) & 31)) & VmCarry);
        set(a1, b, res);
        break;
      }
      case VmSar: {
        uint32_t x = get(a1, b), y = get(a2, b);
        // Shifting the signed value copies the top bit in: 0x80000000 by 4 gives 0xF8000000.
        uint32_t res = static_cast<uint32_t>(static_cast<int32_t>(x) >> (y & 31));
        flags = zeroSign(res) | (static_cast<uint32_t>(static_cast<int32_t>(x) >> ((y - 1) & 31)) & VmCarry);
        set(a1, b, res);
        break;
      }
      case VmNeg: {
        uint32_t res = 0u - get(a1, b);
        flags = res == 0 ? VmZero : VmCarry | (res & VmSign);
        set(a1, b, res);
        break;
      }
      case VmPusha: {
        // R7 goes last, with its value from before the first store.
        uint32_t sp = r[7];
        for (int i = 0; i < 8; i++) vmStore32(mem + ((sp - 4 * (i + 1)) & VmMemoryMask), r[i]);
        r[7] = sp - 32;
        break;
      }
      case VmPopa: {
        uint32_t p = r[7];
        // The word at R7 (PUSHA's saved R7) goes back into R7 and R0 comes from R7 + 28, so after
        // a matching PUSHA the stack pointer returns to its earlier value without adding 32.
        for (int i = 0; i < 8; i++) r[7 - i] = vmLoad32(mem + ((p + 4 * i) & VmMemoryMask));
        break;
      }
      case VmPushf:
        r[7] -= 4;
        vmStore32(mem + (r[7] & VmMemoryMask), flags);
        break;
      case VmPopf:
        flags = vmLoad32(mem + (r[7] & VmMemoryMask));
        r[7] += 4;
        break;
      case VmMovzx:
        // The source is the one byte at a2 whatever its kind, stored zero-extended as a full word
        // at a1.
        vmStore32(a1, *a2);
        break;
      case VmMovsx:
        vmStore32(a1, static_cast<uint32_t>(static_cast<int8_t>(*a2)));
        break;
      case VmXchg: {
        uint32_t x = get(a1, b);
        set(a1, b, get(a2, b));
        set(a2, b, x);
        break;
      }
      case VmMul:
        set(a1, b, get(a1, b) * get(a2, b));
        break;
      case VmDiv: {
        uint32_t y = get(a2, b);
        // A zero divisor leaves the destination as it was.
        if (y != 0) set(a1, b, get(a1, b) / y);
        break;
      }
      case VmAdc: {
        // With carry in, a sum equal to x means the addend plus carry wrapped, so carry stays;
        // example: 5 + 0xFFFFFFFF + 1 gives 5 and carry.
        uint32_t x = get(a1, b), carry = flags & VmCarry, res = x + get(a2, b) + carry;
        if (b) res &= 0xFF;
        flags = (res < x || (res == x && carry) ? VmCarry : 0) | zeroSign(res);
        set(a1, b, res);
        break;
      }
      case VmSbb: {
        uint32_t x = get(a1, b), carry = flags & VmCarry, res = x - get(a2, b) - carry;
        if (b) res &= 0xFF;
        flags = (res > x || (res == x && carry) ? VmCarry : 0) | zeroSign(res);
        set(a1, b, res);
        break;
      }
      case VmStdFilter:
        runStandard(static_cast<StdFilterKind>(c.op1.value));
        break;
      default:  // NOP, and opcodes no program can name
        break;
    }
    index++;
    budget--;
    continue;

  jump:
    // An immediate holds the index prepare computed; a register or memory operand supplies a
    // computed one, and any target at or past count ends the run with success.
    target = vmLoad32(a1);
  jumpTo:
    if (target >= count) return true;
    if (--budget <= 0) {
      // Every later run of this command list ends at once.
      commands[0].opcode = VmRet;
      return false;
    }
    index = target;
  }
}
