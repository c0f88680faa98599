// The texts of the start and license dialogs: HTML detection, plain text
// for the browser, and HTML for the dialog's own control.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/htmltext.h"

namespace {

std::string toHtml(const std::string& text) {
  std::string out(documentRoom(text.size()), '\0');
  size_t n = plainToHtml(text.c_str(), out.data(), out.size());
  EXPECT_LT(n, out.size());
  return out.substr(0, n);
}

std::string toPlain(const std::string& text) {
  std::unique_ptr<char[]> plain(htmlToPlain(text.c_str()));
  return plain.get();
}

std::string forControl(const std::string& text) {
  std::unique_ptr<char[]> plain(textForControl(text.c_str()));
  return plain.get();
}

std::string document(const std::string& text, bool utf8, size_t* charsetAt) {
  std::string out(documentRoom(text.size()), '\0');
  size_t n = browserDocument(text.c_str(), utf8, out.data(), out.size(), charsetAt);
  EXPECT_LT(n, out.size());
  return out.substr(0, n);
}

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

}  // namespace

TEST(HtmlText, DetectionNeedsAClosingTag) {
  struct Case {
    const char* text;
    bool html;
  } cases[] = {
      {"<b>bold</b>", true},
      {"a </p>", true},
      {"</>", true},                                   // the shortest: ">" 2 after "<"
      {"a </", false},
      {"</a>", true},                                  // 2 characters after "<"
      {"x </abcdefghijklmnopq>", true},                // ">" 19 characters after "<"
      {"x </abcdefghijklmnopqr>", false},              // 20: too far
      {"<b>bold, never closed", false},
      {"a < b and c > d", false},
      {"1 </ 2 >", true},
      {"ends with </b", false},                        // the search stops at the end
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHtml(c.text), c.html) << c.text;
}

TEST(HtmlText, PlainTextBecomesSimpleHtml) {
  struct Case {
    std::string text, html;
  } cases[] = {
      {"one\r\ntwo", "one\r\ntwo"},                          // a single line end stays: the browser flows it
      {"para one\r\n\r\npara two", "para one<br>\r\npara two"},
      {"a\r\n\r\n\r\nb", "a<br><br>\r\nb"},
      {"a\n\nb", "a<br>\r\nb"},                              // lone line feeds count too
      {"two  spaces   three", "two &nbsp;spaces &nbsp;&nbsp;three"},
      {"  lead", " &nbsp;lead"},
      {"a < b & c > d", "a &lt; b &amp; c &gt; d"},          // plain text stays text
      {"<b>not closed", "&lt;b&gt;not closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(toHtml(c.text), kStyle + c.html) << c.text;
  // The worst case fits the room promised: every character an entity.
  std::string spaces(1000, ' ');
  EXPECT_EQ(toHtml(spaces).size(), kStyle.size() + 1 + 999 * 6);
  std::string breaks(1000, '\n');
  EXPECT_EQ(toHtml(breaks).size(), kStyle.size() + 999 * 4 + 2);
}

TEST(HtmlText, HtmlBecomesPlainTextForTheControl) {
  struct Case {
    std::string html, plain;
  } cases[] = {
      {"<p>First</p><p>Second</p>", "First\r\n\r\nSecond\r\n\r\n"},
      {"line<br>next<BR/>last<br />end</b>", "line\r\nnext\r\nlast\r\nend"},
      {"<b>wrapped\r\n   text</b>   here", "wrapped text here"},
      {"A&nbsp;B &lt;tag&gt; &amp; &quot;q&quot;</i>", "A B <tag> & \"q\""},
      {"x&copy;y&#169;z</b>", "xyz"},                                     // other entities are dropped
      {"a & b; c</b>", "a c"},                                           // up to the next ";"
      {"a &amp; b &no semicolon here at all</b>", "a & b &no semicolon here at all"},
      {"<style>p{color:red}</style>text</p>", "text\r\n\r\n"},
      {"before<style>never closed</b>", "before"},
      {"a<SCRIPT>alert(1)</script>b</b>", "ab"},
      {"<ul><li>Press <b>Install</b>.</li><br><br></ul>", "Press Install.\r\n\r\n"},
      {"open < tag</b>", "open "},                                       // a stray "<" runs to the next ">"
      {"plain text without tags", "plain text without tags"},           // not HTML: unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(toPlain(c.html), c.plain) << c.html;
}

TEST(HtmlText, ControlShowsPlainTextWithItsLines) {
  EXPECT_EQ(forControl("one\ntwo\r\n\r\n  three  <b>"), "one\r\ntwo\r\n\r\n  three  <b>");
  EXPECT_EQ(forControl("<p>Para</p>two&nbsp;words</b>"), "Para\r\n\r\ntwo words");
}

TEST(HtmlText, BrowserDocumentWrapsTheText) {
  size_t at = 99;
  std::string head = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  EXPECT_EQ(document("<b>Hi</b>", true, &at), "<html>" + head + "<b>Hi</b></html>");
  EXPECT_EQ(document("<b>Hi</b>", true, &at).substr(at, 5), "utf-8");
  EXPECT_EQ(document("<b>Hi</b>", false, &at), "<html><b>Hi</b></html>");
  EXPECT_EQ(at, 0u);
  // A text with its own html element is not wrapped in a second one.
  EXPECT_EQ(document("  <HTML><body>x</body></html>", false, &at), "<html><body>x</body></html>");
  // Plain text is turned into HTML (its markup-like characters stay text).
  EXPECT_EQ(document("a\r\n\r\n<b>", false, &at), "<html>" + kStyle + "a<br>\r\n&lt;b&gt;</html>");
}
