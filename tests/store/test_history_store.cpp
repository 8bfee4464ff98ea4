// The history store: what is recorded reads back whole, new and lost sites, diffs from the
// store and from JSON exports, and files that are not a store refused and left as they were.
// Every test runs on SQLite and on the throwaway PostgreSQL of the test run (skipped, with the
// reason, where there is none); the work queue's rules are tested the same way.

#include "core/texts.h"
#include "export/exporter.h"
#include "report/report_writer.h"
#include "store/history_format.h"
#include "store/history_store.h"
#include "store/outbox.h"
#include "store/work_queue.h"
#include "store/accounts.h"
#include "store/tracked_domains.h"

#include "fake_view.h"
#include "pg_test_cluster.h"
#include "site_rows.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <functional>

using namespace korvane;
using testing::Site;

namespace {

const QDateTime kStarted(QDate(2024, 5, 1), QTime(8, 0), QTimeZone(8 * 3600));

// An analysis of `domain` as the command line hands it over: `total` nullopt when none was
// read; `done` the walk's message; `stopped`: the walk ended without a report.
FinishedAnalysis finished(const QString &domain, std::optional<double> total, const QList<Site> &sites,
                          const QString &done = QString(), bool stopped = false, const QDateTime &started = kStarted)
{
    FinishedAnalysis a;
    a.domain = domain;
    a.engine = QStringLiteral("http://127.0.0.1:8080");
    a.startedAt = started;
    a.finishedAt = started.addSecs(42);
    a.pagesRequested = 5;
    a.pagesRead = 4;
    AnalysisRecord &r = a.record;
    r.State = texts::stateAnaing();
    r.TotalResults = total;
    r.TotalMissing = !total; // the query page showed no total
    r.PageCount = total.value_or(0) / 10;
    r.DoneMessage = done;
    if (!sites.isEmpty())
        testing::addSites(r, sites);
    testing::FakeView view;
    view.domain = domain;
    if (!stopped)
        WriteReport(r, view);
    else
        view.status = texts::statusAnaing();
    a.status = view.status;
    a.report = view.result;
    return a;
}

const QList<Site> kChineseSites{
    {QStringLiteral("www.a.com"), 3, QStringLiteral("2011-7-9"), QStringLiteral("www.a.com/news/1.html")},
    {QStringLiteral("名称.中国"), 1, QStringLiteral("3小时前"), QStringLiteral("名称.中国/页")},
    {QStringLiteral("c.org"), 2, QStringLiteral("25分钟前"), QStringLiteral("c.org/q?w='x'")},
    {QStringLiteral("d.cn"), 7, QStringLiteral("昨天"), QStringLiteral("d.cn/")},
};

// The tables of the test server's database and what they hold, as text: what a refusal must
// leave as it was.
QByteArray databaseSnapshot(const QString &url);

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs SQL on a file (or the test server's database) straight through the driver, as another
// program would.
bool rawSql(const QString &path, const QStringList &statements)
{
    bool ok = true;
    {
        const bool server = HistoryStore::isServerAddress(path);
        QSqlDatabase db = QSqlDatabase::addDatabase(server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                    QStringLiteral("raw"));
        if (server) {
            const QUrl url(path);
            db.setHostName(url.host());
            db.setPort(url.port(5432));
            db.setUserName(url.userName());
            db.setDatabaseName(url.path().mid(1));
        } else {
            db.setDatabaseName(path);
        }
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : statements)
            ok = ok && query.exec(statement);
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

QByteArray databaseSnapshot(const QString &url)
{
    QByteArray text;
    {
        const QUrl address(url);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("snapshot"));
        db.setHostName(address.host());
        db.setPort(address.port(5432));
        db.setUserName(address.userName());
        db.setDatabaseName(address.path().mid(1));
        if (!db.open())
            return "<cannot connect: " + db.lastError().text().toUtf8() + '>';
        QSqlQuery query(db);
        QStringList tables;
        query.exec(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                                  "current_schema() ORDER BY table_name"));
        while (query.next())
            tables.append(query.value(0).toString());
        for (const QString &table : std::as_const(tables)) {
            // Names from the catalogue, not from input.
            query.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(table));
            text += table.toUtf8() + ':';
            while (query.next())
                for (int i = 0; i < query.record().count(); ++i)
                    text += ' ' + query.value(i).toString().toUtf8();
            text += '\n';
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("snapshot"));
    return text;
}

StoredAnalysis analysisAt(const QString &domain, const QString &outcome, int day, qint64 sites)
{
    StoredAnalysis a;
    a.domain = domain;
    a.engine = QStringLiteral("http://127.0.0.1:8080");
    a.startedAt = kStarted.addDays(day);
    a.finishedAt = a.startedAt.addSecs(30);
    a.outcome = outcome;
    a.engineTotal = sites * 10;
    a.sites = sites;
    a.status = QStringLiteral("s");
    a.version = QStringLiteral("test");
    return a;
}

QList<StoredSite> sitesNamed(const QStringList &names)
{
    QList<StoredSite> sites;
    for (const QString &name : names)
        sites.append({name, 1, QStringLiteral("2024-5-1"), QStringLiteral("2024-05-01"), name + QStringLiteral("/x")});
    return sites;
}

QStringList siteNames(const QList<StoredSite> &sites)
{
    QStringList names;
    for (const StoredSite &site : sites)
        names.append(site.site);
    return names;
}

using Make = std::function<FinishedAnalysis()>;

// Where the test function's store goes on the backend of this run: `name` in `dir` for
// SQLite; for PostgreSQL the test server's database, emptied of every table first. An empty
// text, with the reason in *skip, when there is no server.
QString storeAt(const QString &backend, const QTemporaryDir &dir, const QString &name, QString *skip)
{
    if (backend != QLatin1String("postgresql"))
        return dir.filePath(name);
    const testing::PgTestCluster cluster = testing::pgTestCluster();
    if (!cluster.skipReason.isEmpty()) {
        *skip = cluster.skipReason;
        return QString();
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *skip = QStringLiteral("Qt's QPSQL driver is not installed (Debian package libqt6sql6-psql)");
        return QString();
    }
    // A database of this program's own, made once, emptied for each test.
    static QString url;
    if (url.isEmpty()) {
        QString error;
        url = testing::pgFreshDatabase(cluster, QStringLiteral("korvane_store_test"), &error).toString();
        if (url.isEmpty()) {
            *skip = QStringLiteral("cannot make a test database: %1").arg(error);
            return QString();
        }
    }
    if (!rawSql(url, {QStringLiteral("DROP TABLE IF EXISTS outbox, alert_targets, tokens, users, tracked, queue, sites, analyses, store_version CASCADE")})) {
        *skip = QStringLiteral("cannot empty the test database");
        return QString();
    }
    return url;
}

#define STORE_AT(variable, dir, name)                                                                                  \
    QString variable;                                                                                                  \
    {                                                                                                                  \
        QFETCH_GLOBAL(QString, backend);                                                                               \
        QString skip_;                                                                                                 \
        variable = storeAt(backend, dir, QStringLiteral(name), &skip_);                                                \
        if (variable.isEmpty())                                                                                        \
            QSKIP(qPrintable(skip_));                                                                                  \
    }

} // namespace

Q_DECLARE_METATYPE(Make)
Q_DECLARE_METATYPE(std::function<bool(const QString &)>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::function<void(HistoryStore &, WorkQueue &, const QString &)>)
Q_DECLARE_METATYPE(std::function<void(HistoryStore &, Outbox &)>)

class TestHistoryStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void recordReadsBack_data();
    void recordReadsBack();
    void newAndLost_data();
    void newAndLost();
    void diffFromStoreAndFromExports_data();
    void diffFromStoreAndFromExports();
    void refused_data();
    void refused();
    void completeSince_data();
    void completeSince();
    void recordAllOrNone();
    void serverAddress_data();
    void serverAddress();
    void queue_data();
    void queue();
    void outbox_data();
    void outbox();
};

void TestHistoryStore::initTestCase_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TestHistoryStore::recordReadsBack_data()
{
    QTest::addColumn<Make>("make");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<std::optional<qint64>>("total");

    QTest::newRow("complete: Chinese sites, relative and unrecognised dates") << Make([] {
        return finished(QStringLiteral("example.com"), 4050, kChineseSites);
    }) << QStringLiteral("complete") << std::optional<qint64>(4050);
    QTest::newRow("zero results: a total of 0, not NULL") << Make([] {
        return finished(QStringLiteral("example.com"), 0, {});
    }) << QStringLiteral("complete") << std::optional<qint64>(0);
    QTest::newRow("no total read: NULL") << Make([] {
        return finished(QStringLiteral("example.com"), std::nullopt, {}, texts::pageErrorMessage());
    }) << QStringLiteral("page_error") << std::optional<qint64>();
    QTest::newRow("walk stopped: the rows read so far") << Make([] {
        return finished(QStringLiteral("example.com"), 120, kChineseSites.mid(0, 2), QString(), true);
    }) << QStringLiteral("stopped") << std::optional<qint64>(120);
    QTest::newRow("Chinese domain") << Make([] {
        return finished(QStringLiteral("名称.中国"), 30, kChineseSites.mid(1, 1));
    }) << QStringLiteral("complete") << std::optional<qint64>(30);
    QTest::newRow("a domain that is SQL: stored as text, nothing dropped") << Make([] {
        return finished(QStringLiteral("a.com'); DROP TABLE sites;--"), 40, kChineseSites);
    }) << QStringLiteral("complete") << std::optional<qint64>(40);
}

void TestHistoryStore::recordReadsBack()
{
    QFETCH(Make, make);
    QFETCH(QString, outcome);
    QFETCH(std::optional<qint64>, total);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    STORE_AT(path, dir, "history.sqlite");
    const FinishedAnalysis analysis = make();
    const FinishedAnalysis other = finished(QStringLiteral("other.cn"), 10, kChineseSites.mid(3));
    {
        HistoryStore store;
        QVERIFY2(store.open(path, HistoryStore::Access::ReadWrite), qPrintable(store.errorString()));
        QVERIFY(store.record(other));
        QVERIFY2(store.record(analysis), qPrintable(store.errorString()));
    }
    // Read back by another object, as a later run would.
    HistoryStore store;
    QVERIFY2(store.open(path, HistoryStore::Access::ReadOnly), qPrintable(store.errorString()));
    const auto list = store.analyses(analysis.domain);
    QVERIFY(list);
    QCOMPARE(list->size(), 1);
    const StoredAnalysis &a = list->first();
    QVERIFY(a.id > 0);
    QCOMPARE(a.domain, analysis.domain);
    QCOMPARE(a.engine, analysis.engine);
    QCOMPARE(a.startedAt, analysis.startedAt);
    QCOMPARE(a.finishedAt, analysis.finishedAt);
    QCOMPARE(a.outcome, outcome);
    QCOMPARE(a.engineTotal, total);
    QCOMPARE(a.pagesRequested, 5);
    QCOMPARE(a.pagesRead, 4);
    QCOMPARE(a.status, analysis.status);
    QCOMPARE(a.version, QStringLiteral(KORVANE_VERSION));

    const auto sites = store.sites(a.id);
    QVERIFY(sites);
    const QList<StoredSite> expected = storedSitesOf(analysis);
    QCOMPARE(a.sites, qint64(expected.size()));
    QCOMPARE(sites->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(sites->at(i).site, expected.at(i).site);
        QCOMPARE(sites->at(i).links, expected.at(i).links);
        QCOMPARE(sites->at(i).latestDate, expected.at(i).latestDate);
        QCOMPARE(sites->at(i).latestDateIso, isoDateOf(expected.at(i).latestDate, analysis.startedAt));
        QCOMPARE(sites->at(i).latestAddress, expected.at(i).latestAddress);
    }
    // The other analysis and its rows are untouched.
    const auto others = store.analyses(QStringLiteral("other.cn"));
    QVERIFY(others && others->size() == 1);
    const auto otherSites = store.sites(others->first().id);
    QVERIFY(otherSites);
    QCOMPARE(siteNames(*otherSites), QStringList{QStringLiteral("d.cn")});
}

void TestHistoryStore::newAndLost_data()
{
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QList<QStringList>>("siteLists");
    QTest::addColumn<QList<int>>("added"); // -1: empty
    QTest::addColumn<QList<int>>("lost");

    const QString c = QStringLiteral("complete");
    const QString a = QStringLiteral("a.cn"), b = QStringLiteral("b.cn"), d = QStringLiteral("d.cn"),
                  e = QStringLiteral("e.cn");
    QTest::newRow("the first complete analysis has neither") << QStringList{c} << QList<QStringList>{{a, b}}
                                                              << QList<int>{-1} << QList<int>{-1};
    QTest::newRow("one new, one lost") << QStringList{c, c} << QList<QStringList>{{a, b}, {b, d}} << QList<int>{-1, 1}
                                       << QList<int>{-1, 1};
    QTest::newRow("a stopped walk in between: empty, and not compared with")
        << QStringList{c, QStringLiteral("stopped"), c} << QList<QStringList>{{a, b, d}, {a}, {a, b, d, e}}
        << QList<int>{-1, -1, 1} << QList<int>{-1, -1, 0};
    QTest::newRow("a site that comes back is new again")
        << QStringList{c, c, c} << QList<QStringList>{{a, b}, {a}, {a, b}} << QList<int>{-1, 0, 1} << QList<int>{-1, 1, 0};
    QTest::newRow("page error and refusal before the first complete one")
        << QStringList{QStringLiteral("page_error"), QStringLiteral("refused"), c, c}
        << QList<QStringList>{{a}, {}, {a, b}, {b}} << QList<int>{-1, -1, -1, 0} << QList<int>{-1, -1, -1, 1};
}

void TestHistoryStore::newAndLost()
{
    QFETCH(QStringList, outcomes);
    QFETCH(QList<QStringList>, siteLists);
    QFETCH(QList<int>, added);
    QFETCH(QList<int>, lost);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    STORE_AT(path, dir, "h.sqlite");
    {
        HistoryStore store;
        QVERIFY2(store.open(path, HistoryStore::Access::ReadWrite), qPrintable(store.errorString()));
        // Recorded newest first: the history goes by finish time, not by id.
        for (qsizetype i = outcomes.size() - 1; i >= 0; --i)
            QVERIFY(store.record(analysisAt(QStringLiteral("x.com"), outcomes.at(i), int(i), siteLists.at(i).size()),
                                 sitesNamed(siteLists.at(i))));
        QVERIFY(store.record(analysisAt(QStringLiteral("y.com"), QStringLiteral("complete"), 1, 1), sitesNamed({QStringLiteral("e.cn")})));
    }
    HistoryStore store;
    QVERIFY(store.open(path, HistoryStore::Access::ReadOnly));
    const auto entries = store.history(QStringLiteral("x.com"));
    QVERIFY2(entries, qPrintable(store.errorString()));
    QCOMPARE(entries->size(), outcomes.size());
    QList<int> seenAdded, seenLost;
    for (qsizetype i = 0; i < entries->size(); ++i) {
        QCOMPARE(entries->at(i).analysis.outcome, outcomes.at(i));
        seenAdded.append(int(entries->at(i).newSites.value_or(-1)));
        seenLost.append(int(entries->at(i).lostSites.value_or(-1)));
    }
    QCOMPARE(seenAdded, added);
    QCOMPARE(seenLost, lost);
}

void TestHistoryStore::diffFromStoreAndFromExports_data()
{
    QTest::addColumn<QList<Site>>("before");
    QTest::addColumn<QList<Site>>("after");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("lost");
    QTest::addColumn<QStringList>("changed");

    const auto site = [](const char *name, qint32 links) {
        return Site{QString::fromUtf8(name), links, QStringLiteral("2小时前"), QString::fromUtf8(name) + QStringLiteral("/p")};
    };
    QTest::newRow("nothing changed") << QList<Site>{site("a.cn", 1)} << QList<Site>{site("a.cn", 1)} << QStringList{}
                                     << QStringList{} << QStringList{};
    QTest::newRow("new, lost and changed, in report order")
        << QList<Site>{site("a.cn", 1), site("b.cn", 2), site("中文.cn", 3)}
        << QList<Site>{site("z.cn", 5), site("中文.cn", 4), site("a.cn", 1), site("y.cn", 1)}
        << QStringList{QStringLiteral("z.cn"), QStringLiteral("y.cn")} << QStringList{QStringLiteral("b.cn")}
        << QStringList{QStringLiteral("中文.cn")};
    QTest::newRow("a site's links fell from 3 to 2: changed")
        << QList<Site>{site("a.cn", 3), site("b.cn", 1)} << QList<Site>{site("a.cn", 2), site("b.cn", 1)} << QStringList{}
        << QStringList{} << QStringList{QStringLiteral("a.cn")};
    QTest::newRow("from nothing") << QList<Site>{} << QList<Site>{site("a.cn", 2)} << QStringList{QStringLiteral("a.cn")}
                                  << QStringList{} << QStringList{};
}

void TestHistoryStore::diffFromStoreAndFromExports()
{
    QFETCH(QList<Site>, before);
    QFETCH(QList<Site>, after);
    QFETCH(QStringList, added);
    QFETCH(QStringList, lost);
    QFETCH(QStringList, changed);

    const FinishedAnalysis older = finished(QStringLiteral("x.com"), 100, before);
    const FinishedAnalysis newer = finished(QStringLiteral("x.com"), 200, after, QString(), false, kStarted.addDays(7));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    STORE_AT(path, dir, "h.sqlite");
    HistoryStore store;
    QVERIFY2(store.open(path, HistoryStore::Access::ReadWrite), qPrintable(store.errorString()));
    const auto from = store.record(older);
    const auto to = store.record(newer);
    QVERIFY(from && to);
    const SiteDiff stored = diffSites(*store.analysis(*from).value(), *store.sites(*from), *store.analysis(*to).value(),
                                      *store.sites(*to));

    QString error;
    const auto oldExport = analysesFromExport(exportDocument(older, {ExportFormat::Json}), &error);
    const auto newExport = analysesFromExport(exportDocument(newer, {ExportFormat::Json}), &error);
    QVERIFY2(oldExport && newExport, qPrintable(error));
    const SiteDiff exported = diffSites(oldExport->first().analysis, oldExport->first().sites,
                                        newExport->first().analysis, newExport->first().sites);

    QCOMPARE(siteNames(stored.added), added);
    QCOMPARE(siteNames(stored.lost), lost);
    QStringList changedNames;
    for (const LinkChange &change : stored.changed)
        changedNames.append(change.site);
    QCOMPARE(changedNames, changed);
    // The same answer both ways, in every format (ids aside: files have none).
    SiteDiff withoutIds = stored;
    withoutIds.from.id = withoutIds.to.id = 0;
    QCOMPARE(QString::fromUtf8(diffCsvBody(exported)), QString::fromUtf8(diffCsvBody(stored)));
    QCOMPARE(diffJson(exported), diffJson(withoutIds));
    QCOMPARE(QString::fromUtf8(diffText(exported, QStringLiteral("a"), QStringLiteral("b"))),
             QString::fromUtf8(diffText(stored, QStringLiteral("a"), QStringLiteral("b"))));
}

void TestHistoryStore::refused_data()
{
    // How the file at `path` is made; `mentions`: what the refusal says.
    QTest::addColumn<std::function<bool(const QString &)>>("make");
    QTest::addColumn<QString>("mentions");

    using Maker = std::function<bool(const QString &)>;
    const auto storeWithRows = [](const QString &path) {
        HistoryStore store;
        if (!store.open(path, HistoryStore::Access::ReadWrite))
            return false;
        QList<StoredSite> many;
        for (int i = 0; i < 3000; ++i)
            many.append({QStringLiteral("site%1.cn").arg(i), i, QStringLiteral("2024-5-1"), QString(), QStringLiteral("x")});
        return store.record(analysisAt(QStringLiteral("x.com"), QStringLiteral("complete"), 0, 3000), many).has_value();
    };
    const QString notOurs = QStringLiteral("is not a Korvane history store");
    QTest::newRow("a text file") << Maker([](const QString &path) {
        return QFile::copy(QStringLiteral(KORVANE_TEST_DATA_DIR "/store/not_a_store.txt"), path);
    }) << notOurs;
    QTest::newRow("an empty file") << Maker([](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }) << notOurs;
    QTest::newRow("another program's SQLite database") << Maker([](const QString &path) {
        return rawSql(path, {QStringLiteral("CREATE TABLE analyses (x TEXT)"), QStringLiteral("INSERT INTO analyses VALUES ('a')")});
    }) << notOurs;
    QTest::newRow("a store cut short in the middle of a page") << Maker([storeWithRows](const QString &path) {
        return storeWithRows(path) && QFile::resize(path, QFileInfo(path).size() / 2 + 100);
    }) << notOurs;
    QTest::newRow("a store cut short at a page's end") << Maker([storeWithRows](const QString &path) {
        return storeWithRows(path) && QFile::resize(path, 4096 * 3);
    }) << notOurs;
    QTest::newRow("a store of a later version") << Maker([](const QString &path) {
        {
            HistoryStore store;
            if (!store.open(path, HistoryStore::Access::ReadWrite))
                return false;
        }
        return rawSql(path, {HistoryStore::isServerAddress(path)
                                 ? QStringLiteral("UPDATE store_version SET version = %1").arg(HistoryStore::kSchemaVersion + 1)
                                 : QStringLiteral("PRAGMA user_version = %1").arg(HistoryStore::kSchemaVersion + 1)});
    }) << QStringLiteral("later Korvane");
}

void TestHistoryStore::refused()
{
    QFETCH(std::function<bool(const QString &)>, make);
    QFETCH(QString, mentions);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    STORE_AT(path, dir, "history.sqlite");
    const bool server = HistoryStore::isServerAddress(path);
    const QByteArray tag = QTest::currentDataTag();
    if (server && !tag.startsWith("another program") && !tag.startsWith("a store of a later"))
        QSKIP("a file's own fault");
    QVERIFY(make(path));
    const QByteArray before = server ? databaseSnapshot(path) : bytesOf(path);
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    for (const auto access : {HistoryStore::Access::ReadWrite, HistoryStore::Access::ReadOnly}) {
        HistoryStore store;
        QVERIFY(!store.open(path, access));
        QVERIFY2(store.errorString().contains(mentions) && store.errorString().contains(path),
                 qPrintable(store.errorString()));
        QVERIFY(!store.record(finished(QStringLiteral("a.cn"), 1, {})));
    }
    QCOMPARE(server ? databaseSnapshot(path) : bytesOf(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
}

void TestHistoryStore::completeSince_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<qint64>("sinceOffsetMs"); // from the analysis's finish
    QTest::addColumn<bool>("found");

    QTest::newRow("complete, finished after since") << QStringLiteral("complete") << qint64(-1) << true;
    QTest::newRow("complete, finished exactly at since") << QStringLiteral("complete") << qint64(0) << true;
    QTest::newRow("complete, finished before since") << QStringLiteral("complete") << qint64(1) << false;
    QTest::newRow("page error, finished after since") << QStringLiteral("page_error") << qint64(-1) << false;
    QTest::newRow("stopped, finished after since") << QStringLiteral("stopped") << qint64(-1) << false;
}

void TestHistoryStore::completeSince()
{
    QFETCH(QString, outcome);
    QFETCH(qint64, sinceOffsetMs);
    QFETCH(bool, found);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    STORE_AT(path, dir, "h.sqlite");
    HistoryStore store;
    QVERIFY2(store.open(path, HistoryStore::Access::ReadWrite), qPrintable(store.errorString()));
    const StoredAnalysis a = analysisAt(QStringLiteral("x.com"), outcome, 0, 0);
    QVERIFY(store.record(a, {}));
    QCOMPARE(store.hasCompleteSince(QStringLiteral("x.com"), a.finishedAt.addMSecs(sinceOffsetMs)), std::optional<bool>(found));
    QCOMPARE(store.hasCompleteSince(QStringLiteral("y.com"), a.finishedAt.addDays(-1)), std::optional<bool>(false));
}

void TestHistoryStore::recordAllOrNone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    STORE_AT(path, dir, "h.sqlite");
    HistoryStore store;
    QVERIFY2(store.open(path, HistoryStore::Access::ReadWrite), qPrintable(store.errorString()));
    const StoredAnalysis x = analysisAt(QStringLiteral("x.com"), QStringLiteral("complete"), 0, 2);
    const StoredAnalysis y = analysisAt(QStringLiteral("y.com"), QStringLiteral("complete"), 1, 1);

    // A row the table refuses (a site without a name) in the second: the first is not kept.
    QVERIFY(!store.recordAll({{x, sitesNamed({QStringLiteral("a.cn"), QStringLiteral("b.cn")})},
                              {y, sitesNamed({QString()})}}));
    QVERIFY2(store.errorString().contains(QLatin1String("y.com")), qPrintable(store.errorString()));
    QCOMPARE(store.analyses(QStringLiteral("x.com"))->size(), 0);

    const auto ids = store.recordAll({{x, sitesNamed({QStringLiteral("a.cn"), QStringLiteral("b.cn")})},
                                      {y, sitesNamed({QStringLiteral("c.cn")})}});
    QVERIFY2(ids && ids->size() == 2, qPrintable(store.errorString()));
    QCOMPARE(store.analysis(ids->at(0))->value().domain, QStringLiteral("x.com"));
    QCOMPARE(siteNames(*store.sites(ids->at(0))), QStringList({QStringLiteral("a.cn"), QStringLiteral("b.cn")}));
    QCOMPARE(siteNames(*store.sites(ids->at(1))), QStringList({QStringLiteral("c.cn")}));
}

void TestHistoryStore::serverAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("nothing listens: the address in the message, its password not")
        << QStringLiteral("postgresql://korvane:s3cret-pw@127.0.0.1:1/korvane")
        << QStringLiteral("cannot connect to postgresql://korvane@127.0.0.1:1/korvane");
    QTest::newRow("postgres:// and a known sslmode are taken")
        << QStringLiteral("postgres://korvane:s3cret-pw@127.0.0.1:1/korvane?sslmode=disable")
        << QStringLiteral("cannot connect to postgres://korvane@127.0.0.1:1/korvane");
    QTest::newRow("an unknown sslmode is not passed on")
        << QStringLiteral("postgresql://korvane:s3cret-pw@127.0.0.1:1/korvane?sslmode=disable%20host=elsewhere")
        << QStringLiteral("only sslmode=");
    QTest::newRow("another parameter is not passed on")
        << QStringLiteral("postgresql://korvane:s3cret-pw@127.0.0.1:1/korvane?host=elsewhere")
        << QStringLiteral("only sslmode=");
    QTest::newRow("no database") << QStringLiteral("postgresql://korvane:s3cret-pw@127.0.0.1:1/")
                                 << QStringLiteral("names no database");
    QTest::newRow("no user") << QStringLiteral("postgresql://127.0.0.1:1/korvane")
                             << QStringLiteral("is not a database address");
    QTest::newRow("a port out of range, with a password")
        << QStringLiteral("postgresql://korvane:s3cret-pw@127.0.0.1:99999/korvane")
        << QStringLiteral("is not a database address");
}

void TestHistoryStore::serverAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, mentions);

    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("Qt's QPSQL driver is not installed (Debian package libqt6sql6-psql)");
    for (const auto access : {HistoryStore::Access::ReadWrite, HistoryStore::Access::ReadOnly}) {
        HistoryStore store;
        QVERIFY(!store.open(address, access));
        QVERIFY2(store.errorString().contains(mentions), qPrintable(store.errorString()));
        QVERIFY2(!store.errorString().contains(QLatin1String("s3cret")) && !store.path().contains(QLatin1String("s3cret")),
                 qPrintable(store.errorString()));
    }
}

void TestHistoryStore::queue_data()
{
    // Runs against an empty queue of an open store; checks what it wants.
    QTest::addColumn<std::function<void(HistoryStore &, WorkQueue &, const QString &)>>("steps");
    using Steps = std::function<void(HistoryStore &, WorkQueue &, const QString &)>;
    const QString a = QStringLiteral("a.cn"), b = QStringLiteral("b.cn"), c = QStringLiteral("名称.中国");
    const QDateTime t0 = QDateTime::currentDateTimeUtc();

    QTest::newRow("a domain waiting is added once; again once it is taken") << Steps([=](HistoryStore &, WorkQueue &q, const QString &) {
        auto added = q.add({a, b});
        QVERIFY(added);
        QCOMPARE(added->added, (QStringList{a, b}));
        added = q.add({b, c});
        QVERIFY(added);
        QCOMPARE(added->added, QStringList{c});
        QCOMPARE(added->alreadyWaiting, QStringList{b});
        QCOMPARE(q.take(QStringLiteral("w1"), 60, t0).value()->domain, a);
        added = q.add({a});
        QVERIFY(added);
        QCOMPARE(added->added, QStringList{a});
        const auto counts = q.counts(t0);
        QVERIFY(counts);
        QCOMPARE(counts->waiting, 3);
        QCOMPARE(counts->working, 1);
    });
    QTest::newRow("oldest first; a lease run out goes to the next worker, the first can neither renew nor finish")
        << Steps([=](HistoryStore &store, WorkQueue &q, const QString &) {
               QVERIFY(q.add({a, b}));
               const auto first = q.take(QStringLiteral("w1"), 10, t0);
               QVERIFY(first && *first);
               QCOMPARE((*first)->domain, a);
               // Just before the lease runs out, another worker gets the next one; just after, this one.
               QCOMPARE(q.take(QStringLiteral("w2"), 10, t0.addSecs(9)).value()->domain, b);
               QCOMPARE(q.counts(t0.addSecs(11))->expired, 1);
               const auto again = q.take(QStringLiteral("w3"), 10, t0.addSecs(11));
               QVERIFY(again && *again);
               QCOMPARE((*again)->id, (*first)->id);
               QVERIFY(!q.take(QStringLiteral("w3"), 10, t0.addSecs(11)).value());
               QCOMPARE(q.renew(**first, QStringLiteral("w1"), 10), WorkQueue::Kept::LeaseLost);
               QCOMPARE(q.finish(**first, QStringLiteral("w1"), finished(a, 10, kChineseSites)), WorkQueue::Kept::LeaseLost);
               QCOMPARE(q.renew(**again, QStringLiteral("w3"), 10), WorkQueue::Kept::Yes);
               QCOMPARE(q.finish(**again, QStringLiteral("w3"), finished(a, 10, kChineseSites)), WorkQueue::Kept::Yes);
               QCOMPARE(q.finish(**again, QStringLiteral("w3"), finished(a, 10, kChineseSites)), WorkQueue::Kept::LeaseLost);
               // Recorded once, by the worker that held it.
               const auto list = store.analyses(a);
               QVERIFY(list);
               QCOMPARE(list->size(), 1);
               QCOMPARE(store.sites(list->first().id)->size(), kChineseSites.size());
               const auto counts = q.counts(t0.addSecs(11));
               QCOMPARE(counts->done, 1);
               QCOMPARE(counts->working, 1);
           });
    QTest::newRow("a refusal puts the domain back, counted and recorded; a worker that stops puts it back uncounted")
        << Steps([=](HistoryStore &store, WorkQueue &q, const QString &) {
               QVERIFY(q.add({a, b}));
               const auto first = q.take(QStringLiteral("w1"), 60, t0).value();
               const auto second = q.take(QStringLiteral("w2"), 60, t0).value();
               QVERIFY(first && second);
               const FinishedAnalysis refused = finished(a, std::nullopt, {}, texts::refusalMessage());
               QCOMPARE(refused.outcome(), AnalysisOutcome::Refused);
               QCOMPARE(q.putBack(*first, QStringLiteral("w1"), &refused), WorkQueue::Kept::Yes);
               QCOMPARE(q.putBack(*second, QStringLiteral("w2"), nullptr), WorkQueue::Kept::Yes);
               QCOMPARE(q.putBack(*second, QStringLiteral("w2"), nullptr), WorkQueue::Kept::LeaseLost);
               auto counts = q.counts(t0);
               QCOMPARE(counts->waiting, 2);
               QCOMPARE(counts->working, 0);
               QCOMPARE(counts->refused, 1);
               QCOMPARE(store.analyses(a)->size(), 1);
               QCOMPARE(store.analyses(a)->first().outcome, QStringLiteral("refused"));
               QVERIFY(store.analyses(b)->isEmpty());
               // Added again while it was out: the entry waiting stands for it, with the refusal.
               const auto third = q.take(QStringLiteral("w3"), 60, t0).value();
               QCOMPARE(third->domain, a);
               QVERIFY(q.add({a}));
               QCOMPARE(q.putBack(*third, QStringLiteral("w3"), &refused), WorkQueue::Kept::Yes);
               counts = q.counts(t0);
               QCOMPARE(counts->waiting, 2);
               QCOMPARE(counts->working, 0);
               QCOMPARE(counts->refused, 2);
           });
    QTest::newRow("a store from before the queue: none when reading, upgraded when writing, analyses kept")
        << Steps([=](HistoryStore &store, WorkQueue &, const QString &path) {
               QVERIFY(store.record(analysisAt(a, QStringLiteral("complete"), 0, 1), sitesNamed({b})));
               const bool server = HistoryStore::isServerAddress(path);
               QVERIFY(rawSql(path, {QStringLiteral("DROP TABLE tokens"), QStringLiteral("DROP TABLE users"),
                                     QStringLiteral("DROP TABLE tracked"), QStringLiteral("DROP TABLE queue"),
                                     QStringLiteral("ALTER TABLE analyses DROP COLUMN failure"),
                                     QStringLiteral("DROP TABLE outbox"), QStringLiteral("DROP TABLE alert_targets"),
                                     server ? QStringLiteral("UPDATE store_version SET version = 1")
                                            : QStringLiteral("PRAGMA user_version = 1")}));
               {
                   HistoryStore old;
                   QVERIFY2(old.open(path, HistoryStore::Access::ReadOnly), qPrintable(old.errorString()));
                   QCOMPARE(old.version(), 1);
                   WorkQueue none(old);
                   QCOMPARE(none.counts()->waiting, 0);
               }
               HistoryStore upgraded;
               QVERIFY2(upgraded.open(path, HistoryStore::Access::ReadWrite), qPrintable(upgraded.errorString()));
               QCOMPARE(upgraded.version(), HistoryStore::kSchemaVersion);
               WorkQueue queue(upgraded);
               QCOMPARE(queue.add({a}).value().added, QStringList{a});
               QCOMPARE(upgraded.analyses(a)->size(), 1);
           });
    QTest::newRow("a store of version 2: read without a failure column, upgraded with it")
        << Steps([=](HistoryStore &store, WorkQueue &, const QString &path) {
               StoredAnalysis broken = analysisAt(a, QStringLiteral("page_error"), 0, 1);
               broken.failure = QStringLiteral("第3页: connection refused (127.0.0.1:9)");
               QVERIFY(store.record(analysisAt(a, QStringLiteral("complete"), 0, 0), sitesNamed({b})));
               QVERIFY(rawSql(path, {QStringLiteral("DROP TABLE tokens"), QStringLiteral("DROP TABLE users"),
                                     QStringLiteral("DROP TABLE tracked"), QStringLiteral("DROP TABLE outbox"),
                                     QStringLiteral("DROP TABLE alert_targets"), QStringLiteral("ALTER TABLE analyses DROP COLUMN failure"),
                                     HistoryStore::isServerAddress(path) ? QStringLiteral("UPDATE store_version SET version = 2")
                                                                         : QStringLiteral("PRAGMA user_version = 2")}));
               {
                   HistoryStore old;
                   QVERIFY2(old.open(path, HistoryStore::Access::ReadOnly), qPrintable(old.errorString()));
                   QCOMPARE(old.version(), 2);
                   QCOMPARE(old.analyses(a)->size(), 1);
               }
               HistoryStore upgraded;
               QVERIFY2(upgraded.open(path, HistoryStore::Access::ReadWrite), qPrintable(upgraded.errorString()));
               QCOMPARE(upgraded.version(), HistoryStore::kSchemaVersion);
               QVERIFY(upgraded.record(broken, {}));
               const auto both = upgraded.analyses(a).value();
               QCOMPARE(both.size(), 2);
               QCOMPARE(both.at(0).failure, QString());
               QCOMPARE(both.at(1).failure, broken.failure);
           });
    // Done at t0 - 10 days and t0 - 2 days, one waiting and one working: both sides of the cut.
    QTest::newRow("prune: done entries before the cut go, later ones, waiting and working stay, analyses kept")
        << Steps([=](HistoryStore &store, WorkQueue &q, const QString &path) {
               QVERIFY(q.add({a, b, c, QStringLiteral("d.cn")}));
               for (const QString &domain : {a, b}) {
                   const auto item = q.take(QStringLiteral("w"), 60, t0).value();
                   QCOMPARE(item->domain, domain);
                   QCOMPARE(q.finish(*item, QStringLiteral("w"), finished(domain, 10, {})), WorkQueue::Kept::Yes);
               }
               QVERIFY(q.take(QStringLiteral("w"), 60, t0).value()); // c: working
               const QString done = QStringLiteral("UPDATE queue SET done_at = '%1' WHERE domain = '%2'");
               QVERIFY(rawSql(path, {done.arg(storedTime(t0.addDays(-10)), a), done.arg(storedTime(t0.addDays(-2)), b)}));
               QCOMPARE(q.prune(t0.addDays(-3)).value(), 1);
               QCOMPARE(q.counts(t0)->done, 1);
               QCOMPARE(q.prune(t0.addDays(-2)).value(), 0); // exactly at the cut: stays
               QCOMPARE(q.prune(std::nullopt).value(), 1);   // 0 days: every done entry
               const auto counts = q.counts(t0).value();
               QCOMPARE(counts.done, 0);
               QCOMPARE(counts.waiting, 1);
               QCOMPARE(counts.working, 1);
               QCOMPARE(store.analyses(a)->size(), 1);
               QCOMPARE(store.analyses(b)->size(), 1);
           });
    QTest::newRow("users and tokens: a name once, a token found by its hash until revoked, gone with its user")
        << Steps([=](HistoryStore &store, WorkQueue &, const QString &) {
               Accounts accounts(store);
               QCOMPARE(accounts.userCount(), 0);
               QCOMPARE(accounts.addUser(QStringLiteral("ann"), QStringLiteral("admin"), QStringLiteral("$argon2id$x")), true);
               QCOMPARE(accounts.addUser(QStringLiteral("ann"), QStringLiteral("viewer"), QStringLiteral("$argon2id$y")), false);
               QCOMPARE(accounts.user(QStringLiteral("ann")).value()->role, QStringLiteral("admin"));
               QVERIFY(!accounts.addToken(QStringLiteral("nobody"), QStringLiteral("h0")).value());
               const auto id = accounts.addToken(QStringLiteral("ann"), QStringLiteral("h1")).value();
               QVERIFY(id);
               QCOMPARE(accounts.userOfToken(QStringLiteral("h1")).value()->name, QStringLiteral("ann"));
               QCOMPARE(accounts.revokeToken(*id), true);
               QCOMPARE(accounts.revokeToken(*id), false);
               QVERIFY(!accounts.userOfToken(QStringLiteral("h1")).value());
               QVERIFY(accounts.addToken(QStringLiteral("ann"), QStringLiteral("h2")).value());
               QCOMPARE(accounts.deleteUser(QStringLiteral("ann")), true);
               QCOMPARE(accounts.deleteUser(QStringLiteral("ann")), false);
               QVERIFY(!accounts.userOfToken(QStringLiteral("h2")).value());
               QCOMPARE(accounts.tokens()->size(), 0);
           });
    QTest::newRow("tracked domains: due ones queued once, not while waiting or working; untracking keeps history unless asked")
        << Steps([=](HistoryStore &store, WorkQueue &q, const QString &) {
               TrackedDomains tracked(store);
               auto added = tracked.track({a, b, a}, 24, t0);
               QVERIFY(added);
               QCOMPARE(added->added, (QStringList{a, b}));
               QCOMPARE(tracked.track({a}, 1, t0)->alreadyTracked, QStringList{a});
               QCOMPARE(tracked.find(a).value()->intervalHours, 24);
               QCOMPARE(tracked.queueDue(t0.addSecs(-1)).value(), QStringList());
               QCOMPARE(tracked.queueDue(t0).value(), (QStringList{a, b}));
               // Due again a day later: a is being worked on and b still waits, so neither is added.
               QVERIFY(q.take(QStringLiteral("w1"), 600, t0));
               QCOMPARE(tracked.queueDue(t0.addSecs(24 * 3600 - 1)).value(), QStringList());
               QCOMPARE(tracked.queueDue(t0.addSecs(24 * 3600)).value(), QStringList());
               QCOMPARE(q.counts(t0)->waiting, 1);
               QCOMPARE(tracked.setInterval(b, 0, t0), true);
               QVERIFY(!tracked.find(b).value()->nextRun.isValid());
               QVERIFY(store.record(analysisAt(a, QStringLiteral("complete"), 0, 1), sitesNamed({b})));
               QVERIFY(store.record(analysisAt(a, QStringLiteral("complete"), 1, 2), sitesNamed({b, c})));
               const auto overview = tracked.overview(10);
               QVERIFY(overview);
               QCOMPARE(overview->size(), 2);
               QCOMPARE(overview->at(0).recent.size(), 2);
               QCOMPARE(overview->at(0).newSites, 1);
               QCOMPARE(overview->at(0).lostSites, 0);
               QCOMPARE(tracked.untrack(a, false), true);
               QCOMPARE(store.analyses(a)->size(), 2);
               QVERIFY(tracked.track({a}, 24, t0));
               QCOMPARE(tracked.untrack(a, true), true);
               QCOMPARE(store.analyses(a)->size(), 0);
               QCOMPARE(tracked.untrack(a, true), false);
           });
    QTest::newRow("overview: latest analyses by time then id; a change needs two complete ones")
        << Steps([=](HistoryStore &store, WorkQueue &, const QString &) {
               TrackedDomains tracked(store);
               QVERIFY(tracked.track({a, b, c}, 24, t0));
               QVERIFY(store.record(analysisAt(a, QStringLiteral("complete"), 0, 1), sitesNamed({b})));
               QVERIFY(store.record(analysisAt(a, QStringLiteral("page_error"), 1, 1), sitesNamed({b})));
               // Two finished at the same time: the later recorded is the latest.
               const qint64 tied = store.record(analysisAt(a, QStringLiteral("complete"), 2, 1), sitesNamed({c})).value();
               const qint64 last = store.record(analysisAt(a, QStringLiteral("complete"), 2, 3), sitesNamed({a, b, c})).value();
               QVERIFY(store.record(analysisAt(b, QStringLiteral("page_error"), 0, 1), sitesNamed({a})));
               // Twice: counted, then from the cache, which keeps only the change still in use.
               TrackedDomains::ChangeCache cache{{QStringLiteral("a change of no domain now"), {7, 7}}};
               for (int round = 0; round < 2; ++round) {
                   QHash<qint64, QList<StoredSite>> rows;
                   const auto overview = tracked.overview(2, &cache, &rows);
                   QVERIFY(overview);
                   QCOMPARE(overview->size(), 3);
                   const auto of = [&overview](const QString &domain) {
                       return *std::find_if(overview->cbegin(), overview->cend(),
                                            [&domain](const TrackedDomains::Overview &o) { return o.tracked.domain == domain; });
                   };
                   QCOMPARE(of(a).recent.size(), 2);
                   QCOMPARE(of(a).recent.at(0).id, tied);
                   QCOMPARE(of(a).recent.at(1).id, last);
                   QCOMPARE(of(a).newSites, 2);
                   QCOMPARE(of(a).lostSites, 0);
                   QCOMPARE(rows.value(last).size(), 3);
                   QCOMPARE(rows.value(last).at(0).site, a);
                   QCOMPARE(of(b).recent.size(), 1);
                   QVERIFY(!of(b).newSites);
                   QCOMPARE(rows.value(of(b).recent.at(0).id).size(), 1);
                   QVERIFY(of(c).recent.isEmpty());
                   QVERIFY(!of(c).newSites);
                   QCOMPARE(cache.size(), 1);
               }
           });
    QTest::newRow("overview: an incomplete analysis keeps its failure reason")
        << Steps([=](HistoryStore &store, WorkQueue &, const QString &) {
               TrackedDomains tracked(store);
               QVERIFY(tracked.track({a}, 24, t0));
               StoredAnalysis broken = analysisAt(a, QStringLiteral("page_error"), 0, 1);
               broken.failure = QStringLiteral("第3页: connection refused (127.0.0.1:9)");
               QVERIFY(store.record(broken, sitesNamed({b})));
               const auto overview = tracked.overview(2).value();
               QCOMPARE(overview.size(), 1);
               QCOMPARE(overview.at(0).recent.size(), 1);
               QCOMPARE(overview.at(0).recent.at(0).failure, broken.failure);
           });
}

void TestHistoryStore::queue()
{
    QFETCH(std::function<void(HistoryStore &, WorkQueue &, const QString &)>, steps);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    STORE_AT(path, dir, "h.sqlite");
    HistoryStore store;
    QVERIFY2(store.open(path, HistoryStore::Access::ReadWrite), qPrintable(store.errorString()));
    QCOMPARE(store.version(), HistoryStore::kSchemaVersion);
    WorkQueue queue(store);
    steps(store, queue, path);
}

void TestHistoryStore::outbox_data()
{
    // Runs against an empty outbox of an open store; checks what it wants.
    QTest::addColumn<std::function<void(HistoryStore &, Outbox &)>>("steps");
    using Steps = std::function<void(HistoryStore &, Outbox &)>;
    const QDateTime t0(QDate(2024, 5, 1), QTime(6, 0), QTimeZone::utc());
    const auto message = [t0](const QString &domain, qint64 analysisId) {
        OutboxMessage m;
        m.eventId = QStringLiteral("e-%1").arg(analysisId);
        m.event = QStringLiteral("changed");
        m.domain = domain;
        m.analysisId = analysisId;
        m.target = {0, QString(), QStringLiteral("https://hooks.example/send?key=k1"), QStringLiteral("json"),
                    QStringLiteral("名称secret")};
        m.payload = R"({"event":"changed","domain":"名称.中国"})";
        m.createdAt = t0;
        return m;
    };

    QTest::newRow("targets: the global ones and the domain's own, in order; removed once")
        << Steps([](HistoryStore &, Outbox &o) {
               const AlertTarget global{0, QString(), QStringLiteral("https://a.example/h"), QStringLiteral("json"), QString()};
               const AlertTarget own{0, QStringLiteral("a.cn"), QStringLiteral("mailto:t@example.com"), QStringLiteral("mail"), QString()};
               const AlertTarget other{0, QStringLiteral("b.cn"), QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=t"),
                                       QStringLiteral("dingtalk"), QStringLiteral("SECx")};
               const qint64 g = o.addTarget(global).value();
               const qint64 a = o.addTarget(own).value();
               QVERIFY(o.addTarget(other));
               const auto forA = o.targets(QStringLiteral("a.cn")).value();
               QCOMPARE(forA.size(), 2);
               QCOMPARE(forA.at(0).id, g);
               QCOMPARE(forA.at(1).address, own.address);
               QCOMPARE(o.targets(QStringLiteral("c.cn")).value().size(), 1);
               QCOMPARE(o.targets().value().size(), 3);
               QCOMPARE(o.targets(QStringLiteral("b.cn")).value().last().secret, QStringLiteral("SECx"));
               QCOMPARE(o.removeTarget(a), std::optional<bool>(true));
               QCOMPARE(o.removeTarget(a), std::optional<bool>(false));
               QCOMPARE(o.targets(QStringLiteral("a.cn")).value().size(), 1);
           });
    QTest::newRow("a claimed message is no one else's until the claim runs out or is given up; delivered, never again")
        << Steps([=](HistoryStore &, Outbox &o) {
               const auto ids = o.enqueue({message(QStringLiteral("名称.中国"), 7), message(QStringLiteral("b.cn"), 8)});
               QVERIFY(ids);
               QCOMPARE(ids->size(), 2);
               const auto first = o.claim(t0, 60, false, [&](qint64 id) { return id == ids->at(0); });
               QVERIFY(first);
               QCOMPARE(first->size(), 1);
               QCOMPARE(first->first().domain, QStringLiteral("名称.中国"));
               QCOMPARE(first->first().target.secret, QStringLiteral("名称secret"));
               QCOMPARE(first->first().payload, QByteArray(R"({"event":"changed","domain":"名称.中国"})"));
               QCOMPARE(o.claim(t0.addSecs(59), 60, false).value().size(), 1); // only the other one
               QVERIFY(o.claim(t0.addSecs(59), 60, false).value().isEmpty());
               QCOMPARE(o.claim(t0.addSecs(61), 60, false).value().size(), 1); // the first claim ran out
               QVERIFY(o.release(ids->at(0)));
               QCOMPARE(o.claim(t0.addSecs(62), 60, false).value().size(), 1); // given up: free at once
               QVERIFY(o.markDelivered(ids->at(0), QStringLiteral("HTTP 200"), t0.addSecs(61)));
               QVERIFY(o.markTried(ids->at(0), QStringLiteral("late"), t0.addSecs(62), std::nullopt)); // no change
               const auto delivered = o.message(ids->at(0)).value().value();
               QCOMPARE(delivered.state, kOutboxDelivered);
               QCOMPARE(delivered.tries, 1);
               QCOMPARE(delivered.lastAnswer, QStringLiteral("HTTP 200"));
               QVERIFY(o.claim(t0.addDays(1), 60, false).value().size() == 1); // the other one, not this
           });
    QTest::newRow("a failed try is due again at its time, not before; without one it is failed for good")
        << Steps([=](HistoryStore &, Outbox &o) {
               const qint64 id = o.enqueue({message(QStringLiteral("a.cn"), 3)}).value().first();
               QCOMPARE(o.claim(t0, 60, true).value().size(), 1);
               QVERIFY(o.markTried(id, QStringLiteral("HTTP 500"), t0, t0.addSecs(300)));
               QCOMPARE(o.nextDue().value(), t0.addSecs(300));
               QVERIFY(o.claim(t0.addSecs(299), 60, true).value().isEmpty());
               QCOMPARE(o.claim(t0.addSecs(300), 60, true).value().size(), 1);
               QCOMPARE(o.nextDue().value(), t0.addSecs(360)); // held: due for others when the claim runs out
               QVERIFY(o.markTried(id, QStringLiteral("HTTP 500"), t0.addSecs(300), std::nullopt));
               QVERIFY(o.claim(t0.addDays(9), 60, false).value().isEmpty());
               QVERIFY(!o.nextDue().value().isValid());
               const auto recent = o.recent(5).value();
               QCOMPARE(recent.size(), 1);
               QCOMPARE(recent.first().state, kOutboxFailed);
               QCOMPARE(recent.first().tries, 2);
           });
    QTest::newRow("events are found by domain, kind and analysis")
        << Steps([=](HistoryStore &, Outbox &o) {
               OutboxMessage failing = message(QStringLiteral("a.cn"), 5);
               failing.event = QStringLiteral("failing");
               QVERIFY(o.enqueue({failing}));
               QCOMPARE(o.hasEventAfter(QStringLiteral("a.cn"), QStringLiteral("failing"), 4), std::optional<bool>(true));
               QCOMPARE(o.hasEventAfter(QStringLiteral("a.cn"), QStringLiteral("failing"), 5), std::optional<bool>(false));
               QCOMPARE(o.hasEventAfter(QStringLiteral("b.cn"), QStringLiteral("failing"), 0), std::optional<bool>(false));
               QCOMPARE(o.hasEventAfter(QStringLiteral("a.cn"), QStringLiteral("changed"), 0), std::optional<bool>(false));
           });
}

void TestHistoryStore::outbox()
{
    QFETCH(std::function<void(HistoryStore &, Outbox &)>, steps);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    STORE_AT(path, dir, "h.sqlite");
    HistoryStore store;
    QVERIFY2(store.open(path, HistoryStore::Access::ReadWrite), qPrintable(store.errorString()));
    Outbox outbox(store);
    steps(store, outbox);
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "test_history_store.moc"
