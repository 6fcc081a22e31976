// The feed parser alone: the same outcome whether the bytes come at once or in chunks, and an unfinished
// reply that decides nothing.
#include "ui/preferences/UpdateFeed.h"

#include "tests/ui/preferences/UpdateCheckerFixture.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

using namespace updatetests;

namespace {

UpdateFeedResult parseInChunks(const QByteArray &bytes, int chunk) {
  QXmlStreamReader reader;
  UpdateFeedParser parser;
  for (int at = 0; at < bytes.size(); at += chunk) {
    reader.addData(bytes.mid(at, chunk));
    const UpdateFeedResult result = parser.parse(reader, false);
    if (result.outcome != UpdateFeedResult::Pending)
      return result;
  }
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
    for (const int chunk : {1 << 20, 1, 7, 64}) {
      SCOPED_TRACE(std::string(c.name) + " in chunks of " + std::to_string(chunk));
      const UpdateFeedResult result = parseInChunks(c.bytes, chunk);
      EXPECT_EQ(result.outcome, c.outcome);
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
  reader.addData(bytes.left(bytes.size() / 2));
  EXPECT_EQ(parser.parse(reader, false).outcome, UpdateFeedResult::Pending);
  reader.addData(bytes.mid(bytes.size() / 2));
  EXPECT_EQ(parser.parse(reader, false).outcome, UpdateFeedResult::UpToDate);
  EXPECT_EQ(parser.parse(reader, true).outcome, UpdateFeedResult::UpToDate);
}

} // namespace
