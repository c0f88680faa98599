/*
 * Turns a translation source file into the message block that an installer reads. Each line is
 * parsed as a dialog or string entry, a dialog scale, or rtl. Entries are checked against the
 * texts known from the string table or from the dialog templates found in a module's resources,
 * checked for duplicates and converted to Windows-1252. They are keyed by keyHex, and the result
 * is written as one marker-prefixed block of key="text" lines. Lines that are broken stop the
 * build with a line-numbered error, while entries that name an unknown dialog or text only add a
 * warning.
 */
#include "tools/zekpack/translation.h"

#include <cstdio>
#include <cstring>

#include "platform/posix/codepages.inc"
#include "run/translate.h"

namespace zekpack {

namespace {

using Bytes = std::vector<uint8_t>;

// ---- dialog templates in a program's resources ----

struct Reader {
  const Bytes& data;
  bool ok = true;
  // Every read is range-checked: a read past the end returns 0 and clears ok, so callers can run a
  // whole parse and test ok only once at the end.
  uint32_t u16(size_t at) {
    if (at + 2 > data.size()) return ok = false, 0;
    return data[at] | data[at + 1] << 8;
  }
  uint32_t u32(size_t at) { return u16(at) | u16(at + 2) << 16; }
};

// UTF-16 text as Windows-1252 ('?' for what it lacks).
std::string narrow(const std::u16string& wide) {
  std::string out;
  for (char16_t c : wide) {
    // ASCII and 0xA0 to 0xFF are the same in UTF-16 and Windows-1252. Other characters are looked
    // up in kAnsi1252, where index i stands for byte 0x80+i, and anything not found becomes '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    char found = '?';
    for (int i = 0; i < 128; ++i)
      if (kAnsi1252[i] == c) found = static_cast<char>(0x80 + i);
    out += found;
  }
  return out;
}

// A name or ordinal field of a template: the text (empty for an ordinal).
std::string nameOrOrdinal(Reader& r, size_t& at) {
  uint32_t first = r.u16(at);
  // 0xFFFF marks an ordinal: the marker and a 16-bit value follow, 4 bytes in all, and no text.
  if (first == 0xFFFF) {
    at += 4;
    return {};
  }
  std::u16string text;
  for (uint32_t c; r.ok && (c = r.u16(at)) != 0; at += 2) text += static_cast<char16_t>(c);
  at += 2;
  return narrow(text);
}

// Rounds at up to a multiple of 4 counted from base. For example, base 100 and at 106 give 108.
size_t alignTo4(size_t at, size_t base) { return base + ((at - base + 3) & ~size_t(3)); }

// The title and control texts of one dialog template (DIALOG or DIALOGEX).
std::set<std::string> templateTexts(Reader& r, size_t base, size_t size) {
  std::set<std::string> texts;
  // The extended form starts with the words 1 and 0xFFFF, which moves its style, count and menu
  // field to different offsets from those of the plain form.
  bool extended = r.u16(base) == 1 && r.u16(base + 2) == 0xFFFF;
  uint32_t style = r.u32(base + (extended ? 12 : 0));
  uint32_t count = r.u16(base + (extended ? 16 : 8));
  size_t at = base + (extended ? 26 : 18);
  nameOrOrdinal(r, at);  // menu
  nameOrOrdinal(r, at);  // class
  std::string title = nameOrOrdinal(r, at);
  if (!title.empty()) texts.insert(title);
  if (style & 0x40) {  // DS_SETFONT: point size (weight, italic, charset), face
    at += extended ? 6 : 2;
    nameOrOrdinal(r, at);
  }
  // Each control item starts on a 4-byte boundary. The loop also stops when it reaches the
  // template's size or a read goes out of range.
  for (uint32_t i = 0; i < count && r.ok && at < base + size; ++i) {
    at = alignTo4(at, base);
    at += extended ? 24 : 18;
    nameOrOrdinal(r, at);  // class
    std::string text = nameOrOrdinal(r, at);
    if (!text.empty()) texts.insert(text);
    // The creation data is skipped by adding its length word plus 2 for the word itself.
    at += 2 + r.u16(at);  // creation data
  }
  return texts;
}

// ---- the source ----

bool validUtf8(const std::string& s, bool* wide) {
  *wide = false;
  // The return value says whether the text is valid UTF-8, while wide reports whether it has any
  // multibyte character. The caller converts only when both hold, so plain ASCII and code-page
  // text pass through unchanged.
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || (more > 0 && c < 0xC2 && more == 1)) return false;
    if (more > 0) *wide = true;
    for (int k = 1; k <= more; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += 1 + more;
  }
  return true;
}

// UTF-8 to Windows-1252; false (with the character in *missing) when one
// has no place there.
bool toAnsi(const std::string& s, std::string* out, std::string* missing) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The source has already passed validUtf8, so the lead byte alone gives the sequence length
    // and all its continuation bytes are present.
    int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t cp = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
    for (int k = 1; k <= more; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    int found = -1;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) found = static_cast<int>(cp);
    for (int k = 0; found < 0 && k < 128; ++k)
      if (kAnsi1252[k] == cp && cp > 0xFF) found = 0x80 + k;
    if (found < 0) {
      *missing = s.substr(i, static_cast<size_t>(1 + more));
      return false;
    }
    *out += static_cast<char>(found);
    i += static_cast<size_t>(1 + more);
  }
  return true;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Undoes \n \t \r \" \\ (a backslash before anything else stays).
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && std::strchr("ntr\"\\", s[i + 1]) != nullptr) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  return out;
}

// One side of "ENGLISH = TEXT" starting at at: a quoted text, or the bare
// text up to stop (" = ", or the end when stop is empty). Moves at past it.
bool side(const std::string& line, size_t& at, const std::string& stop, std::string* text) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  // A quoted side ends at the first unescaped quote. After it there must be "=" when stop is
  // given, or nothing at all for the last side. A bare side runs to stop and is trimmed, so
  // "Cancel = Abbrechen" splits into "Cancel" and "Abbrechen".
  if (at < line.size() && line[at] == '"') {
    size_t close = at + 1;
    while (close < line.size() && line[close] != '"') close += line[close] == '\\' ? 2 : 1;
    if (close >= line.size()) return false;
    *text = unescape(line.substr(at + 1, close - at - 1));
    at = close + 1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (!stop.empty()) {
      if (line.compare(at, 1, "=") != 0) return false;
      ++at;
    }
    return stop.empty() ? at == line.size() : true;
  }
  size_t end = stop.empty() ? line.size() : line.find(stop, at);
  if (end == std::string::npos) return false;
  *text = unescape(trim(line.substr(at, end - at)));
  at = stop.empty() ? end : end + stop.size();
  return true;
}

std::string escapeForBlock(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::string keyHex(int kind, const std::string& extra, const std::string& text) {
  char hex[16];
  // The key is messageKey of the kind, the dialog or other qualifier (null when empty) and the
  // English text, as 8 lowercase hex digits.
  std::snprintf(hex, sizeof(hex), "%08x", messageKey(kind, extra.empty() ? nullptr : extra.c_str(), text.c_str()));
  return hex;
}

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

KnownTexts stringTableTexts() {
  KnownTexts known;
// resources/strings.inc is expanded with STRING defined to collect each text, so the set holds
// exactly the texts of the string table.
#define STRING(id, text) known.strings.insert(text);
#include "resources/strings.inc"
#undef STRING
  return known;
}

bool addModuleDialogs(const Bytes& module, KnownTexts* known) {
  Reader r{module};
  if (module.size() < 0x40 || module[0] != 'M' || module[1] != 'Z') return false;
  size_t pe = r.u32(0x3C);
  // The word at the offset stored at 0x3C must match the expected signature, or the module is not
  // read.
  if (r.u32(pe) != 0x4550) return false;
  uint32_t sections = r.u16(pe + 6), optionalSize = r.u16(pe + 20);
  size_t optional = pe + 24;
  uint32_t magic = r.u16(optional);
  // The optional header's magic decides whether its data directories start 112 or 96 bytes in, and
  // the resource directory is the third entry, 8 bytes each.
  size_t directories = optional + (magic == 0x20B ? 112 : 96);
  uint32_t resourceRva = r.u32(directories + 2 * 8);
  if (!r.ok || resourceRva == 0) return false;
  size_t sectionTable = optional + optionalSize;
  // Maps an RVA to a file offset through the section holding it; a section spans the larger of its
  // virtual and raw sizes. It fails when no section holds the RVA or when the offset falls past
  // the file's end.
  auto offsetOf = [&](uint32_t rva, size_t* out) {
    for (uint32_t i = 0; i < sections; ++i) {
      size_t s = sectionTable + 40 * i;
      uint32_t virtualSize = r.u32(s + 8), address = r.u32(s + 12), rawSize = r.u32(s + 16), raw = r.u32(s + 20);
      uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
      if (rva >= address && rva < address + span) {
        *out = raw + (rva - address);
        return *out < module.size();
      }
    }
    return false;
  };
  size_t root;
  if (!offsetOf(resourceRva, &root)) return false;
  // Entries of a resource directory: (name or id, offset of the data or
  // of a subdirectory).
  auto entries = [&](size_t dir) {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    uint32_t n = r.u16(dir + 12) + r.u16(dir + 14);
    // Named and id entries are both counted, and at most 4096 are read from any directory.
    for (uint32_t i = 0; i < n && r.ok && i < 4096; ++i) list.push_back({r.u32(dir + 16 + 8 * i), r.u32(dir + 20 + 8 * i)});
    return list;
  };
  bool found = false;
  for (auto [type, typeDir] : entries(root)) {
    if (type != 5 || !(typeDir & 0x80000000u)) continue;  // RT_DIALOG
    for (auto [name, nameDir] : entries(root + (typeDir & 0x7FFFFFFF))) {
      if (!(name & 0x80000000u) || !(nameDir & 0x80000000u)) continue;  // dialogs named by text only
      size_t nameAt = root + (name & 0x7FFFFFFF);
      std::u16string wide;
      for (uint32_t k = 0, n = r.u16(nameAt); k < n && r.ok; ++k) wide += static_cast<char16_t>(r.u16(nameAt + 2 + 2 * k));
      auto languages = entries(root + (nameDir & 0x7FFFFFFF));
      // Only the first language of a dialog is used, and it must lead to a data entry rather than
      // another directory.
      if (languages.empty() || (languages[0].second & 0x80000000u)) continue;
      size_t dataEntry = root + languages[0].second;
      size_t at;
      uint32_t size = r.u32(dataEntry + 4);
      if (!offsetOf(r.u32(dataEntry), &at) || at + size > module.size()) continue;
      std::set<std::string> texts = templateTexts(r, at, size);
      // An out-of-range read inside a template rejects the whole module, whereas a data entry
      // outside the file only skips that dialog.
      if (!r.ok) return false;
      known->dialogs[narrow(wide)] = texts;
      found = true;
    }
  }
  return found && r.ok;
}

Translation buildTranslation(const std::string& sourceIn, const KnownTexts& known) {
  Translation result;
  std::string source = sourceIn;
  // These three leading bytes are removed before anything is parsed, so they neither break the
  // first line nor count in validUtf8.
  if (source.compare(0, 3, "\xEF\xBB\xBF") == 0) source.erase(0, 3);
  bool wide = false;
  bool utf8 = validUtf8(source, &wide) && wide;

  struct Entry {
    std::string hex, text;
  };
  std::vector<Entry> entries;
  std::map<std::string, int> seen;  // key -> line
  int number = 0;
  auto fail = [&](const std::string& message) {
    result.error = "line " + std::to_string(number) + ": " + message;
    return result;
  };
  auto add = [&](int kind, const std::string& extra, const std::string& english, const std::string& text,
                 std::string* problem) {
    std::string key = keyHex(kind, extra, english);
    // seen maps each key to its first line number, so a second entry with the same key fails with
    // a message naming that earlier line.
    auto [it, fresh] = seen.insert({key, number});
    if (!fresh) return *problem = "this text was translated before, on line " + std::to_string(it->second), false;
    entries.push_back({key, text});
    return true;
  };

  size_t start = 0;
  // The loop runs while start <= size so that a last line without a newline is parsed; the break
  // at end == size stops it after that line.
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim(line);
    if (line.empty() || line[0] == '#') {
      if (end == source.size()) break;
      continue;
    }
    std::string problem;
    size_t name = 0;
    while (name < line.size() && isNameChar(line[name])) ++name;
    std::string head = line.substr(0, name);
    std::string rest = line.substr(name);

    if (line == "rtl" || line == "RTL") {
      // rtl is stored as a dialog entry with qualifier "LTR", English "LTR" and text "RTL".
      if (!add(TextDialog, "LTR", "LTR", "RTL", &problem)) return fail(problem);
    } else if (!head.empty() && trim(rest).rfind("scale", 0) == 0) {
      std::string value = trim(trim(rest).substr(5));
      if (value.empty() || value[0] != '=') return fail("a scale is written as 'NAME scale = 120*100'");
      value = trim(value.substr(1));
      // WIDTH*HEIGHT, or one percentage for both.
      auto percent = [&](size_t& at, unsigned* out) {
        size_t from = at;
        *out = 0;
        while (at < value.size() && value[at] >= '0' && value[at] <= '9' && at - from < 4) *out = *out * 10 + (value[at++] - '0');
        while (at < value.size() && value[at] == ' ') ++at;
        return at > from;
      };
      unsigned h = 0, v = 0;
      size_t at = 0;
      bool ok = percent(at, &h);
      if (ok && at < value.size() && value[at] == '*') {
        ++at;
        while (at < value.size() && value[at] == ' ') ++at;
        ok = percent(at, &v);
      } else {
        v = h;
      }
      if (!ok || at != value.size() || h < 25 || h > 400 || v < 25 || v > 400)
        return fail("the scale takes two percentages from 25 to 400, as 120*100: not '" + value + "'");
      // Dialog names are checked only when a module gave any dialogs; with none known, every name
      // is accepted.
      if (!known.dialogs.empty() && known.dialogs.count(head) == 0) {
        result.warnings.push_back("line " + std::to_string(number) + ": the module has no dialog " + head +
                                  "; the entry is left out");
        continue;
      }
      if (!add(TextDialog, head, "", std::to_string(h) + "*" + std::to_string(v), &problem)) return fail(problem);
    } else if (!head.empty() && !rest.empty() && rest[0] == ':') {
      size_t at = 1;
      std::string english, text;
      // First tries " =" as the separator, so that an English text holding "=" is still split at
      // the spaced one, then tries a bare "=" from the start again.
      if (!side(rest, at, " =", &english) && !side(rest, at = 1, "=", &english))
        return fail("expected 'ENGLISH = TRANSLATION' after '" + head + ":'");
      if (!side(rest, at, "", &text)) return fail("the translation is not closed by a double quote");
      if (english.empty()) return fail("the English text is empty");
      bool isString = head == "string";
      // Windows-1252 bytes are what the installer uses, so UTF-8 source is converted and any
      // character outside that code page stops the build.
      if (utf8) {
        std::string ansi, missing;
        if (!toAnsi(text, &ansi, &missing))
          return fail("'" + missing + "' has no place in the Windows-1252 code page (save the file in the " +
                      "code page of the installer's users instead of UTF-8)");
        text = ansi;
        if (!toAnsi(english, &ansi, &missing)) return fail("the English text holds '" + missing + "'");
        english = ansi;
      }
      for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t')
          return fail("the translation holds a control character");
      // The limit leaves one byte of MessageTextSize for a terminator.
      if (text.size() > MessageTextSize - 1)
        return fail("the translation is longer than " + std::to_string(MessageTextSize - 1) + " bytes");
      const std::set<std::string>* texts = nullptr;
      if (isString) {
        texts = &known.strings;
      } else if (auto it = known.dialogs.find(head); it != known.dialogs.end()) {
        texts = &it->second;
      } else if (!known.dialogs.empty()) {
        result.warnings.push_back("line " + std::to_string(number) + ": the module has no dialog " + head +
                                  "; the entry is left out");
        continue;
      }
      if (texts != nullptr && texts->count(english) == 0) {
        result.warnings.push_back("line " + std::to_string(number) + ": " + (isString ? "the string table" : head) +
                                  " has no text '" + english + "'; the entry is left out");
        continue;
      }
      // A translation must keep the English format specifiers, as sameFormatSpecifiers checks, so
      // that formatted messages work on its text too.
      if (!sameFormatSpecifiers(english.c_str(), text.c_str()))
        return fail("the translation's format specifiers (%s, %d, ...) differ from those of '" + english + "'");
      if (!add(isString ? TextString : TextDialog, isString ? "" : head, english, text, &problem)) return fail(problem);
    } else {
      return fail("expected 'string: ENGLISH = TEXT', 'DIALOG: ENGLISH = TEXT', 'DIALOG scale = H*V' or 'rtl'");
    }
    if (end == source.size()) break;
  }

  uint8_t marker[MessageBlockMarkerSize];
  buildMessageBlockMarker(marker);
  std::string block(reinterpret_cast<const char*>(marker), sizeof(marker));
  block += "\r\n";
  // Each entry becomes key="text" with CRLF, in source order, with backslash, quote and line-end
  // escapes that unescape reverses.
  for (const Entry& e : entries) block += e.hex + "=\"" + escapeForBlock(e.text) + "\"\r\n";
  // The limit applies before the final zero byte is added below.
  if (block.size() > MessageBlockMax) {
    number = 0;
    result.error = "the message block would be " + std::to_string(block.size()) + " bytes, more than " +
                   std::to_string(MessageBlockMax);
    return result;
  }
  result.block.assign(block.begin(), block.end());
  result.block.push_back(0);
  return result;
}

}  // namespace zekpack
