// Filter programs for the decoder's filter machine: an assembler for its
// code format, the transforms zekpack applies before compressing (x86 call
// targets, deltas of interleaved channels), the programs that undo them,
// and the filter records that queue a program for a block of the stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "unpack/filtervm.h"

namespace zekw {

using Bytes = std::vector<uint8_t>;

// Bits most significant first, as the decoder's bit reader takes them.
class BitSink {
 public:
  void put(uint32_t value, int bits);  // bits <= 32
  // The variable-length number of filter records and programs.
  void putVarNumber(uint32_t value);
  static int varNumberBits(uint32_t value);
  size_t bitCount() const { return bits_; }
  // The bytes, the last one padded with zero bits.
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

// One operand of an assembled command.
struct AsmOperand {
  enum Kind { None, Register, Immediate, Memory, MemoryDisp, Absolute, Label };
  Kind kind = None;
  uint32_t value = 0;  // register number, immediate, absolute address, displacement
  int reg = 0;         // MemoryDisp: the base register
  std::string label;   // Label: a command index resolved at assembly
};

AsmOperand reg(int r);
AsmOperand imm(uint32_t v);
AsmOperand mem(int r);
AsmOperand mem(int r, uint32_t displacement);
AsmOperand absolute(uint32_t address);
AsmOperand label(const std::string& name);

// A program as a list of commands with labels; assemble() writes its code.
class FilterAsm {
 public:
  void op(VmOpcode opcode, AsmOperand a = {}, AsmOperand b = {});
  void opByte(VmOpcode opcode, AsmOperand a = {}, AsmOperand b = {});  // byte mode
  void at(const std::string& name);  // the next command's index
  // The code: check byte, static data, commands. Jumps take the shortest
  // form of their target.
  Bytes assemble(const Bytes& staticData = {}) const;
  // The command bits alone (without check byte and static data).
  size_t commandBits() const;

 private:
  struct Command {
    VmOpcode opcode;
    bool byteMode;
    AsmOperand a, b;
  };
  void encode(BitSink& out) const;
  std::vector<Command> commands_;
  std::vector<std::pair<std::string, size_t>> labels_;
};

// The check byte: XOR of every byte after the first.
void setCheckByte(Bytes& code);

// Code of exactly `length` bytes whose CRC-32 is `crc`: the program's
// commands after static data whose bytes are solved for the CRC (CRC-32 is
// linear in the bits). Empty when the program does not leave room for the
// solving bytes.
Bytes fitToIdentity(const FilterAsm& program, uint32_t length, uint32_t crc);

// The general-machine programs of the transforms, written for the filter
// machine (the decoder runs the recognised ones as built-in loops).
FilterAsm e8Program(bool alsoE9);
FilterAsm deltaProgram();

// The code that zekpack sends for a filter: recognised by the decoder as
// the standard program of that kind.
const Bytes& standardCode(StdFilterKind kind);

// Forward transforms, the inverse of what the decoder's filters do. The
// block starts at `position` bytes into the file. False when some call in
// the block cannot be restored exactly (blocks beyond 2 GB): the block must
// then go unfiltered.
bool encodeE8(uint8_t* data, uint32_t size, uint32_t position, bool alsoE9);
// Delta of `channels` interleaved channels: returns the channel-major
// differences that the Delta filter turns back into data.
Bytes encodeDelta(const uint8_t* data, uint32_t size, uint32_t channels);

// A filter record (main symbol 257 in an LZ block): the flag byte with the
// record length code, then the record bytes.
struct FilterRecord {
  uint32_t programNumber = 0;  // 0-based; ignored unless defineOrName
  bool nameProgram = false;    // write the program number (0x80)
  bool discardFirst = false;   // program number 0 discards earlier programs
  uint32_t blockStart = 0;     // relative to the decode position
  uint32_t blockLength = 0;
  bool writeLength = true;     // 0x20; otherwise the program's last length
  uint32_t registers[7] = {};
  uint32_t registerMask = 0;   // 0x10 when not 0
  Bytes code;                  // a new program's code
  Bytes userData;              // 0x08 when not empty
};
// The record as the symbol stream carries it after symbol 257: the flag
// byte, the length bytes, then the record bytes.
Bytes recordBytes(const FilterRecord& record);

}  // namespace zekw
