// The scripted loopback HTTP server of the network tests.
#include "tests/support/ui/LoopbackHttpServer.h"

#include "tests/support/HangGuard.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <memory>

namespace {

// The start-up and shut-down of the server's thread end on their event; this only ends a hang.
constexpr int kThreadBoundMs = kHangGuardMs;

/// Reads the requests of one connection and answers them.
class Connection : public QObject {
public:
  // Answers HTTP requests on the loopback address from a queue of scripted replies, on the
  // server's own thread. The thread listens, publishes its port and wakes startServer; its event
  // loop then gives each socket to a Connection, which buffers bytes, cuts out one complete
  // request, records it and acts on the next reply. Tests queue replies and read the records from
  // other threads, so both lists sit behind one mutex, while start-up has its own mutex and
  // condition. A reply must be queued before its request arrives, as an empty queue closes the
  // connection.
  Connection(QTcpSocket *socket, std::function<ScriptedReply()> next,
             std::function<void(const RecordedRequest &)> record)
      : QObject(socket), m_socket(socket), m_next(std::move(next)), m_record(std::move(record)) {
    connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    // The Connection and any trickle timer are children of the socket, so this one deleteLater
    // frees them all.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

private:
  void onReadyRead() {
    m_buffer += m_socket->readAll();
    // m_answering is never reset, so a connection gets one answer; bytes that come later stay in
    // the buffer unparsed.
    while (!m_answering && takeRequest()) {
    }
  }

  /// One complete request out of the buffer, recorded and answered; false while it is incomplete.
  bool takeRequest() {
    const int headerEnd = m_buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
      return false;
    const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
    RecordedRequest request;
    // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
    // value() gives an empty array for a missing part, so a malformed request line is recorded
    // rather than read out of range.
    request.firstLine = lines.value(0).trimmed();
    const QList<QByteArray> parts = request.firstLine.split(' ');
    request.method = parts.value(0);
    request.target = parts.value(1);
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon > 0)
        request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    const qint64 length = request.header("Content-Length").toLongLong();
    // The 4 is the blank line's "\r\n\r\n". With headerEnd 60 and Content-Length 5 the request
    // needs 69 bytes; until then nothing is removed, and the next readyRead parses from the start
    // again. A missing length header reads as 0, meaning no body.
    if (m_buffer.size() - (headerEnd + 4) < length)
      return false;
    request.body = m_buffer.mid(headerEnd + 4, int(length));
    m_buffer.remove(0, headerEnd + 4 + int(length));
    // Recorded before the answer goes out, so a client that has its reply can already find the
    // request in requests().
    m_record(request);
    answer(m_next());
    return true;
  }

  void answer(const ScriptedReply &reply) {
    switch (reply.kind) {
    case ScriptedReply::Send:
      m_socket->write(reply.bytes);
      // Qt closes the socket only after the pending bytes are written, so the reply is not cut
      // short.
      m_socket->disconnectFromHost();
      m_answering = true;
      break;
    case ScriptedReply::CloseAtOnce:
      m_socket->abort();
      // abort emits disconnected at once, but deleteLater waits for the event loop, so this object
      // still exists here.
      m_answering = true;
      break;
    case ScriptedReply::HoldOpen:
      m_answering = true;
      break;
    case ScriptedReply::Trickle: {
      m_answering = true;
      m_socket->write(reply.bytes);
      // As a child of the socket the timer stops with the connection, which is the only end of the
      // trickle.
      auto *timer = new QTimer(m_socket);
      QTcpSocket *socket = m_socket;
      // A chunk of size 1 holding one blank. The zero-size chunk that would finish the body is
      // never sent.
      connect(timer, &QTimer::timeout, socket, [socket] { socket->write("1\r\n \r\n"); });
      timer->start(reply.delayMs);
      break;
    }
    case ScriptedReply::SendDelayed: {
      m_answering = true;
      QTcpSocket *socket = m_socket;
      const QByteArray bytes = reply.bytes;
      // The socket is the context object, so the call is dropped if the connection goes first. The
      // bytes are copied because the reply is gone by the time the timer fires.
      QTimer::singleShot(reply.delayMs, socket, [socket, bytes] {
        socket->write(bytes);
        socket->disconnectFromHost();
      });
      break;
    }
    }
  }

  QTcpSocket *m_socket;
  std::function<ScriptedReply()> m_next;
  std::function<void(const RecordedRequest &)> m_record;
  QByteArray m_buffer;
  bool m_answering = false;
};

QByteArray reasonPhrase(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 204:
    return "No Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 500:
    return "Internal Server Error";
  default:
    return "Status";
  }
}

} // namespace

ScriptedReply ScriptedReply::http(int status, const QByteArray &body, const QByteArray &contentType,
                                  const QByteArray &extraHeaders) {
  QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  if (!contentType.isEmpty())
    bytes += "Content-Type: " + contentType + "\r\n";
  // A 204 reply has no body and must not carry a length header.
  if (status != 204)
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  bytes += "Connection: close\r\n" + extraHeaders + "\r\n" + body;
  return raw(bytes);
}

ScriptedReply ScriptedReply::redirect(const QByteArray &location) {
  // The empty content type leaves that header out, and the empty body gives Content-Length: 0.
  return http(302, QByteArray(), QByteArray(), "Location: " + location + "\r\n");
}

ScriptedReply ScriptedReply::cutOff(const QByteArray &body, qint64 contentLength) {
  QByteArray bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n";
  // A length above the body's size makes the reply fall short: a body of 3 bytes with length 10
  // closes 7 bytes early. Without the header, the close alone marks the end of the body.
  if (contentLength >= 0)
    bytes += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
  return raw(bytes + "\r\n" + body);
}

ScriptedReply ScriptedReply::raw(const QByteArray &bytes) {
  ScriptedReply reply;
  reply.kind = Send;
  reply.bytes = bytes;
  return reply;
}

ScriptedReply ScriptedReply::closeAtOnce() {
  ScriptedReply reply;
  reply.kind = CloseAtOnce;
  return reply;
}

ScriptedReply ScriptedReply::holdOpen() {
  ScriptedReply reply;
  reply.kind = HoldOpen;
  return reply;
}

ScriptedReply ScriptedReply::trickle(int intervalMs) {
  ScriptedReply reply;
  reply.kind = Trickle;
  reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
  reply.delayMs = intervalMs;
  return reply;
}

ScriptedReply ScriptedReply::delayed(ScriptedReply reply, int delayMs) {
  // Replaces the kind, so only the bytes of the given reply count: a delayed closeAtOnce() sends
  // nothing and closes after the delay.
  reply.kind = SendDelayed;
  reply.delayMs = delayMs;
  return reply;
}

QByteArray RecordedRequest::header(const QByteArray &name) const {
  for (const auto &entry : headers) {
    if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
      return entry.second;
  }
  return QByteArray();
}

LoopbackHttpServer::LoopbackHttpServer() {
  setObjectName(QStringLiteral("LoopbackHttpServer"));
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The thread's callbacks use this object's members, so it is stopped before they are destroyed.
  stopServer();
}

bool LoopbackHttpServer::startServer() {
  start();
  std::unique_lock<std::mutex> lock(m_startMutex);
  // The predicate covers a thread that was ready before this wait began. On a timeout m_listening
  // is still false, so the caller sees a failed start.
  m_started.wait_for(lock, std::chrono::milliseconds(kThreadBoundMs), [this] { return m_startDone; });
  return m_listening;
}

void LoopbackHttpServer::stopServer() {
  if (!isRunning())
    return;
  quit();
  // Once its event loop ends, run() waits for this flag, so leaving it out would keep wait()
  // blocked until its bound.
  m_stopRequested.store(true, std::memory_order_release);
  if (wait(kThreadBoundMs)) {
    while (!m_loopEnded.load(std::memory_order_acquire))
      QThread::yieldCurrentThread();
  }
}

QString LoopbackHttpServer::address() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void LoopbackHttpServer::queueReply(const ScriptedReply &reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_replies.push_back(reply);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

quint16 LoopbackHttpServer::refusedPort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0))
    return 0;
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

ScriptedReply LoopbackHttpServer::nextReply() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_replies.empty())
    return ScriptedReply::closeAtOnce();
  ScriptedReply reply = m_replies.front();
  m_replies.pop_front();
  return reply;
}

void LoopbackHttpServer::record(const RecordedRequest &request) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
  }
  // Counted after the request is stored, so a thread that reads a count of n finds at least n
  // entries in requests().
  ++m_requestCount;
}

void LoopbackHttpServer::run() {
  // Made here and not in the constructor, so that the server and its sockets belong to this thread
  // and get their events from its loop.
  auto server = std::make_unique<QTcpServer>();
  const bool listening = server->listen(QHostAddress::LocalHost, 0);
  m_port = listening ? server->serverPort() : 0;
  m_listening = listening;
  // The context is the server and not this QThread, which lives in its creator's thread; with it
  // as context the call would be queued there.
  connect(server.get(), &QTcpServer::newConnection, server.get(), [this, &server] {
    // One signal may stand for several waiting connections, so all are taken.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
      new Connection(
          socket, [this] { return nextReply(); }, [this](const RecordedRequest &request) { record(request); });
    }
  });
  {
    std::lock_guard<std::mutex> lock(m_startMutex);
    // Port and listening state are stored before this flag, so startServer reads final values once
    // it wakes.
    m_startDone = true;
  }
  m_started.notify_all();
  if (listening) {
    exec();
    while (!m_stopRequested.load(std::memory_order_acquire))
      QThread::yieldCurrentThread();
  }
  // The pending sockets are the server's children and go with it.
  server.reset();
  m_loopEnded.store(true, std::memory_order_release);
}
