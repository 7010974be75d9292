// What a connected page may make the real service read, write and reach: outputs only as new names inside
// the save directory, inputs only as stream addresses or files inside the save and media directories, no
// command that holds up other pages, and no secret that leaves its page.
#include "../service/ServiceProcess.h"
#include "VideoPage.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace VideoPages;

namespace {

// Every entry under root, links as links, with its size: what a refused command must leave unchanged.
QStringList filesUnder(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << it.filePath() + QLatin1Char(' ') + QString::number(it.fileInfo().isSymLink() ? -1 : it.fileInfo().size());
    }
    entries.sort();
    return entries;
}

bool makeClip(const QString &path, const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList { "-v", "error", "-y", "-f", "lavfi" } + arguments + QStringList { path });
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

QString probeCodec(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                                 "default=nw=1:nk=1", path });
    ffprobe.waitForFinished(30000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
}

} // namespace

class TestMediaPolicyEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusals_data();
    void refusals();
    void acceptedNamesLandInTheSaveDirectory();
    void otherPagesAreAnsweredWhileCapturingAndSaving();
    void secretsStayWithTheirPage();

private:
    QString uuidWithWindow(WebSocketPage &page);
    QJsonObject waitForStreamEvent(WebSocketPage &page, const QString &uuid, const char *name, int timeoutMs = 10000);

    QTemporaryDir root;
    QString save; // the service's save directory
    QString media; // its media directory
    QString outside; // neither
    QString clip; // 320 x 240 H.264, a key frame every 10 frames, in the media directory
    QTcpServer target; // counts what reaches it
    quint16 quietPort = 0; // nothing may listen here
    std::unique_ptr<ServiceProcess> service;
    quint16 port = 0;
};

void TestMediaPolicyEndToEnd::initTestCase()
{
    if (QStandardPaths::findExecutable("ffmpeg").isEmpty() || QStandardPaths::findExecutable("ffprobe").isEmpty())
        QSKIP("ffmpeg is not installed: no test stream can be made (Debian package ffmpeg)");
    save = root.filePath("save");
    media = root.filePath("media");
    outside = root.filePath("outside");
    for (const QString &dir : { save, media, outside })
        QVERIFY(QDir().mkpath(dir));
    clip = media + "/clip.mp4";
    QVERIFY(makeClip(clip, { "-i", "testsrc=size=320x240:rate=25", "-t", "20", "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p" }));
    // Things a page must not reach: a private file, links out of the save directory, a name that exists.
    QFile privateFile(outside + "/private.mkv");
    QVERIFY(privateFile.open(QIODevice::WriteOnly) && privateFile.write("private marker") > 0);
    privateFile.close();
    QVERIFY(QFile::link(outside, save + "/linked"));
    QVERIFY(QFile::link(outside + "/gone.png", save + "/dangling.png"));
    QVERIFY(QFile::link(outside + "/private.mkv", save + "/private-link.mkv"));
    QFile existing(save + "/existing.mkv");
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("keep") == 4);
    existing.close();

    QVERIFY(target.listen(QHostAddress::LocalHost));
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::Any));
        quietPort = probe.serverPort();
    }
    port = ServiceProcess::freePortRange(1);
    service = std::make_unique<ServiceProcess>(ServiceProcess::configJson(port, port + 1,
        ServiceProcess::uniqueInstanceName(), { { "SaveDirectory", save }, { "MediaDirectories", QJsonArray { media } } }));
    QVERIFY(service->start());
    QVERIFY(ServiceProcess::waitForListener(port, 10000));
}

QString TestMediaPolicyEndToEnd::uuidWithWindow(WebSocketPage &page)
{
    const QString uuid = page.connect();
    if (page.ask(createWnd(uuid)).value("errorCode") != QJsonValue(0))
        return QString();
    return uuid;
}

QJsonObject TestMediaPolicyEndToEnd::waitForStreamEvent(WebSocketPage &page, const QString &uuid, const char *name, int timeoutMs)
{
    QJsonObject found;
    page.waitForEvent([&](const QJsonObject &event) {
        if (!isStreamEventOf(event, uuid) || event.value("event") != QLatin1String(name))
            return false;
        found = event;
        return true;
    }, timeoutMs);
    return found;
}

void TestMediaPolicyEndToEnd::refusals_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("reason");

    const QString tcp = QStringLiteral("tcp://127.0.0.1:%1").arg(target.serverPort());
    const QString http = QStringLiteral("http://127.0.0.1:%1").arg(target.serverPort());
    const QString listen = QStringLiteral("tcp://0.0.0.0:%1?listen=1").arg(quietPort);
    auto row = [](const char *name, const char *cmd, const char *member, const QString &value, int code, const char *reason) {
        QTest::newRow(name) << cmd << member << value << code << reason;
    };
    // Outputs: a name inside the save directory, new, no link on the way, a listed extension.
    row("absolute path", "video.startSave", "path", outside + "/abs.mkv", 40, "name not allowed");
    row("parent folder", "video.startSave", "path", "../escape.mkv", 40, "name not allowed");
    row("parent inside a sub-folder", "video.startSave", "filePath", "sub/../../escape.mkv", 40, "name not allowed");
    row("drive letter", "video.startSave", "path", "C:\\Users\\x.mkv", 40, "name not allowed");
    row("UNC path", "video.startSave", "path", "\\\\server\\share\\x.mkv", 40, "name not allowed");
    row("network target", "video.startSave", "path", tcp + "/x.mkv", 40, "name not allowed");
    row("pipe", "video.startSave", "path", "pipe:9", 40, "name not allowed");
    row("Windows device name", "video.capture", "path", "shots/NUL.jpg", 40, "name not allowed");
    row("key file", "video.startSave", "path", "authorized_keys", 41, "extension not allowed");
    row("text file", "video.capture", "path", "notes.txt", 41, "extension not allowed");
    row("existing name", "video.startSave", "path", "existing.mkv", 42, "name exists");
    row("link to a folder on the way", "video.capture", "path", "linked/x.png", 43, "link in the way");
    row("dangling link", "video.capture", "path", "dangling.png", 43, "link in the way");
    row("download to an absolute path", "video.downloadFile", "path", "/etc/x.mp4", 40, "name not allowed");
    row("export as a script", "video.exportDeviceLog", "filePath", "log.sh", 41, "extension not allowed");
    // Inputs: stream addresses, or files inside the save and media directories.
    row("tcp address", "video.startPlay", "url", tcp + "/x", 45, "address not allowed");
    row("listener", "video.startPlay", "url", listen, 45, "address not allowed");
    row("listen option on http", "video.startPlay", "url", http + "/x?listen=1", 45, "address not allowed");
    row("data address", "video.startPlay", "url", "data:video/mp4;base64,AAAA", 45, "address not allowed");
    row("pipe address", "video.startPlay", "url", "pipe:0", 45, "address not allowed");
    row("ftp device request", "video.syncHttpTransmission", "url", "ftp://127.0.0.1/x", 45, "address not allowed");
    row("private file", "video.startPlay", "url", outside + "/private.mkv", 46, "file not allowed");
    row("missing file outside answers the same", "video.startPlay", "url", outside + "/missing.mkv", 46, "file not allowed");
    row("file address", "video.startPlay", "url", "file:///etc/passwd", 46, "file not allowed");
    row("relative way out", "video.startPlay", "url", "../outside/private.mkv", 46, "file not allowed");
    row("link out of the save directory", "video.startPlay", "url", save + "/private-link.mkv", 46, "file not allowed");
    row("missing file behind a link", "video.startPlay", "url", "linked/missing.mkv", 46, "file not allowed");
    row("point file outside", "video.getSlfPointList", "filePath", outside + "/points.slf", 46, "file not allowed");
    row("upload of a private file", "video.uploadFile", "filePath", outside + "/private.mkv", 46, "file not allowed");
    row("folder view of the root", "video.openDirectory", "path", "/", 46, "file not allowed");
}

void TestMediaPolicyEndToEnd::refusals()
{
    QFETCH(QString, cmd);
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(int, errorCode);
    QFETCH(QString, reason);
    WebSocketPage page(port);
    const QString uuid = uuidWithWindow(page);
    QVERIFY(!uuid.isEmpty());
    // A stream plays in the cell: a refusal is the policy's, not "nothing to save".
    QCOMPARE(page.ask(command("video.startPlay", uuid, "p", { { "wndIndex", 0 }, { "url", clip } })).value("errorCode"), QJsonValue(0));
    QVERIFY(!waitForStreamEvent(page, uuid, "playing").isEmpty());
    const QStringList before = filesUnder(root.path());

    const QJsonObject answer = page.ask(command(cmd.toLatin1().constData(), uuid, "r", { { "wndIndex", 0 }, { member, value } }));
    QCOMPARE(answer.value("errorCode"), QJsonValue(errorCode));
    QCOMPARE(answer.value("reason"), QJsonValue(reason));
    QCOMPARE(answer.value("member"), QJsonValue(member));
    QCOMPARE(answer.value("uuid"), QJsonValue(uuid));
    for (const QJsonValue &shown : answer)
        QVERIFY2(shown != QJsonValue(value), "the answer repeats the refused value");

    // Nothing appeared: no file, no byte, no connection, no listener.
    QCOMPARE(page.ask(command("video.getPlayInfo", uuid, "i")).value("windowNum"), QJsonValue(1));
    QCOMPARE(filesUnder(root.path()), before);
    QVERIFY(!target.waitForNewConnection(200));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quietPort);
    QVERIFY(!probe.waitForConnected(200));
    QCOMPARE(page.ask(command("window.destroyWnd", uuid, "d")).value("errorCode"), QJsonValue(0));
}

void TestMediaPolicyEndToEnd::acceptedNamesLandInTheSaveDirectory()
{
    WebSocketPage page(port);
    const QString uuid = uuidWithWindow(page);
    QVERIFY(!uuid.isEmpty());
    // A relative name plays from the save directory's side; here the clip by its place in the media directory.
    QCOMPARE(page.ask(command("video.startPlay", uuid, "p", { { "wndIndex", 0 }, { "url", "file://" + clip } })).value("errorCode"),
        QJsonValue(0));
    QVERIFY(!waitForStreamEvent(page, uuid, "playing").isEmpty());

    const QJsonObject started = page.ask(command("video.startSave", uuid, "s", { { "wndIndex", 0 }, { "path", "camera 1/clip.mkv" } }));
    QCOMPARE(started.value("errorCode"), QJsonValue(0));
    const QString recording = save + "/camera 1/clip.mkv";
    QCOMPARE(started.value("path"), QJsonValue(recording));
    QCOMPARE(waitForStreamEvent(page, uuid, "saving").value("path"), QJsonValue(recording));
    const QJsonObject shot = page.ask(command("video.capture", uuid, "c", { { "wndIndex", 0 }, { "path", "shots/first.PNG" } }));
    QCOMPARE(shot.value("errorCode"), QJsonValue(0));
    QCOMPARE(waitForStreamEvent(page, uuid, "captured").value("path"), QJsonValue(save + "/shots/first.PNG"));
    QCOMPARE(QImage(save + "/shots/first.PNG").size(), QSize(320, 240));

    // Some key frames later the recording is closed, and ffprobe reads it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording).size() > 20000, 10000);
    QCOMPARE(page.ask(command("video.stopSave", uuid, "t", { { "wndIndex", 0 } })).value("errorCode"), QJsonValue(0));
    QVERIFY(!waitForStreamEvent(page, uuid, "saved").isEmpty());
    QCOMPARE(probeCodec(recording), QStringLiteral("h264"));
    // The same name again would overwrite it.
    QCOMPARE(page.ask(command("video.startSave", uuid, "again", { { "wndIndex", 0 }, { "path", "camera 1/clip.mkv" } })).value("errorCode"),
        QJsonValue(42));
    // What was recorded plays again by its name in the save directory.
    QCOMPARE(page.ask(command("video.startPlay", uuid, "replay", { { "wndIndex", 0 }, { "url", "camera 1/clip.mkv" } })).value("errorCode"),
        QJsonValue(0));
    QJsonObject replay;
    QVERIFY(page.waitForEvent([&](const QJsonObject &event) {
        return isStreamEventOf(event, uuid) && (event.value("event") == QLatin1String("playing") || event.value("event") == QLatin1String("failed"))
            && (replay = event, true);
    }, 10000));
    QCOMPARE(replay.value("event"), QJsonValue("playing"));
    QCOMPARE(page.ask(command("window.destroyWnd", uuid, "d")).value("errorCode"), QJsonValue(0));
}

void TestMediaPolicyEndToEnd::otherPagesAreAnsweredWhileCapturingAndSaving()
{
    const QString big = media + "/8k.avi";
    QVERIFY(makeClip(big, { "-i", "testsrc2=size=7680x4320:rate=2", "-frames:v", "4", "-c:v", "mjpeg", "-q:v", "3" }));
    // A server that takes connections and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));

    WebSocketPage busy(port);
    const QString uuid = uuidWithWindow(busy);
    QVERIFY(!uuid.isEmpty());
    QCOMPARE(busy.ask(command("video.arrangeWindow", uuid, "a", { { "windowNum", 2 } })).value("windowNum"), QJsonValue(2));
    QCOMPARE(busy.ask(command("video.startPlay", uuid, "p", { { "wndIndex", 0 }, { "url", big } })).value("errorCode"), QJsonValue(0));
    QCOMPARE(waitForStreamEvent(busy, uuid, "playing", 30000).value("width"), QJsonValue(7680));

    WebSocketPage other(port);
    const QString otherUuid = other.connect();
    QVERIFY(!otherUuid.isEmpty());
    // The busy page's commands are not waited for: the other page asks while they run, until the capture
    // is written.
    busy.raw().sendText(json(command("video.capture", uuid, "c", { { "wndIndex", 0 }, { "path", "big.png" } })));
    const QString never = QStringLiteral("rtsp://127.0.0.1:%1/never").arg(silent.serverPort());
    busy.raw().sendText(json(command("video.startPlay", uuid, "n", { { "wndIndex", 1 }, { "url", never } })));
    busy.raw().sendText(json(command("video.startSave", uuid, "s", { { "wndIndex", 1 }, { "path", "never.mkv" } })));
    busy.raw().sendText(json(command("video.stop", uuid, "x", { { "wndIndex", 1 } })));
    qint64 slowest = 0;
    int rounds = 0;
    QElapsedTimer round;
    QElapsedTimer deadline;
    deadline.start();
    while ((rounds < 20 || !QFileInfo::exists(save + "/big.png")) && deadline.elapsed() < 30000) {
        round.start();
        const QJsonObject answer = other.ask(command("video.getEngineSupport", otherUuid, "e"));
        slowest = qMax(slowest, round.elapsed());
        QVERIFY(answer.contains("engines"));
        ++rounds;
    }
    // Encoding the 8K capture on the GUI thread held every answer for 0.8 s on an idle machine, and for
    // longer on a busy one; an answer that waits for nothing comes back in a few milliseconds, and
    // within tens of them while the machine is building beside the test.
#ifdef __SANITIZE_ADDRESS__
    constexpr qint64 kPromptMs = 1000; // the sanitizer build runs the service several times slower
#else
    constexpr qint64 kPromptMs = 250;
#endif
    QVERIFY2(slowest < kPromptMs, qPrintable(QStringLiteral("slowest round trip %1 ms of %2").arg(slowest).arg(rounds)));
    // The capture arrives in full size, and its event says so.
    QCOMPARE(waitForStreamEvent(busy, uuid, "captured").value("path"), QJsonValue(save + "/big.png"));
    QCOMPARE(QImage(save + "/big.png").size(), QSize(7680, 4320));
    qDebug() << "round trips while capturing 8K:" << rounds << "slowest" << slowest << "ms";
    QCOMPARE(busy.ask(command("window.destroyWnd", uuid, "d")).value("errorCode"), QJsonValue(0));
}

void TestMediaPolicyEndToEnd::secretsStayWithTheirPage()
{
    WebSocketPage owner(port);
    WebSocketPage stranger(port);
    const QString ownerUuid = uuidWithWindow(owner);
    const QString strangerUuid = stranger.connect();
    QVERIFY(!ownerUuid.isEmpty());
    owner.ask(command("video.setSecretKey", ownerUuid, "k", { { "key", "owner-key" } }));
    owner.ask(command("video.setOriginalString", ownerUuid, "o", { { "original", "admin:CameraPass!" } }));
    const QString sealed = owner.ask(command("video.getEncryptString", ownerUuid, "e")).value("encrypted").toString();
    QCOMPARE(owner.ask(command("video.getDecryptString", ownerUuid, "d", { { "encrypted", sealed } })).value("original"),
        QJsonValue("admin:CameraPass!"));

    // Another page has neither the key nor the original string.
    stranger.ask(command("video.setSecretKey", strangerUuid, "k", { { "key", "stranger-key" } }));
    QCOMPARE(stranger.ask(command("video.getEncryptString", strangerUuid, "e")).value("encrypted"), QJsonValue(""));
    QVERIFY(stranger.ask(command("video.getDecryptString", strangerUuid, "d", { { "encrypted", sealed } })).value("original")
        != QJsonValue("admin:CameraPass!"));

    // A camera's password is never shown again: not by getPlayInfo, not by the stream's events.
    const QString camera = QStringLiteral("rtsp://admin:CameraPass!@localhost:%1/cam").arg(quietPort);
    owner.ask(command("video.startPlay", ownerUuid, "p", { { "wndIndex", 0 }, { "url", camera }, { "password", "CameraPass!" } }));
    QVERIFY(!waitForStreamEvent(owner, ownerUuid, "failed").isEmpty());
    const QJsonObject info = owner.ask(command("video.getPlayInfo", ownerUuid, "i"));
    const QByteArray shown = json(info);
    QVERIFY2(!shown.contains("CameraPass"), shown.constData());
    QCOMPARE(info.value("cells").toArray().first().toObject().value("request").toObject().value("url"),
        QJsonValue(QStringLiteral("rtsp://localhost:%1/cam").arg(quietPort)));
    for (const QJsonObject &event : owner.heardSoFar())
        QVERIFY(!json(event).contains("CameraPass"));
    QCOMPARE(owner.ask(command("window.destroyWnd", ownerUuid, "w")).value("errorCode"), QJsonValue(0));
}

QTEST_MAIN(TestMediaPolicyEndToEnd)
#include "tst_media_policy_e2e.moc"
