// Alerts: the body of each format, the DingTalk and Feishu signatures (worked out here from the
// published algorithm, with an HMAC of the test's own), masking, the events a history raises,
// and delivery through the outbox to a local webhook receiver and a fake sendmail: answers,
// retries and their spacing on an injected clock, one delivery only, earlier runs' messages.

#include "notify/alert_delivery.h"
#include "notify/alert_events.h"
#include "notify/alert_formats.h"
#include "notify/masking.h"
#include "store/history_store.h"
#include "store/outbox.h"

#include "webhook_receiver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <ctime>

using namespace korvane;
using namespace korvane::testing;

Q_DECLARE_METATYPE(korvane::testing::WebhookReceiver::Answer)

namespace {

const QDateTime kT0(QDate(2024, 5, 2), QTime(6, 1), QTimeZone::utc());

StoredAnalysis side(qint64 id, int day, qint64 total, qint64 sites)
{
    StoredAnalysis a;
    a.id = id;
    a.domain = QStringLiteral("a.cn");
    a.finishedAt = QDateTime(QDate(2024, 5, day), QTime(6, 0), QTimeZone::utc());
    a.outcome = QStringLiteral("complete");
    a.engineTotal = total;
    a.sites = sites;
    return a;
}

// a.cn from analysis 1 to 2: x.cn new, y.cn lost, z.cn from 3 links to 5.
QJsonObject sampleChange()
{
    const QList<StoredSite> from{{QStringLiteral("y.cn"), 1, QStringLiteral("2024-4-30"), QStringLiteral("2024-04-30"), QStringLiteral("y.cn/1")},
                                 {QStringLiteral("z.cn"), 3, QStringLiteral("2024-4-29"), QStringLiteral("2024-04-29"), QStringLiteral("z.cn/3")}};
    const QList<StoredSite> to{{QStringLiteral("x.cn"), 2, QStringLiteral("3小时前"), QStringLiteral("2024-05-02T03:00:00+00:00"), QStringLiteral("x.cn/2")},
                               {QStringLiteral("z.cn"), 5, QStringLiteral("2024-5-2"), QStringLiteral("2024-05-02"), QStringLiteral("z.cn/5")}};
    return changedEvent(diffSites(side(1, 1, 40, 2), from, side(2, 2, 45, 2), to), QStringLiteral("e1"), kT0);
}

// HMAC-SHA256 as RFC 2104 defines it, on QCryptographicHash alone.
QByteArray hmacSha256(QByteArray key, const QByteArray &message)
{
    if (key.size() > 64)
        key = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    key = key.leftJustified(64, '\0');
    QByteArray inner(64, '\0'), outer(64, '\0');
    for (int i = 0; i < 64; ++i) {
        inner[i] = char(key.at(i) ^ 0x36);
        outer[i] = char(key.at(i) ^ 0x5c);
    }
    return QCryptographicHash::hash(QByteArray(outer + QCryptographicHash::hash(QByteArray(inner + message), QCryptographicHash::Sha256)),
                                    QCryptographicHash::Sha256);
}

AlertTarget target(const QString &address, const QString &format, const QString &secret = QString())
{
    return {0, QString(), address, format, secret};
}

// A history store in `dir` with a.cn's analyses as `sequence` gives them, one word each: "C7" a
// complete analysis with the sites s1..s7, "P" one that ended on a page error (with s1, s2).
struct History
{
    HistoryStore store;
    QList<qint64> ids;
};

StoredAnalysis analysisOf(const QString &word, int index)
{
    StoredAnalysis a = side(0, 1, 45, 0);
    a.startedAt = QDateTime(QDate(2024, 5, 1), QTime(6, 0), QTimeZone::utc()).addDays(index);
    a.finishedAt = a.startedAt.addSecs(30);
    a.engine = QStringLiteral("http://127.0.0.1");
    a.version = QStringLiteral("test");
    a.outcome = word.startsWith(QLatin1Char('C')) ? QStringLiteral("complete") : QStringLiteral("page_error");
    a.status = a.complete() ? QStringLiteral("分析已完成！") : QStringLiteral("分析完成，但出现了页面无法访问的错误，您可以尝试再次分析！");
    if (!a.complete())
        a.failure = QStringLiteral("第3页: HTTP 502");
    return a;
}

QList<StoredSite> sitesOf(const QString &word)
{
    const int count = word.startsWith(QLatin1Char('C')) ? word.mid(1).toInt() : 2;
    QList<StoredSite> sites;
    for (int i = 1; i <= count; ++i)
        sites.append({QStringLiteral("s%1.cn").arg(i), 1, QStringLiteral("2024-5-1"), QStringLiteral("2024-05-01"),
                      QStringLiteral("s%1.cn/x").arg(i)});
    return sites;
}

QList<QByteArray> splitOn(const QByteArray &bytes, const QByteArray &separator)
{
    QList<QByteArray> parts;
    qsizetype from = 0;
    for (qsizetype at = bytes.indexOf(separator); at >= 0; at = bytes.indexOf(separator, from)) {
        parts.append(bytes.mid(from, at - from));
        from = at + separator.size();
    }
    parts.append(bytes.mid(from));
    return parts;
}

} // namespace

class TestAlerts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void formatBodies_data();
    void formatBodies();
    void sitesListed_data();
    void sitesListed();
    void wecomWithinItsLimit();
    void signatures_data();
    void signatures();
    void masking_data();
    void masking();
    void targetsAsTyped_data();
    void targetsAsTyped();
    void answers_data();
    void answers();
    void events_data();
    void events();
    void retrySpacing();
    void deliveredOnce();
    void earlierRunsUndelivered();
    void mail_data();
    void mail();

private:
    // A store with a.cn's analyses C7 then C5 (two sites lost); the id of the later one.
    qint64 changedHistory(HistoryStore &store, const QString &name);
    QTemporaryDir m_dir;
};

void TestAlerts::initTestCase()
{
    // Times in the messages are UTC; those of the diff's "from" and "to" are local, as diff shows them.
    qputenv("TZ", "UTC");
    ::tzset();
    QVERIFY(m_dir.isValid());
    // The test's HMAC against a published vector first.
    QCOMPARE(hmacSha256("key", "The quick brown fox jumps over the lazy dog").toHex(),
             QByteArray("f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"));
}

void TestAlerts::formatBodies_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("body");

    const QByteArray markdown = R"(### 外链变化：a.cn\n> 外链总数：45　站点数量：2\n> 新增站点：1　消失站点：1　外链数变化：1\n> 分析1 → 分析2\n\n**新增站点**\n- x.cn（2）\n\n**消失站点**\n- y.cn（1）\n)";
    QTest::newRow("json: the event itself")
        << QStringLiteral("json")
        << QByteArray(R"({"analysis_id":2,"changed":[{"links_after":5,"links_before":3,"site":"z.cn"}],"domain":"a.cn","engine_total":45,"event":"changed",)"
                      R"("from":{"engine_total":40,"finished_at":"2024-05-01T06:00:00+00:00","id":1,"sites":2},"id":"e1",)"
                      R"("lost":[{"latest_address":"y.cn/1","latest_date":"2024-4-30","latest_date_iso":"2024-04-30","links":1,"site":"y.cn"}],)"
                      R"("new":[{"latest_address":"x.cn/2","latest_date":"3小时前","latest_date_iso":"2024-05-02T03:00:00+00:00","links":2,"site":"x.cn"}],)"
                      R"("previous_id":1,"sites":2,"time":"2024-05-02T06:01:00Z","to":{"engine_total":45,"finished_at":"2024-05-02T06:00:00+00:00","id":2,"sites":2}})");
    QTest::newRow("wecom: a Markdown message")
        << QStringLiteral("wecom") << QByteArray(R"({"markdown":{"content":")" + markdown + R"("},"msgtype":"markdown"})");
    QTest::newRow("dingtalk: a Markdown message with its title")
        << QStringLiteral("dingtalk")
        << QByteArray(R"({"markdown":{"text":")" + markdown + R"(","title":"外链变化：a.cn"},"msgtype":"markdown"})");
    QTest::newRow("feishu: a rich-text post, one line a paragraph")
        << QStringLiteral("feishu")
        << QByteArray(R"({"content":{"post":{"zh_cn":{"content":[[{"tag":"text","text":"外链总数：45　站点数量：2"}],)"
                      R"([{"tag":"text","text":"新增站点：1　消失站点：1　外链数变化：1"}],[{"tag":"text","text":"分析1 → 分析2"}],)"
                      R"([{"tag":"text","text":"新增站点："}],[{"tag":"text","text":"  x.cn（2）"}],)"
                      R"([{"tag":"text","text":"消失站点："}],[{"tag":"text","text":"  y.cn（1）"}]],"title":"外链变化：a.cn"}}},"msg_type":"post"})");
    QTest::newRow("slack: text")
        << QStringLiteral("slack")
        << QByteArray(R"({"text":"外链变化：a.cn\n外链总数：45　站点数量：2\n新增站点：1　消失站点：1　外链数变化：1\n分析1 → 分析2\n)"
                      R"(新增站点：\n  x.cn（2）\n消失站点：\n  y.cn（1）\n"})");
}

void TestAlerts::formatBodies()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, body);

    const WebhookRequest request =
        webhookRequest(target(QStringLiteral("https://hook.example/send?key=k"), format), sampleChange(), kT0);
    QCOMPARE(request.body, body);
    QCOMPARE(request.url, QUrl(QStringLiteral("https://hook.example/send?key=k")));
}

void TestAlerts::sitesListed_data()
{
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("rest");

    QTest::newRow("20 new sites: all listed") << 20 << 20 << QString();
    QTest::newRow("21 new sites: 20 and the count of the rest") << 21 << 20 << QStringLiteral("另有 1 个");
}

void TestAlerts::sitesListed()
{
    QFETCH(int, added);
    QFETCH(int, listed);
    QFETCH(QString, rest);

    QList<StoredSite> to;
    for (int i = 0; i < added; ++i)
        to.append({QStringLiteral("n%1.cn").arg(i), 1, QString(), QString(), QString()});
    const QJsonObject event = changedEvent(diffSites(side(1, 1, 0, 0), {}, side(2, 2, 9, added), to), QStringLiteral("e"), kT0);
    for (const QString &message : {alertMarkdown(event), alertText(event)}) {
        int shown = 0;
        for (int i = 0; i < added; ++i)
            shown += message.contains(QStringLiteral("n%1.cn（").arg(i)) ? 1 : 0;
        QCOMPARE(shown, listed);
        QCOMPARE(message.contains(QStringLiteral("另有")), !rest.isEmpty());
        if (!rest.isEmpty())
            QVERIFY(message.contains(rest));
    }
}

void TestAlerts::wecomWithinItsLimit()
{
    // 40 new sites of 200 characters: 20 of them would not fit the robot's 4096 bytes.
    QList<StoredSite> to;
    for (int i = 0; i < 40; ++i)
        to.append({QStringLiteral("n%1.").arg(i) + QString(196, QLatin1Char('a')), 1, QString(), QString(), QString()});
    const QJsonObject event = changedEvent(diffSites(side(1, 1, 0, 0), {}, side(2, 2, 9, 40), to), QStringLiteral("e"), kT0);
    const WebhookRequest request = webhookRequest(target(QStringLiteral("https://q.example/send"), QStringLiteral("wecom")), event, kT0);
    const QString content = QJsonDocument::fromJson(request.body).object().value(QLatin1String("markdown")).toObject()
                                .value(QLatin1String("content")).toString();
    QVERIFY2(content.toUtf8().size() <= 4096, QByteArray::number(content.toUtf8().size()).constData());
    QVERIFY(content.contains(QStringLiteral("n0.")));
    QVERIFY(content.contains(QStringLiteral("另有")));
    // DingTalk has no such limit: its message lists 20.
    QVERIFY(alertMarkdown(event).contains(QStringLiteral("n19.")));
}

void TestAlerts::signatures_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("secret");

    QTest::newRow("dingtalk") << QStringLiteral("dingtalk") << QStringLiteral("SEC0123456789abcdef");
    QTest::newRow("dingtalk, a secret whose signature needs URL encoding") << QStringLiteral("dingtalk") << QStringLiteral("SECx");
    QTest::newRow("feishu") << QStringLiteral("feishu") << QStringLiteral("f1shuSecret");
}

void TestAlerts::signatures()
{
    QFETCH(QString, format);
    QFETCH(QString, secret);

    const QString address = format == QLatin1String("dingtalk") ? QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=tok")
                                                                 : QStringLiteral("https://open.feishu.cn/open-apis/bot/v2/hook/abc");
    const WebhookRequest request = webhookRequest(target(address, format, secret), sampleChange(), kT0);
    if (format == QLatin1String("dingtalk")) {
        // timestamp in ms; sign = urlencode(base64(HMAC-SHA256(key secret, "timestamp\nsecret"))).
        const QByteArray timestamp = QByteArray::number(kT0.toMSecsSinceEpoch());
        const QByteArray sign = hmacSha256(secret.toUtf8(), timestamp + '\n' + secret.toUtf8()).toBase64();
        QCOMPARE(request.url.toEncoded(), QByteArray(address.toLatin1() + "&timestamp=" + timestamp + "&sign="
                                                     + QUrl::toPercentEncoding(QString::fromLatin1(sign))));
        QCOMPARE(QUrlQuery(request.url).queryItemValue(QStringLiteral("sign"), QUrl::FullyDecoded), QString::fromLatin1(sign));
    } else {
        // timestamp in seconds; sign = base64(HMAC-SHA256(key "timestamp\nsecret", empty message)), in the body.
        const QByteArray timestamp = QByteArray::number(kT0.toSecsSinceEpoch());
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value(QLatin1String("timestamp")).toString(), QString::fromLatin1(timestamp));
        QCOMPARE(body.value(QLatin1String("sign")).toString(),
                 QString::fromLatin1(hmacSha256(timestamp + '\n' + secret.toUtf8(), QByteArray()).toBase64()));
        QCOMPARE(request.url.toString(), address);
    }
}

void TestAlerts::masking_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("masked");

    QTest::newRow("wecom key") << QStringLiteral("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=ab12cd34-5678")
                               << QStringLiteral("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=ab12****");
    QTest::newRow("dingtalk access token") << QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=0f9e8d7c6b5a")
                                           << QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=0f9e****");
    QTest::newRow("feishu hook in the path") << QStringLiteral("https://open.feishu.cn/open-apis/bot/v2/hook/5e3d587e-d78e-4a07-bd07")
                                             << QStringLiteral("https://open.feishu.cn/open-apis/bot/v2/hook/5e3d****");
    QTest::newRow("slack: the short parts kept, the key masked")
        << QStringLiteral("https://hooks.slack.com/services/T0001/B0002/XXXXXXXXXXXXXXXXXXXXXXXX")
        << QStringLiteral("https://hooks.slack.com/services/T0001/B0002/XXXX****");
    QTest::newRow("a password and a port") << QStringLiteral("http://me:pa55word@127.0.0.1:8080/hook?token=abcdefgh")
                                           << QStringLiteral("http://me:pa55****@127.0.0.1:8080/hook?token=abcd****");
    QTest::newRow("a short key shows half at most") << QStringLiteral("https://x.example/h?key=abc")
                                                    << QStringLiteral("https://x.example/h?key=a****");
    QTest::newRow("a mail address is no secret") << QStringLiteral("mailto:team@example.com")
                                                 << QStringLiteral("mailto:team@example.com");
}

void TestAlerts::masking()
{
    QFETCH(QString, address);
    QFETCH(QString, masked);

    QCOMPARE(maskedAddress(address), masked);
    // An error text quoting the address or its parts, and the signing secret, shows none of them.
    const AlertTarget t = target(address, QStringLiteral("dingtalk"), QStringLiteral("SECsigning-secret"));
    const QString text = redacted(QStringLiteral("Error transferring %1 - key %2, secret SECsigning-secret")
                                      .arg(address, QUrlQuery(QUrl(address)).queryItems().value(0).second),
                                  t);
    QVERIFY2(text.contains(masked), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("SECsigning-secret")), qPrintable(text));
    if (address != masked)
        QVERIFY2(!text.contains(address), qPrintable(text));
}

void TestAlerts::targetsAsTyped_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("picked"); // empty: refused

    QTest::newRow("auto: wecom") << QStringLiteral("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k") << QStringLiteral("auto") << QStringLiteral("wecom");
    QTest::newRow("auto: dingtalk") << QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=t") << QStringLiteral("auto") << QStringLiteral("dingtalk");
    QTest::newRow("auto: feishu") << QStringLiteral("https://open.feishu.cn/open-apis/bot/v2/hook/h") << QStringLiteral("auto") << QStringLiteral("feishu");
    QTest::newRow("auto: lark") << QStringLiteral("https://open.larksuite.com/open-apis/bot/v2/hook/h") << QStringLiteral("auto") << QStringLiteral("feishu");
    QTest::newRow("auto: slack") << QStringLiteral("https://hooks.slack.com/services/a/b/c") << QStringLiteral("auto") << QStringLiteral("slack");
    QTest::newRow("auto: anything else, json") << QStringLiteral("http://127.0.0.1:9/hook") << QStringLiteral("auto") << QStringLiteral("json");
    QTest::newRow("a format given wins") << QStringLiteral("http://127.0.0.1:9/hook") << QStringLiteral("dingtalk") << QStringLiteral("dingtalk");
    QTest::newRow("an unknown format") << QStringLiteral("http://127.0.0.1:9/hook") << QStringLiteral("teams") << QString();
    QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/hook") << QStringLiteral("auto") << QString();
    QTest::newRow("no host") << QStringLiteral("https:///hook") << QStringLiteral("auto") << QString();
    QTest::newRow("not an address") << QStringLiteral("qyapi.weixin.qq.com") << QStringLiteral("auto") << QString();
    QTest::newRow("a mail address with @") << QStringLiteral("team@example.com") << QStringLiteral("mail") << QStringLiteral("mail");
    QTest::newRow("a mail address without @") << QStringLiteral("team.example.com") << QStringLiteral("mail") << QString();
    QTest::newRow("a mail address with a line break") << QStringLiteral("a@b.cn\nBcc: x@y.cn") << QStringLiteral("mail") << QString();
}

void TestAlerts::targetsAsTyped()
{
    QFETCH(QString, address);
    QFETCH(QString, format);
    QFETCH(QString, picked);

    QString error;
    const auto typed = format == QLatin1String("mail") ? mailTarget(address, &error)
                                                       : webhookTarget(address, format, QStringLiteral("s"), &error);
    QCOMPARE(typed.has_value(), !picked.isEmpty());
    if (typed)
        QCOMPARE(typed->format, picked);
    else
        QVERIFY(!error.isEmpty());
}

void TestAlerts::answers_data()
{
    QTest::addColumn<WebhookReceiver::Answer>("answer");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("last");

    QTest::newRow("200: delivered") << WebhookReceiver::Answer::Ok << kOutboxDelivered << QStringLiteral("HTTP 200");
    QTest::newRow("500: tried again") << WebhookReceiver::Answer::ServerError << kOutboxPending << QStringLiteral("HTTP 500");
    QTest::newRow("no answer in time: tried again") << WebhookReceiver::Answer::Silence << kOutboxPending
                                                    << QStringLiteral("no answer within 300 ms");
    QTest::newRow("200 with errcode 310000: tried again") << WebhookReceiver::Answer::PlatformError << kOutboxPending
                                                          << QStringLiteral("HTTP 200: errcode 310000");
}

qint64 TestAlerts::changedHistory(HistoryStore &store, const QString &name)
{
    if (!store.open(m_dir.filePath(name), HistoryStore::Access::ReadWrite))
        return 0;
    store.record(analysisOf(QStringLiteral("C7"), 0), sitesOf(QStringLiteral("C7")));
    return store.record(analysisOf(QStringLiteral("C5"), 1), sitesOf(QStringLiteral("C5"))).value_or(0);
}

void TestAlerts::answers()
{
    QFETCH(WebhookReceiver::Answer, answer);
    QFETCH(QString, state);
    QFETCH(QString, last);

    WebhookReceiver receiver;
    QVERIFY(receiver.start());
    receiver.setAnswers({answer});
    HistoryStore store;
    const qint64 id = changedHistory(store, QStringLiteral("answers-%1.sqlite").arg(int(answer)));
    QVERIFY(id > 0);
    AlertDelivery::Settings settings;
    settings.targets = {target(receiver.url(QStringLiteral("/send?key=topsecretkey42")), QStringLiteral("wecom"))};
    settings.timeout = std::chrono::milliseconds(300);
    AlertDelivery delivery(store, settings);
    QSignalSpy tried(&delivery, &AlertDelivery::tried);
    QVERIFY(delivery.analysisRecorded(QStringLiteral("a.cn"), id));
    QVERIFY(tried.wait(5000));
    QCOMPARE(receiver.count(), 1);
    QVERIFY(!receiver.lastBody().isEmpty());
    Outbox outbox(store);
    const OutboxMessage message = outbox.recent(1).value().first();
    QCOMPARE(message.state, state);
    QCOMPARE(message.tries, 1);
    QVERIFY2(message.lastAnswer.startsWith(last), qPrintable(message.lastAnswer));
    // The signal tells the target masked.
    QCOMPARE(tried.first().at(2).toString(), maskedAddress(receiver.url(QStringLiteral("/send?key=topsecretkey42"))));
    QVERIFY(!tried.first().at(2).toString().contains(QLatin1String("topsecretkey42")));
}

void TestAlerts::events_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QStringList>("events"); // event@position (from 1), in the order written

    const auto none = QStringList();
    QTest::newRow("a first complete analysis: nothing") << QStringLiteral("C7") << 1 << none;
    QTest::newRow("two sites lost: changed") << QStringLiteral("C7 C5") << 1 << QStringList{QStringLiteral("changed@2")};
    QTest::newRow("the same sites: nothing") << QStringLiteral("C7 C7") << 1 << none;
    QTest::newRow("two lost, threshold 2: changed") << QStringLiteral("C7 C5") << 2 << QStringList{QStringLiteral("changed@2")};
    QTest::newRow("two lost, threshold 3: nothing") << QStringLiteral("C7 C5") << 3 << none;
    QTest::newRow("an incomplete analysis is compared with nothing") << QStringLiteral("C7 P") << 1 << none;
    QTest::newRow("a complete one after it, with the complete one before") << QStringLiteral("C7 P C7") << 1 << none;
    QTest::newRow("... which it changed from") << QStringLiteral("C7 P C6") << 1 << QStringList{QStringLiteral("changed@3")};
    QTest::newRow("two failures: not failing yet") << QStringLiteral("C7 P P") << 1 << none;
    QTest::newRow("three failures: failing once, not at the fourth") << QStringLiteral("C7 P P P P") << 1 << QStringList{QStringLiteral("failing@4")};
    QTest::newRow("failures from the very first") << QStringLiteral("P P P") << 1 << QStringList{QStringLiteral("failing@3")};
    QTest::newRow("failing, then recovered") << QStringLiteral("C7 P P P C7") << 1 << QStringList{QStringLiteral("failing@4"), QStringLiteral("recovered@5")};
    QTest::newRow("recovered with a change") << QStringLiteral("C7 P P P C6") << 1 << QStringList{QStringLiteral("failing@4"), QStringLiteral("changed@5"), QStringLiteral("recovered@5")};
    QTest::newRow("two failures then complete: no recovered") << QStringLiteral("C7 P P C7") << 1 << none;
    QTest::newRow("a new run of failures is failing again") << QStringLiteral("P P P C7 P P P") << 1 << QStringList{QStringLiteral("failing@3"), QStringLiteral("recovered@4"), QStringLiteral("failing@7")};
}

void TestAlerts::events()
{
    QFETCH(QString, sequence);
    QFETCH(int, threshold);
    QFETCH(QStringList, events);

    WebhookReceiver receiver;
    QVERIFY(receiver.start());
    HistoryStore store;
    static int number = 0;
    QVERIFY(store.open(m_dir.filePath(QStringLiteral("events%1.sqlite").arg(++number)), HistoryStore::Access::ReadWrite));
    AlertDelivery::Settings settings;
    settings.targets = {target(receiver.url(QStringLiteral("/hook")), QStringLiteral("json"))};
    settings.rules = {threshold, 3};
    AlertDelivery delivery(store, settings);
    QHash<qint64, int> position;
    const QStringList words = sequence.split(QLatin1Char(' '));
    for (int i = 0; i < words.size(); ++i) {
        const auto id = store.record(analysisOf(words.at(i), i), sitesOf(words.at(i)));
        QVERIFY(id);
        position.insert(*id, i + 1);
        QVERIFY2(delivery.analysisRecorded(QStringLiteral("a.cn"), *id), qPrintable(delivery.errorString()));
    }
    QStringList written;
    Outbox outbox(store);
    const auto messages = outbox.recent(100).value();
    for (auto m = messages.crbegin(); m != messages.crend(); ++m)
        written.append(m->event + QLatin1Char('@') + QString::number(position.value(m->analysisId)));
    QCOMPARE(written, events);
    QTRY_COMPARE(receiver.count(), int(events.size()));
    // What a receiver gets is the event as written, with its fields.
    for (const HttpTestServer::Request &request : receiver.requests()) {
        const QJsonObject event = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(event.value(QLatin1String("domain")).toString(), QStringLiteral("a.cn"));
        if (event.value(QLatin1String("event")).toString() == QLatin1String("failing")) {
            QCOMPARE(event.value(QLatin1String("count")).toInt(), 3);
            const QJsonObject first = event.value(QLatin1String("analyses")).toArray().first().toObject();
            QCOMPARE(first.value(QLatin1String("outcome")).toString(), QStringLiteral("page_error"));
            QVERIFY(!first.value(QLatin1String("status")).toString().isEmpty());
            QCOMPARE(first.value(QLatin1String("reason")).toString(), QStringLiteral("第3页: HTTP 502"));
        }
    }
}

void TestAlerts::retrySpacing()
{
    WebhookReceiver receiver;
    QVERIFY(receiver.start());
    receiver.setAnswers({WebhookReceiver::Answer::ServerError});
    HistoryStore store;
    const qint64 id = changedHistory(store, QStringLiteral("retries.sqlite"));
    QVERIFY(id > 0);
    QDateTime now = kT0;
    AlertDelivery::Settings settings;
    settings.targets = {target(receiver.url(QStringLiteral("/hook")), QStringLiteral("json"))};
    settings.retryLater = true;
    settings.clock = [&now] { return now; };
    AlertDelivery delivery(store, settings);
    QSignalSpy tried(&delivery, &AlertDelivery::tried);
    QVERIFY(delivery.analysisRecorded(QStringLiteral("a.cn"), id));
    QVERIFY(tried.wait(5000));

    // Seconds after the last failed try, and the requests made by then: again after 1, 5 and
    // 30 minutes, then never.
    const QList<std::pair<int, int>> steps{{59, 1}, {60, 2}, {299, 2}, {300, 3}, {1799, 3}, {1800, 4}, {86400 * 30, 4}};
    QDateTime lastTry = now;
    for (const auto &[after, requests] : steps) {
        now = lastTry.addSecs(after);
        const int before = receiver.count();
        delivery.sendPending(true);
        if (requests > before) {
            QVERIFY(tried.wait(5000));
            lastTry = now;
        } else {
            QVERIFY(!delivery.busy()); // nothing was sent
        }
        QCOMPARE(receiver.count(), requests);
    }
    Outbox outbox(store);
    const OutboxMessage message = outbox.recent(1).value().first();
    QCOMPARE(message.state, kOutboxFailed);
    QCOMPARE(message.tries, AlertDelivery::kTries);
    QCOMPARE(tried.last().at(5).toBool(), false); // no retry after the fourth
    // Every try carried the same event id.
    QSet<QString> ids;
    for (const HttpTestServer::Request &request : receiver.requests())
        ids.insert(QJsonDocument::fromJson(request.body).object().value(QLatin1String("id")).toString());
    QCOMPARE(ids.size(), 1);
}

void TestAlerts::deliveredOnce()
{
    WebhookReceiver receiver;
    QVERIFY(receiver.start());
    HistoryStore store;
    const qint64 id = changedHistory(store, QStringLiteral("once.sqlite"));
    AlertDelivery::Settings settings;
    settings.targets = {target(receiver.url(QStringLiteral("/hook")), QStringLiteral("json"))};
    for (int run = 0; run < 2; ++run) {
        // The run that recorded it, then a later run that sends what is undelivered.
        AlertDelivery delivery(store, settings);
        QSignalSpy finished(&delivery, &AlertDelivery::finished);
        if (run == 0)
            QVERIFY(delivery.analysisRecorded(QStringLiteral("a.cn"), id));
        delivery.finish();
        QVERIFY(!finished.isEmpty() || finished.wait(5000));
        QCOMPARE(receiver.count(), 1);
    }
    QCOMPARE(Outbox(store).recent(1).value().first().state, kOutboxDelivered);
}

void TestAlerts::earlierRunsUndelivered()
{
    WebhookReceiver receiver;
    QVERIFY(receiver.start());
    receiver.setAnswers({WebhookReceiver::Answer::ServerError, WebhookReceiver::Answer::Ok});
    HistoryStore store;
    const qint64 id = changedHistory(store, QStringLiteral("earlier.sqlite"));
    AlertDelivery::Settings settings;
    settings.targets = {target(receiver.url(QStringLiteral("/hook")), QStringLiteral("json"))};
    {
        // Yesterday's run: one failed try, and not another before it ends.
        AlertDelivery delivery(store, settings);
        QSignalSpy finished(&delivery, &AlertDelivery::finished);
        QVERIFY(delivery.analysisRecorded(QStringLiteral("a.cn"), id));
        delivery.finish();
        QVERIFY(finished.wait(5000));
        QCOMPARE(receiver.count(), 1);
    }
    // Today's run sends it before it ends, even though its next try is not due yet.
    AlertDelivery today(store, settings);
    QSignalSpy finished(&today, &AlertDelivery::finished);
    today.finish();
    QVERIFY(finished.wait(5000));
    QCOMPARE(receiver.count(), 2);
    const OutboxMessage message = Outbox(store).recent(1).value().first();
    QCOMPARE(message.state, kOutboxDelivered);
    QCOMPARE(message.tries, 2);
    QCOMPARE(receiver.requests().at(0).body, receiver.requests().at(1).body);
}

void TestAlerts::mail_data()
{
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("state");

    QTest::newRow("sendmail takes it") << 0 << kOutboxDelivered;
    QTest::newRow("sendmail fails: tried again") << 75 << kOutboxPending;
}

void TestAlerts::mail()
{
    QFETCH(int, exitStatus);
    QFETCH(QString, state);

    HistoryStore store;
    const qint64 id = changedHistory(store, QStringLiteral("mail%1.sqlite").arg(exitStatus));
    const QString captured = m_dir.filePath(QStringLiteral("mail%1.eml").arg(exitStatus));
    AlertDelivery::Settings settings;
    QString why;
    const auto mailbox = mailTarget(QStringLiteral("团队@example.com"), &why);
    QVERIFY2(mailbox, qPrintable(why));
    settings.targets = {*mailbox};
    settings.sendmail = QStringLiteral("%1 %2 %3 -t -oi").arg(QStringLiteral(KORVANE_FAKE_SENDMAIL), captured).arg(exitStatus);
    AlertDelivery delivery(store, settings);
    QSignalSpy tried(&delivery, &AlertDelivery::tried);
    QVERIFY(delivery.analysisRecorded(QStringLiteral("a.cn"), id));
    QVERIFY(tried.wait(5000));
    QCOMPARE(Outbox(store).recent(1).value().first().state, state);
    if (exitStatus != 0)
        return;

    QFile args(captured + QStringLiteral(".args"));
    QVERIFY(args.open(QIODevice::ReadOnly));
    QCOMPARE(args.readAll(), QByteArray("-t\n-oi\n"));
    QFile file(captured);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray mail = file.readAll();
    const qsizetype headEnd = mail.indexOf("\n\n");
    const QByteArray head = mail.left(headEnd);
    QVERIFY2(head.contains("\nTo: 团队@example.com") || head.startsWith("To: 团队@example.com"), head.constData());
    QVERIFY(head.contains("MIME-Version: 1.0\n"));
    QVERIFY(head.contains("Content-Type: multipart/alternative; boundary="));
    // The subject: encoded words only (ASCII), of at most 75 characters, that decode to the title.
    const qsizetype at = head.indexOf("Subject: ") + 9;
    QByteArray subjectField = head.mid(at);
    subjectField = subjectField.left(subjectField.indexOf("\nDate:"));
    QString subject;
    for (const QByteArray &word : subjectField.split('\n')) {
        const QByteArray trimmed = word.trimmed();
        QVERIFY2(trimmed.startsWith("=?UTF-8?B?") && trimmed.endsWith("?=") && trimmed.size() <= 75, trimmed.constData());
        subject += QString::fromUtf8(QByteArray::fromBase64(trimmed.mid(10, trimmed.size() - 12)));
    }
    QCOMPARE(subject, QStringLiteral("[Korvane] 外链变化：a.cn"));
    for (const char c : head)
        QVERIFY(uchar(c) < 0x80 || head.contains("To: ")); // only the address may be UTF-8
    // Two parts: text and HTML, each Base64 of UTF-8.
    QByteArray boundary = head.mid(head.indexOf("boundary=\"") + 10);
    boundary = boundary.left(boundary.indexOf('"'));
    const QList<QByteArray> parts = splitOn(mail, QByteArray("\n--" + boundary));
    QCOMPARE(parts.size(), 4); // preamble, text, HTML, the closing "--"
    QVERIFY(parts.at(3).startsWith("--"));
    const auto bodyOf = [](const QByteArray &part) {
        return QString::fromUtf8(QByteArray::fromBase64(part.mid(part.indexOf("\n\n") + 2)));
    };
    QVERIFY(parts.at(1).contains("Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: base64"));
    QVERIFY(parts.at(2).contains("Content-Type: text/html; charset=UTF-8\nContent-Transfer-Encoding: base64"));
    const QString text = bodyOf(parts.at(1));
    const QString html = bodyOf(parts.at(2));
    QVERIFY2(text.startsWith(QStringLiteral("外链变化：a.cn\n")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("消失站点：2")));
    QVERIFY2(html.contains(QStringLiteral("<h2>最近一次变化")), qPrintable(html.left(300)));
    QVERIFY(html.contains(QStringLiteral("s6.cn")) && html.contains(QStringLiteral("s7.cn")));
}

QTEST_GUILESS_MAIN(TestAlerts)
#include "test_alerts.moc"
