// The release notes' sanitiser: a small tokenizer over the server's markup that writes a fresh document.
#include "ui/preferences/ReleaseNotesSanitizer.h"

#include "ui/widgets/WebLinks.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

// Elements kept without attributes (an `a` keeps a web address as its href).
const QStringList &keptElements() {
  // Lookups are case-sensitive, which works because the tokenizer lower-cases each name first. An
  // element missing here and from the lists below loses its tags but keeps its text:
  // "<font>x</font>" gives "x". The void elements are left out because an entry here means an end
  // tag will be written.
  static const QStringList names = {
      QStringLiteral("a"),   QStringLiteral("b"),     QStringLiteral("blockquote"), QStringLiteral("code"),
      QStringLiteral("dd"),  QStringLiteral("div"),   QStringLiteral("dl"),         QStringLiteral("dt"),
      QStringLiteral("em"),  QStringLiteral("h1"),    QStringLiteral("h2"),         QStringLiteral("h3"),
      QStringLiteral("h4"),  QStringLiteral("h5"),    QStringLiteral("h6"),         QStringLiteral("i"),
      QStringLiteral("li"),  QStringLiteral("ol"),    QStringLiteral("p"),          QStringLiteral("pre"),
      QStringLiteral("s"),   QStringLiteral("small"), QStringLiteral("span"),       QStringLiteral("strong"),
      QStringLiteral("sub"), QStringLiteral("sup"),   QStringLiteral("table"),      QStringLiteral("tbody"),
      QStringLiteral("td"),  QStringLiteral("tfoot"), QStringLiteral("th"),         QStringLiteral("thead"),
      QStringLiteral("tr"),  QStringLiteral("tt"),    QStringLiteral("u"),          QStringLiteral("ul")};
  return names;
}

// Elements whose content is no text for the reader: dropped with everything up to their end tag.
const QStringList &droppedWithContent() {
  // Checked before the kept elements. Without this list only the tags would go, and a script's
  // source or a style sheet's rules would appear as readable text.
  static const QStringList names = {QStringLiteral("script"), QStringLiteral("style"),    QStringLiteral("head"),
                                    QStringLiteral("title"),  QStringLiteral("textarea"), QStringLiteral("iframe"),
                                    QStringLiteral("object"), QStringLiteral("noscript"), QStringLiteral("template"),
                                    QStringLiteral("svg"),    QStringLiteral("math"),     QStringLiteral("select"),
                                    QStringLiteral("xmp"),    QStringLiteral("noembed"),  QStringLiteral("noframes")};
  return names;
}

// These have no content, so they are written without going on the stack of open elements: they use
// up no depth and get no end tag.
bool isVoidKept(const QString &name) {
  return name == QLatin1String("br") || name == QLatin1String("hr");
}

// "table" itself is left out on purpose: these are the parts that lose their tags while a
// flattened table is open, whereas a table is judged by `fitsTable`.
bool isTablePart(const QString &name) {
  return name == QLatin1String("tr") || name == QLatin1String("td") || name == QLatin1String("th") ||
         name == QLatin1String("thead") || name == QLatin1String("tbody") || name == QLatin1String("tfoot");
}

// ASCII only, unlike `QChar::isLetterOrNumber`, since the names compared here are ASCII. Digits
// are needed for "h1" to "h6".
bool isNameChar(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isLetter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isHexDigit(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isSpace(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
         c == QLatin1Char('\f');
}

/// A character the document may show: no control character but tab and line ends, no non-character.
bool isShownCharacter(uint code) {
  if (code < 0x20)
    return code == '\t' || code == '\n' || code == '\r';
  // DEL and the C1 control block, 0x7f to 0x9f; 0xa0, the no-break space, is shown.
  if (code >= 0x7f && code < 0xa0)
    return false;
  return code != 0xfffe && code != 0xffff;
}

// Named entities are at most this long in HTML; longer names are text.
constexpr int kMaxEntityName = 32;

// Makes one forward pass with `m_at` as the cursor. Tags are never copied from the input: they are
// written anew from a listed name, and everything else goes out escaped or as a checked reference.
// `m_open` and `m_flattened` together decide what each end tag does, so every start tag that is
// written gets exactly one end tag, in the right nesting.
class Sanitizer {
public:
  // Cutting first bounds all later work. A tag split by the cut is dropped by `startTag`, and
  // elements left open by it are closed at the end of `run`.
  explicit Sanitizer(const QString &html) : m_in(html.left(kMaxReleaseNotesChars)) {
    // An eighth extra leaves room for escapes and added end tags; the string still grows if that
    // is not enough.
    m_out.reserve(m_in.size() + m_in.size() / 8);
  }

  QString run() {
    // Every branch must move `m_at` forward, or the loop would not end.
    while (m_at < m_in.size()) {
      const QChar c = m_in[m_at];
      if (c == QLatin1Char('<'))
        markup();
      else if (c == QLatin1Char('&'))
        entity(&m_out);
      else {
        text(c);
        ++m_at;
      }
    }
    // Elements the input left open are closed here, innermost first.
    while (!m_open.empty())
      closeTop();
    return m_out;
  }

private:
  // Gives a null character past the end, so look-ahead needs no bounds check of its own: a null
  // matches no letter, quote or delimiter.
  QChar at(int index) const { return index < m_in.size() ? m_in[index] : QChar(); }

  void text(QChar c) {
    if (c == QLatin1Char('<'))
      m_out += QLatin1String("&lt;");
    else if (c == QLatin1Char('>'))
      m_out += QLatin1String("&gt;");
    else if (c == QLatin1Char('&'))
      m_out += QLatin1String("&amp;");
    else if (c.isSurrogate() || isShownCharacter(c.unicode()))
      m_out += c;
  }

  /// An entity reference at `m_at` written to `out` as one escaped character, passed on when it is a plain
  /// name, or as an ampersand.
  void entity(QString *out) {
    int end = m_at + 1;
    if (at(end) == QLatin1Char('#')) {
      const bool hex = at(end + 1) == QLatin1Char('x') || at(end + 1) == QLatin1Char('X');
      int digitsAt = end + (hex ? 2 : 1);
      int stop = digitsAt;
      // Eight digits at most, so the value fits a `uint` even in hexadecimal. With a ninth digit
      // the semicolon test below fails and the ampersand is shown as text.
      while (stop < m_in.size() && stop - digitsAt < 8 && (hex ? isHexDigit(m_in[stop]) : m_in[stop].isDigit()))
        ++stop;
      if (stop > digitsAt && at(stop) == QLatin1Char(';')) {
        bool ok = false;
        const uint code = m_in.mid(digitsAt, stop - digitsAt).toUInt(&ok, hex ? 16 : 10);
        // The reference is consumed before its value is judged, so one naming a control character,
        // a surrogate or a code past 0x10ffff vanishes instead of showing as text.
        m_at = stop + 1;
        if (ok && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) && isShownCharacter(code)) {
          // The decoded character is escaped again: "&#60;b&#62;" becomes "&lt;b&gt;", which is
          // text and not a tag.
          const QString decoded = QString::fromUcs4(&code, 1);
          *out += decoded.toHtmlEscaped();
        }
        return;
      }
    } else {
      while (end < m_in.size() && end - m_at <= kMaxEntityName && isNameChar(m_in[end]))
        ++end;
      // The name is not looked up, only its form is checked. "&nbsp;" is copied as it stands,
      // while "&b=2" has no semicolon and becomes "&amp;b=2". Copying also means that text already
      // sanitised is not escaped twice.
      if (end > m_at + 1 && isLetter(m_in[m_at + 1]) && at(end) == QLatin1Char(';')) {
        *out += m_in.mid(m_at, end + 1 - m_at);
        m_at = end + 1;
        return;
      }
    }
    *out += QLatin1String("&amp;");
    ++m_at;
  }

  void markup() {
    const QChar next = at(m_at + 1);
    if (next == QLatin1Char('!')) {
      if (m_in.midRef(m_at, 4) == QLatin1String("<!--")) {
        // A comment without an end takes the rest of the input with it, and so does any other
        // construct whose closing mark is missing.
        const int end = m_in.indexOf(QLatin1String("-->"), m_at + 4);
        m_at = end < 0 ? m_in.size() : end + 3;
      } else {
        skipPast(QLatin1Char('>'));
      }
      return;
    }
    if (next == QLatin1Char('?')) {
      skipPast(QLatin1Char('>'));
      return;
    }
    // A letter must follow the slash; otherwise, as in "</3", the "<" falls through to the end and
    // is shown as text.
    if (next == QLatin1Char('/') && isLetter(at(m_at + 2))) {
      int end = m_at + 2;
      while (end < m_in.size() && isNameChar(m_in[end]))
        ++end;
      const QString name = m_in.mid(m_at + 2, end - m_at - 2).toLower();
      m_at = end;
      skipPast(QLatin1Char('>'));
      endTag(name);
      return;
    }
    if (isLetter(next)) {
      startTag();
      return;
    }
    // A bare "<" as in "a < b" is text. Only this one character is consumed, so what follows is
    // read normally.
    text(QLatin1Char('<'));
    ++m_at;
  }

  void skipPast(QChar c) {
    const int end = m_in.indexOf(c, m_at);
    m_at = end < 0 ? m_in.size() : end + 1;
  }

  /// Reads a start tag with its attributes; only an `a`'s href is kept.
  void startTag() {
    int pos = m_at + 1;
    while (pos < m_in.size() && isNameChar(m_in[pos]))
      ++pos;
    const QString name = m_in.mid(m_at + 1, pos - m_at - 1).toLower();
    QString href;
    bool hasHref = false;
    // Each pass takes one attribute and always advances: a stray "=" yields an empty name but is
    // itself consumed as the start of a value.
    for (;;) {
      while (pos < m_in.size() && (isSpace(m_in[pos]) || m_in[pos] == QLatin1Char('/')))
        ++pos;
      if (pos >= m_in.size()) {
        // A tag cut off by the end: nothing of it is shown.
        m_at = m_in.size();
        return;
      }
      if (m_in[pos] == QLatin1Char('>'))
        break;
      const int nameAt = pos;
      while (pos < m_in.size() && !isSpace(m_in[pos]) && m_in[pos] != QLatin1Char('=') &&
             m_in[pos] != QLatin1Char('>') && m_in[pos] != QLatin1Char('/'))
        ++pos;
      const QString attribute = m_in.mid(nameAt, pos - nameAt).toLower();
      while (pos < m_in.size() && isSpace(m_in[pos]))
        ++pos;
      QString value;
      if (at(pos) == QLatin1Char('=')) {
        ++pos;
        while (pos < m_in.size() && isSpace(m_in[pos]))
          ++pos;
        const QChar quote = at(pos);
        if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
          // A quoted value is skipped as a whole, so a ">" inside it does not end the tag.
          const int end = m_in.indexOf(quote, pos + 1);
          if (end < 0) {
            m_at = m_in.size();
            return;
          }
          value = m_in.mid(pos + 1, end - pos - 1);
          pos = end + 1;
        } else {
          const int valueAt = pos;
          // A slash does not end an unquoted value, since addresses contain slashes.
          while (pos < m_in.size() && !isSpace(m_in[pos]) && m_in[pos] != QLatin1Char('>'))
            ++pos;
          value = m_in.mid(valueAt, pos - valueAt);
        }
      }
      // The first href counts, even an empty one; later duplicates are ignored.
      if (attribute == QLatin1String("href") && !hasHref) {
        hasHref = true;
        href = decodeAttribute(value);
      }
    }
    // Must be set before `dropContentOf`, which searches from `m_at`.
    m_at = pos + 1;
    if (droppedWithContent().contains(name)) {
      dropContentOf(name);
      return;
    }
    if (isVoidKept(name)) {
      m_out += QLatin1Char('<') + name + QLatin1Char('>');
      return;
    }
    if (!keptElements().contains(name))
      return;
    // Comes before `closeSibling`: otherwise a cell of a flattened inner table would close the
    // outer cell that holds it. The count lets `endTag` swallow the matching end tag.
    if (isTablePart(name) && m_flattened.value(QStringLiteral("table")) > 0) {
      ++m_flattened[name];
      return;
    }
    // Comes before the depth test, so that a sibling frees its place first: with eight elements
    // open and "li" on top, a new "li" closes that one and fits again as the eighth.
    closeSibling(name);
    if (int(m_open.size()) >= kMaxReleaseNotesDepth || !fitsTable(name)) {
      ++m_flattened[name];
      return;
    }
    if (name == QLatin1String("a")) {
      const QUrl url = webAddressFromText(href.trimmed());
      // A link without a usable address loses its tags and keeps its text.
      if (url.isEmpty()) {
        ++m_flattened[name];
        return;
      }
      // Escaping the encoded address keeps a quote or ampersand in it from ending the attribute or
      // starting a reference.
      m_out += QStringLiteral("<a href=\"%1\">").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped());
    } else {
      m_out += QLatin1Char('<') + name + QLatin1Char('>');
    }
    m_open.push_back(name);
  }

  /// An attribute's text with its character references read.
  QString decodeAttribute(const QString &value) const {
    // A second instance serves only as a cursor over the value, so that `entity` can be reused;
    // its `run` is not called. `entity` writes escaped text, which `unescape` turns back: both
    // "&amp;" and a lone "&" end up as "&".
    Sanitizer inner(value);
    QString decoded;
    while (inner.m_at < inner.m_in.size()) {
      if (inner.m_in[inner.m_at] == QLatin1Char('&')) {
        QString escaped;
        inner.entity(&escaped);
        decoded += unescape(escaped);
      } else {
        decoded += inner.m_in[inner.m_at++];
      }
    }
    return decoded;
  }

  // Expects the output of a single `entity` call, hence the comparison of whole strings. Other
  // named references stay as written.
  static QString unescape(const QString &escaped) {
    if (escaped == QLatin1String("&amp;"))
      return QStringLiteral("&");
    if (escaped == QLatin1String("&lt;"))
      return QStringLiteral("<");
    if (escaped == QLatin1String("&gt;"))
      return QStringLiteral(">");
    if (escaped == QLatin1String("&quot;"))
      return QStringLiteral("\"");
    if (escaped == QLatin1String("&#39;") || escaped == QLatin1String("&apos;"))
      return QStringLiteral("'");
    return escaped;
  }

  void dropContentOf(const QString &name) {
    const QString end = QLatin1String("</") + name;
    // The content is not tokenized, so tags inside it have no effect; the first matching end tag
    // ends it, in any letter case.
    const int found = m_in.indexOf(end, m_at, Qt::CaseInsensitive);
    if (found < 0) {
      m_at = m_in.size();
      return;
    }
    m_at = found + end.size();
    skipPast(QLatin1Char('>'));
  }

  /// Tables are kept one level deep and whole: a row only in a table or its sections, a cell only in a row,
  /// and a table only where its row and cell still fit under the depth bound. Other parts lose their tags
  /// and their text joins the enclosing cell.
  bool fitsTable(const QString &name) const {
    const QString top = m_open.empty() ? QString() : m_open.back();
    // The four levels are table, section, row and cell. With four elements open, 4 + 4 = 8 still
    // fits and the cell becomes the eighth; with five open the table is flattened.
    if (name == QLatin1String("table"))
      return std::find(m_open.begin(), m_open.end(), name) == m_open.end() &&
             int(m_open.size()) + 4 <= kMaxReleaseNotesDepth;
    if (name == QLatin1String("thead") || name == QLatin1String("tbody") || name == QLatin1String("tfoot"))
      return top == QLatin1String("table");
    if (name == QLatin1String("tr"))
      return top == QLatin1String("table") || top == QLatin1String("thead") || top == QLatin1String("tbody") ||
             top == QLatin1String("tfoot");
    if (name == QLatin1String("td") || name == QLatin1String("th"))
      return top == QLatin1String("tr");
    return true;
  }

  /// A new paragraph, item, row or cell ends the open one of its kind, as HTML reads it.
  void closeSibling(const QString &name) {
    if (m_open.empty())
      return;
    // Only the innermost element is compared, so the first item of a nested list leaves the outer
    // item open: there the top is "ul", not "li". The reference dies with `closeTop` and must not
    // be used after it.
    const QString &top = m_open.back();
    const auto either = [&](const char *a, const char *b) {
      return (name == QLatin1String(a) || name == QLatin1String(b)) &&
             (top == QLatin1String(a) || top == QLatin1String(b));
    };
    const bool sameKind =
        (top == name && (name == QLatin1String("p") || name == QLatin1String("li") || name == QLatin1String("tr"))) ||
        either("td", "th") || either("dt", "dd");
    if (sameKind)
      closeTop();
  }

  void endTag(const QString &name) {
    // The end of an element whose tags were dropped must not close an outer one of its name.
    const auto flattened = m_flattened.find(name);
    // Takes precedence over `m_open`: for a table flattened inside another, the first "</table>"
    // only lowers the count and the second closes the outer table.
    if (flattened != m_flattened.end() && flattened.value() > 0) {
      --flattened.value();
      return;
    }
    const auto found = std::find(m_open.rbegin(), m_open.rend(), name);
    if (found == m_open.rend())
      return;
    // Index of the innermost match, which is also the number of elements that stay. With div, p, b
    // open, "</p>" gives 1, so b and p are closed and div remains. An end tag with no match was
    // ignored above.
    const size_t keep = size_t(m_open.rend() - found) - 1;
    while (m_open.size() > keep)
      closeTop();
  }

  // Needs a non-empty `m_open`, which each caller ensures.
  void closeTop() {
    m_out += QLatin1String("</") + m_open.back() + QLatin1Char('>');
    m_open.pop_back();
  }

  QString m_in;
  QString m_out;
  int m_at = 0;
  // Names of the elements written but not yet closed, outermost first; never more than
  // `kMaxReleaseNotesDepth`.
  std::vector<QString> m_open;
  // Per name, how many start tags of kept elements were dropped and still await their end tag.
  QHash<QString, int> m_flattened;
};

} // namespace

// Each call has its own state; calls share only the constant name lists, whose first construction
// the language guards between threads.
QString sanitizeReleaseNotes(const QString &html) {
  return Sanitizer(html).run();
}
