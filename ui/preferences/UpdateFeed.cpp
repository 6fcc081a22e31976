// The update server's XML feed.
#include "ui/preferences/UpdateFeed.h"

#include "host/core/ProgramVersion.h"
#include "ui/preferences/ReleaseNotesSanitizer.h"
#include "ui/preferences/UpdateChecker.h"

#include <QXmlStreamReader>

namespace {

// The release notes' version is only compared and stored: a name, not a text to show.
constexpr int kMaxReleaseNotesVersionChars = 64;

/// A release-notes version the settings store and the comparison can hold: short, without control characters.
bool isPlainName(const QString &text) {
  if (text.size() > kMaxReleaseNotesVersionChars)
    return false;
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c.isSurrogate())
      return false;
  }
  return true;
}

UpdateFeedResult outcomeOnly(UpdateFeedResult::Outcome outcome) {
  UpdateFeedResult result;
  result.outcome = outcome;
  return result;
}

} // namespace

UpdateFeedResult UpdateFeedParser::decideItem() const {
  if (!m_link.startsWith(QLatin1String("http://")) && !m_link.startsWith(QLatin1String("https://")))
    return outcomeOnly(UpdateFeedResult::ServerError);
  if (m_enclosureUrl.isEmpty() || m_enclosureVersion.isEmpty())
    return outcomeOnly(UpdateFeedResult::ServerError);
  bool error = false;
  const int difference = compareVersions(QString::fromLatin1(kProgramVersion), m_enclosureVersion, &error);
  if (error)
    return outcomeOnly(UpdateFeedResult::ServerError);
  if (difference >= 0)
    return outcomeOnly(UpdateFeedResult::UpToDate);
  if (!isPlainName(m_releaseNotesVer))
    return outcomeOnly(UpdateFeedResult::ServerError);
  UpdateFeedResult result;
  result.outcome = UpdateFeedResult::NewVersion;
  result.version = m_enclosureVersion;
  result.link = m_link;
  result.releaseNotesVer = m_releaseNotesVer;
  // Stored and shown at a later start: only the safe subset is kept.
  result.releaseNotes = sanitizeReleaseNotes(m_releaseNotes);
  return result;
}

void UpdateFeedParser::startElement(QXmlStreamReader &reader) {
  m_currentElement = reader.name().toString();
  const QXmlStreamAttributes attributes = reader.attributes();
  if (m_currentElement == QLatin1String("item")) {
    // Whatever came before the first item (the channel's own title and link) is forgotten.
    m_title.clear();
    m_link.clear();
    m_pubDate.clear();
    m_enclosureUrl.clear();
    m_enclosureVersion.clear();
    m_enclosureType.clear();
    m_releaseNotes.clear();
  } else if (m_currentElement == QLatin1String("enclosure")) {
    m_enclosureUrl = attributes.value(QLatin1String("url")).toString().trimmed();
    const QString version = attributes.value(QLatin1String("version")).toString().trimmed();
    if (!version.isEmpty())
      m_enclosureVersion = version;
    m_enclosureType = attributes.value(QLatin1String("type")).toString().trimmed();
  } else if (m_currentElement == QLatin1String("releaseNotes")) {
    m_releaseNotesVer.clear();
    m_releaseNotes.clear();
    if (attributes.hasAttribute(QLatin1String("version")))
      m_releaseNotesVer = attributes.value(QLatin1String("version")).toString().trimmed();
  }
}

UpdateFeedResult UpdateFeedParser::parse(QXmlStreamReader &reader, bool replyFinished) {
  if (m_result.outcome != UpdateFeedResult::Pending)
    return m_result;
  for (;;) {
    if (reader.atEnd()) {
      if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        // Cut off (or empty): only a reply that is still arriving may complete it.
        if (replyFinished)
          m_result = outcomeOnly(UpdateFeedResult::ServerError);
        return m_result;
      }
      m_result = outcomeOnly(reader.hasError() ? UpdateFeedResult::ServerError : UpdateFeedResult::UpToDate);
      return m_result;
    }
    reader.readNext();
    if (reader.isStartElement()) {
      startElement(reader);
    } else if (reader.isCharacters() && !reader.isWhitespace()) {
      const QString text = reader.text().toString().trimmed();
      if (m_currentElement == QLatin1String("title"))
        m_title += text;
      else if (m_currentElement == QLatin1String("link"))
        m_link += text;
      else if (m_currentElement == QLatin1String("pubDate"))
        m_pubDate += text;
      else if (m_currentElement == QLatin1String("releaseNotes"))
        m_releaseNotes += text;
    } else if (reader.isEndElement() && reader.name() == QLatin1String("item")) {
      // The first complete item decides.
      m_result = decideItem();
      return m_result;
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
      m_result = outcomeOnly(UpdateFeedResult::ServerError);
      return m_result;
    }
  }
}
