// Symbol coding of the PPM model with any range coder. The model decides
// every interval; the coder only turns intervals into bytes and back:
//
//   encoder: encode(start, size, total), encodeBit(probability0, bit)
//   decoder: setTotal(total), below(cumulative frequency) (is the coded value
//            below it?), then decode(start, size); decodeBit(probability0)
//
// A binary context codes its one symbol against the 14-bit probability of
// that symbol (bit 0) or the escape (bit 1). The module instantiates the
// decoder with its RangeDecoder; zekpack the encoder with its own.
#pragma once
#include "unpack/ppmmodel.h"

namespace ppm {

// Escape frequency of a new two-state context, by binary probability / 1024.
constexpr uint8_t ExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

constexpr uint32_t mean(uint32_t prob) { return (prob + (1u << (PeriodBits - 2))) >> PeriodBits; }
constexpr uint16_t afterSymbol(uint32_t prob) { return static_cast<uint16_t>(prob + (1u << IntervalBits) - mean(prob)); }
constexpr uint16_t afterEscape(uint32_t prob) { return static_cast<uint16_t>(prob - mean(prob)); }

}  // namespace ppm

inline uint16_t& PpmModel::binaryProbability() {
  PpmContext* mc = minContext_;
  PpmState* rs = mc->oneState();
  unsigned suffixStates = context(mc->suffix)->numStats;
  // By the suffix's state count: 1, 2, 3 to 11, more.
  unsigned column = suffixStates == 1 ? 0 : suffixStates == 2 ? 2 : suffixStates <= 11 ? 4 : 6;
  hiBitsFlag_ = highBitsFlag(foundState_->symbol);
  column += prevSuccess_ + hiBitsFlag_ + 2 * highBitsFlag(rs->symbol) + ((runLength_ >> 26) & 0x20);
  return binSumm_[rs->freq - 1][column];
}

template <class Encoder>
void PpmModel::encodeWith(Encoder& rc, int symbol) {
  PpmContext* mc = minContext_;
  unsigned numMasked;
  if (mc->numStats != 1) {
    PpmState* s = statsOf(mc);
    const uint32_t total = mc->summFreq;
    if (s->symbol == symbol) {
      rc.encode(0, s->freq, total);
      foundState_ = s;
      update1First();
      return;
    }
    prevSuccess_ = 0;
    uint32_t sum = s->freq;
    unsigned i = mc->numStats - 1;
    do {
      if ((++s)->symbol == symbol) {
        rc.encode(sum, s->freq, total);
        foundState_ = s;
        update1();
        return;
      }
      sum += s->freq;
    } while (--i);
    hiBitsFlag_ = highBitsFlag(foundState_->symbol);
    rc.encode(sum, total - sum, total);
    numMasked = mc->numStats;
    s = statsOf(mc);
    for (i = 0; i < numMasked; i++) mask(s[i].symbol);
  } else {
    uint16_t& prob = binaryProbability();
    PpmState* rs = mc->oneState();
    if (rs->symbol == symbol) {
      rc.encodeBit(prob, 0);
      prob = ppm::afterSymbol(prob);
      foundState_ = rs;
      updateBinary();
      return;
    }
    rc.encodeBit(prob, 1);
    prob = ppm::afterEscape(prob);
    initEsc_ = ppm::ExpEscape[prob >> 10];
    mask(rs->symbol);
    numMasked = 1;
    prevSuccess_ = 0;
  }
  for (;;) {
    do {
      orderFall_++;
      if (mc->suffix == 0) return;  // not in the model: only the end of data is
      mc = context(mc->suffix);
    } while (mc->numStats == numMasked);
    minContext_ = mc;
    uint32_t escFreq;
    PpmSee* see = makeEscFreq(numMasked, escFreq);
    // The first numStats - numMasked symbols not masked take part, as in
    // the decoder.
    PpmState* s = statsOf(mc);
    PpmState* found = nullptr;
    uint32_t low = 0, sum = 0;
    for (unsigned n = mc->numStats - numMasked; n > 0; s++) {
      if (masked(s->symbol)) continue;
      if (s->symbol == symbol) {
        found = s;
        low = sum;
      }
      sum += s->freq;
      mask(s->symbol);
      n--;
    }
    if (found != nullptr) {
      rc.encode(low, found->freq, sum + escFreq);
      see->update();
      foundState_ = found;
      update2();
      return;
    }
    rc.encode(sum, escFreq, sum + escFreq);
    see->summ = static_cast<uint16_t>(see->summ + sum + escFreq);
    numMasked = mc->numStats;
  }
}

template <class Decoder>
int PpmModel::decodeWith(Decoder& rc) {
  PpmContext* mc = minContext_;
  if (!plausible(mc)) return -1;
  unsigned numMasked;
  if (mc->numStats != 1) {
    PpmState* s = statsOf(mc);
    if (!plausible(s)) return -1;
    const uint32_t total = mc->summFreq;
    rc.setTotal(total);
    if (!rc.below(total)) return -1;
    uint32_t hiCnt = s->freq;
    if (rc.below(hiCnt)) {
      rc.decode(0, hiCnt);
      found(s);
      const int symbol = s->symbol;
      update1First();
      return symbol;
    }
    prevSuccess_ = 0;
    unsigned i = mc->numStats - 1;
    do {
      if (rc.below(hiCnt += (++s)->freq)) {
        rc.decode(hiCnt - s->freq, s->freq);
        found(s);
        const int symbol = s->symbol;
        update1();
        return symbol;
      }
    } while (--i);
    hiBitsFlag_ = highBitsFlag(foundState_->symbol);
    rc.decode(hiCnt, total - hiCnt);
    numMasked = mc->numStats;
    s = statsOf(mc);
    for (i = 0; i < numMasked; i++) mask(s[i].symbol);
  } else {
    uint16_t& prob = binaryProbability();
    PpmState* rs = mc->oneState();
    if (!rc.decodeBit(prob)) {
      prob = ppm::afterSymbol(prob);
      found(rs);
      const int symbol = rs->symbol;
      updateBinary();
      return symbol;
    }
    prob = ppm::afterEscape(prob);
    initEsc_ = ppm::ExpEscape[prob >> 10];
    mask(rs->symbol);
    numMasked = 1;
    prevSuccess_ = 0;
  }
  for (;;) {
    do {
      orderFall_++;
      if (mc->suffix == 0) return -1;  // an escape from the root: no symbol
      mc = context(mc->suffix);
      if (!plausible(mc)) return -1;
    } while (mc->numStats == numMasked);
    // A suffix holds every symbol of the contexts below it.
    if (mc->numStats < numMasked) return -1;
    minContext_ = mc;
    PpmState* s = statsOf(mc);
    if (!plausible(s)) return -1;
    uint32_t escFreq;
    PpmSee* see = makeEscFreq(numMasked, escFreq);
    PpmState* candidates[256];
    const unsigned num = mc->numStats - numMasked;
    unsigned n = 0;
    uint32_t hiCnt = 0;
    for (PpmState* end = s + mc->numStats; s != end; s++) {
      if (masked(s->symbol)) continue;
      hiCnt += s->freq;
      candidates[n++] = s;
      if (n == num) break;
    }
    if (n != num) return -1;
    const uint32_t total = hiCnt + escFreq;
    rc.setTotal(total);
    if (!rc.below(total)) return -1;
    if (rc.below(hiCnt)) {
      PpmState** c = candidates;
      hiCnt = (*c)->freq;
      while (!rc.below(hiCnt)) hiCnt += (*++c)->freq;
      s = *c;
      rc.decode(hiCnt - s->freq, s->freq);
      see->update();
      found(s);
      const int symbol = s->symbol;
      update2();
      return symbol;
    }
    rc.decode(hiCnt, total - hiCnt);
    see->summ = static_cast<uint16_t>(see->summ + total);
    for (unsigned k = 0; k < n; k++) mask(candidates[k]->symbol);
    numMasked = mc->numStats;
  }
}
