// The texts of the start and license dialogs (introduction, the script's
// Text and License) may be HTML or plain text: detection and the
// conversions between the two, for the browser view and for the dialog's
// own text control when the browser cannot be used.
#pragma once
#include <cstddef>

// True when the text holds a closing tag: "</" with a ">" 2 to 19
// characters after the "<".
bool isHtml(const char* text);

// Plain text as HTML: a style line, then the text with "<", ">", "&" as
// entities, a space after a space as "&nbsp;", and for a run of two or more
// line ends one "<br>" for each but the last. out needs 6 times the text's
// length plus 256 bytes. Returns the length written.
size_t plainToHtml(const char* text, char* out, size_t size);

// HTML as plain text (new[], the caller deletes it): tags, style and
// script elements removed, "</p>" an empty line, "<br>" a line break, blanks and
// line ends folded into one space, the common named entities (&lt; &gt;
// &amp; &quot; &nbsp;) decoded and other entities dropped.
char* htmlToPlain(const char* text);

// What the dialog's own text control shows when the browser cannot be
// used (new[]): HTML as plain text, plain text as it is with CR LF line ends.
char* textForControl(const char* text);

// The document given to the browser: "<html>", with utf8Head a head that
// declares UTF-8 (*charsetAt is then the offset of "utf-8" in it, else 0),
// then the text (HTML, or plain text turned into HTML), and "</html>"
// unless the text brings its own html element. out needs 6 times the
// text's length plus 256 bytes. Returns the length written.
size_t browserDocument(const char* text, bool utf8Head, char* out, size_t size, size_t* charsetAt);

// The room browserDocument and plainToHtml need for a text of this length.
inline size_t documentRoom(size_t length) { return 6 * length + 256; }
