// The update feed parser on any bytes, fed at once and in chunks whose size the first byte picks: the
// outcome is always up to date, newer with an http or https link, or a server error; the notes of a newer
// version, and the bytes themselves read as notes, come out of the sanitiser bounded and without resources.
#include "fuzz/support/FuzzSeeds.h"
#include "ui/preferences/ReleaseNotesSanitizer.h"
#include "ui/preferences/UpdateChecker.h"
#include "ui/preferences/UpdateFeed.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <cstdlib>
#include <vector>

namespace {

std::string feed(const std::string &inside) {
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>" + inside + "</channel></rss>";
}

std::string item(const std::string &link, const std::string &version) {
  return "<item><title>Zolt Image</title><link>" + link +
         "</link><enclosure url=\"https://zoltimage.example/f.dmg\" version=\"" + version +
         "\" length=\"1\" type=\"application/octet-stream\"/><releaseNotes version=\"n" + version +
         "\"><![CDATA[<p>Notes</p>]]></releaseNotes></item>";
}

/// Sanitised notes: every tag is a bare kept element or a link to a web address, nested within the bound, and
/// the text is within its bound (escapes and closing tags aside).
void checkSanitized(const QString &notes) {
  if (notes.size() > 8 * kMaxReleaseNotesChars)
    std::abort();
  int depth = 0;
  for (int at = notes.indexOf(QLatin1Char('<')); at >= 0; at = notes.indexOf(QLatin1Char('<'), at + 1)) {
    const int end = notes.indexOf(QLatin1Char('>'), at);
    if (end < 0)
      std::abort();
    const QString tag = notes.mid(at + 1, end - at - 1);
    if (tag.startsWith(QLatin1String("a href=\"http"))) {
      ++depth;
    } else if (tag.startsWith(QLatin1Char('/'))) {
      --depth;
    } else if (tag != QLatin1String("br") && tag != QLatin1String("hr")) {
      for (const QChar c : tag) {
        if (!c.isLetterOrNumber())
          std::abort();
      }
      ++depth;
    }
    if (depth < 0 || depth > kMaxReleaseNotesDepth)
      std::abort();
  }
  if (depth != 0)
    std::abort();
}

void checkDecided(const UpdateFeedResult &result) {
  switch (result.outcome) {
  case UpdateFeedResult::UpToDate:
  case UpdateFeedResult::ServerError:
    return;
  case UpdateFeedResult::NewVersion: {
    if (!result.link.startsWith(QLatin1String("http://")) && !result.link.startsWith(QLatin1String("https://")))
      std::abort();
    std::vector<int> parts;
    if (!parseVersion(result.version, &parts))
      std::abort();
    checkSanitized(result.releaseNotes);
    return;
  }
  case UpdateFeedResult::Pending:
    // A finished reply always decides.
    std::abort();
  }
}

} // namespace

std::vector<std::string> ziFuzzSeeds() {
  const std::string link = "https://zoltimage.example/download";
  std::vector<std::string> feeds = {
      feed(item(link, "8.6.2")),
      feed(item(link, "8.6.10")),
      feed(item(link, "8.5.9")),
      feed(item(link, "8.7")),
      feed(item(link, "8.6.x")),
      feed(item("ftp://zoltimage.example/x", "8.6.10")),
      feed("<title>Channel</title><link>https://zoltimage.example/c</link>" + item(link, "8.6.10")),
      feed(item(link, "8.6.2") + item(link, "8.6.10")),
      feed("<title>Nothing new</title>"),
      feed(item(link, "8.6.10")).substr(0, 120),
      feed(item(link, "8.6.10\" x=\"")),
      "<p>a<table><tr><td><table><tr><td><img src=/tmp/x><a href='https://a.example/?a&amp;b'>l</a>"
      "<script>x</script><!-- c --><b><i>&#65;&copy;&#0;",
      "<rss><channel><item></channel></rss>",
      "<html><body><p>Hello<br></body></html>",
      "",
  };
  std::vector<std::string> seeds;
  for (size_t i = 0; i < feeds.size(); ++i)
    seeds.push_back(std::string(1, char(i * 37 + 1)) + feeds[i]);
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const int chunk = 1 + data[0];
  const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));

  QXmlStreamReader whole;
  whole.addData(bytes);
  UpdateFeedParser once;
  checkDecided(once.parse(whole, true));

  QXmlStreamReader pieces;
  UpdateFeedParser chunked;
  UpdateFeedResult result;
  for (int at = 0; at < bytes.size() && result.outcome == UpdateFeedResult::Pending; at += chunk) {
    pieces.addData(bytes.mid(at, chunk));
    result = chunked.parse(pieces, false);
  }
  checkDecided(chunked.parse(pieces, true));
  checkSanitized(sanitizeReleaseNotes(QString::fromUtf8(bytes)));
  return 0;
}
