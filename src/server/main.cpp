// korvane-server: the history store as a web app for a team, with its users and API tokens.

#include "browser/proxy_rules.h"
#include "crawl/addresses.h"
#include "cli/interruption.h"
#include "credentials.h"
#include "http_front.h"
#include "notify/alert_delivery.h"
#include "server_workers.h"
#include "store/accounts.h"
#include "store/history_store.h"
#include "store/tracked_domains.h"
#include "web_app.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace korvane;

constexpr int kExitOk = 0;
constexpr int kExitNothing = 1; // nothing was changed: no such user or token, or the name is taken
constexpr int kExitUsage = 2;

void err(const QString &text)
{
    std::fprintf(stderr, "korvane-server: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

void out(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

const QString kSubcommands = QStringLiteral(
    "Users and API tokens (each takes --store):\n"
    "  korvane-server user add NAME [--role admin|viewer] [--password-stdin]\n"
    "                                 the password is read twice from the terminal, or once from\n"
    "                                 standard input; at least 8 characters (default role: viewer)\n"
    "  korvane-server user del NAME\n"
    "  korvane-server user list\n"
    "  korvane-server token add NAME  prints a new API token for NAME, once\n"
    "  korvane-server token list      the tokens' ids and users (never the tokens)\n"
    "  korvane-server token revoke ID\n"
    "Admins may change things; viewers may read everything and change nothing.\n"
    "\n"
    "Exit status: 0 done (or the server stopped by SIGTERM or SIGINT); 1 nothing changed (no such\n"
    "user or token, or the name is taken); 2 usage error, no user in the store, or a store or\n"
    "address that cannot be used.");

bool openStore(HistoryStore &store, const QString &path)
{
    if (!HistoryStore::isServerAddress(path) && qEnvironmentVariableIsEmpty("KORVANE_STORE"))
        QDir().mkpath(QFileInfo(path).absolutePath());
    if (store.open(path, HistoryStore::Access::ReadWrite))
        return true;
    err(store.errorString());
    return false;
}

// One line from the terminal without echo; nullopt when there is no terminal.
std::optional<QString> readHidden(const char *prompt)
{
    if (!isatty(STDIN_FILENO))
        return std::nullopt;
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    termios old = {};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::string line;
    std::getline(std::cin, line);
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fprintf(stderr, "\n");
    return QString::fromStdString(line);
}

int userCommand(const QStringList &args, const QString &storePath, const QString &role, bool passwordStdin)
{
    if (args.isEmpty())
        return err(QStringLiteral("user takes add, del or list")), kExitUsage;
    const QString command = args.first();
    HistoryStore store;
    if (command == QLatin1String("list")) {
        if (args.size() != 1)
            return err(QStringLiteral("user list takes no NAME")), kExitUsage;
        if (!openStore(store, storePath))
            return kExitUsage;
        Accounts accounts(store);
        const auto users = accounts.users();
        if (!users)
            return err(accounts.errorString()), kExitUsage;
        for (const Accounts::User &u : *users)
            out(QStringLiteral("%1\t%2\t%3\n").arg(u.name, u.role, u.createdAt.toLocalTime().toString(Qt::ISODate)));
        return kExitOk;
    }
    if ((command != QLatin1String("add") && command != QLatin1String("del")) || args.size() != 2)
        return err(QStringLiteral("user takes add NAME, del NAME or list")), kExitUsage;
    const QString name = args.at(1);
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9._@-]{1,64}$"));
    if (!valid.match(name).hasMatch())
        return err(QStringLiteral("a user name is 1 to 64 letters, digits, '.', '_', '@' or '-', not \"%1\"").arg(name)),
               kExitUsage;
    if (command == QLatin1String("del")) {
        if (!openStore(store, storePath))
            return kExitUsage;
        Accounts accounts(store);
        const auto removed = accounts.deleteUser(name);
        if (!removed)
            return err(accounts.errorString()), kExitUsage;
        if (!*removed)
            return err(QStringLiteral("no user %1").arg(name)), kExitNothing;
        out(QStringLiteral("removed %1 and its tokens\n").arg(name));
        return kExitOk;
    }
    if (role != QLatin1String("admin") && role != QLatin1String("viewer"))
        return err(QStringLiteral("--role takes admin or viewer, not \"%1\"").arg(role)), kExitUsage;
    QString password;
    if (passwordStdin) {
        QTextStream in(stdin);
        password = in.readLine();
    } else {
        const auto first = readHidden("Password: ");
        if (!first)
            return err(QStringLiteral("no terminal to read the password from: give it on standard input with --password-stdin")),
                   kExitUsage;
        const auto second = readHidden("Password again: ");
        if (!second || *second != *first)
            return err(QStringLiteral("the two passwords differ; nothing was changed")), kExitUsage;
        password = *first;
    }
    if (password.size() < kMinPasswordLength)
        return err(QStringLiteral("the password is shorter than %1 characters; nothing was changed").arg(kMinPasswordLength)),
               kExitUsage;
    if (!openStore(store, storePath))
        return kExitUsage;
    const auto hash = hashPassword(password, qEnvironmentVariableIsSet("KORVANE_TEST_FAST_HASH") ? HashCost::Minimal
                                                                                                 : HashCost::Interactive);
    if (!hash)
        return err(QStringLiteral("cannot hash the password (out of memory)")), kExitUsage;
    Accounts accounts(store);
    const auto added = accounts.addUser(name, role, *hash);
    if (!added)
        return err(accounts.errorString()), kExitUsage;
    if (!*added)
        return err(QStringLiteral("a user %1 is there already; nothing was changed").arg(name)), kExitNothing;
    out(QStringLiteral("added %1 (%2)\n").arg(name, role));
    return kExitOk;
}

int tokenCommand(const QStringList &args, const QString &storePath)
{
    HistoryStore store;
    const QString command = args.value(0);
    if (command == QLatin1String("list") && args.size() == 1) {
        if (!openStore(store, storePath))
            return kExitUsage;
        Accounts accounts(store);
        const auto tokens = accounts.tokens();
        if (!tokens)
            return err(accounts.errorString()), kExitUsage;
        for (const Accounts::Token &t : *tokens)
            out(QStringLiteral("%1\t%2\t%3\t%4\n")
                    .arg(t.id)
                    .arg(t.user, t.createdAt.toLocalTime().toString(Qt::ISODate),
                         t.revokedAt.isValid() ? QStringLiteral("revoked ") + t.revokedAt.toLocalTime().toString(Qt::ISODate)
                                               : QStringLiteral("valid")));
        return kExitOk;
    }
    if (command == QLatin1String("add") && args.size() == 2) {
        if (!openStore(store, storePath))
            return kExitUsage;
        Accounts accounts(store);
        const QString token = newApiToken();
        const auto id = accounts.addToken(args.at(1), tokenHash(token));
        if (!id)
            return err(accounts.errorString()), kExitUsage;
        if (!*id)
            return err(QStringLiteral("no user %1").arg(args.at(1))), kExitNothing;
        out(token + QLatin1Char('\n'));
        return kExitOk;
    }
    if (command == QLatin1String("revoke") && args.size() == 2) {
        bool read = false;
        const qint64 id = args.at(1).toLongLong(&read);
        if (!read || id < 1)
            return err(QStringLiteral("token revoke takes a token id from token list, not \"%1\"").arg(args.at(1))), kExitUsage;
        if (!openStore(store, storePath))
            return kExitUsage;
        Accounts accounts(store);
        const auto revoked = accounts.revokeToken(id);
        if (!revoked)
            return err(accounts.errorString()), kExitUsage;
        if (!*revoked)
            return err(QStringLiteral("no valid token %1").arg(id)), kExitNothing;
        out(QStringLiteral("revoked token %1\n").arg(id));
        return kExitOk;
    }
    return err(QStringLiteral("token takes add NAME, list or revoke ID")), kExitUsage;
}

// "HOST:PORT" or "[IPv6]:PORT".
bool listenAddress(const QString &text, QHostAddress *host, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString name = text.left(colon);
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name == QLatin1String("localhost"))
        name = QStringLiteral("127.0.0.1");
    bool read = false;
    const uint number = text.mid(colon + 1).toUInt(&read);
    if (!read || number > 65535 || !host->setAddress(name))
        return false;
    *port = quint16(number);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
    if (!credentialsReady()) {
        err(QStringLiteral("libsodium cannot be initialised"));
        return kExitUsage;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Korvane for a team: a web app over the history store. Shows every tracked domain, its history and "
        "its analyses; admins add domains, which are analysed on a schedule by korvane-cli work processes "
        "on any machine and by the server's own workers. Alerts of what is recorded go to the targets admins set "
        "on /settings/alerts (webhooks of WeCom, DingTalk, Feishu, Slack or any JSON receiver, or mail through "
        "/usr/sbin/sendmail). A JSON API is under /api/v1 (/api/v1/openapi.json describes it).\n\n")
        + kSubcommands);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption storeOption(
        QStringLiteral("store"),
        QStringLiteral("The history store: a file, or postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME[?sslmode=MODE] "
                       "(default: $KORVANE_STORE, else history.sqlite in the user's data folder)."),
        QStringLiteral("PATH"));
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("The address to listen on (default 127.0.0.1:8460). An address "
                                                         "other than loopback needs --tls-cert and --tls-key, or --behind-proxy."),
                                          QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8460"));
    const QCommandLineOption certOption(QStringLiteral("tls-cert"), QStringLiteral("Serve HTTPS with this certificate (PEM)."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption keyOption(QStringLiteral("tls-key"), QStringLiteral("The certificate's private key (PEM)."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption proxyFrontOption(
        QStringLiteral("behind-proxy"),
        QStringLiteral("TLS is done by a proxy in front (nginx): cookies are marked Secure, and the client's address is "
                       "the last one of X-Forwarded-For."));
    const QCommandLineOption workersOption(QStringLiteral("workers"),
                                           QStringLiteral("Analyse queued domains with N workers of the server's own "
                                                          "(default 1; 0 for none)."),
                                           QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption engineOption(QStringLiteral("engine"),
                                          QStringLiteral("The search engine's scheme, host and optional port (default: %1).")
                                              .arg(Origins::builtIn().engine),
                                          QStringLiteral("URL"));
    const QCommandLineOption delayOption(QStringLiteral("delay"),
                                         QStringLiteral("The workers wait before every request after the first, drawn "
                                                        "between 0.5 and 1.5 times SECONDS (default 2)."),
                                         QStringLiteral("SECONDS"), QStringLiteral("2"));
    const QCommandLineOption proxyOption(QStringLiteral("proxy"),
                                         QStringLiteral("The workers send every request through the proxy at URL "
                                                        "(http://... or socks5://...)."),
                                         QStringLiteral("URL"));
    const QCommandLineOption pauseOption(QStringLiteral("refusal-pause"),
                                         QStringLiteral("After the engine refused, the server's workers pause for MINUTES "
                                                        "(default 30)."),
                                         QStringLiteral("MINUTES"), QStringLiteral("30"));
    const QCommandLineOption roleOption(QStringLiteral("role"), QStringLiteral("With user add: admin or viewer (default viewer)."),
                                        QStringLiteral("ROLE"), QStringLiteral("viewer"));
    const QCommandLineOption stdinOption(QStringLiteral("password-stdin"),
                                         QStringLiteral("With user add: read the password once from standard input."));
    parser.addOptions({storeOption, listenOption, certOption, keyOption, proxyFrontOption, workersOption, engineOption,
                       delayOption, proxyOption, pauseOption, roleOption, stdinOption});
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("user ... or token ... (see above); none to serve."),
                                 QStringLiteral("[COMMAND ...]"));
    if (!parser.parse(QCoreApplication::arguments())) {
        err(parser.errorText());
        return kExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out(parser.helpText());
        return kExitOk;
    }
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const QString storePath = parser.isSet(storeOption) ? parser.value(storeOption) : HistoryStore::defaultPath();
    const QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        if (positional.first() == QLatin1String("user"))
            return userCommand(positional.mid(1), storePath, parser.value(roleOption), parser.isSet(stdinOption));
        if (positional.first() == QLatin1String("token"))
            return tokenCommand(positional.mid(1), storePath);
        err(QStringLiteral("unknown command \"%1\": user or token, or none to serve").arg(positional.first()));
        return kExitUsage;
    }
    if (parser.isSet(roleOption) || parser.isSet(stdinOption)) {
        err(QStringLiteral("--role and --password-stdin are used with user add"));
        return kExitUsage;
    }

    // Serving: every option is checked before the store is opened and the port taken.
    QHostAddress host;
    quint16 port = 0;
    if (!listenAddress(parser.value(listenOption), &host, &port)) {
        err(QStringLiteral("--listen takes HOST:PORT, not \"%1\"").arg(parser.value(listenOption)));
        return kExitUsage;
    }
    const bool tls = parser.isSet(certOption) || parser.isSet(keyOption);
    if (tls && !(parser.isSet(certOption) && parser.isSet(keyOption))) {
        err(QStringLiteral("--tls-cert and --tls-key go together"));
        return kExitUsage;
    }
    if (!host.isLoopback() && !tls && !parser.isSet(proxyFrontOption)) {
        err(QStringLiteral("refusing to listen on %1 without TLS: give --tls-cert FILE --tls-key FILE, or --behind-proxy "
                           "when a proxy in front does TLS")
                .arg(parser.value(listenOption)));
        return kExitUsage;
    }
    bool read = false;
    const int workers = parser.value(workersOption).toInt(&read);
    if (!read || workers < 0 || workers > 64) {
        err(QStringLiteral("--workers takes a number from 0 to 64, not \"%1\"").arg(parser.value(workersOption)));
        return kExitUsage;
    }
    const double delay = QLocale::c().toDouble(parser.value(delayOption), &read);
    if (!read || !std::isfinite(delay) || delay < 0 || delay > 3600) {
        err(QStringLiteral("--delay takes a number of seconds from 0 to 3600, not \"%1\"").arg(parser.value(delayOption)));
        return kExitUsage;
    }
    const int pause = parser.value(pauseOption).toInt(&read);
    if (!read || pause < 0 || pause > 10080) {
        err(QStringLiteral("--refusal-pause takes a number of minutes from 0 to 10080, not \"%1\"").arg(parser.value(pauseOption)));
        return kExitUsage;
    }
    ServerWorkers::Settings workerSettings;
    workerSettings.storePath = storePath;
    workerSettings.engine = Origins::builtIn().engine;
    if (parser.isSet(engineOption)) {
        const QUrl url(parser.value(engineOption), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
            err(QStringLiteral("--engine takes http://host[:port], not \"%1\"").arg(parser.value(engineOption)));
            return kExitUsage;
        }
        workerSettings.engine = url.adjusted(QUrl::StripTrailingSlash).toString();
    }
    workerSettings.proxies = ProxyRules::fromEnvironment();
    if (parser.isSet(proxyOption)) {
        QString error;
        const auto proxy = parseProxyUrl(parser.value(proxyOption), false, &error);
        if (!proxy) {
            err(QStringLiteral("--proxy takes http://[USER[:PASSWORD]@]HOST[:PORT] or socks5://...: %1").arg(error));
            return kExitUsage;
        }
        workerSettings.proxies = ProxyRules::through(*proxy);
    }
    workerSettings.delayMs = int(std::llround(delay * 1000));
    workerSettings.refusalPauseMinutes = pause;

    QSslCertificate certificate;
    QSslKey key;
    if (tls) {
        QFile certFile(parser.value(certOption));
        QFile keyFile(parser.value(keyOption));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            err(QStringLiteral("cannot read the certificate or its key: %1")
                    .arg(certFile.isOpen() ? keyFile.errorString() : certFile.errorString()));
            return kExitUsage;
        }
        certificate = QSslCertificate(&certFile, QSsl::Pem);
        const QByteArray keyBytes = keyFile.readAll();
        key = QSslKey(keyBytes, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
        if (certificate.isNull() || key.isNull()) {
            err(QStringLiteral("%1 or %2 is not a PEM certificate and key").arg(certFile.fileName(), keyFile.fileName()));
            return kExitUsage;
        }
    }

    HistoryStore store;
    if (!openStore(store, storePath))
        return kExitUsage;
    {
        Accounts accounts(store);
        const auto users = accounts.userCount();
        if (!users) {
            err(accounts.errorString());
            return kExitUsage;
        }
        if (*users == 0) {
            err(QStringLiteral("%1 holds no user, so no one could sign in; add one first:\n"
                               "  korvane-server --store %1 user add NAME --role admin")
                    .arg(store.path()));
            return kExitUsage;
        }
    }

    WebSettings settings;
    settings.secureCookies = tls || parser.isSet(proxyFrontOption);
    settings.behindProxy = parser.isSet(proxyFrontOption);
    WebApp web(store, [] { return QDateTime::currentDateTimeUtc(); }, settings);
    HttpFront front(web);
    QTcpServer *listener = nullptr;
    if (tls) {
        // Connections are handed to the server once their TLS handshake is done.
        auto *secure = new QSslServer(&front);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        secure->setSslConfiguration(configuration);
        listener = secure;
    } else {
        listener = new QTcpServer(&front);
    }
    if (!listener->listen(host, port)) {
        err(QStringLiteral("cannot listen on %1: %2").arg(parser.value(listenOption), listener->errorString()));
        return kExitUsage;
    }
    front.bind(listener);
    const QString shownHost = host.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                                                                               : host.toString();
    out(QStringLiteral("korvane-server: listening on %1://%2:%3/\n")
            .arg(tls ? QStringLiteral("https") : QStringLiteral("http"), shownHost)
            .arg(listener->serverPort()));

    // Alerts, as korvane-cli work --follow sends them: the targets set on /settings/alerts, each
    // failed message tried again 1, 5 and 30 minutes later.
    AlertDelivery::Settings alertSettings;
    alertSettings.retryLater = true;
    AlertDelivery alerts(store, alertSettings);
    QObject::connect(&alerts, &AlertDelivery::tried,
                     [](const QString &event, const QString &domain, const QString &target, bool delivered, int tries,
                        bool willRetry, const QString &answer) {
                         if (!delivered)
                             err(QStringLiteral("the %1 alert of %2 to %3 was not delivered: %4 (try %5 of %6; %7)")
                                     .arg(event, domain, target, answer)
                                     .arg(tries)
                                     .arg(AlertDelivery::kTries)
                                     .arg(willRetry ? QStringLiteral("tried again later") : QStringLiteral("marked failed")));
                     });
    QObject::connect(&alerts, &AlertDelivery::problem, [](const QString &message) { err(message); });
    workerSettings.alerts = &alerts;

    // The schedule: due domains go into the queue, now and every 30 s; so do the alerts that
    // are due, the server's own and those that korvane-cli runs elsewhere left undelivered.
    TrackedDomains tracked(store);
    QTimer schedule;
    const auto queueDue = [&tracked, &alerts] {
        if (!tracked.queueDue())
            err(tracked.errorString());
        alerts.sendPending(true);
    };
    QObject::connect(&schedule, &QTimer::timeout, queueDue);
    schedule.start(30000);
    queueDue();

    ServerWorkers own(workers, workerSettings);
    if (!own.start()) {
        err(own.errorString());
        return kExitUsage;
    }

    // SIGTERM or SIGINT: no new connection; the workers put back what they hold; what is being
    // answered is answered; then the end.
    Interruption interruption;
    QTimer drain;
    int drainTicks = 0;
    QObject::connect(&interruption, &Interruption::interrupted, [&](int) {
        if (drain.isActive())
            return;
        listener->close();
        own.stop();
        schedule.stop();
        alerts.abandon(); // a message whose answer has not come stays pending, for the next sender
        drain.start(20);
    });
    QObject::connect(&drain, &QTimer::timeout, [&] {
        bool pending = false;
        for (QTcpSocket *socket : front.findChildren<QTcpSocket *>())
            pending = pending || socket->bytesToWrite() > 0;
        for (QTcpSocket *socket : listener->findChildren<QTcpSocket *>())
            pending = pending || socket->bytesToWrite() > 0;
        if (!pending || ++drainTicks > 150) // at most 3 s
            QCoreApplication::exit(kExitOk);
    });
    return app.exec();
}
