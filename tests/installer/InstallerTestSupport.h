// Shared fixture of the installer tests: a private home and root per test, files made in code.
#pragma once

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

/// Runs `body` in a process of its own: the test binary started again for this one test, so the state
/// that the installer keeps once per process (the log name, the plug-ins' copies of it) starts empty
/// whatever ran before in this process. The test fails when the body does; its messages appear below.
template <typename Body> void inOwnProcess(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, not a fork of this one
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

/// Readable failure output for texts and lists of texts.
inline void PrintTo(const QString &text, std::ostream *out) {
  *out << '"' << text.toStdString() << '"';
}

/// Gives each test its own folder under the test home and points HOME at a fresh home inside it, so
/// parallel tests never share a log, a script or a settings file.
class InstallerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    m_savedHome = qgetenv("HOME");
    m_root = QString::fromLocal8Bit(m_savedHome) + QStringLiteral("/installer-tests/") + name;
    QDir(m_root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/home")));
    qputenv("HOME", QFile::encodeName(home()));
  }
  void TearDown() override { qputenv("HOME", m_savedHome); }

  const QString &root() const { return m_root; }
  QString home() const { return m_root + QStringLiteral("/home"); }

  /// Writes `text` to `path` (folders created) with `mode`.
  static void writeFile(const QString &path, const QByteArray &text, mode_t mode = 0644) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
  }

  static QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  /// Every entry below `folder`, as paths relative to it, sorted; links as "name -> target".
  static QStringList tree(const QString &folder) {
    QStringList entries;
    collect(QDir(folder), QString(), entries);
    entries.sort();
    return entries;
  }

  /// tree() with each file's mode and a digest of its bytes: equal snapshots mean the same tree byte
  /// for byte. A missing folder gives an empty list.
  static QStringList snapshot(const QString &folder) {
    QStringList entries;
    for (const QString &entry : tree(folder)) {
      if (entry.endsWith(QLatin1Char('/')) || entry.contains(QStringLiteral(" -> "))) {
        entries.append(entry); // a folder, or a link with its target
        continue;
      }
      const QString path = folder + QLatin1Char('/') + entry;
      struct stat status {};
      ::lstat(QFile::encodeName(path).constData(), &status);
      entries.append(entry + QStringLiteral(" mode ") + QString::number(status.st_mode & 07777, 8) +
                     QStringLiteral(" md5 ") +
                     QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Md5).toHex()));
    }
    return entries;
  }

private:
  static void collect(const QDir &dir, const QString &prefix, QStringList &entries) {
    const QFileInfoList infos =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : infos) {
      const QString relative = prefix + info.fileName();
      if (info.isSymLink()) {
        entries.append(relative + QStringLiteral(" -> ") + info.symLinkTarget());
      } else if (info.isDir()) {
        entries.append(relative + QLatin1Char('/'));
        collect(QDir(info.filePath()), relative + QLatin1Char('/'), entries);
      } else {
        entries.append(relative);
      }
    }
  }

  QByteArray m_savedHome;
  QString m_root;
};
