// The update feed parser on any bytes, fed at once and in chunks whose size the first byte picks: the
// outcome is always up to date, newer with an http or https link, or a server error.
#include "fuzz/support/FuzzSeeds.h"
#include "ui/preferences/UpdateFeed.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <cstdlib>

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

void checkDecided(const UpdateFeedResult &result) {
  switch (result.outcome) {
  case UpdateFeedResult::UpToDate:
  case UpdateFeedResult::ServerError:
    return;
  case UpdateFeedResult::NewVersion:
    if (!result.link.startsWith(QLatin1String("http://")) && !result.link.startsWith(QLatin1String("https://")))
      std::abort();
    return;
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
  return 0;
}
