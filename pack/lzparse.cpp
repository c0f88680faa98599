/*
 * Turns the window's bytes into items (literals, repeats, short and explicit matches) handed to
 * emit, through one of two parsers that share the rep state, parsePos and the insertion cursor
 * insertedUpTo. parseLazy scores each position's choices as bits saved over literals, using the
 * bucket finder, and may put off a match by a byte. parseOptimal first gathers every match of a
 * segment from the tree finder, then runs a cheapest-path search over it in chunks, repricing from
 * the items of earlier passes. Prices turns symbol counts into bit costs per item; startingFreqs
 * gives the first guess.
 */
#include "pack/lzparse.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "pack/huffenc.h"
#include "pack/lzstate.h"

namespace zekw::detail {

// ---- prices for the optimal parser (in bits) ----

void Prices::set(const Freqs& freqs) {
  // Every symbol gets a code, so that the parser can price what it has
  // not used yet.
  Freqs smooth = freqs;
  // Doubling plus one keeps the shape of the counts and lifts zero to one: counts 0 and 5 become 1
  // and 11, so a symbol not used yet still gets a code and a finite price.
  for (uint32_t& f : smooth.f) f = f * 2 + 1;
  TableSet t;
  const int at[4] = {MainAt, DistAt, LowAt, RepAt};
  const int size[4] = {MainSymbols, DistSymbols, LowDistSymbols, RepLenSymbols};
  // The four alphabets get their code lengths separately, each capped at MaxCodeLength; only the
  // lengths of t are used here.
  for (int i = 0; i < 4; i++) buildLengths(smooth.f + at[i], size[i], MaxCodeLength, t.lengths + at[i]);
  const uint8_t* len = t.lengths;
  for (int c = 0; c < 256; c++) literal[c] = len[MainAt + c];
  // Both arrays are indexed by the length code, the length less the smallest length the item
  // allows (2 for reps, minLen for matches in optimalChunk), and add the slot's extra bits to its
  // code length.
  for (uint32_t v = 0; v <= MaxLengthCode; v++) {
    int k = slots.lengthSlot[v];
    matchLength[v] = len[MainAt + FirstLengthSlot + k] + LengthBits[k];
    repLength[v] = len[RepAt + k] + LengthBits[k];
  }
  // A distance slot's price includes its extra bits as plain bits.
  for (int j = 0; j < DistSymbols; j++) distSlot[j] = len[DistAt + j] + extraBits.bits[DistAt + j];
  for (int i = 0; i < 16; i++) low[i] = len[LowAt + i];
  for (int i = 0; i < 4; i++) rep[i] = len[MainAt + FirstRepMatch + i];
  for (int d = 0; d < 256; d++) {
    int k = slots.shortSlot[d];
    shortDist[d] = len[MainAt + FirstShortMatch + k] + ShortBits[k];
  }
  repeatLast = len[MainAt + RepeatLast];
}

// Guessed counts for the first prices, before any pass has counted items: rep 0 is made cheap, end
// of block nearly never, and length slot k gets 800 / (k + 2), so slot 0 gets 400 and slot 1 gets
// 266.
Freqs startingFreqs() {
  Freqs s;
  for (int c = 0; c < 256; c++) s.f[MainAt + c] = 24;
  s.f[MainAt + EndOfBlock] = 1;
  s.f[MainAt + RepeatLast] = 40;
  s.f[MainAt + FirstRepMatch] = 400;
  for (int i = 1; i < 4; i++) s.f[MainAt + FirstRepMatch + i] = 120;
  for (int k = 0; k < ShortSlots; k++) s.f[MainAt + FirstShortMatch + k] = 40;
  for (int k = 0; k < LengthSlots; k++) {
    s.f[MainAt + FirstLengthSlot + k] = 800 / (k + 2);
    s.f[RepAt + k] = 800 / (k + 2);
  }
  for (int j = 0; j < DistSymbols; j++) s.f[DistAt + j] = 60;
  for (int i = 0; i < 16; i++) s.f[LowAt + i] = 100;
  return s;
}

}  // namespace zekw::detail

namespace zekw {

using namespace lz;
using namespace detail;

// ---- parsing ----

void LzState::Impl::parseLazy(uint32_t limit) {
  const uint8_t* data = buf.data;
  const uint32_t dataEnd = buf.size;
  BucketFinder& finder = *buckets;
  const bool lazy = params.maxLazy > 0;
  // Adds the positions the finder has not seen up to p, stopping where fewer than 4 bytes follow,
  // since insert hashes 4 bytes.
  auto catchUp = [&](uint32_t p) {
    for (; insertedUpTo < p && insertedUpTo + 4 <= dataEnd; insertedUpTo++) finder.insert(data, insertedUpTo);
  };

  struct Choice {
    Item item;
    int score;
  };
  // The best way to code something at p, scored as bits saved over literals.
  auto choose = [&](uint32_t p, const RepState& rs) {
    // A literal scores 0; only a choice that saves bits replaces it.
    Choice c{literalItem(data[p]), 0};
    uint32_t lenLimit = std::min(MaxLen, matchEnd - p);
    if (lenLimit < 2) return c;
    uint32_t rep0Length = 0;
    for (int i = 0; i < 4; i++) {
      uint32_t d = rs.reps[i];
      // A distance of 0 is unset, and one of p or more would reach to position 0 or before.
      if (d == 0 || d >= p) continue;
      uint32_t len = matchLength(data + p, data + p - d, lenLimit);
      if (i == 0) rep0Length = len;
      if (len < 2) continue;
      // About 8 bits saved a byte, less the symbol and the length's extra bits: rep 0 at length 5
      // scores 40 - 8 - LengthBits of the slot for code 3.
      int score = static_cast<int>(len) * 8 - (i == 0 ? 8 : 10) - LengthBits[slots.lengthSlot[len - 2]];
      if (score > c.score) c = {{d, static_cast<uint16_t>(len), KindRep, static_cast<uint8_t>(i)}, score};
    }
    // Repeating the last item needs that same length at rep 0, so rep0Length must cover it.
    if (rs.lastLength >= 2 && rep0Length >= rs.lastLength) {
      int score = static_cast<int>(rs.lastLength) * 8 - 6;
      if (score > c.score) c = {{rs.reps[0], static_cast<uint16_t>(rs.lastLength), KindRepeatLast, 0}, score};
    }
    if (lenLimit >= 4 && p + 4 <= dataEnd) {
      // Level 1 does not add positions it skipped: the cursor jumps to p, so only p is searched
      // and added.
      if (!lazy) insertedUpTo = std::max(insertedUpTo, p);
      catchUp(p);
      Match m;
      uint32_t near2;
      finder.find(data, p, lenLimit, m, near2);
      // find has added p itself, so the cursor moves past it; a cursor already beyond p stays.
      if (insertedUpTo == p) insertedUpTo = p + 1;
      if (m.length != 0) {
        int score = static_cast<int>(m.length) * 8 - BucketFinder::matchCostGuess(m.distance) -
                    LengthBits[slots.lengthSlot[m.length - 3 - lengthBonus(m.distance)]];
        if (score > c.score) c = {{m.distance, static_cast<uint16_t>(m.length), KindMatch, LowCoded}, score};
      }
      // A 2-byte short match is tried only when nothing has scored above 3.
      if (near2 != 0 && c.score < 4 && matchLength(data + p, data + p - near2, 2) == 2) {
        int score = 16 - 10 - ShortBits[slots.shortSlot[near2 - 1]];
        if (score > c.score) c = {{near2, 2, KindShort, 0}, score};
      }
    }
    return c;
  };

  uint32_t p = parsePos;
  uint32_t misses = 0;
  while (p < limit) {
    Choice c = choose(p, reps);
    if (c.item.kind == KindLiteral) {
      emit(c.item);
      p++;
      // Level 1 speeds through data that does not compress.
      if (!lazy && ++misses > 64) {
        // The step grows with the run of literals: one extra literal at 80 misses, two at 96,
        // capped at 32 from 576; these extra bytes are not searched.
        uint32_t step = std::min<uint32_t>((misses - 64) >> 4, 32);
        for (uint32_t i = 0; i < step && p < limit; i++) emit(literalItem(data[p++]));
      }
      continue;
    }
    misses = 0;
    // A better choice one byte later wins over this one.
    while (lazy && c.item.length < params.maxLazy && p + 1 < limit) {
      // The next position is judged with the current reps, as if a literal came first.
      RepState after = reps;
      Choice next = choose(p + 1, after);
      // The later choice must save more than 4 bits more, since taking it costs the literal at p.
      if (next.score <= c.score + 4) break;
      emit(literalItem(data[p]));
      p++;
      c = next;
    }
    emit(c.item);
    uint32_t end = p + c.item.length;
    if (lazy) {
      // Every position the match covers goes into the buckets, so later searches can reach it.
      catchUp(std::min(end, dataEnd));
    } else {
      // Level 1 adds only the last positions of a match.
      insertedUpTo = std::max(insertedUpTo, end > 2 ? end - 2 : end);
      // For a match ending at 100 the cursor jumps to 98, so only 98 and 99 are added.
      catchUp(end);
    }
    p = end;
  }
  parsePos = p;
}

// One stretch of the optimal parse: the cheapest way from pos0 to a point
// where every path meets (or the end of the stretch), over the matches found
// beforehand. Returns the end; the items go to out and rs follows them.
// Always inlined into parseOptimal, its only caller: as a call of its own,
// levels 4 and 5 run some 2% more instructions.
[[gnu::always_inline]] inline uint32_t LzState::Impl::optimalChunk(uint32_t pos0, uint32_t segEnd,
                                                                   const std::vector<uint32_t>& offsets,
                                                                   const std::vector<Match>& matches, uint32_t segStart,
                                                                   RepState& rs, std::vector<Item>& out) {
  constexpr uint32_t ChunkLimit = 4096;
  constexpr uint32_t Infinite = 0xFFFFFFFFu;
  // Relaxing from any node below ChunkLimit reaches at most MaxLen further, so this many nodes
  // suffice; they are kept across calls.
  if (nodes.size() < ChunkLimit + MaxLen + 2) nodes.resize(ChunkLimit + MaxLen + 2);
  const uint8_t* data = buf.data;

  nodes[0].cost = 0;
  nodes[0].rs = rs;
  uint32_t last = 0;
  // Nodes past last hold stale values from earlier chunks, so each is set to Infinite when a path
  // first reaches it.
  auto relax = [&](uint32_t to, uint32_t cost, uint32_t from, const Item& it) {
    while (last < to) nodes[++last].cost = Infinite;
    if (cost < nodes[to].cost) {
      nodes[to].cost = cost;
      nodes[to].prev = from;
      nodes[to].item = it;
    }
  };

  uint32_t cur = 0;
  uint32_t end = 0;
  for (;;) {
    if (cur > 0) {
      // No path reaches past cur, so every path passes through it and the chunk can end with one
      // best path.
      if (cur == last) break;  // nothing reaches past this point
      OptNode& n = nodes[cur];
      // A node's rep state is built only when it is visited; its predecessor has a smaller index
      // and is already final.
      n.rs = nodes[n.prev].rs;
      n.rs.apply(n.item);
    }
    uint32_t p = pos0 + cur;
    // At the segment's end or after ChunkLimit positions the chunk ends at cur, and nodes reached
    // beyond it are dropped.
    if (p >= segEnd || cur >= ChunkLimit) break;
    const RepState& st = nodes[cur].rs;
    const uint32_t base = nodes[cur].cost;
    const uint32_t lenLimit = std::min(MaxLen, matchEnd - p);
    // The matches of p are matches[offsets[i]] up to offsets[i + 1], in increasing length, as the
    // tree search reports them.
    const Match* m = matches.data() + offsets[p - segStart];
    const uint32_t nm = offsets[p - segStart + 1] - offsets[p - segStart];

    uint32_t repLen[4] = {};
    uint32_t longestRep = 0;
    int longestRepIndex = 0;
    for (int i = 0; i < 4; i++) {
      uint32_t d = st.reps[i];
      if (d == 0 || d >= p || lenLimit < 2) continue;
      bool seen = false;
      // A distance already held by a lower rep slot is not priced twice; its repLen stays 0.
      for (int j = 0; j < i; j++) seen |= st.reps[j] == d;
      if (seen) continue;
      repLen[i] = matchLength(data + p, data + p - d, lenLimit);
      if (repLen[i] > longestRep) {
        longestRep = repLen[i];
        longestRepIndex = i;
      }
    }
    // A long match is taken as it is.
    uint32_t longestMatch = nm > 0 ? m[nm - 1].length : 0;
    if (longestRep >= params.nice || longestMatch >= params.nice) {
      Item it;
      // The rep wins unless the explicit match is more than 4 bytes longer.
      if (longestRep >= params.nice && longestRep + 4 >= longestMatch)
        it = {st.reps[longestRepIndex], static_cast<uint16_t>(longestRep), KindRep, static_cast<uint8_t>(longestRepIndex)};
      else
        it = {m[nm - 1].distance, static_cast<uint16_t>(longestMatch), KindMatch, LowCoded};
      // Force the path through this match.
      while (last < cur + it.length) nodes[++last].cost = Infinite;
      // The cost does not matter here: backtracking follows prev only, so the path takes this
      // item.
      nodes[cur + it.length].cost = base;
      nodes[cur + it.length].prev = cur;
      nodes[cur + it.length].item = it;
      end = cur + it.length;
      goto backtrack;
    }

    // Every node is reached at least by a literal, so costs stay finite up to last.
    relax(cur + 1, base + prices.literal[data[p]], cur, literalItem(data[p]));
    for (int i = 0; i < 4; i++) {
      uint32_t price = base + prices.rep[i];
      for (uint32_t len = 2; len <= repLen[i]; len++)
        relax(cur + len, price + prices.repLength[len - 2], cur,
              {st.reps[i], static_cast<uint16_t>(len), KindRep, static_cast<uint8_t>(i)});
    }
    if (st.lastLength >= 2 && repLen[0] >= st.lastLength)
      relax(cur + st.lastLength, base + prices.repeatLast, cur,
            {st.reps[0], static_cast<uint16_t>(st.lastLength), KindRepeatLast, 0});
    {
      uint32_t from = 2;
      for (uint32_t k = 0; k < nm; k++) {
        uint32_t dist = m[k].distance;
        // The first, shortest match also gives a 2-byte short match when its distance is at most
        // 256.
        if (k == 0 && dist <= 256) relax(cur + 2, base + prices.shortDist[dist - 1], cur, {dist, 2, KindShort, 0});
        // Farther distances need longer matches, and the length price is indexed from that
        // minimum.
        uint32_t minLen = 3 + lengthBonus(dist);
        uint32_t dp = base + prices.distance(dist);
        // Lengths are split among the matches: each match prices only lengths above the previous
        // one's, so with lengths 3 and 7 the second prices 4 to 7, or from its minLen if higher.
        for (uint32_t len = std::max(from, minLen); len <= m[k].length; len++)
          relax(cur + len, dp + prices.matchLength[len - minLen], cur,
                {dist, static_cast<uint16_t>(len), KindMatch, LowCoded});
        from = m[k].length + 1;
      }
    }
    cur++;
  }
  end = cur;

backtrack:
  size_t first = out.size();
  // Items are collected from end back to 0 and reversed; then rs steps through them, so the
  // caller's rep state follows the chosen path.
  for (uint32_t at = end; at > 0; at = nodes[at].prev) out.push_back(nodes[at].item);
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  for (size_t i = first; i < out.size(); i++) rs.apply(out[i]);
  return pos0 + end;
}

void LzState::Impl::parseOptimal(uint32_t limit) {
  // Matches are gathered a segment at a time, so the match lists hold at most 2^18 positions.
  constexpr uint32_t SegmentSize = 1u << 18;
  TreeFinder& finder = *tree;
  std::vector<uint32_t> offsets;
  std::vector<Match> matches;
  std::vector<Item> pass;
  Match found[TreeFinder::MaxMatches];
  while (parsePos < limit) {
    const uint8_t* data = buf.data;
    const uint32_t dataEnd = buf.size;
    uint32_t segStart = parsePos;
    uint32_t segEnd = std::min(limit, segStart + SegmentSize);
    offsets.assign(1, 0);
    matches.clear();
    for (uint32_t p = segStart; p < segEnd; p++) {
      // Insertion needs MaxLen bytes after a position, so near the end of the data the cursor lags
      // and positions are only searched.
      for (; insertedUpTo < p && insertedUpTo + MaxLen <= dataEnd; insertedUpTo++) finder.insert(data, insertedUpTo);
      int n;
      // Prefetching four and two positions ahead lets those later searches find their head slot
      // and first candidate already loaded.
      if (insertedUpTo == p && p + MaxLen <= dataEnd) {
        if (p + 4 + MaxLen <= dataEnd) {
          finder.prefetchHead(data, p + 4);
          finder.prefetchFirst(data, p + 2);
        }
        n = finder.findAndInsert(data, p, found);
        insertedUpTo = p + 1;
      } else {
        // Near the end the limit shrinks to what remains before matchEnd, and the trees are left
        // unchanged.
        n = finder.find(data, p, std::min(MaxLen, matchEnd - p), found);
      }
      matches.insert(matches.end(), found, found + n);
      offsets.push_back(static_cast<uint32_t>(matches.size()));
    }
    uint32_t next = segStart;
    // The passes before the last only gather the statistics that the last
    // one prices by: half of a long segment gives them about as well as all
    // of it (output some 0.2 % larger, level 5 some 7 % faster).
    const uint32_t span = segEnd - segStart;
    // A full segment of 262144 positions gets statistics passes over half of it, one of 100000
    // over 65536, and one of 65536 or less over all of it.
    const uint32_t statsEnd = segStart + std::max(span / 2, std::min(span, 1u << 16));
    for (int k = 0; k < params.passes; k++) {
      // Each pass starts from the rep state before the segment, so every pass parses the same
      // bytes from the same state.
      RepState rs = reps;
      pass.clear();
      const uint32_t stop = k + 1 < params.passes ? statsEnd : segEnd;
      uint32_t p = segStart;
      while (p < stop) p = optimalChunk(p, segEnd, offsets, matches, segStart, rs, pass);
      next = p;
      if (k + 1 < params.passes) {
        Freqs f;
        for (const Item& it : pass) f.add(it);
        // The next pass prices by this pass's counts; the last pass's counts are never used, so
        // with one pass the prices stay as they were.
        prices.set(f);
      }
    }
    for (const Item& it : pass) emit(it);
    // next is where the last pass stopped, at or past segEnd, and the following segment starts
    // there.
    parsePos = next;
  }
}

}  // namespace zekw
