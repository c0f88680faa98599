#include "pack/filterasm.h"

#include <algorithm>
#include <cstring>

#include "platform/crc32.h"

namespace zekw {

// ---- bits ----

void BitSink::put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; i--) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    bits_++;
  }
}

// 00 + 4 bits: 0..15; 01 + 8 bits: 16..255 (and 0xFFFFFF00 | b as 01 0000
// + 8 bits); 10 + 16 bits; 11 + 32 bits.
void BitSink::putVarNumber(uint32_t v) {
  if (v < 16) {
    put(0, 2);
    put(v, 4);
  } else if (v < 256) {
    put(1, 2);
    put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    put(1, 2);
    put(0, 4);
    put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    put(2, 2);
    put(v, 16);
  } else {
    put(3, 2);
    put(v >> 16, 16);
    put(v & 0xFFFF, 16);
  }
}

int BitSink::varNumberBits(uint32_t v) {
  if (v < 16) return 6;
  if (v < 256) return 10;
  if (v >= 0xFFFFFF00u) return 14;
  if (v < 0x10000) return 18;
  return 34;
}

// ---- operands and commands ----

AsmOperand reg(int r) { return {AsmOperand::Register, 0, r, {}}; }
AsmOperand imm(uint32_t v) { return {AsmOperand::Immediate, v, 0, {}}; }
AsmOperand mem(int r) { return {AsmOperand::Memory, 0, r, {}}; }
AsmOperand mem(int r, uint32_t displacement) { return {AsmOperand::MemoryDisp, displacement, r, {}}; }
AsmOperand absolute(uint32_t address) { return {AsmOperand::Absolute, address, 0, {}}; }
AsmOperand label(const std::string& name) { return {AsmOperand::Label, 0, 0, name}; }

namespace {

// Opcodes that carry the byte-mode bit.
bool hasByteMode(VmOpcode op) {
  switch (op) {
    case VmMov: case VmCmp: case VmAdd: case VmSub: case VmInc: case VmDec: case VmXor: case VmAnd:
    case VmOr: case VmTest: case VmNot: case VmShl: case VmShr: case VmSar: case VmNeg: case VmXchg:
    case VmMul: case VmDiv: case VmAdc: case VmSbb:
      return true;
    default:
      return false;
  }
}

// The value d that the decoder turns into `target` for a command at `index`:
// 256 + target, or one of the short relative forms.
uint32_t jumpValue(size_t index, size_t target) {
  long delta = static_cast<long>(target) - static_cast<long>(index);
  if (delta >= 0 && delta <= 7) return static_cast<uint32_t>(delta);
  if (delta >= -8 && delta <= -1) return static_cast<uint32_t>(delta + 16);
  if (delta >= 8 && delta <= 127) return static_cast<uint32_t>(delta + 8);
  if (delta >= -128 && delta <= -9) return static_cast<uint32_t>(delta + 264);
  return static_cast<uint32_t>(target + 256);
}

}  // namespace

void FilterAsm::op(VmOpcode opcode, AsmOperand a, AsmOperand b) { commands_.push_back({opcode, false, a, b}); }
void FilterAsm::opByte(VmOpcode opcode, AsmOperand a, AsmOperand b) { commands_.push_back({opcode, true, a, b}); }
void FilterAsm::at(const std::string& name) { labels_.emplace_back(name, commands_.size()); }

void FilterAsm::encode(BitSink& out) const {
  for (size_t index = 0; index < commands_.size(); index++) {
    const Command& c = commands_[index];
    if (c.opcode < 8) {
      out.put(c.opcode, 4);
    } else {
      out.put(c.opcode + 24, 6);
    }
    if (hasByteMode(c.opcode)) out.put(c.byteMode ? 1 : 0, 1);
    for (const AsmOperand* o : {&c.a, &c.b}) {
      switch (o->kind) {
        case AsmOperand::None:
          break;
        case AsmOperand::Register:
          out.put(8 | static_cast<uint32_t>(o->reg), 4);
          break;
        case AsmOperand::Immediate:
          out.put(0, 2);
          if (c.byteMode)
            out.put(o->value & 0xFF, 8);
          else
            out.putVarNumber(o->value);
          break;
        case AsmOperand::Memory:
          out.put(1, 2);
          out.put(0, 1);
          out.put(static_cast<uint32_t>(o->reg), 3);
          break;
        case AsmOperand::MemoryDisp:
          out.put(1, 2);
          out.put(2, 2);
          out.put(static_cast<uint32_t>(o->reg), 3);
          out.putVarNumber(o->value);
          break;
        case AsmOperand::Absolute:
          out.put(1, 2);
          out.put(3, 2);
          out.putVarNumber(o->value);
          break;
        case AsmOperand::Label: {
          size_t target = commands_.size();
          for (const auto& [name, at] : labels_)
            if (name == o->label) target = at;
          out.put(0, 2);
          out.putVarNumber(jumpValue(index, target));
          break;
        }
      }
    }
  }
}

size_t FilterAsm::commandBits() const {
  BitSink bits;
  encode(bits);
  return bits.bitCount();
}

Bytes FilterAsm::assemble(const Bytes& staticData) const {
  BitSink bits;
  bits.put(0, 8);  // the check byte, set below
  bits.put(staticData.empty() ? 0 : 1, 1);
  if (!staticData.empty()) {
    bits.putVarNumber(static_cast<uint32_t>(staticData.size() - 1));
    for (uint8_t b : staticData) bits.put(b, 8);
  }
  encode(bits);
  Bytes code = bits.bytes();
  setCheckByte(code);
  return code;
}

void setCheckByte(Bytes& code) {
  uint8_t x = 0;
  for (size_t i = 1; i < code.size(); i++) x ^= code[i];
  if (!code.empty()) code[0] = x;
}

// ---- identity of the standard programs ----

namespace {

uint32_t crcOf(const Bytes& code) { return ~crc32Update(0xFFFFFFFFu, code.data(), code.size()); }

}  // namespace

Bytes fitToIdentity(const FilterAsm& program, uint32_t length, uint32_t crc) {
  // The most static-data bytes that fit: check byte, flag, count, bytes,
  // then the commands, all within length bytes.
  size_t commandBits = program.commandBits();
  size_t free = 0;
  for (size_t k = 1; k < length; k++) {
    size_t bits = 8 + 1 + BitSink::varNumberBits(static_cast<uint32_t>(k - 1)) + 8 * k + commandBits;
    if (bits <= 8 * static_cast<size_t>(length)) free = k;
  }
  if (free < 5) return {};
  Bytes staticData(free, 0);
  Bytes base = program.assemble(staticData);
  base.resize(length, 0);
  setCheckByte(base);
  // Where the static bytes sit: find each free bit's position by flipping it.
  std::vector<Bytes> flips;
  std::vector<uint32_t> deltas;
  uint32_t baseCrc = crcOf(base);
  for (size_t i = 0; i < free * 8; i++) {
    Bytes s = staticData;
    s[i / 8] ^= static_cast<uint8_t>(0x80 >> (i % 8));
    Bytes code = program.assemble(s);
    code.resize(length, 0);
    setCheckByte(code);
    deltas.push_back(crcOf(code) ^ baseCrc);
  }
  // Gaussian elimination over GF(2): which flips together give the CRC.
  uint32_t want = crc ^ baseCrc;
  size_t n = deltas.size();
  std::vector<std::vector<uint8_t>> uses(n, std::vector<uint8_t>(n, 0));
  for (size_t i = 0; i < n; i++) uses[i][i] = 1;
  std::vector<uint32_t> rows = deltas;
  std::vector<int> pivotOf(32, -1);
  for (size_t i = 0; i < n; i++) {
    for (int bit = 31; bit >= 0; bit--) {
      if (!((rows[i] >> bit) & 1)) continue;
      if (pivotOf[bit] < 0) {
        pivotOf[bit] = static_cast<int>(i);
        break;
      }
      size_t p = static_cast<size_t>(pivotOf[bit]);
      rows[i] ^= rows[p];
      for (size_t j = 0; j < n; j++) uses[i][j] ^= uses[p][j];
    }
  }
  std::vector<uint8_t> chosen(n, 0);
  uint32_t acc = want;
  for (int bit = 31; bit >= 0; bit--) {
    if (!((acc >> bit) & 1)) continue;
    if (pivotOf[bit] < 0) return {};
    size_t p = static_cast<size_t>(pivotOf[bit]);
    acc ^= rows[p];
    for (size_t j = 0; j < n; j++) chosen[j] ^= uses[p][j];
  }
  for (size_t i = 0; i < n; i++)
    if (chosen[i]) staticData[i / 8] ^= static_cast<uint8_t>(0x80 >> (i % 8));
  Bytes code = program.assemble(staticData);
  code.resize(length, 0);
  setCheckByte(code);
  if (crcOf(code) != crc || code.size() != length) return {};
  return code;
}

// ---- the programs ----

// R4 = block length n, R6 = the block's position in the file, R3 = 0x3C000.
// For each 0xE8 (and 0xE9) byte before the last four: the 32-bit value after
// it goes from an absolute target back to the relative one.
FilterAsm e8Program(bool alsoE9) {
  FilterAsm a;
  a.op(VmCmp, reg(4), reg(3));  // n >= 0x3C000: nothing to do
  a.op(VmJae, label("done"));
  a.op(VmSub, reg(4), imm(4));  // the last position examined, n - 4
  a.op(VmJb, label("done"));    // n < 4
  a.op(VmXor, reg(0), reg(0));  // i
  a.at("next");
  a.op(VmCmp, reg(0), reg(4));
  a.op(VmJae, label("done"));
  a.op(VmInc, reg(0));
  a.opByte(VmCmp, mem(0, 0xFFFFFFFFu), imm(0xE8));
  a.op(VmJz, label("call"));
  if (alsoE9) {
    a.opByte(VmCmp, mem(0, 0xFFFFFFFFu), imm(0xE9));
    a.op(VmJz, label("call"));
  }
  a.op(VmJmp, label("next"));
  a.at("call");
  a.op(VmMov, reg(1), reg(0));  // o = i + position
  a.op(VmAdd, reg(1), reg(6));
  a.op(VmMov, reg(2), mem(0));  // the stored value
  a.op(VmTest, reg(2), reg(2));
  a.op(VmJs, label("negative"));
  a.op(VmCmp, reg(2), imm(0x1000000));
  a.op(VmJae, label("skip"));
  a.op(VmSub, reg(2), reg(1));
  a.op(VmJmp, label("store"));
  a.at("negative");
  a.op(VmAdd, reg(1), reg(2));  // value + o < 0: as it is
  a.op(VmJs, label("skip"));
  a.op(VmAdd, reg(2), imm(0x1000000));
  a.at("store");
  a.op(VmMov, mem(0), reg(2));
  a.at("skip");
  a.op(VmAdd, reg(0), imm(4));
  a.op(VmJmp, label("next"));
  a.at("done");
  a.op(VmRet);
  return a;
}

// R0 = channels c, R4 = n. The result goes to n..2n-1: for each channel j,
// prev = 0, and for each position d = n + j, n + j + c, ... below 2n,
// prev -= the next source byte, output[d] = prev.
FilterAsm deltaProgram() {
  FilterAsm a;
  a.op(VmMov, mem(3, VmGlobalResultPos), reg(4));
  a.op(VmMov, reg(5), reg(3));  // 0x1E000 = 0x3C000 / 2
  a.op(VmShr, reg(5), imm(1));
  a.op(VmCmp, reg(4), reg(5));
  a.op(VmJae, label("done"));
  a.op(VmMov, reg(3), reg(4));  // the end of the output, 2n
  a.op(VmAdd, reg(3), reg(4));
  a.op(VmXor, reg(1), reg(1));  // source position
  a.op(VmXor, reg(2), reg(2));  // channel
  a.at("channel");
  a.op(VmCmp, reg(2), reg(0));
  a.op(VmJae, label("done"));
  a.op(VmMov, reg(5), reg(4));
  a.op(VmAdd, reg(5), reg(2));
  a.op(VmXor, reg(6), reg(6));
  a.at("byte");
  a.op(VmCmp, reg(5), reg(3));
  a.op(VmJae, label("nextChannel"));
  a.opByte(VmSub, reg(6), mem(1));
  a.opByte(VmMov, mem(5), reg(6));
  a.op(VmInc, reg(1));
  a.op(VmAdd, reg(5), reg(0));
  a.op(VmJmp, label("byte"));
  a.at("nextChannel");
  a.op(VmInc, reg(2));
  a.op(VmJmp, label("channel"));
  a.at("done");
  a.op(VmRet);
  return a;
}

namespace {

// Length and CRC-32 by which the decoder knows a standard program.
struct Identity {
  StdFilterKind kind;
  uint32_t length;
  uint32_t crc;
};
constexpr Identity Identities[] = {
    {StdFilterKind::E8, 53, 0xAD576887},
    {StdFilterKind::E8E9, 57, 0x3CD7E57E},
    {StdFilterKind::Delta, 29, 0x0E06077D},
};

Bytes makeStandardCode(StdFilterKind kind) {
  for (const Identity& id : Identities) {
    if (id.kind != kind) continue;
    Bytes code;
    if (kind == StdFilterKind::E8 || kind == StdFilterKind::E8E9)
      code = fitToIdentity(e8Program(kind == StdFilterKind::E8E9), id.length, id.crc);
    if (code.empty()) {
      // The whole transform does not fit the length: a program that only
      // returns carries the solving bytes, and the decoder runs its
      // built-in loop for it.
      FilterAsm ret;
      ret.op(VmRet);
      code = fitToIdentity(ret, id.length, id.crc);
    }
    return code;
  }
  return {};
}

}  // namespace

const Bytes& standardCode(StdFilterKind kind) {
  static const Bytes e8 = makeStandardCode(StdFilterKind::E8);
  static const Bytes e8e9 = makeStandardCode(StdFilterKind::E8E9);
  static const Bytes delta = makeStandardCode(StdFilterKind::Delta);
  static const Bytes none;
  switch (kind) {
    case StdFilterKind::E8:
      return e8;
    case StdFilterKind::E8E9:
      return e8e9;
    case StdFilterKind::Delta:
      return delta;
    default:
      return none;
  }
}

// ---- forward transforms ----

bool encodeE8(uint8_t* data, uint32_t size, uint32_t position, bool alsoE9) {
  if (size < 4 || size >= VmGlobalAddr) return true;
  bool exact = true;
  for (uint32_t i = 0; i < size - 4;) {
    uint8_t b = data[i++];
    if (b != 0xE8 && !(alsoE9 && b == 0xE9)) continue;
    // The decoder's map from stored x to relative a, at o = i + position:
    // [0, 2^24) -> x - o; [-o, 0) -> x + 2^24; anything else stays. Its
    // inverse, in the same 32-bit arithmetic:
    int32_t o = static_cast<int32_t>(i + position);
    uint32_t raw;
    std::memcpy(&raw, data + i, 4);
    int32_t a = static_cast<int32_t>(raw);
    int32_t x = a;
    int32_t viaFirst = static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(o));
    int32_t viaSecond = static_cast<int32_t>(static_cast<uint32_t>(a) - 0x1000000u);
    auto decode = [o](int32_t v) {
      if (v < 0) {
        if (static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(o)) >= 0)
          return static_cast<int32_t>(static_cast<uint32_t>(v) + 0x1000000u);
        return v;
      }
      if (v < 0x1000000) return static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(o));
      return v;
    };
    if (decode(viaFirst) == a)
      x = viaFirst;
    else if (decode(viaSecond) == a)
      x = viaSecond;
    else if (decode(a) != a)
      exact = false;  // past 2 GB the map is no longer one to one
    raw = static_cast<uint32_t>(x);
    std::memcpy(data + i, &raw, 4);
    i += 4;
  }
  return exact;
}

Bytes encodeDelta(const uint8_t* data, uint32_t size, uint32_t channels) {
  Bytes out;
  out.reserve(size);
  for (uint32_t j = 0; j < channels; j++) {
    uint8_t prev = 0;
    for (uint32_t i = j; i < size; i += channels) {
      out.push_back(static_cast<uint8_t>(prev - data[i]));
      prev = data[i];
    }
  }
  return out;
}

// ---- records ----

Bytes recordBytes(const FilterRecord& r) {
  BitSink body;
  if (r.nameProgram) body.putVarNumber(r.discardFirst ? 0 : r.programNumber + 1);
  body.putVarNumber(r.blockStart);
  if (r.writeLength) body.putVarNumber(r.blockLength);
  if (r.registerMask != 0) {
    body.put(r.registerMask & 0x7F, 7);
    for (int i = 0; i < 7; i++)
      if (r.registerMask & (1u << i)) body.putVarNumber(r.registers[i]);
  }
  if (!r.code.empty()) {
    body.putVarNumber(static_cast<uint32_t>(r.code.size()));
    for (uint8_t b : r.code) body.put(b, 8);
  }
  if (!r.userData.empty()) {
    body.putVarNumber(static_cast<uint32_t>(r.userData.size()));
    for (uint8_t b : r.userData) body.put(b, 8);
  }
  const Bytes& bytes = body.bytes();
  uint32_t flags = (r.nameProgram ? 0x80 : 0) | (r.writeLength ? 0x20 : 0) | (r.registerMask != 0 ? 0x10 : 0) |
                   (r.userData.empty() ? 0 : 0x08);
  Bytes out;
  size_t n = bytes.empty() ? 1 : bytes.size();  // a record has at least one byte
  if (n <= 6) {
    out.push_back(static_cast<uint8_t>(flags | (n - 1)));
  } else if (n <= 262) {
    out.push_back(static_cast<uint8_t>(flags | 6));
    out.push_back(static_cast<uint8_t>(n - 7));
  } else {
    out.push_back(static_cast<uint8_t>(flags | 7));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  if (bytes.empty()) out.push_back(0);
  return out;
}

}  // namespace zekw
