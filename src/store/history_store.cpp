#include "history_store.h"

#include "store_sql.h"

#include "export/exporter.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace korvane {

namespace {

// Why a store from a later version of the program is refused.
QString laterVersionMessage(const QString &path, int version)
{
    return QStringLiteral("%1 was written by a later Korvane (store version %2; this one knows up to %3); "
                          "it was left as it is")
        .arg(path)
        .arg(version)
        .arg(HistoryStore::kSchemaVersion);
}

constexpr int kBusyTimeoutMs = 10000;

// ---------------------------------------------------------------------------------------------
// What is particular to SQLite: the file, the pragmas and where the schema version is kept.
// A server database would have its own versions of these few functions.

// "KorV" in the header's application id: the mark of a Korvane store among SQLite files.
constexpr qint32 kApplicationId = 0x4B6F7256;

QString notOurs(const QString &path, const QString &why)
{
    return QStringLiteral("%1 is not a Korvane history store (%2); it was left as it is").arg(path, why);
}

quint32 bigEndian(const QByteArray &bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// Reads the file's header only: an SQLite database, whole as far as its header tells. Empty
// when it is; else why not. Nothing is opened for writing.
QString sqliteFileProblem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    const QByteArray header = file.read(100);
    const qint64 size = file.size();
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return notOurs(path, QStringLiteral("not an SQLite database"));
    const quint32 rawPageSize = bigEndian(header, 16, 2);
    const qint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return notOurs(path, QStringLiteral("a damaged SQLite header"));
    if (size % pageSize != 0)
        return notOurs(path, QStringLiteral("cut short: %1 bytes are not whole pages").arg(size));
    // The page count in the header holds when it was written with the change counter beside
    // it. While a write-ahead log is there, the log may still hold pages the file lacks.
    const quint32 changeCounter = bigEndian(header, 24, 4);
    const quint32 pages = bigEndian(header, 28, 4);
    const quint32 validFor = bigEndian(header, 92, 4);
    const QFileInfo log(path + QStringLiteral("-wal"));
    if (pages != 0 && validFor == changeCounter && qint64(pages) * pageSize > size
        && !(log.exists() && log.size() > 0))
        return notOurs(path, QStringLiteral("cut short: %1 of %2 pages").arg(size / pageSize).arg(pages));
    return QString();
}

void setSqliteOptions(QSqlDatabase &db, HistoryStore::Access access)
{
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
    if (access == HistoryStore::Access::ReadOnly)
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    db.setConnectOptions(options);
}

// After opening for writing: the write-ahead log (readers go on while one process writes),
// foreign keys enforced.
QString prepareForWriting(QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        return sqlError(query.lastError());
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next())
        return sqlError(query.lastError());
    if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the database would not keep a write-ahead log");
    return QString();
}

std::optional<qint64> pragmaValue(QSqlDatabase &db, const QString &pragma, QString *error)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA ") + pragma) || !query.next()) {
        *error = sqlError(query.lastError());
        return std::nullopt;
    }
    return query.value(0).toLongLong();
}

// Is the open database a Korvane store, and of which version? The version, or nullopt with
// the reason in *error.
std::optional<int> storeVersion(QSqlDatabase &db, const QString &path, QString *error)
{
    QString why;
    const auto application = pragmaValue(db, QStringLiteral("application_id"), &why);
    const auto version = application ? pragmaValue(db, QStringLiteral("user_version"), &why) : std::nullopt;
    if (!version) {
        *error = notOurs(path, why);
        return std::nullopt;
    }
    if (*application != kApplicationId || *version < 1) {
        *error = notOurs(path, QStringLiteral("another program's SQLite database"));
        return std::nullopt;
    }
    return int(*version);
}

bool setStoreVersion(QSqlDatabase &db, int version, QString *error)
{
    // Pragmas take no bound values; the number is ours.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId))
        || !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(version))) {
        *error = sqlError(query.lastError());
        return false;
    }
    return true;
}

// A write transaction that holds the write lock from its start, so that two writers wait
// for each other (up to the busy timeout) instead of failing half-way.
QString beginWriteStatement() { return QStringLiteral("BEGIN IMMEDIATE"); }

// The type of an id the database gives each new row.
QString idColumnType(bool server)
{
    return server ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
}

// ---------------------------------------------------------------------------------------------
// What is particular to PostgreSQL: the address, and the one-row table that holds the version.

// Any number: the key of the lock that makes one session at a time create or upgrade tables.
constexpr qint64 kSchemaLockKey = 0x4B6F7256;

// The modes libpq knows; anything else is refused rather than passed into its options.
const QStringList kSslModes = {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                               QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

struct ServerAddress
{
    QString host;
    int port = 5432;
    QString user;
    QString password; // empty: libpq looks in PGPASSWORD and ~/.pgpass
    QString database;
    QString sslMode;
    QString shown; // the address without its password, for messages
};

std::optional<ServerAddress> serverAddress(const QString &text, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    ServerAddress address;
    address.shown = url.isValid() ? url.toString(QUrl::RemovePassword) : QStringLiteral("the PostgreSQL address");
    const QString form = QStringLiteral("postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME[?sslmode=MODE]");
    if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty() || url.hasFragment()) {
        *error = QStringLiteral("%1 is not a database address of the form %2").arg(address.shown, form);
        return std::nullopt;
    }
    address.host = url.host();
    address.port = url.port(5432);
    address.user = url.userName();
    address.password = url.password();
    address.database = url.path().mid(1);
    if (!url.path().startsWith(QLatin1Char('/')) || address.database.isEmpty() || address.database.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("%1 names no database: %2").arg(address.shown, form);
        return std::nullopt;
    }
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key != QLatin1String("sslmode") || !kSslModes.contains(value)) {
            *error = QStringLiteral("%1: only sslmode=%2 may follow the database's name")
                         .arg(address.shown, kSslModes.join(QLatin1Char('|')));
            return std::nullopt;
        }
        address.sslMode = value;
    }
    return address;
}

// ---------------------------------------------------------------------------------------------
// Portable SQL from here on.

// The statements that bring the tables from version - 1 to `version`.
QStringList schemaStep(int version, bool server)
{
    switch (version) {
    case 1:
        return {
            QStringLiteral("CREATE TABLE analyses ("
                           " id %1,"
                           " domain TEXT NOT NULL,"
                           " engine TEXT NOT NULL,"
                           " started_at TEXT NOT NULL,"
                           " finished_at TEXT NOT NULL,"
                           " outcome TEXT NOT NULL,"
                           " engine_total BIGINT,"
                           " sites INTEGER NOT NULL,"
                           " pages_requested INTEGER NOT NULL,"
                           " pages_read INTEGER NOT NULL,"
                           " status TEXT NOT NULL,"
                           " version TEXT NOT NULL)")
                .arg(idColumnType(server)),
            QStringLiteral("CREATE TABLE sites ("
                           " analysis_id BIGINT NOT NULL REFERENCES analyses (id) ON DELETE CASCADE,"
                           " position INTEGER NOT NULL,"
                           " site TEXT NOT NULL,"
                           " links INTEGER NOT NULL,"
                           " latest_date TEXT NOT NULL,"
                           " latest_date_iso TEXT,"
                           " latest_address TEXT NOT NULL,"
                           " PRIMARY KEY (analysis_id, position))"),
            QStringLiteral("CREATE INDEX analyses_domain_finished ON analyses (domain, finished_at)"),
        };
    case 2:
        // The work queue: a domain waits, is worked on under a lease, and ends done with the
        // analysis recorded for it. A domain waits at most once.
        return {
            QStringLiteral("CREATE TABLE queue ("
                           " id %1,"
                           " domain TEXT NOT NULL,"
                           " state TEXT NOT NULL,"
                           " added_at TEXT NOT NULL,"
                           " worker TEXT,"
                           " leased_until TEXT,"
                           " taken INTEGER NOT NULL DEFAULT 0,"
                           " refusals INTEGER NOT NULL DEFAULT 0,"
                           " analysis_id BIGINT REFERENCES analyses (id),"
                           " done_at TEXT)")
                .arg(idColumnType(server)),
            QStringLiteral("CREATE UNIQUE INDEX queue_waiting_domain ON queue (domain) WHERE state = 'waiting'"),
            QStringLiteral("CREATE INDEX queue_state ON queue (state, id)"),
        };
    case 3:
        // Why an analysis is incomplete, in one line; NULL when it is complete.
        return {QStringLiteral("ALTER TABLE analyses ADD COLUMN failure TEXT")};
    case 4:
        // The web server: its users and their API tokens (both kept only as hashes), and the
        // domains it tracks, each analysed every interval_hours (0: only on demand).
        return {
            QStringLiteral("CREATE TABLE users ("
                           " id %1,"
                           " name TEXT NOT NULL UNIQUE,"
                           " role TEXT NOT NULL,"
                           " password_hash TEXT NOT NULL,"
                           " created_at TEXT NOT NULL)")
                .arg(idColumnType(server)),
            QStringLiteral("CREATE TABLE tokens ("
                           " id %1,"
                           " user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,"
                           " token_hash TEXT NOT NULL UNIQUE,"
                           " created_at TEXT NOT NULL,"
                           " revoked_at TEXT)")
                .arg(idColumnType(server)),
            QStringLiteral("CREATE TABLE tracked ("
                           " domain TEXT PRIMARY KEY,"
                           " interval_hours INTEGER NOT NULL,"
                           " next_run TEXT,"
                           " added_at TEXT NOT NULL)"),
        };
    case 5:
        // Alerts: where they go (for every domain, or for one), and the outbox every message
        // passes through before it is sent. A message carries a copy of its target, so that a
        // target given on the command line needs no row, and a removed one still shows.
        return {
            QStringLiteral("CREATE TABLE alert_targets ("
                           " id %1,"
                           " domain TEXT,"
                           " address TEXT NOT NULL,"
                           " format TEXT NOT NULL,"
                           " secret TEXT,"
                           " added_at TEXT NOT NULL)")
                .arg(idColumnType(server)),
            QStringLiteral("CREATE TABLE outbox ("
                           " id %1,"
                           " event_id TEXT NOT NULL,"
                           " event TEXT NOT NULL,"
                           " domain TEXT NOT NULL,"
                           " analysis_id BIGINT NOT NULL,"
                           " target_id BIGINT,"
                           " target_domain TEXT,"
                           " address TEXT NOT NULL,"
                           " format TEXT NOT NULL,"
                           " secret TEXT,"
                           " payload TEXT NOT NULL,"
                           " state TEXT NOT NULL,"
                           " tries INTEGER NOT NULL DEFAULT 0,"
                           " created_at TEXT NOT NULL,"
                           " next_try_at TEXT NOT NULL,"
                           " last_try_at TEXT,"
                           " last_answer TEXT,"
                           " claimed_until TEXT)")
                .arg(idColumnType(server)),
            QStringLiteral("CREATE INDEX outbox_state_due ON outbox (state, next_try_at)"),
            QStringLiteral("CREATE INDEX outbox_domain_event ON outbox (domain, event, analysis_id)"),
        };
    default:
        return {};
    }
}

QVariant nullWhenEmpty(const QString &text)
{
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

// Rows of the per-site table inserted by one statement: 448 values, within what every
// database takes in one statement.
constexpr qsizetype kRowsPerInsert = 64;

QString siteInsertStatement(qsizetype rows)
{
    QString statement = QStringLiteral("INSERT INTO sites (analysis_id, position, site, links, latest_date, "
                                       "latest_date_iso, latest_address) VALUES ");
    for (qsizetype row = 0; row < rows; ++row)
        statement += row == 0 ? QStringLiteral("(?, ?, ?, ?, ?, ?, ?)") : QStringLiteral(", (?, ?, ?, ?, ?, ?, ?)");
    return statement;
}

QString newConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("korvane-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

QString analysisColumns(int version, const QString &table)
{
    const QString prefix = table.isEmpty() ? QString() : table + QLatin1Char('.');
    QStringList columns;
    for (const char *name : {"id", "domain", "engine", "started_at", "finished_at", "outcome", "engine_total", "sites",
                             "pages_requested", "pages_read", "status", "version"})
        columns.append(prefix + QLatin1String(name));
    columns.append(version >= 3 ? prefix + QStringLiteral("failure") : QStringLiteral("NULL"));
    return columns.join(QStringLiteral(", "));
}

StoredAnalysis analysisFromRow(const QSqlQuery &query)
{
    StoredAnalysis a;
    a.id = query.value(0).toLongLong();
    a.domain = query.value(1).toString();
    a.engine = query.value(2).toString();
    a.startedAt = timeFromStore(query.value(3).toString());
    a.finishedAt = timeFromStore(query.value(4).toString());
    a.outcome = query.value(5).toString();
    if (!query.value(6).isNull())
        a.engineTotal = query.value(6).toLongLong();
    a.sites = query.value(7).toLongLong();
    a.pagesRequested = query.value(8).toInt();
    a.pagesRead = query.value(9).toInt();
    a.status = query.value(10).toString();
    a.version = query.value(11).toString();
    a.failure = query.value(12).toString();
    return a;
}

HistoryStore::HistoryStore() : m_connection(newConnectionName()) {}

HistoryStore::~HistoryStore()
{
    closeConnection();
}

QString HistoryStore::defaultPath()
{
    const QString named = qEnvironmentVariable("KORVANE_STORE");
    if (!named.isEmpty())
        return named;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("history.sqlite"));
}

bool HistoryStore::fail(const QString &message)
{
    m_error = message;
    return false;
}

void HistoryStore::closeConnection()
{
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool HistoryStore::isServerAddress(const QString &path)
{
    return path.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || path.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString HistoryStore::beginWrite() const
{
    // PostgreSQL locks rows as they are written; the queue's statements lock what they take.
    return m_server ? QStringLiteral("BEGIN") : beginWriteStatement();
}

bool HistoryStore::open(const QString &path, Access access)
{
    m_address = path;
    m_access = access;
    m_open = false;
    m_path = path;
    m_error.clear();
    m_version = 0;
    closeConnection();
    m_server = isServerAddress(path);
    if (!(m_server ? openServer(path, access) : openAt(path, access))) {
        closeConnection(); // a refused file is let go at once
        return false;
    }
    m_open = true;
    return true;
}

bool HistoryStore::openAt(const QString &path, Access access)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed"));

    const QFileInfo info(path);
    if (!info.exists()) {
        if (access == Access::ReadOnly)
            return fail(QStringLiteral("no history store at %1").arg(path));
        if (!create(path))
            return false;
    } else if (!info.isFile()) {
        return fail(notOurs(path, QStringLiteral("not a file")));
    }
    if (const QString problem = sqliteFileProblem(path); !problem.isEmpty())
        return fail(problem);

    // Nothing is written to a file before it is known to be ours. The connection is a
    // read-write one all the same when the file may be written: a read-only one would leave
    // the write-ahead log's side files behind.
    const bool writable = QFileInfo(path).isWritable();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    setSqliteOptions(db, writable ? Access::ReadWrite : Access::ReadOnly);
    if (!db.open())
        return fail(QStringLiteral("cannot open %1: %2").arg(path, sqlError(db.lastError())));
    QString error;
    const auto version = storeVersion(db, path, &error);
    if (!version)
        return fail(error);
    if (*version > kSchemaVersion)
        return fail(laterVersionMessage(path, *version));
    m_version = *version;
    if (!checkOurs(m_connection))
        return false;
    if (access == Access::ReadWrite) {
        if (!writable)
            return fail(QStringLiteral("cannot open %1 for writing: permission denied").arg(path));
        if (const QString problem = prepareForWriting(db); !problem.isEmpty())
            return fail(QStringLiteral("cannot open %1 for writing: %2").arg(path, problem));
        if (*version < kSchemaVersion && !upgrade(*version))
            return false;
        m_version = kSchemaVersion;
    }
    return true;
}

bool HistoryStore::openServer(const QString &text, Access access)
{
    QString error;
    const auto address = serverAddress(text, &error);
    if (!address) {
        m_path = QUrl(text).toString(QUrl::RemovePassword);
        return fail(error);
    }
    m_path = address->shown;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return fail(QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    db.setHostName(address->host);
    db.setPort(address->port);
    db.setUserName(address->user);
    if (!address->password.isEmpty())
        db.setPassword(address->password);
    db.setDatabaseName(address->database);
    if (!address->sslMode.isEmpty())
        db.setConnectOptions(QStringLiteral("sslmode=") + address->sslMode);
    if (!db.open())
        return fail(QStringLiteral("cannot connect to %1: %2").arg(m_path, sqlError(db.lastError()).simplified()));

    // Which of our tables are there: none (a new store), or all with the version's.
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                                 "current_schema() AND table_name IN (?, ?, ?)"));
    query.addBindValue(QStringLiteral("store_version"));
    query.addBindValue(QStringLiteral("analyses"));
    query.addBindValue(QStringLiteral("sites"));
    if (!query.exec())
        return fail(QStringLiteral("cannot read %1: %2").arg(m_path, sqlError(query.lastError())));
    QStringList tables;
    while (query.next())
        tables.append(query.value(0).toString());
    if (tables.isEmpty()) {
        if (access == Access::ReadOnly)
            return fail(QStringLiteral("no history store in %1").arg(m_path));
        return upgradeServer(true) && checkOurs(m_connection);
    }
    const auto notOursHere = [this](const QString &why) {
        return fail(QStringLiteral("%1 is not a Korvane history store (%2); it was left as it is").arg(m_path, why));
    };
    if (!tables.contains(QLatin1String("store_version")))
        return notOursHere(QStringLiteral("another program's tables"));
    if (!query.exec(QStringLiteral("SELECT version FROM store_version")) || !query.next())
        return notOursHere(QStringLiteral("no version: %1").arg(sqlError(query.lastError())));
    const int version = query.value(0).toInt();
    query.finish();
    if (version > kSchemaVersion)
        return fail(laterVersionMessage(m_path, version));
    m_version = version;
    if (access == Access::ReadWrite && version < kSchemaVersion && !upgradeServer(false))
        return false;
    return checkOurs(m_connection);
}

// Makes the tables (`create`) or brings them to this version, in one transaction, one session
// at a time: several workers that start together on a new database make them once.
bool HistoryStore::upgradeServer(bool create)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    QString error;
    bool done = query.exec(QStringLiteral("BEGIN"));
    if (done) {
        query.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        query.addBindValue(kSchemaLockKey);
        done = query.exec();
    }
    // What another session made while this one waited for the lock.
    int now = 0;
    if (done) {
        done = query.exec(QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
                                         "current_schema() AND table_name = 'store_version'"))
            && query.next();
        const bool versioned = done && query.value(0).toLongLong() > 0;
        if (done && versioned) {
            done = query.exec(QStringLiteral("SELECT version FROM store_version")) && query.next();
            now = done ? query.value(0).toInt() : 0;
        } else if (done && !create) {
            error = QStringLiteral("the version table has gone");
            done = false;
        } else if (done) {
            done = query.exec(QStringLiteral("CREATE TABLE store_version (version INTEGER NOT NULL)"))
                && query.exec(QStringLiteral("INSERT INTO store_version (version) VALUES (0)"));
        }
    }
    for (int version = now + 1; done && version <= kSchemaVersion; ++version) {
        for (const QString &statement : schemaStep(version, true)) {
            if (!query.exec(statement)) {
                done = false;
                break;
            }
        }
    }
    if (done && now < kSchemaVersion) {
        query.prepare(QStringLiteral("UPDATE store_version SET version = ?"));
        query.addBindValue(kSchemaVersion);
        done = query.exec();
    }
    if (done)
        done = query.exec(QStringLiteral("COMMIT"));
    if (!done) {
        if (error.isEmpty())
            error = sqlError(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return fail(QStringLiteral("cannot %1 %2: %3")
                        .arg(create ? QStringLiteral("create the store in") : QStringLiteral("upgrade"), m_path, error));
    }
    if (now > kSchemaVersion)
        return fail(laterVersionMessage(m_path, now));
    m_version = kSchemaVersion;
    return true;
}

// The tables are there and can be read (a file cut short fails here at the latest).
bool HistoryStore::checkOurs(const QString &connection)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM analyses")) || !query.next()
        || !query.exec(QStringLiteral("SELECT COUNT(*) FROM sites WHERE analysis_id = 0")) || !query.next()
        || (m_version >= 2 && (!query.exec(QStringLiteral("SELECT COUNT(*) FROM queue WHERE id = 0")) || !query.next()))
        || (m_version >= 5 && (!query.exec(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE id = 0")) || !query.next())))
        return fail(notOurs(m_path, sqlError(query.lastError())));
    return true;
}

bool HistoryStore::upgrade(int fromVersion)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!query.exec(beginWriteStatement()))
        return fail(QStringLiteral("cannot upgrade %1: %2").arg(m_path, sqlError(query.lastError())));
    QString error;
    // Another process may have upgraded it meanwhile.
    const auto now = pragmaValue(db, QStringLiteral("user_version"), &error);
    bool done = now.has_value();
    for (int version = int(now.value_or(0)) + 1; done && version <= kSchemaVersion && version > fromVersion; ++version) {
        for (const QString &statement : schemaStep(version, false)) {
            if (!query.exec(statement)) {
                error = sqlError(query.lastError());
                done = false;
                break;
            }
        }
    }
    if (done && now.value_or(0) < kSchemaVersion)
        done = setStoreVersion(db, kSchemaVersion, &error);
    if (done && !query.exec(QStringLiteral("COMMIT"))) {
        error = sqlError(query.lastError());
        done = false;
    }
    if (!done) {
        query.exec(QStringLiteral("ROLLBACK"));
        return fail(QStringLiteral("cannot upgrade %1: %2").arg(m_path, error));
    }
    return true;
}

// A new store is made whole under a temporary name beside `path` and then given its name,
// unless another process has made one there meanwhile (then that one is used).
bool HistoryStore::create(const QString &path)
{
    const QFileInfo info(path);
    QTemporaryFile temporary(info.absoluteDir().filePath(info.fileName() + QStringLiteral(".new-XXXXXX")));
    if (!temporary.open())
        return fail(QStringLiteral("cannot create %1: %2").arg(path, temporary.errorString()));
    temporary.close();
    const QString connection = m_connection + QStringLiteral("-new");
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(temporary.fileName());
        setSqliteOptions(db, Access::ReadWrite);
        if (!db.open()) {
            error = sqlError(db.lastError());
        } else {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("BEGIN"))) {
                error = sqlError(query.lastError());
            } else {
                for (int version = 1; version <= kSchemaVersion && error.isEmpty(); ++version)
                    for (const QString &statement : schemaStep(version, false))
                        if (error.isEmpty() && !query.exec(statement))
                            error = sqlError(query.lastError());
                if (error.isEmpty())
                    setStoreVersion(db, kSchemaVersion, &error);
                if (error.isEmpty() && !query.exec(QStringLiteral("COMMIT")))
                    error = sqlError(query.lastError());
            }
            if (error.isEmpty())
                error = prepareForWriting(db);
            query.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!error.isEmpty())
        return fail(QStringLiteral("cannot create %1: %2").arg(path, error));
#ifdef Q_OS_WIN
    // A rename, which never replaces a file there: another recorder's new store wins.
    if (temporary.rename(path)) {
        temporary.setAutoRemove(false);
        return true;
    }
    if (QFileInfo::exists(path))
        return true;
    return fail(QStringLiteral("cannot create %1: %2").arg(path, temporary.errorString()));
#else
    // A link never replaces a file that is there: another recorder's new store wins. (The
    // temporary name goes when `temporary` does.)
    const QByteArray from = QFile::encodeName(temporary.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (::link(from.constData(), to.constData()) == 0 || errno == EEXIST)
        return true;
    // A file system without hard links: a rename, which Qt does not let replace a file either.
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    if (QFile::rename(temporary.fileName(), path) || QFileInfo::exists(path)) {
        temporary.setAutoRemove(false);
        return true;
    }
    return fail(QStringLiteral("cannot create %1: %2").arg(path, reason));
#endif
}

std::optional<qint64> HistoryStore::record(const FinishedAnalysis &analysis)
{
    return record(storedAnalysisOf(analysis), storedSitesOf(analysis));
}

std::optional<qint64> HistoryStore::record(const StoredAnalysis &a, const QList<StoredSite> &sites)
{
    const auto ids = recordAll({{a, sites}});
    return ids ? std::optional<qint64>(ids->first()) : std::nullopt;
}

std::optional<QList<qint64>> HistoryStore::recordAll(const QList<AnalysisWithSites> &analyses)
{
    if (!m_open) {
        fail(QStringLiteral("the history store is not open"));
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery control(db);
    if (!control.exec(beginWrite())) {
        fail(QStringLiteral("cannot record in %1: %2").arg(m_path, sqlError(control.lastError())));
        return std::nullopt;
    }
    QString error;
    std::optional<QString> failed; // what could not be recorded
    QList<qint64> ids;
    ids.reserve(analyses.size());
    for (const auto &[a, sites] : analyses) {
        const std::optional<qint64> id = insertAnalysis(a, sites, &error);
        if (!id) {
            failed = a.domain;
            break;
        }
        ids.append(*id);
    }
    if (!failed && !control.exec(QStringLiteral("COMMIT"))) {
        error = sqlError(control.lastError());
        failed = analyses.size() == 1 ? analyses.first().first.domain : QStringLiteral("%1 analyses").arg(analyses.size());
    }
    if (failed) {
        control.exec(QStringLiteral("ROLLBACK"));
        fail(QStringLiteral("cannot record %1 in %2: %3").arg(*failed, m_path, error));
        return std::nullopt;
    }
    return ids;
}

std::optional<qint64> HistoryStore::insertAnalysis(const StoredAnalysis &a, const QList<StoredSite> &sites,
                                                   QString *errorOut)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QString error;
    std::optional<qint64> id;
    {
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral(
            "INSERT INTO analyses (domain, engine, started_at, finished_at, outcome, engine_total, sites, "
            "pages_requested, pages_read, status, version, failure) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "RETURNING id"));
        insert.addBindValue(a.domain);
        insert.addBindValue(a.engine);
        insert.addBindValue(storedTime(a.startedAt));
        insert.addBindValue(storedTime(a.finishedAt));
        insert.addBindValue(a.outcome);
        insert.addBindValue(a.engineTotal ? QVariant(*a.engineTotal) : QVariant(QMetaType::fromType<qint64>()));
        insert.addBindValue(qint64(sites.size()));
        insert.addBindValue(a.pagesRequested);
        insert.addBindValue(a.pagesRead);
        insert.addBindValue(a.status);
        insert.addBindValue(a.version);
        insert.addBindValue(nullWhenEmpty(a.failure));
        if (insert.exec() && insert.next())
            id = insert.value(0).toLongLong();
        else
            error = sqlError(insert.lastError());
        insert.finish();
    }
    if (id) {
        // Many rows a statement: far fewer round trips through the driver than one a row.
        QSqlQuery full(db);
        full.prepare(siteInsertStatement(kRowsPerInsert));
        QSqlQuery tail(db);
        const QVariant analysisId(*id);
        for (qsizetype start = 0; start < sites.size(); start += kRowsPerInsert) {
            const qsizetype rows = std::min(kRowsPerInsert, sites.size() - start);
            QSqlQuery &insert = rows == kRowsPerInsert ? full : tail;
            if (rows != kRowsPerInsert)
                tail.prepare(siteInsertStatement(rows));
            int at = 0;
            for (qsizetype i = start; i < start + rows; ++i) {
                const StoredSite &site = sites.at(i);
                insert.bindValue(at++, analysisId);
                insert.bindValue(at++, qint64(i + 1));
                insert.bindValue(at++, site.site);
                insert.bindValue(at++, site.links);
                insert.bindValue(at++, site.latestDate);
                insert.bindValue(at++, nullWhenEmpty(site.latestDateIso));
                insert.bindValue(at++, site.latestAddress);
            }
            if (!insert.exec()) {
                error = sqlError(insert.lastError());
                id.reset();
                break;
            }
        }
    }
    if (!id)
        *errorOut = error;
    return id;
}

std::optional<QList<StoredAnalysis>> HistoryStore::analyses(const QString &domain)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + analysisColumns(m_version)
                  + QStringLiteral(" FROM analyses WHERE domain = ? ORDER BY finished_at, id"));
    query.addBindValue(domain);
    if (!query.exec()) {
        fail(QStringLiteral("cannot read %1: %2").arg(m_path, sqlError(query.lastError())));
        return std::nullopt;
    }
    QList<StoredAnalysis> list;
    while (query.next())
        list.append(analysisFromRow(query));
    if (query.lastError().isValid()) {
        fail(QStringLiteral("cannot read %1: %2").arg(m_path, sqlError(query.lastError())));
        return std::nullopt;
    }
    return list;
}

std::optional<std::optional<StoredAnalysis>> HistoryStore::analysis(qint64 id)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + analysisColumns(m_version) + QStringLiteral(" FROM analyses WHERE id = ?"));
    query.addBindValue(id);
    if (!query.exec()) {
        fail(QStringLiteral("cannot read %1: %2").arg(m_path, sqlError(query.lastError())));
        return std::nullopt;
    }
    if (!query.next()) {
        if (query.lastError().isValid()) {
            fail(QStringLiteral("cannot read %1: %2").arg(m_path, sqlError(query.lastError())));
            return std::nullopt;
        }
        return std::optional<StoredAnalysis>();
    }
    return std::optional<StoredAnalysis>(analysisFromRow(query));
}

std::optional<QList<StoredSite>> HistoryStore::sites(qint64 id)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT site, links, latest_date, latest_date_iso, latest_address FROM sites "
                                 "WHERE analysis_id = ? ORDER BY position"));
    query.addBindValue(id);
    if (!query.exec()) {
        fail(QStringLiteral("cannot read %1: %2").arg(m_path, sqlError(query.lastError())));
        return std::nullopt;
    }
    QList<StoredSite> list;
    while (query.next())
        list.append({query.value(0).toString(), query.value(1).toInt(), query.value(2).toString(),
                     query.value(3).toString(), query.value(4).toString()});
    if (query.lastError().isValid()) {
        fail(QStringLiteral("cannot read %1: %2").arg(m_path, sqlError(query.lastError())));
        return std::nullopt;
    }
    return list;
}

std::optional<QList<HistoryEntry>> HistoryStore::history(const QString &domain)
{
    const ReadTransaction snapshot(QSqlDatabase::database(m_connection, false));
    const auto list = analyses(domain);
    if (!list)
        return std::nullopt;
    QSqlQuery names(QSqlDatabase::database(m_connection, false));
    names.setForwardOnly(true);
    names.prepare(QStringLiteral("SELECT site FROM sites WHERE analysis_id = ?"));

    QList<HistoryEntry> entries;
    entries.reserve(list->size());
    std::optional<QSet<QString>> previous; // the sites of the last complete analysis so far
    for (const StoredAnalysis &analysis : *list) {
        HistoryEntry entry{analysis, std::nullopt, std::nullopt};
        if (analysis.complete()) {
            names.bindValue(0, analysis.id);
            if (!names.exec()) {
                fail(QStringLiteral("cannot read %1: %2").arg(m_path, sqlError(names.lastError())));
                return std::nullopt;
            }
            QSet<QString> current;
            current.reserve(analysis.sites);
            while (names.next())
                current.insert(names.value(0).toString());
            if (previous) {
                const auto [added, lost] = countNewAndLost(*previous, current);
                entry.newSites = added;
                entry.lostSites = lost;
            }
            previous = std::move(current);
        }
        entries.append(entry);
    }
    return entries;
}

std::chrono::seconds HistoryStore::reconnectLimit()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KORVANE_STORE_RECONNECT_SECONDS", &ok);
    return std::chrono::seconds(ok && seconds >= 0 ? seconds : 600);
}

bool HistoryStore::connectionLost()
{
    if (!m_server)
        return false; // a file does not go away between two statements
    if (!m_open || !QSqlDatabase::contains(m_connection))
        return true;
    QSqlQuery probe(QSqlDatabase::database(m_connection, false));
    return !probe.exec(QStringLiteral("SELECT 1")) || !probe.next();
}

bool HistoryStore::reopen()
{
    const QString address = m_address;
    const Access access = m_access;
    return open(address, access);
}

void HistoryStore::abandonReconnecting()
{
    m_abandoned = true;
    if (m_waitLoop)
        m_waitLoop->quit();
}

bool HistoryStore::reconnect()
{
    if (m_abandoned || !m_server || m_address.isEmpty() || !connectionLost())
        return false;
    const QString lostBecause = m_error;
    const std::chrono::milliseconds limit = reconnectLimit();
    QElapsedTimer elapsed;
    elapsed.start();
    std::chrono::milliseconds delay(1000);
    for (;;) {
        const std::chrono::milliseconds left = limit - std::chrono::milliseconds(elapsed.elapsed());
        if (left.count() <= 0)
            break;
        const std::chrono::milliseconds step = std::min(delay, left);
        if (m_wait) {
            m_wait(step);
        } else {
            QEventLoop loop;
            QTimer::singleShot(step, &loop, &QEventLoop::quit);
            m_waitLoop = &loop;
            loop.exec();
            m_waitLoop = nullptr;
        }
        if (m_abandoned)
            return fail(QStringLiteral("lost the connection to %1 (%2)").arg(m_path, lostBecause));
        if (reopen())
            return true;
        delay = std::min(delay * 2, std::chrono::milliseconds(60000));
    }
    return fail(QStringLiteral("lost the connection to %1 and could not get it back within %2 s: %3")
                    .arg(m_path)
                    .arg(limit.count() / 1000)
                    .arg(m_error.isEmpty() ? lostBecause : m_error));
}

std::optional<bool> HistoryStore::hasCompleteSince(const QString &domain, const QDateTime &since)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM analyses WHERE domain = ? AND outcome = ? AND finished_at >= ?"));
    query.addBindValue(domain);
    query.addBindValue(QStringLiteral("complete"));
    query.addBindValue(storedTime(since));
    if (!query.exec() || !query.next()) {
        fail(QStringLiteral("cannot read %1: %2").arg(m_path, sqlError(query.lastError())));
        return std::nullopt;
    }
    return query.value(0).toLongLong() > 0;
}

} // namespace korvane
