/*
 * Detects whether a dialog text is HTML and converts it between HTML and plain text, writing into
 * caller buffers or into arrays made with new[]. Small scanners feed plainToHtml, htmlToPlain and
 * browserDocument: a prefix match that ignores case, a line-end test and a break-tag test. The
 * bounded Writer makes both HTML builders cut their output short instead of running past the
 * buffer. textForControl and browserDocument both call isHtml to choose between converting the
 * text and taking it as HTML.
 */
#include "ui/htmltext.h"

#include <cstring>

namespace {

// Only A to Z change, by the ASCII distance of 32 ('A' is 65, 'a' is 97); every other byte,
// non-ASCII ones included, passes unchanged.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The text at p begins with word (lower case), compared without case.
bool startsWithNoCase(const char* p, const char* word) {
  for (; *word != 0; ++p, ++word)
    if (lowerAscii(*p) != *word) return false;
  return true;
}

// Appends within size, always leaving room for the terminator.
struct Writer {
  char* out;
  size_t size;
  size_t n = 0;
  void put(char c) {
    // Writes only while a byte stays free for finish's terminator: with size 10 at most 9
    // characters land, and later ones are dropped silently.
    if (n + 1 < size) out[n++] = c;
  }
  void put(const char* s) {
    for (; *s != 0; ++s) put(*s);
  }
  size_t finish() {
    if (size > 0) out[n] = 0;
    return n;
  }
};

// A line end at p: CR LF or a lone LF; its length, or 0.
int lineEnd(const char* p) {
  if (p[0] == '\r' && p[1] == '\n') return 2;
  return p[0] == '\n' ? 1 : 0;
}

// A tag whose name is br: "<br>", "<br/>", "<br />".
bool isBreakTag(const char* p) {
  if (!startsWithNoCase(p, "<br")) return false;
  p += 3;
  while (*p == ' ') ++p;
  if (*p == '/') ++p;
  return *p == '>';
}

struct Entity {
  const char* name;  // with "&" and ";"
  char plain;
};
constexpr Entity kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&nbsp;", ' '}};

}  // namespace

bool isHtml(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    if (p[0] != '<' || p[1] != '/') continue;
    // Example: "</b>" finds '>' at k 3 and counts as HTML. A "</" with no '>' within 19 characters
    // of its '<' does not count. The scan also stops at the terminator.
    for (int k = 2; k <= 19 && p[k] != 0; ++k)
      if (p[k] == '>') return true;
  }
  return false;
}

size_t plainToHtml(const char* text, char* out, size_t size) {
  Writer w{out, size};
  w.put("<style>body{font-family:\"Arial\";font-size:12;}</style>");
  for (const char* p = text; *p != 0;) {
    if (int first = lineEnd(p)) {
      // A run of line ends: each but the last gives a break; the last one
      // stays a line end, which the browser takes as a space.
      const char* q = p + first;
      // Example: "a\n\n\nb" gives count 3, so two "<br>" are written, then one CR LF, then "b".
      int count = 1;
      while (int more = lineEnd(q)) q += more, ++count;
      for (int i = 1; i < count; ++i) w.put("<br>");
      w.put("\r\n");
      p = q;
      continue;
    }
    char c = *p;
    // The first space of a run stays a space and each later one becomes "&nbsp;", so the browser
    // keeps all the gaps of "a   b".
    if (c == ' ' && p != text && p[-1] == ' ')
      w.put("&nbsp;");
    else if (c == '<')
      w.put("&lt;");
    else if (c == '>')
      w.put("&gt;");
    else if (c == '&')
      w.put("&amp;");
    else
      w.put(c);
    ++p;
  }
  return w.finish();
}

char* htmlToPlain(const char* text) {
  size_t length = std::strlen(text);
  auto* plain = new char[length + 1];
  bool html = isHtml(text);
  size_t n = 0;
  // Also true at the start, so leading blanks are dropped. So are a "&nbsp;" or blanks that follow
  // a "</p>" or "<br>" line end.
  auto endsWithBlank = [&] { return n == 0 || plain[n - 1] == ' ' || plain[n - 1] == '\n'; };
  for (const char* p = text; *p != 0;) {
    char c = *p;
    if (html && c == '<') {
      if (startsWithNoCase(p, "</p>")) {
        plain[n++] = '\r', plain[n++] = '\n', plain[n++] = '\r', plain[n++] = '\n';
      } else if (isBreakTag(p)) {
        plain[n++] = '\r', plain[n++] = '\n';
      } else if (startsWithNoCase(p, "<style") || startsWithNoCase(p, "<script")) {
        // Their contents are not text.
        const char* close = p[2] == 't' || p[2] == 'T' ? "</style>" : "</script>";
        const char* end = p;
        while (*end != 0 && !startsWithNoCase(end, close)) ++end;
        p = *end != 0 ? end + std::strlen(close) : end;
        continue;
      }
      const char* end = std::strchr(p, '>');
      p = end != nullptr ? end + 1 : p + std::strlen(p);
      continue;
    }
    if (html && c == '&') {
      const char* semicolon = nullptr;
      for (int k = 1; k <= 20 && p[k] != 0; ++k)
        if (p[k] == ';') {
          semicolon = p + k;
          break;
        }
      if (semicolon != nullptr) {
        char decoded = 0;
        for (const Entity& e : kEntities)
          if (startsWithNoCase(p, e.name)) decoded = e.plain;
        // An unknown entity such as "&copy;" gives 0 and is dropped together with its name. A
        // "&nbsp;" after a blank folds like any other blank.
        if (decoded != 0 && !(decoded == ' ' && endsWithBlank())) plain[n++] = decoded;
        p = semicolon + 1;
        continue;
      }
    }
    if (html && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (!endsWithBlank()) plain[n++] = ' ';
      ++p;
      continue;
    }
    plain[n++] = c;
    ++p;
  }
  plain[n] = 0;
  return plain;
}

char* textForControl(const char* text) {
  if (isHtml(text)) return htmlToPlain(text);
  size_t length = std::strlen(text);
  auto* out = new char[2 * length + 1];
  size_t n = 0;
  for (const char* p = text; *p != 0; ++p) {
    // Each lone LF gets a CR before it, while an existing CR LF stays as it is, so "a\nb" becomes
    // "a\r\nb". Twice the length covers a text made only of LFs.
    if (*p == '\n' && (p == text || p[-1] != '\r')) out[n++] = '\r';
    out[n++] = *p;
  }
  out[n] = 0;
  return out;
}

size_t browserDocument(const char* text, bool utf8Head, char* out, size_t size, size_t* charsetAt) {
  Writer w{out, size};
  *charsetAt = 0;
  w.put("<html>");
  if (utf8Head) {
    w.put("<head><meta http-equiv=\"content-type\" content=\"text/html; charset=");
    *charsetAt = w.n;
    w.put("utf-8\"></head>");
  }
  const char* body = text;
  while (*body == ' ') ++body;
  bool ownElement = startsWithNoCase(body, "<html>");
  if (!isHtml(text)) {
    w.n += plainToHtml(text, out + w.n, size - w.n);
    w.put("</html>");
  } else if (ownElement) {
    // "<html>" is already written, so the text's own opening tag (6 characters) is skipped, and
    // the text's own closing tag ends the document.
    w.put(body + 6);
  } else {
    w.put(text);
    w.put("</html>");
  }
  return w.finish();
}
