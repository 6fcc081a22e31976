// The update server's release notes reduced to a small, shallow subset of rich text before any view sees them.
#pragma once

#include <QString>

/// Release notes are a few kilobytes; the text beyond this is dropped, so that a long reply cannot keep the
/// offer's layout busy.
inline constexpr int kMaxReleaseNotesChars = 64 * 1024;
/// Qt's text layout recurses once per nested table, list or block: notes need a few levels, and a deeper
/// nesting freezes or overflows the stack of the interface thread. Deeper elements lose their tags (their
/// text stays).
inline constexpr int kMaxReleaseNotesDepth = 8;

/// Rich text that keeps only plain formatting elements (paragraphs, emphasis, headings, lists, simple tables,
/// line breaks and rules) without any attribute, and links whose address is a web address. Images, style
/// sheets, scripts, forms, frames and every other element or attribute are dropped, so the result names no
/// resource. The text is cut at `kMaxReleaseNotesChars`, nesting stops at `kMaxReleaseNotesDepth`, control
/// characters are dropped and every element is closed. Thread-safe.
QString sanitizeReleaseNotes(const QString &html);
