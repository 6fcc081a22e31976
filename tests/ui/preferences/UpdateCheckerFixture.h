// The update checker tests' fixture: a loopback update server, an options record and a settings store of
// their own, proxies from the environment switched off, and a listener that receives the outcomes queued.
#pragma once

#include "host/core/ZoltImageOptions.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ui/LoopbackHttpServer.h"
#include "ui/preferences/UpdateChecker.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace updatetests {

/// Wait bounds far above what a check on this machine takes, so that slow sanitizer trees hold.
constexpr int kWaitMs = kHangGuardMs;

/// One feed item with the link, the enclosure version and notes of version "RN-<version>".
QByteArray feedItem(const QString &link, const QString &version, const QString &notes = QStringLiteral("<p>Notes</p>"));
/// An RSS document around `inside` (the channel's contents).
QByteArray feedDocument(const QByteArray &inside);
/// A reply of 200 with the document.
ScriptedReply feedReply(const QByteArray &inside, const QByteArray &contentType = "application/rss+xml");

/// The four NextAvailable texts.
struct NextAvailable {
  QString updateVer;
  QString updateUrl;
  QString releaseNotesVer;
  QString releaseNotes;
  bool operator==(const NextAvailable &other) const;
};
NextAvailable nextAvailable(const BaseOptions &options);
std::ostream &operator<<(std::ostream &out, const NextAvailable &texts);

/// One outcome as a listener on the toolkit thread received it, with the options read at that moment.
struct Outcome {
  enum Kind { UpToDate, NewVersion, ConnectionError, ServerError };
  Kind kind = UpToDate;
  QString text;
  NextAvailable recorded;
};
const char *outcomeName(Outcome::Kind kind);

/// Lives on the toolkit thread, so the checker's signals reach it queued.
class OutcomeListener : public QObject {
  Q_OBJECT
public:
  explicit OutcomeListener(UpdateChecker &checker);
  std::vector<Outcome> outcomes;
  /// Waits until `count` outcomes have arrived; false at the bound.
  bool waitFor(size_t count);

signals:
  void received();

private:
  void add(Outcome::Kind kind, const QString &text);
};

/// Restores the environment variable on destruction.
class EnvironmentScope {
public:
  explicit EnvironmentScope(const char *name);
  ~EnvironmentScope();
  void set(const QByteArray &value) const;
  void unset() const;

private:
  const char *m_name;
  bool m_wasSet;
  QByteArray m_value;
};

class UpdateCheckerFixture : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  /// A new checker with a listener; the previous ones go first.
  void makeChecker();
  /// A check and the wait for `count` outcomes.
  bool checkAndWait(bool manual, size_t count);
  /// Stale values a check must overwrite.
  void fillStaleValues();
  void setServerAddress(const QString &address);
  /// Every request of the checker, direct or redirected, goes to `catcher` as the proxy; the server
  /// address is one where nothing listens.
  void proxyEverythingThrough(const LoopbackHttpServer &catcher);

  EnvironmentScope m_httpProxy{"http_proxy"};
  EnvironmentScope m_httpsProxy{"https_proxy"};
  EnvironmentScope m_allProxy{"all_proxy"};
  EnvironmentScope m_noProxy{"no_proxy"};
  QTemporaryDir m_folder;
  std::unique_ptr<QSettings> m_settings;
  std::unique_ptr<ZoltImageOptions> m_options;
  LoopbackHttpServer m_server;
  std::unique_ptr<UpdateChecker> m_checker;
  std::unique_ptr<OutcomeListener> m_listener;
  BaseOptions *m_previousOptions = nullptr;
  QSettings *m_previousSettings = nullptr;
};

} // namespace updatetests
