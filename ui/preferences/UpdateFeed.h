// The update server's XML feed: what its first complete item says about the running version.
#pragma once

#include <QString>

class QXmlStreamReader;

/// What a feed has said so far.
struct UpdateFeedResult {
  enum Outcome {
    /// The bytes so far decide nothing; more may come.
    Pending,
    UpToDate,
    NewVersion,
    ServerError,
  };
  Outcome outcome = Pending;
  /// For NewVersion: the enclosure's version (a strict version, `parseVersion`), the item's link (http or
  /// https), the release notes' version (short, no control characters) and their text as
  /// `sanitizeReleaseNotes` leaves it.
  QString version;
  QString link;
  QString releaseNotesVer;
  QString releaseNotes;
};

/// Reads the feed token by token as the reader receives it, keeping its accumulators between calls, so that
/// bytes may be added in any chunks. One parser per reply; not thread-safe.
class UpdateFeedParser {
public:
  /// Reads what `reader` holds. With `replyFinished` a document that stops early (an empty one included)
  /// is a server error; without it the answer is Pending until more bytes come. A decided outcome stays:
  /// later calls return it again without reading.
  UpdateFeedResult parse(QXmlStreamReader &reader, bool replyFinished);

private:
  UpdateFeedResult decideItem() const;
  void startElement(QXmlStreamReader &reader);

  UpdateFeedResult m_result;
  QString m_currentElement;
  QString m_title;
  QString m_link;
  QString m_pubDate;
  QString m_enclosureUrl;
  QString m_enclosureVersion;
  QString m_enclosureType;
  QString m_releaseNotesVer;
  QString m_releaseNotes;
};
