// The update checker against a scripted server on 127.0.0.1: the outcome and the recorded texts of every kind
// of reply, the request on the wire, redirects, proxies and the test builds' loopback rule, the flags, and
// the destruction while a reply is held.
#include "ui/preferences/UpdateChecker.h"

#include "host/core/ProgramVersion.h"
#include "tests/ui/preferences/UpdateCheckerFixture.h"
#include "ui/editor/EditorDialogs.h"
#include "ui/editor/EditorStartupChecks.h"
#include "ui/editor/MainMenu.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QSysInfo>
#include <QTcpServer>
#include <QTest>

#include <zlib.h>

#include <memory>

using namespace updatetests;

namespace {

const QString kLink = QStringLiteral("https://zoltimage.example/download");
const NextAvailable kUpToDate{QStringLiteral("8.6.2"), QString(), QString(), QString()};
const NextAvailable kNothing{QString(), QString(), QString(), QString()};

NextAvailable newer(const QString &version, const QString &link = kLink) {
  return {version, link, QStringLiteral("RN-") + version, QStringLiteral("<p>Notes</p>")};
}

struct ReplyCase {
  const char *name;
  ScriptedReply reply;
  Outcome::Kind expected;
  NextAvailable recorded;
  /// Outcomes the listener waits for: a failed reply reports its error and its end.
  size_t emissions = 1;
  /// Requests the server must have seen; -1 when the network layer's retries make it vary.
  int requests = 1;
};

/// `count` header lines of about 50 bytes each.
QByteArray manyHeaders(int count) {
  QByteArray lines;
  for (int i = 0; i < count; ++i)
    lines += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(36, 'h') + "\r\n";
  return lines;
}

/// An item with the enclosure version `version` and release notes of version `notesVersion`, each named once.
QByteArray itemWithVersions(const QString &version, const QString &notesVersion) {
  return QStringLiteral("<item><link>%1</link><enclosure url=\"https://zoltimage.example/f.dmg\" version=\"%2\"/>"
                        "<releaseNotes version=\"%3\">Notes</releaseNotes></item>")
      .arg(kLink, version, notesVersion)
      .toUtf8();
}

QByteArray gzipOf(const QByteArray &bytes) {
  z_stream stream{};
  // 16 above the window bits asks for the gzip wrapper.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(int(stream.total_out));
  deflateEnd(&stream);
  return out;
}

/// A 200 reply with the chunked framing `chunks` and then `end`, under the transfer coding `coding`.
ScriptedReply chunked(const QByteArray &chunks, const QByteArray &end, const QByteArray &coding = "chunked") {
  return ScriptedReply::raw("HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nTransfer-Encoding: " + coding +
                            "\r\nConnection: close\r\n\r\n" + chunks + end);
}

/// `bytes` as chunks of at most `size` bytes, each size line with an extension.
QByteArray asChunks(const QByteArray &bytes, int size) {
  QByteArray out;
  for (int at = 0; at < bytes.size(); at += size) {
    const QByteArray piece = bytes.mid(at, size);
    out += QByteArray::number(piece.size(), 16) + ";name=value\r\n" + piece + "\r\n";
  }
  return out;
}

std::vector<ReplyCase> replyCases() {
  const QByteArray newerItem = feedItem(kLink, QStringLiteral("8.6.10"));
  const QByteArray chunks = asChunks(feedDocument(newerItem), 37);
  const QString hugeVersion = QStringLiteral("8.6.") + QString(900000, QLatin1Char('0')) + QStringLiteral("10");
  return {
      {"same version", feedReply(feedItem(kLink, QStringLiteral("8.6.2"))), Outcome::UpToDate, kUpToDate},
      {"newer by number, not by text", feedReply(newerItem), Outcome::NewVersion, newer(QStringLiteral("8.6.10"))},
      {"older", feedReply(feedItem(kLink, QStringLiteral("8.5.9"))), Outcome::UpToDate, kUpToDate},
      {"two parts", feedReply(feedItem(kLink, QStringLiteral("8.7"))), Outcome::ServerError, kNothing},
      {"four parts", feedReply(feedItem(kLink, QStringLiteral("8.6.2.1"))), Outcome::ServerError, kNothing},
      {"a part that is no number", feedReply(feedItem(kLink, QStringLiteral("8.6.x"))), Outcome::ServerError, kNothing},
      {"no link", feedReply(feedItem(QString(), QStringLiteral("8.6.10"))), Outcome::ServerError, kNothing},
      {"a link that is not http",
       feedReply(feedItem(QStringLiteral("ftp://zoltimage.example/x"), QStringLiteral("8.6.10"))), Outcome::ServerError,
       kNothing},
      {"an enclosure without version", feedReply(feedItem(kLink, QString())), Outcome::ServerError, kNothing},
      {"the channel's title and link are forgotten",
       feedReply("<title>Channel</title><link>https://zoltimage.example/channel</link>" + newerItem),
       Outcome::NewVersion, newer(QStringLiteral("8.6.10"))},
      {"a second item never counts", feedReply(feedItem(kLink, QStringLiteral("8.6.2")) + newerItem), Outcome::UpToDate,
       kUpToDate},
      {"a complete feed without items", feedReply("<title>Nothing new</title>"), Outcome::UpToDate, kUpToDate},
      {"malformed XML", ScriptedReply::http(200, "<rss><channel><item></channel></rss>"), Outcome::ServerError,
       kNothing},
      {"a feed served as HTML", feedReply(newerItem, "text/html"), Outcome::NewVersion,
       newer(QStringLiteral("8.6.10"))},
      {"an HTML page", ScriptedReply::http(200, "<html><body><p>Hello<br></body></html>", "text/html"),
       Outcome::ServerError, kNothing},
      {"HTTP 405", ScriptedReply::http(405, "no"), Outcome::ServerError, kNothing, 2},
      {"HTTP 404", ScriptedReply::http(404, "no"), Outcome::ConnectionError, kNothing, 2},
      {"HTTP 500", ScriptedReply::http(500, "no"), Outcome::ConnectionError, kNothing, 2},
      {"a length larger than the bytes sent", ScriptedReply::cutOff(feedDocument(newerItem).left(40), 5000),
       Outcome::ConnectionError, kNothing, 2},
      {"cut off inside the first item", ScriptedReply::cutOff(feedDocument(newerItem).left(120), -1),
       Outcome::ServerError, kNothing},
      {"an empty body", ScriptedReply::http(200, QByteArray()), Outcome::ServerError, kNothing},
      {"no content", ScriptedReply::http(204, QByteArray(), QByteArray()), Outcome::ServerError, kNothing},
      {"not HTTP at all", ScriptedReply::raw("SSH-2.0-OpenSSH\r\n\r\n"), Outcome::ConnectionError, kNothing, 1, -1},
      {"a 2 MiB body", ScriptedReply::http(200, QByteArray(2 << 20, 'x')), Outcome::ServerError, kNothing},
      {"answered after a delay", ScriptedReply::delayed(feedReply(newerItem), 200), Outcome::NewVersion,
       newer(QStringLiteral("8.6.10"))},
      // A version is a few plain numbers: anything else is refused and nothing of it is stored.
      {"a 900 KB version", feedReply(itemWithVersions(hugeVersion, QStringLiteral("RN"))), Outcome::ServerError,
       kNothing},
      {"a version with signs", feedReply(feedItem(kLink, QStringLiteral("8.+6.+10"))), Outcome::ServerError, kNothing},
      {"a version with a blank inside", feedReply(feedItem(kLink, QStringLiteral("8.6. 10"))), Outcome::ServerError,
       kNothing},
      {"a version with a part too long for a number", feedReply(feedItem(kLink, QStringLiteral("8.6.4294967306"))),
       Outcome::ServerError, kNothing},
      {"a release-notes version of 1000 characters",
       feedReply(itemWithVersions(QStringLiteral("8.6.10"), QString(1000, QLatin1Char('v')))), Outcome::ServerError,
       kNothing},
      {"a release-notes version with a direction override",
       feedReply(itemWithVersions(QStringLiteral("8.6.10"), QStringLiteral("RN-01.6.8&#x202E;"))), Outcome::ServerError,
       kNothing},
      {"notes are stored as their safe subset",
       feedReply(
           feedItem(kLink, QStringLiteral("8.6.10"),
                    QStringLiteral("<p onclick=\"x()\">Notes</p><img src=\"/etc/hostname\"><script>x()</script>"))),
       Outcome::NewVersion, newer(QStringLiteral("8.6.10"))},
      {"headers past their bound",
       ScriptedReply::http(200, feedDocument(newerItem), "application/rss+xml", manyHeaders(2000)),
       Outcome::ServerError, kNothing},
      {"an encoded body",
       ScriptedReply::http(200, gzipOf(feedDocument(newerItem)), "application/rss+xml", "Content-Encoding: gzip\r\n"),
       Outcome::ServerError, kNothing},
      {"a chunked feed with extensions and trailers", chunked(chunks, "0\r\nX-Trailer: t\r\n\r\n"),
       Outcome::NewVersion, newer(QStringLiteral("8.6.10"))},
      {"an interim reply before the feed",
       ScriptedReply::raw("HTTP/1.1 100 Continue\r\n\r\n" + feedReply(newerItem).bytes), Outcome::NewVersion,
       newer(QStringLiteral("8.6.10"))},
      {"a transfer coding besides chunked", chunked(chunks, "0\r\n\r\n", "gzip, chunked"), Outcome::ServerError,
       kNothing},
      {"a chunk past the size bound", chunked("200000\r\n" + QByteArray(4096, 'x'), QByteArray()),
       Outcome::ServerError, kNothing},
      {"a chunk size that is no number", chunked("zz\r\nxx\r\n", "0\r\n\r\n"), Outcome::ConnectionError, kNothing,
       2},
      {"one header line past the bound, never ended",
       ScriptedReply::raw("HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(70 * 1024, 'a')), Outcome::ServerError, kNothing},
  };
}

using UpdateCheckerTest = UpdateCheckerFixture;

TEST_F(UpdateCheckerTest, EachReplyGivesItsOutcomeAndRecordsItsTexts) {
  for (const ReplyCase &c : replyCases()) {
    SCOPED_TRACE(c.name);
    fillStaleValues();
    const int before = m_server.requestCount();
    m_server.queueReply(c.reply);
    makeChecker();
    ASSERT_TRUE(checkAndWait(false, c.emissions)) << "received " << m_listener->outcomes.size();
    for (const Outcome &outcome : m_listener->outcomes) {
      EXPECT_STREQ(outcomeName(outcome.kind), outcomeName(c.expected)) << outcome.text.toStdString();
      // The listener reads the options as its signal arrives: the recording ran inside the emission.
      EXPECT_EQ(outcome.recorded, c.recorded);
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
    EXPECT_EQ(nextAvailable(*m_options), c.recorded);
    if (c.requests >= 0) {
      EXPECT_EQ(m_server.requestCount() - before, c.requests);
    }
  }
}

TEST_F(UpdateCheckerTest, ARefusedPortAndAHeldReplyAreConnectionErrors) {
  setServerAddress(QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::refusedPort()));
  makeChecker();
  ASSERT_TRUE(checkAndWait(false, 2));
  for (const Outcome &outcome : m_listener->outcomes) {
    EXPECT_EQ(outcome.kind, Outcome::ConnectionError);
    EXPECT_EQ(outcome.text, m_listener->outcomes.front().text);
    EXPECT_EQ(outcome.recorded, kNothing);
  }

  setServerAddress(m_server.address());
  setUpdateCheckTimeoutForTesting(300);
  m_server.queueReply(ScriptedReply::holdOpen());
  makeChecker();
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::ConnectionError);
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  EXPECT_EQ(m_server.requestCount(), 1);
}

TEST_F(UpdateCheckerTest, TheRequestIsAPostOfTheProgramsDescription) {
  m_server.queueReply(feedReply(feedItem(kLink, QStringLiteral("8.6.2"))));
  ASSERT_TRUE(checkAndWait(false, 1));
  const std::vector<RecordedRequest> requests = m_server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest &request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/check-updates");
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + QByteArray::number(m_server.port()));
  EXPECT_EQ(request.header("User-Agent"), QByteArray("ZoltImage/") + kProgramVersion);
  EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
  // Never an offer of compression: the network layer would inflate a reply before its size is counted.
  EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  const QByteArray body = "product=ZoltImage8-PS\nversion=8.6.2\nbuild=8.6.2.0\nos=" +
                          QSysInfo::prettyProductName().toUtf8() + "\n";
  EXPECT_EQ(request.body, body);
}

TEST_F(UpdateCheckerTest, AnAddressThatIsNoWebAddressSendsNothing) {
  for (const char *address : {"ftp://127.0.0.1:21", "127.0.0.1", "http://", "not an address"}) {
    SCOPED_TRACE(address);
    setServerAddress(QString::fromLatin1(address));
    makeChecker();
    ASSERT_TRUE(checkAndWait(false, 1));
    EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::ConnectionError);
    EXPECT_TRUE(m_checker->checkFinished);
  }
  EXPECT_EQ(m_server.requestCount(), 0);
}

TEST_F(UpdateCheckerTest, ARelativeRedirectIsPostedAgainWithTheSameBodyAndHeaders) {
  m_server.queueReply(ScriptedReply::redirect("/moved/check"));
  m_server.queueReply(feedReply(feedItem(kLink, QStringLiteral("8.6.10"))));
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::NewVersion);
  const std::vector<RecordedRequest> requests = m_server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/moved/check");
  EXPECT_EQ(requests[1].body, requests[0].body);
  for (const char *name : {"User-Agent", "Content-Type"})
    EXPECT_EQ(requests[1].header(name), requests[0].header(name)) << name;
}

TEST_F(UpdateCheckerTest, RedirectsEndAfterTheFifthAndNeverLeaveTheWeb) {
  for (int i = 1; i <= 6; ++i)
    m_server.queueReply(ScriptedReply::redirect("/hop" + QByteArray::number(i)));
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::ServerError);
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  EXPECT_EQ(m_server.requestCount(), 6);

  const QByteArray ftp = "ftp://127.0.0.1:" + QByteArray::number(m_server.port()) + "/feed";
  m_server.queueReply(ScriptedReply::redirect(ftp));
  makeChecker();
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::ServerError);
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  EXPECT_EQ(m_server.requestCount(), 7);
}

/// A gzip member that inflates to `mebibytes` MiB of zeros, built from one compressed MiB: each full flush
/// starts the next block afresh, so the blocks of equal input are equal bytes. About 1 KiB per MiB.
QByteArray gzipBomb(int mebibytes) {
  const QByteArray zeros(1 << 20, '\0');
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const auto compress = [&](int flush) {
    QByteArray out(int(deflateBound(&stream, uLong(zeros.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
    stream.avail_in = flush == Z_FINISH ? 0 : uInt(zeros.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - int(stream.avail_out));
    return out;
  };
  QByteArray bomb = compress(Z_FULL_FLUSH);
  const QByteArray block = compress(Z_FULL_FLUSH);
  EXPECT_EQ(compress(Z_FULL_FLUSH), block);
  for (int i = 3; i <= mebibytes; ++i)
    bomb += block;
  QByteArray end = compress(Z_FINISH);
  deflateEnd(&stream);
  // The trailer of the whole member: CRC-32 and length of everything it inflates to, little-endian.
  end.chop(8);
  const uLong crcOfOne = crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(zeros.size()));
  uLong crc = crcOfOne;
  for (int i = 1; i < mebibytes; ++i)
    crc = crc32_combine(crc, crcOfOne, zeros.size());
  const quint32 length = quint32(quint64(mebibytes) << 20);
  for (const quint32 word : {quint32(crc), length})
    for (int shift = 0; shift < 32; shift += 8)
      end += char((word >> shift) & 0xff);
  return bomb + end;
}

/// The peak resident size since the last `resetPeakMemory`, in bytes; -1 where the system does not tell.
qint64 peakMemory() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return -1;
}

bool resetPeakMemory() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

TEST_F(UpdateCheckerTest, ACompressedBombIsRefusedUninflated) {
  // 2 GiB of zeros in about 2 MB.
  const QByteArray bomb = gzipBomb(2048);
  ASSERT_LT(bomb.size(), 4 << 20);
  m_server.queueReply(ScriptedReply::http(200, bomb, "application/rss+xml", "Content-Encoding: gzip\r\n"));
  const bool peakKnown = resetPeakMemory();
  const qint64 before = peakMemory();
  fillStaleValues();
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::ServerError);
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  EXPECT_EQ(nextAvailable(*m_options), kNothing);
  ASSERT_EQ(m_server.requestCount(), 1);
  EXPECT_EQ(m_server.requests()[0].header("Accept-Encoding"), "identity");
  if (peakKnown && before > 0) {
    EXPECT_LT(peakMemory() - before, qint64(300) << 20);
  }
}

// Every request goes to a loopback catcher as the proxy: a hop the checker follows reaches the catcher, never
// the address it names, so nothing leaves this machine even when the rule fails, and no name is looked up.
TEST_F(UpdateCheckerTest, TestBuildsRefuseARedirectHopBeyondThisMachineBeforeSendingIt) {
#ifndef ZI_TEST_HOOKS
  GTEST_SKIP() << "only builds with the test hooks refuse other addresses";
#endif
  LoopbackHttpServer catcher;
  ASSERT_TRUE(catcher.startServer());
  proxyEverythingThrough(catcher);
  for (const char *target : {"http://192.0.2.1:8080/", "http://zoltimage-update.invalid/feed", "https://192.0.2.1/x",
                             "//zoltimage.example/feed"}) {
    SCOPED_TRACE(target);
    const int before = catcher.requestCount();
    catcher.queueReply(ScriptedReply::redirect(target));
    makeChecker();
    ASSERT_TRUE(checkAndWait(false, 1));
    EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::ConnectionError);
    EXPECT_EQ(m_listener->outcomes.front().text,
              QStringLiteral("Update checks of test builds go to this machine only"));
    QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
    ASSERT_EQ(catcher.requestCount(), before + 1) << catcher.requests().back().firstLine.toStdString();
  }
  // A hop that stays on this machine is followed.
  catcher.queueReply(ScriptedReply::redirect("http://127.0.0.3:1/moved"));
  catcher.queueReply(feedReply(feedItem(kLink, QStringLiteral("8.6.10"))));
  makeChecker();
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::NewVersion);
  EXPECT_TRUE(catcher.requests().back().firstLine.startsWith("POST http://127.0.0.3:1/moved"));
}

TEST_F(UpdateCheckerTest, AServerThatTricklesForeverIsEndedByTheDeadlineOffTheInterfaceThread) {
#ifndef ZI_TEST_HOOKS
  GTEST_SKIP() << "the deadline is set short only in builds with the test hooks";
#else
  setUpdateCheckDeadlineForTesting(300);
#endif
  // A byte every 20 ms keeps the transfer time-out from ever firing.
  m_server.queueReply(ScriptedReply::trickle(20));
  fillStaleValues();
  makeChecker();
  EXPECT_NE(m_checker->thread(), QThread::currentThread());
  ASSERT_TRUE(checkAndWait(true, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::ConnectionError);
  EXPECT_EQ(m_listener->outcomes.front().text, QStringLiteral("The update server did not answer in time"));
  EXPECT_EQ(m_listener->outcomes.front().recorded, kNothing);
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  EXPECT_FALSE(UpdateChecker::manualCheckRequested);
  // The next check is not cut short by the deadline of the last.
  m_server.queueReply(feedReply(feedItem(kLink, QStringLiteral("8.6.2"))));
  ASSERT_TRUE(checkAndWait(false, 2));
  EXPECT_EQ(m_listener->outcomes.back().kind, Outcome::UpToDate);
  QCoreApplication::processEvents();
  EXPECT_EQ(m_listener->outcomes.size(), 2u);
}

// A key and a self-signed certificate for 127.0.0.1, made for these tests alone, valid from 2000 to 2100.
const char kTlsCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBXTCCAQKgAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w\n"
    "LjEwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBQxEjAQBgNVBAMM\n"
    "CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABNwjksw3YoFHKozS\n"
    "O9S6bKvbDI9kgdUpZ0+fslt3zvoJmxi7J3lK4dp+iIL61E1N6NidkZ6yu77Fml69\n"
    "T/1q9g+jQzBBMA8GA1UdEQQIMAaHBH8AAAEwDwYDVR0TAQH/BAUwAwEB/zAdBgNV\n"
    "HQ4EFgQUMTEai4JRYjlyAbd/oneByqJ0PpcwCgYIKoZIzj0EAwIDSQAwRgIhAK18\n"
    "3Sj6XoPAtNvQMROR9k4zje9RGZ5AVWI89FDDrkO8AiEAzU6risqExqNXAuLWQVDT\n"
    "jBTb9eVyobRHnSAxdxPvadc=\n"
    "-----END CERTIFICATE-----\n";
const char kTlsKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgVjqZw+KAKLTTqWZo\n"
    "Qed+TbcIDlepPuauss/GfUjz8vahRANCAATcI5LMN2KBRyqM0jvUumyr2wyPZIHV\n"
    "KWdPn7Jbd876CZsYuyd5SuHafoiC+tRNTejYnZGesru+xZpevU/9avYP\n"
    "-----END PRIVATE KEY-----\n";

/// A TLS server on 127.0.0.1 in the test's thread, with the certificate above: every request it can read
/// is counted and answered with `reply`.
class LoopbackTlsServer : public QTcpServer {
public:
  explicit LoopbackTlsServer(QByteArray reply) : m_reply(std::move(reply)) {}
  int requests = 0;

protected:
  void incomingConnection(qintptr descriptor) override {
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    socket->setLocalCertificate(QSslCertificate(QByteArray(kTlsCertificate)));
    socket->setPrivateKey(QSslKey(QByteArray(kTlsKey), QSsl::Ec));
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, received] {
      const bool answered = received->contains("\r\n\r\n");
      *received += socket->readAll();
      if (answered || !received->contains("\r\n\r\n"))
        return;
      ++requests;
      socket->write(m_reply);
      socket->disconnectFromHost();
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
  }

private:
  QByteArray m_reply;
};

/// The process's default TLS configuration, restored on destruction.
class TlsDefaultsScope {
public:
  TlsDefaultsScope() : m_saved(QSslConfiguration::defaultConfiguration()) {}
  ~TlsDefaultsScope() { QSslConfiguration::setDefaultConfiguration(m_saved); }
  void trust(const QSslCertificate &certificate) const {
    QSslConfiguration trusting = m_saved;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
  }

private:
  QSslConfiguration m_saved;
};

TEST_F(UpdateCheckerTest, AnHttpsCheckKeepsTheSystemsCertificateChecks) {
  if (!QSslSocket::supportsSsl())
    GTEST_SKIP() << "no TLS library";
  LoopbackTlsServer server(feedReply(feedItem(kLink, QStringLiteral("8.6.10"))).bytes);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  setServerAddress(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()));
  // A certificate nobody vouches for: the handshake fails and no request is sent.
  makeChecker();
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::ConnectionError);
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  EXPECT_EQ(server.requests, 0);

  // Trusted by the process's configuration, the same server serves the feed.
  TlsDefaultsScope defaults;
  defaults.trust(QSslCertificate(QByteArray(kTlsCertificate)));
  makeChecker();
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::NewVersion) << m_listener->outcomes.front().text.toStdString();
  EXPECT_EQ(server.requests, 1);
}

TEST(UpdateRedirectRule, OnlyWebAddressesAndNeverDownToHttp) {
  struct Case {
    const char *from;
    const char *to;
    bool allowed;
  };
  const Case cases[] = {
      {"http://a.example/x", "http://b.example/y", true},
      {"http://a.example/x", "https://b.example/y", true},
      {"https://a.example/x", "https://b.example/y", true},
      {"https://a.example/x", "http://a.example/x", false},
      {"https://a.example/x", "HTTP://a.example/x", false},
      {"http://a.example/x", "ftp://a.example/x", false},
      {"http://a.example/x", "file:///etc/passwd", false},
      {"http://a.example/x", "javascript:alert(1)", false},
      {"http://a.example/x", "http:///nohost", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(isAllowedUpdateRedirect(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to))), c.allowed);
  }
}

// Each row needs the one before: the first shows that a proxied request reaches the loopback catcher, so the
// later rows' silence means the request was refused, not lost.
TEST_F(UpdateCheckerTest, ProxiesServeOnlyLoopbackChecksAndTestBuildsSendNothingElsewhere) {
  LoopbackHttpServer catcher;
  ASSERT_TRUE(catcher.startServer());
  proxyEverythingThrough(catcher);
  catcher.queueReply(feedReply(feedItem(kLink, QStringLiteral("8.6.2"))));
  makeChecker();
  ASSERT_TRUE(checkAndWait(false, 1));
  ASSERT_EQ(m_listener->outcomes.front().kind, Outcome::UpToDate);
  ASSERT_EQ(catcher.requestCount(), 1);
  ASSERT_TRUE(catcher.requests()[0].firstLine.startsWith("POST http://127.0.0.2:1/api/check-updates"))
      << catcher.requests()[0].firstLine.toStdString();
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);

#ifndef ZI_TEST_HOOKS
  GTEST_SKIP() << "only builds with the test hooks refuse other addresses";
#endif
  EnvironmentScope autoAnswer("ZI_TEST_AUTO_ANSWER");
  struct Case {
    const char *name;
    QString address;
    bool autoAnswer;
  };
  const Case cases[] = {
      {"no address in an unattended run", QString(), true},
      {"the default address", QString(), false},
      {"an address beyond this machine", QStringLiteral("http://192.0.2.1"), false},
      {"a name beyond this machine", QStringLiteral("https://zoltimage.example"), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.autoAnswer)
      autoAnswer.set("1");
    else
      autoAnswer.unset();
    setServerAddress(c.address);
    makeChecker();
    ASSERT_TRUE(checkAndWait(false, 1));
    ASSERT_EQ(m_listener->outcomes.front().kind, Outcome::ConnectionError);
    ASSERT_TRUE(m_checker->checkFinished);
    ASSERT_EQ(catcher.requestCount(), 1) << catcher.requests().back().firstLine.toStdString();
  }
}

TEST_F(UpdateCheckerTest, TwoQuickChecksSendOneRequestAndBothSeeItsOutcome) {
  m_server.queueReply(ScriptedReply::delayed(feedReply(feedItem(kLink, QStringLiteral("8.6.10"))), 100));
  makeChecker();
  m_checker->checkForUpdates(false);
  m_checker->checkForUpdates(false);
  ASSERT_TRUE(m_listener->waitFor(1));
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  EXPECT_EQ(m_server.requestCount(), 1);
  EXPECT_EQ(m_listener->outcomes.size(), 1u);
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::NewVersion);
}

TEST_F(UpdateCheckerTest, AManualCheckStaysRequestedUntilAnErrorAndTheCheckTimeIsRecorded) {
  {
    std::lock_guard<std::mutex> lock(updateFieldsMutex());
    m_options->m_lastUpdateCheckTime = 0;
  }
  m_server.queueReply(feedReply(feedItem(kLink, QStringLiteral("8.6.2"))));
  ASSERT_TRUE(checkAndWait(true, 1));
  EXPECT_TRUE(UpdateChecker::manualCheckRequested);
  {
    std::lock_guard<std::mutex> lock(updateFieldsMutex());
    EXPECT_GT(m_options->m_lastUpdateCheckTime, 1700000000);
  }
  // An automatic check keeps the manual request.
  m_server.queueReply(feedReply(feedItem(kLink, QStringLiteral("8.6.2"))));
  ASSERT_TRUE(checkAndWait(false, 2));
  EXPECT_TRUE(UpdateChecker::manualCheckRequested);

  m_server.queueReply(ScriptedReply::http(200, "<broken"));
  ASSERT_TRUE(checkAndWait(true, 3));
  EXPECT_FALSE(UpdateChecker::manualCheckRequested);
}

TEST_F(UpdateCheckerTest, WithoutAnOptionsRecordNothingIsWritten) {
  globalOptions = nullptr;
  m_server.queueReply(feedReply(feedItem(kLink, QStringLiteral("8.6.10"))));
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::NewVersion);
  EXPECT_EQ(nextAvailable(*m_options).updateVer, QString());
}

TEST_F(UpdateCheckerTest, DestroyingTheCheckerDuringAHeldReplyEndsItsThreadSilently) {
  m_server.queueReply(ScriptedReply::holdOpen());
  makeChecker();
  EXPECT_EQ(globalUpdateChecker, m_checker.get());
  QPointer<QThread> thread = m_checker->thread();
  EXPECT_EQ(thread->objectName(), QStringLiteral("UpdateCheckerThread"));
  m_checker->checkForUpdates(false);
  QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(), 1, kWaitMs);
  m_checker.reset();
  EXPECT_TRUE(thread.isNull());
  EXPECT_EQ(globalUpdateChecker, nullptr);
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_listener->outcomes.empty());
}

// 2.4 MB of header fields: a reader that takes them all in before looking spends minutes on them, and the
// checker's close would wait for it.
TEST_F(UpdateCheckerTest, TwoHundredThousandHeaderFieldsAreRefusedAtTheirBoundAndNeverHoldTheClose) {
  QByteArray fields;
  for (int i = 0; i < 200000; ++i)
    fields += "X-" + QByteArray::number(i, 36).rightJustified(5, '0') + ": 1\r\n";
  const ScriptedReply flood =
      ScriptedReply::http(200, feedDocument(feedItem(kLink, QStringLiteral("8.6.10"))), "application/rss+xml", fields);
  fillStaleValues();
  m_server.queueReply(flood);
  makeChecker();
  ASSERT_TRUE(checkAndWait(false, 1));
  EXPECT_EQ(m_listener->outcomes.front().kind, Outcome::ServerError);
  EXPECT_EQ(m_listener->outcomes.front().recorded, kNothing);
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);

  // Closed as the fields arrive: the close never waits for them, and the refusal is all that may be heard.
  m_server.queueReply(flood);
  makeChecker();
  QPointer<QThread> thread = m_checker->thread();
  m_checker->checkForUpdates(false);
  QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(), 2, kWaitMs);
  QElapsedTimer close;
  close.start();
  m_checker.reset();
  RecordProperty("closeMs", int(close.elapsed()));
  EXPECT_TRUE(thread.isNull());
  QCoreApplication::processEvents();
  for (const Outcome &outcome : m_listener->outcomes)
    EXPECT_EQ(outcome.kind, Outcome::ServerError);
}

TEST_F(UpdateCheckerTest, OnlyTheFirstCheckerIsTheGlobalOne) {
  makeChecker();
  {
    UpdateChecker second;
    EXPECT_EQ(globalUpdateChecker, m_checker.get());
  }
  EXPECT_EQ(globalUpdateChecker, m_checker.get());
  m_checker.reset();
  EXPECT_EQ(globalUpdateChecker, nullptr);
}

/// The window's services over the real checker; the offer is answered in code, skipping every second one.
class CheckerServices : public UpdateServices {
public:
  explicit CheckerServices(UpdateChecker &checker) : m_checker(checker) {}
  bool hasChecker() const override { return true; }
  void checkForUpdates(bool isManual) override { m_checker.checkForUpdates(isManual); }
  int compareVersions(const QString &a, const QString &b, bool &error) override {
    return ::compareVersions(a, b, &error);
  }
  bool runUpdateOffer(QWidget *, const QString &, const QString &, const QString &) override {
    return ++offers % 2 == 0;
  }
  int offers = 0;

private:
  UpdateChecker &m_checker;
};

// The recording slots write from the checker's thread while the window's checks and the preferences' save
// read and write the same fields here.
TEST_F(UpdateCheckerTest, ChecksRecordWhileTheWindowsChecksAndTheSaveRun) {
  MainMenu menu;
  menu.createMenus();
  menu.assembleMenuBar();
  makeChecker();
  CheckerServices services(*m_checker);
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const QString version = round % 2 == 0 ? QStringLiteral("8.6.10") : QStringLiteral("8.6.2");
    m_server.queueReply(ScriptedReply::delayed(feedReply(feedItem(kLink, version)), 20));
    m_checker->checkForUpdates(false);
    QElapsedTimer bound;
    bound.start();
    while (m_listener->outcomes.size() < size_t(round + 1) && bound.elapsed() < kWaitMs) {
      runEditorStartupChecks(*m_options, QDateTime::currentSecsSinceEpoch(), services, menu, nullptr);
      m_options->save(m_settings.get());
      QCoreApplication::processEvents();
    }
    ASSERT_EQ(m_listener->outcomes.size(), size_t(round + 1));
    EXPECT_EQ(m_listener->outcomes.back().kind, round % 2 == 0 ? Outcome::NewVersion : Outcome::UpToDate);
  }
  QTRY_VERIFY_WITH_TIMEOUT(m_checker->checkFinished, kWaitMs);
  EXPECT_EQ(m_server.requestCount(), kRounds);
  EXPECT_GT(services.offers, 0);
}

TEST(CompareVersions, SignsAndErrors) {
  struct Case {
    const char *a;
    const char *b;
    int sign;
    bool error;
  };
  const Case cases[] = {
      {"8.6.2", "8.6.2", 0, false},
      {"8.6.10", "8.6.2", 1, false},
      {"8.6.2", "8.6.10", -1, false},
      {"8.5.9", "8.6.2", -1, false},
      {"9.0.0", "8.9.9", 1, false},
      {"8..2", "8.6.2", 0, true},
      {"8.6.", "8.6.2", 0, true},
      {"", "", 0, true},
      {"8.7", "8.6.2", 0, true},
      {"8.6.2.1", "8.6.2", 0, true},
      {"8.6.x", "8.6.2", 0, true},
      {"x", "8", 0, true},
      {"8.+6.+10", "8.6.2", 0, true},
      {"8.6. 10 ", "8.6.2", 0, true},
      {" 8.6.10", "8.6.2", 0, true},
      {"-8.6.10", "8.6.2", 0, true},
      {"8.6.1e2", "8.6.2", 0, true},
      {"8.6.0x10", "8.6.2", 0, true},
      {"8.6.999999999", "8.6.2", 1, false},
      {"8.6.1000000000", "8.6.2", 0, true},
      {"1.2.3.4.5", "1.2.3.4.5", 0, true},
      {"8.6.010", "8.6.2", 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    bool error = !c.error;
    const int result = compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b), &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    if (c.error) {
      EXPECT_EQ(result, 0);
    }
  }
  bool error = true;
  EXPECT_EQ(compareVersions(QStringLiteral("8.6.10"), QStringLiteral("8.6.2"), &error), 8);
}

} // namespace
