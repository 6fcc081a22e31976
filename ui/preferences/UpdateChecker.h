// The update checker: asks the update server, on a thread of its own, whether a newer version exists and
// records the answer in the options record. It speaks HTTP/1.1 itself, so that every byte the server sends
// passes its bounds as it arrives and the close never waits for a reply being read.
#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QTcpSocket;
class QTimer;
class QXmlStreamReader;

/// A version is a few dot-separated plain decimal numbers: the bounds keep a text from the server short
/// enough for a menu item, a label and the settings store, and each part within an int.
inline constexpr int kMaxVersionParts = 4;
inline constexpr int kMaxVersionPartDigits = 9;
inline constexpr int kMaxVersionChars = kMaxVersionParts * (kMaxVersionPartDigits + 1) - 1;

/// The one version reading: true with the numbers when `text` is 1 to `kMaxVersionParts` parts of 1 to
/// `kMaxVersionPartDigits` digits 0-9 each, separated by single dots, and nothing else (no sign, blank or
/// empty part).
bool parseVersion(const QString &text, std::vector<int> *parts);

/// Above 0 when `a` is the newer version, below 0 when it is the older (the first differing parts' difference),
/// 0 when equal. A text that `parseVersion` refuses, or different part counts, set `*error` and give 0.
int compareVersions(const QString &a, const QString &b, bool *error);

/// True when a check at `from` may follow a redirect to `to`: an http or https address with a host, and
/// never from https down to http.
bool isAllowedUpdateRedirect(const QUrl &from, const QUrl &to);

/// The time-out of a silent connection; 0 restores the default (30 s).
void setUpdateCheckTimeoutForTesting(int milliseconds);
#ifdef ZI_TEST_HOOKS
/// The deadline of one whole check; 0 restores the default (30 s).
void setUpdateCheckDeadlineForTesting(int milliseconds);
#endif

/// The thread the checker lives in: the default event loop, nothing of its own.
class UpdateCheckerThread : public QThread {
  Q_OBJECT
public:
  UpdateCheckerThread();
  /// `wait()`, then an acquire of the loop's end: the toolkit's own wait is invisible to race checkers, so
  /// what the thread wrote is handed over through an atomic of our own.
  void waitForEnd();

protected:
  void run() override;

private:
  std::atomic<bool> m_loopEnded{false};
};

/// The process's one update checker. Created and destroyed on the toolkit thread, which calls
/// `checkForUpdates`; every private slot and each connection live in the checker's own thread. The four
/// outcome signals leave that thread after the options record holds the outcome (under `updateFieldsMutex`);
/// listeners on the toolkit thread receive them queued. A request made while one is in flight is absorbed by it.
class UpdateChecker : public QObject {
  Q_OBJECT
public:
  UpdateChecker();
  ~UpdateChecker() override;
  UpdateChecker(const UpdateChecker &) = delete;
  UpdateChecker &operator=(const UpdateChecker &) = delete;

signals:
  void currentVerUpToDate();
  void newVerAvailable(QString newAvailableVer, QString newVerDownloadURL, QString releaseNotesVer,
                       QString releaseNotes);
  void connectionError(QString error);
  void serverError();
  void beforeCheckForUpdates();
  void terminateRequest();

private slots:
  void onFeedReadyRead();
  void onFeedDownloadFinished();
  void onFeedError(QNetworkReply::NetworkError error);
  void onNewVerAvailable(QString newAvailableVer, QString newVerDownloadURL, QString releaseNotesVer,
                         QString releaseNotes);
  void onCurrentVerUpToDate();
  void checkForUpdates_priv();
  void onCheckError();
  void onTerminateRequest();

public slots:
  /// Returns at once; the check runs in the checker's thread.
  void checkForUpdates(bool isManual);

private:
  struct ReplyReading;

  void sendRequest();
  /// Reads what the connection holds, a bounded piece at a time, as far as the reply goes.
  void readReply();
  /// The reply ended without a fault: a redirect is followed, anything else is parsed.
  void completeReply();
  /// Ends the reply in flight as a failure of `error`, reported as the network layer reports one: the error,
  /// then the end.
  void failReply(QNetworkReply::NetworkError error, const QString &text);
  /// Aborts the reply in flight silently and ends the check as a server error.
  void refuseReply();
  /// The whole check's deadline: the reply in flight is aborted and the check ends as a time-out.
  void endAtDeadline();
  /// Drops the connection without a signal of its own.
  void closeConnection();
  void parseFeed();
  /// Ends the check: the connection closed, `checkFinished` true.
  void finishCheck();

  UpdateCheckerThread *m_thread = nullptr;
  /// The connection of the request in flight (a TLS one for https); null when none.
  QTcpSocket *m_socket = nullptr;
  /// True from the first request of a check until the check ends.
  bool m_inFlight = false;
  bool m_terminated = false;
  /// Started with each check in the checker's thread, stopped when it ends.
  QTimer *m_deadline = nullptr;
  /// Restarted by every byte; a connection silent for this long fails.
  QTimer *m_transferTimer = nullptr;
  /// The proxy of the system for the check URL, kept for its redirects.
  QNetworkProxy m_proxy{QNetworkProxy::DefaultProxy};

public:
  /// False from `checkForUpdates` until the check ends with a result or an error.
  std::atomic<bool> checkFinished{true};
  /// ORed in by every `checkForUpdates`, cleared only by an error; process-wide.
  static std::atomic<bool> manualCheckRequested;

private:
  QUrl m_url;
  QByteArray m_body;
  std::unique_ptr<QXmlStreamReader> m_reader;

  // Handed from `checkForUpdates` to the checker's thread: the settings store belongs to the toolkit thread.
  std::mutex m_handOverMutex;
  QUrl m_requestedUrl;
  QString m_refusal;

  int m_redirects = 0;
  std::unique_ptr<ReplyReading> m_reading;
  QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
  QString m_errorText;
};

/// The one checker while it exists, else null. Set by the checker's constructor when null, cleared first
/// by its destructor.
extern UpdateChecker *globalUpdateChecker;
