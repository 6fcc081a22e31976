// The feed parser alone: the same outcome whether the bytes come at once or in chunks, and an unfinished
// reply that decides nothing; the release notes' sanitiser on every kind of markup.
#include "ui/preferences/UpdateFeed.h"

#include "tests/ui/preferences/UpdateCheckerFixture.h"
#include "ui/preferences/ReleaseNotesSanitizer.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

using namespace updatetests;

namespace {

// One reader and one parser serve all chunks, because a tag or text cut by a chunk's end is
// completed only by the next one. The first result other than Pending is returned at once and the
// remaining bytes are never fed.
UpdateFeedResult parseInChunks(const QByteArray &bytes, int chunk) {
  QXmlStreamReader reader;
  UpdateFeedParser parser;
  // The last slice may be short, as mid() stops at the end: 100 bytes in chunks of 64 come as 64
  // and 36. Empty input skips the loop, so the closing call alone decides it.
  for (int at = 0; at < bytes.size(); at += chunk) {
    reader.addData(bytes.mid(at, chunk));
    const UpdateFeedResult result = parser.parse(reader, false);
    if (result.outcome != UpdateFeedResult::Pending)
      return result;
  }
  // True tells the parser that no more bytes will come, so what was Pending must now become a
  // decision. This is how the cut-off reply ends as ServerError instead of waiting.
  return parser.parse(reader, true);
}

TEST(UpdateFeed, ChunksGiveTheOutcomeOfTheWholeReply) {
  const QString link = QStringLiteral("https://zoltimage.example/download");
  const QByteArray newer = feedItem(link, QStringLiteral("8.6.10"), QStringLiteral("<p>New</p>"));
  struct Case {
    const char *name;
    QByteArray bytes;
    UpdateFeedResult::Outcome outcome;
  };
  // 8.6.10 counts as newer while 8.6.2 does not, so the parts must be compared as numbers: as
  // text, 8.6.10 sorts before 8.6.2. A well-formed feed without items is up to date, not an error.
  // In the last row the damage follows the complete item, so the decision has to fall at the item,
  // even when the broken bytes are already in the reader.
  const Case cases[] = {
      {"newer", feedDocument(newer), UpdateFeedResult::NewVersion},
      {"up to date", feedDocument(feedItem(link, QStringLiteral("8.6.2"))), UpdateFeedResult::UpToDate},
      {"no items", feedDocument("<title>t</title>"), UpdateFeedResult::UpToDate},
      {"cut off", feedDocument(newer).left(100), UpdateFeedResult::ServerError},
      {"empty", QByteArray(), UpdateFeedResult::ServerError},
      {"not XML", "<html><p>x</html>", UpdateFeedResult::ServerError},
      {"the item decides before broken bytes", feedDocument(newer).replace("</channel>", "<<<"),
       UpdateFeedResult::NewVersion},
  };
  for (const Case &c : cases) {
    // The first size exceeds every reply here and so gives it whole. Size 1 puts a break inside
    // every tag, and 7 and 64 put breaks at other places.
    for (const int chunk : {1 << 20, 1, 7, 64}) {
      SCOPED_TRACE(std::string(c.name) + " in chunks of " + std::to_string(chunk));
      const UpdateFeedResult result = parseInChunks(c.bytes, chunk);
      EXPECT_EQ(result.outcome, c.outcome);
      // The other fields are compared only for a new version; for the other outcomes this test
      // demands nothing of them.
      if (c.outcome == UpdateFeedResult::NewVersion) {
        EXPECT_EQ(result.version, QStringLiteral("8.6.10"));
        EXPECT_EQ(result.link, link);
        EXPECT_EQ(result.releaseNotesVer, QStringLiteral("RN-8.6.10"));
        EXPECT_EQ(result.releaseNotes, QStringLiteral("<p>New</p>"));
      }
    }
  }
}

TEST(UpdateFeed, AnUnfinishedReplyWaitsAndADecisionStays) {
  QXmlStreamReader reader;
  UpdateFeedParser parser;
  const QByteArray bytes = feedDocument(feedItem(QStringLiteral("http://zoltimage.example/d"), QStringLiteral("8.6.2")));
  // Half of the document leaves it without its closing tags, so the parser has to keep its place
  // in the same reader until the second half arrives.
  reader.addData(bytes.left(bytes.size() / 2));
  EXPECT_EQ(parser.parse(reader, false).outcome, UpdateFeedResult::Pending);
  reader.addData(bytes.mid(bytes.size() / 2));
  EXPECT_EQ(parser.parse(reader, false).outcome, UpdateFeedResult::UpToDate);
  // The parser is asked again after it has decided, with no new bytes and the end announced. It
  // must repeat its decision and not take the call for a reply that was cut off.
  EXPECT_EQ(parser.parse(reader, true).outcome, UpdateFeedResult::UpToDate);
}

TEST(ReleaseNotesSanitizer, KeepsPlainFormattingAndWebLinksOnly) {
  struct Case {
    const char *name;
    QString notes;
    QString sanitized;
  };
  // Dropping a tag usually keeps its text, as the six refused links leave "fjhdrn"; script, style
  // and iframe lose their content too. In the escaping row the references to 65 and 0x42 become
  // "AB", while 0, the surrogate 0xD800 and the number above the Unicode range vanish. The three
  // spaces before those references remain, hence the three at the end of the expected text.
  const Case cases[] = {
      {"plain formatting stays",
       QStringLiteral("<h3>8.6.10</h3><p>Fixes <b>two</b> <i>bugs</i>:</p><ul><li>one<li>two</ul>"),
       QStringLiteral("<h3>8.6.10</h3><p>Fixes <b>two</b> <i>bugs</i>:</p><ul><li>one</li><li>two</li></ul>")},
      {"attributes go", QStringLiteral("<p style=\"background-image: url(/tmp/x.png)\" onclick='x()' class=a>t</p>"),
       QStringLiteral("<p>t</p>")},
      {"images, style sheets and frames go",
       QStringLiteral("<img src=\"/tmp/x.png\"><link rel=stylesheet href=/dev/stdin>"
                      "<iframe src=\"https://a.example\">in</iframe>t"),
       QStringLiteral("t")},
      {"scripts and styles go with their text", QStringLiteral("a<script>alert('<b>')</script><STYLE>p{}</STYLE>b"),
       QStringLiteral("ab")},
      {"a web link stays", QStringLiteral("<a href=\"https://zoltimage.example/n?a=1&amp;b=2\" target=_blank>n</a>"),
       QStringLiteral("<a href=\"https://zoltimage.example/n?a=1&amp;b=2\">n</a>")},
      {"other links lose their tags",
       QStringLiteral("<a href=\"file:///etc/passwd\">f</a><a href=\"javascript:x()\">j</a><a href=\"#top\">h</a>"
                      "<a href=\"data:text/html,x\">d</a><a href=\"notes.html\">r</a><a>n</a>"),
       QStringLiteral("fjhdrn")},
      {"a link cannot break out of its quotes", QStringLiteral("<a href='https://a.example/\"><img src=x>'>q</a>"),
       QStringLiteral("q")},
      {"text is escaped", QStringLiteral("a < b > c & d &amp; &copy; &#65;&#x42; &#0; &#xD800; &#99999999;"),
       QStringLiteral("a &lt; b &gt; c &amp; d &amp; &copy; AB   ")},
      {"control characters go", QStringLiteral("a\x01\x1b[2Jb\tc\nd"), QStringLiteral("a[2Jb\tc\nd")},
      {"comments, declarations and instructions go", QStringLiteral("<!DOCTYPE html><?xml x?><!-- <p>c</p> -->t"),
       QStringLiteral("t")},
      {"open elements are closed", QStringLiteral("<b><i>open"), QStringLiteral("<b><i>open</i></b>")},
      {"stray end tags go", QStringLiteral("</p></b>t</ul>"), QStringLiteral("t")},
      {"a cut-off tag goes", QStringLiteral("t<a href=\"https://a.example"), QStringLiteral("t")},
      {"a table in a table is flattened",
       QStringLiteral("<table><tr><td><table><tr><td>in</td></tr></table></td></tr></table>"),
       QStringLiteral("<table><tr><td>in</td></tr></table>")},
      {"cells only in rows", QStringLiteral("<td>a</td><tr>b</tr><table><td>c</td></table>"),
       QStringLiteral("ab<table>c</table>")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are converted to std::string so that a failure prints readable text.
    EXPECT_EQ(sanitizeReleaseNotes(c.notes).toStdString(), c.sanitized.toStdString());
  }
}

TEST(ReleaseNotesSanitizer, BoundsDepthAndSize) {
  // None of the 5000 elements is closed in the input, so the sanitiser must supply the end tags
  // for those it keeps.
  const QString deep = QStringLiteral("<div>").repeated(5000) + QStringLiteral("x");
  const QString sanitized = sanitizeReleaseNotes(deep);
  // Elements beyond the depth limit lose their tags, but the text inside them stays, and the
  // innermost kept element closes right after it.
  EXPECT_EQ(sanitized.count(QStringLiteral("<div>")), kMaxReleaseNotesDepth);
  EXPECT_TRUE(sanitized.contains(QStringLiteral(">x</div>")));
  // An end tag of a flattened element closes nothing outside it.
  EXPECT_EQ(sanitizeReleaseNotes(QStringLiteral("<b>").repeated(10) + QStringLiteral("x") +
                                 QStringLiteral("</b>").repeated(2) + QStringLiteral("y")),
            QStringLiteral("<b>").repeated(8) + QStringLiteral("xy") + QStringLiteral("</b>").repeated(8));

  // The text must be longer than kMaxReleaseNotesChars for the cut to happen; raise this length if
  // the limit ever reaches it.
  const QString huge = QStringLiteral("<p>") + QString(1 << 20, QLatin1Char('n')) + QStringLiteral("</p>");
  const QString cut = sanitizeReleaseNotes(huge);
  // The three characters of the opening tag count towards the limit, which leaves the limit minus
  // 3 for the text. The closing tag is added beyond it, so the result is four characters longer
  // than the limit.
  EXPECT_EQ(cut, QStringLiteral("<p>") + QString(kMaxReleaseNotesChars - 3, QLatin1Char('n')) + QStringLiteral("</p>"));
}

} // namespace
