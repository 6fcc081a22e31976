// A scripted HTTP server on 127.0.0.1 for the network tests: it records every request and answers each with
// the next scripted reply. Nothing it does leaves this machine.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

/// One answer to one request.
struct ScriptedReply {
  enum Kind {
    /// Send `bytes`, then close.
    Send,
    /// Close without a byte.
    CloseAtOnce,
    /// Keep the connection open and never answer.
    HoldOpen,
    /// Send `bytes` after `delayMs`, then close.
    SendDelayed,
    /// Send `bytes`, then a chunk of one blank every `delayMs` for as long as the connection lasts.
    Trickle,
  };
  Kind kind = Send;
  QByteArray bytes;
  int delayMs = 0;

  /// "HTTP/1.1 <status>" with Content-Type (when given), Content-Length, Connection: close, `extraHeaders`
  /// (whole lines) and the body.
  static ScriptedReply http(int status, const QByteArray &body, const QByteArray &contentType = "application/xml",
                            const QByteArray &extraHeaders = QByteArray());
  /// A redirect to `location` without a body.
  static ScriptedReply redirect(const QByteArray &location);
  /// The headers of a 200 reply whose body is `body`; `contentLength` -1 sends no length header.
  static ScriptedReply cutOff(const QByteArray &body, qint64 contentLength);
  static ScriptedReply raw(const QByteArray &bytes);
  static ScriptedReply closeAtOnce();
  static ScriptedReply holdOpen();
  static ScriptedReply delayed(ScriptedReply reply, int delayMs);
  /// The headers of a chunked 200 reply, then a body that never ends: one byte every `intervalMs`.
  static ScriptedReply trickle(int intervalMs);
};

/// One request as the server read it.
struct RecordedRequest {
  /// The request line as sent, without its line end ("POST /path HTTP/1.1", "CONNECT host:443 HTTP/1.1").
  QByteArray firstLine;
  QByteArray method;
  QByteArray target;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  /// The first header of that name (case-insensitive), or empty.
  QByteArray header(const QByteArray &name) const;
};

/// Listens only on QHostAddress::LocalHost at a free port, in a thread of its own. Requests are read as
/// request line, headers and a body of Content-Length bytes. Without a scripted reply left it closes the
/// connection at once. `queueReply`, `requestCount` and `requests` may be called from any thread.
class LoopbackHttpServer : public QThread {
  Q_OBJECT
public:
  LoopbackHttpServer();
  ~LoopbackHttpServer() override;

  /// Starts the thread and listens; false when no port could be taken.
  bool startServer();
  /// Quits the thread's loop and waits for it (a few seconds at most); closes every connection.
  void stopServer();

  quint16 port() const { return m_port; }
  /// "http://127.0.0.1:<port>".
  QString address() const;

  void queueReply(const ScriptedReply &reply);
  int requestCount() const { return m_requestCount; }
  std::vector<RecordedRequest> requests() const;

  /// A loopback port on which nothing listens: taken at port 0 and closed again.
  static quint16 refusedPort();

protected:
  void run() override;

private:
  ScriptedReply nextReply();
  void record(const RecordedRequest &request);

  std::atomic<quint16> m_port{0};
  std::atomic<int> m_requestCount{0};
  std::atomic<bool> m_listening{false};
  // The toolkit's quit and wait are invisible to race checkers: these hand the stop over and the end back.
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_loopEnded{false};
  mutable std::mutex m_mutex;
  std::deque<ScriptedReply> m_replies;
  std::vector<RecordedRequest> m_requests;
  std::mutex m_startMutex;
  std::condition_variable m_started;
  bool m_startDone = false;
};
