#pragma once

#include "history.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QEventLoop;

namespace korvane {

struct FinishedAnalysis;

// The history of analyses in one database, through Qt SQL. Every statement is plain SQL with
// bound values; what depends on the database (opening, checking that a file is ours, the
// schema version's place, the id column) is kept in a few small functions of the .cpp.
//
// Each analysis is recorded in one transaction, rows included, so that a process killed at
// any moment leaves every analysis either whole or absent. Several processes may record into
// one store at once: a writer waits up to 10 s for another one's transaction.
//
// Not copyable; one object is one connection, used from the thread that opened it.
class HistoryStore
{
public:
    enum class Access { ReadOnly, ReadWrite };

    // The version of the tables this program writes and reads. Stores of earlier versions are
    // upgraded when opened for writing; stores of later ones are refused. Version 2 added the
    // work queue; version 3 the failure column of analyses; version 4 the web server's users,
    // tokens and tracked domains; version 5 the alert targets and the outbox.
    static constexpr int kSchemaVersion = 5;

    HistoryStore();
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // $KORVANE_STORE when set and not empty, else history.sqlite in the user's data folder.
    static QString defaultPath();

    // Opens the store at `path`: an SQLite file, or a PostgreSQL database named by
    // postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME (or postgres://; ?sslmode=MODE is passed
    // on). ReadWrite makes a new store when nothing is there (a new file appears only once
    // whole; a database gets its tables in one transaction). A file or database that is not a
    // Korvane store, or a store of a later version, is refused and left untouched, as is
    // anything when reading only. False, with the reason in errorString(), when the store
    // cannot be used. No message ever holds the password.
    bool open(const QString &path, Access access);
    bool isOpen() const { return m_open; }
    // The file, or the database's address without its password.
    QString path() const { return m_path; }
    // Whether `path` names a PostgreSQL database rather than a file.
    static bool isServerAddress(const QString &path);
    bool onServer() const { return m_server; }
    // The version of the store as it was found (after any upgrade).
    int version() const { return m_version; }
    QString errorString() const { return m_error; }

    // Records one analysis and its rows in one transaction; its id, or nullopt on failure.
    std::optional<qint64> record(const FinishedAnalysis &analysis);
    // The same, from its parts (as storedAnalysisOf and storedSitesOf give them). The id of
    // `analysis` is not used.
    std::optional<qint64> record(const StoredAnalysis &analysis, const QList<StoredSite> &sites);
    // Several analyses, each with its rows, in one transaction: all of them or none (for
    // filling a store in bulk). Their ids in the same order, or nullopt on failure.
    using AnalysisWithSites = std::pair<StoredAnalysis, QList<StoredSite>>;
    std::optional<QList<qint64>> recordAll(const QList<AnalysisWithSites> &analyses);

    // Every analysis of `domain`, oldest first (by finish time, then id).
    std::optional<QList<StoredAnalysis>> analyses(const QString &domain);
    // The analysis with this id: nullopt on failure, an empty optional inside when there is none.
    std::optional<std::optional<StoredAnalysis>> analysis(qint64 id);
    // The rows of one analysis, in report order.
    std::optional<QList<StoredSite>> sites(qint64 id);
    // Every analysis of `domain`, oldest first, with its new and lost sites.
    std::optional<QList<HistoryEntry>> history(const QString &domain);
    // Whether `domain` has a complete analysis that finished at `since` or later.
    std::optional<bool> hasCompleteSince(const QString &domain, const QDateTime &since);

    // Reconnection, for a statement that failed. A PostgreSQL store whose connection has gone
    // (a restart of the server, a network blip) is opened again with backoff: after 1, 2, 4 ...
    // up to 60 s between tries, for up to reconnectLimit(). True once it is back (run the
    // statement again); false at once when the connection is there (the failure was the
    // statement's own) or the store is a file, and false when the time is up or
    // abandonReconnecting() was called, with the reason in errorString(). The waits run the
    // event loop, so timers and signals go on meanwhile.
    bool reconnect();
    // Whether the store is on a server whose connection no longer answers.
    bool connectionLost();
    // One try to open the connection again, without waiting; true when it is back.
    bool reopen();
    // Ends a reconnect() under way (and those after it) with false, at its next wait.
    void abandonReconnecting();
    // How long reconnect() goes on: 10 minutes, or $KORVANE_STORE_RECONNECT_SECONDS when it
    // holds a whole number of seconds (for tests; not documented for users).
    static std::chrono::seconds reconnectLimit();
    // The waits of reconnect(); by default a local event loop that a timer ends. Tests may put
    // in their own.
    using Wait = std::function<void(std::chrono::milliseconds)>;
    void setReconnectWait(Wait wait) { m_wait = std::move(wait); }

private:
    friend class WorkQueue;
    friend class Accounts;
    friend class TrackedDomains;
    friend class Outbox;

    bool fail(const QString &message);
    bool openAt(const QString &path, Access access);
    bool openServer(const QString &address, Access access);
    bool upgradeServer(bool create);
    // Inserts the analysis and its rows inside the caller's transaction; its id, or nullopt
    // with the database's reason in *error.
    std::optional<qint64> insertAnalysis(const StoredAnalysis &analysis, const QList<StoredSite> &sites,
                                         QString *error);
    QString beginWrite() const;
    void closeConnection();
    bool create(const QString &path);
    bool checkOurs(const QString &connection);
    bool upgrade(int fromVersion);

    QString m_connection;
    QString m_address; // as open() was given it, the password included: for reopen()
    Access m_access = Access::ReadOnly;
    Wait m_wait;
    QEventLoop *m_waitLoop = nullptr;
    bool m_abandoned = false;
    QString m_path;
    QString m_error;
    bool m_open = false;
    bool m_server = false;
    int m_version = 0;
};

} // namespace korvane
