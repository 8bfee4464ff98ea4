#include "queue_commands.h"

#include "batch_run.h"
#include "command_output.h"
#include "domain_list.h"
#include "store/history_store.h"
#include "store/work_queue.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace korvane {

namespace {

const QString kUsage = QStringLiteral(
    "Usage: korvane-cli queue add [--store STORE] [--input FILE] [--skip-invalid] DOMAIN...\n"
    "       korvane-cli queue status [--store STORE] [--format text|json]\n"
    "       korvane-cli queue prune --older-than DAYS [--store STORE]\n"
    "\n"
    "The work queue in the history store, which korvane-cli work drains: add puts each DOMAIN (and\n"
    "each domain of FILE, \"-\" for standard input, one a line) in the queue as waiting, checked as a\n"
    "batch's domains are; a domain already waiting is not added again. status counts the domains\n"
    "waiting, working (and of those, whose lease has run out), done, and the refusals workers met\n"
    "(each refused domain went back to waiting). prune removes the done entries that finished more\n"
    "than DAYS days ago (0: every done entry) and prints how many; it never removes a waiting or\n"
    "working entry, nor any recorded analysis.\n"
    "\n"
    "Options:\n"
    "  --store STORE   a file, or postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME[?sslmode=MODE]\n"
    "                  (default: $KORVANE_STORE, else history.sqlite in the user's data folder)\n"
    "\n"
    "Exit status: 0 done; 2 usage error, an invalid domain or a store that cannot be used; 4 the\n"
    "output could not be written.\n");

int usage(const QString &message)
{
    std::fprintf(stderr, "korvane-cli: %s\n\n%s", message.toUtf8().constData(), kUsage.toUtf8().constData());
    return kExitUsage;
}

struct Options
{
    QCommandLineOption store{QStringLiteral("store"), QString(), QStringLiteral("STORE")};
    QCommandLineOption input{QStringLiteral("input"), QString(), QStringLiteral("FILE")};
    QCommandLineOption skipInvalid{QStringLiteral("skip-invalid"), QString()};
    QCommandLineOption format{QStringLiteral("format"), QString(), QStringLiteral("FORMAT"), QStringLiteral("text")};
    QCommandLineOption olderThan{QStringLiteral("older-than"), QString(), QStringLiteral("DAYS")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QString()};
};

bool openStore(HistoryStore &store, const QCommandLineParser &parser, const Options &options,
               HistoryStore::Access access)
{
    const QString path = parser.isSet(options.store) ? parser.value(options.store) : HistoryStore::defaultPath();
    if (store.open(path, access))
        return true;
    printErr(store.errorString());
    return false;
}

int runAdd(const QCommandLineParser &parser, const Options &options, const QStringList &positional)
{
    QString inputError;
    const auto checked = checkedDomains(positional, parser.isSet(options.input) ? parser.value(options.input) : QString(),
                                        parser.isSet(options.skipInvalid), false, QStringLiteral("added"), &inputError);
    if (!checked)
        return inputError.isEmpty() ? kExitUsage : usage(inputError);
    const QStringList &domains = *checked;
    if (domains.isEmpty())
        return usage(QStringLiteral("no domain to add"));

    HistoryStore store;
    if (!openStore(store, parser, options, HistoryStore::Access::ReadWrite))
        return kExitUsage;
    WorkQueue queue(store);
    const auto added = queue.add(domains);
    if (!added)
        return failWith(queue.errorString(), kExitUsage);
    for (const QString &domain : added->alreadyWaiting)
        printErr(QStringLiteral("%1: already waiting in the queue; not added again").arg(domain));
    const auto counts = queue.counts();
    if (!counts)
        return failWith(queue.errorString(), kExitUsage);
    return printOut(QStringLiteral("%1 added, %2 already waiting; %3 waiting in all\n")
                        .arg(added->added.size())
                        .arg(added->alreadyWaiting.size())
                        .arg(counts->waiting)
                        .toUtf8());
}

int runStatus(const QCommandLineParser &parser, const Options &options, const QStringList &positional)
{
    if (!positional.isEmpty())
        return usage(QStringLiteral("queue status takes no DOMAIN"));
    const QString format = parser.value(options.format);
    if (format != QLatin1String("text") && format != QLatin1String("json"))
        return usage(QStringLiteral("--format takes text or json, not \"%1\"").arg(format));
    HistoryStore store;
    if (!openStore(store, parser, options, HistoryStore::Access::ReadOnly))
        return kExitUsage;
    WorkQueue queue(store);
    const auto counts = queue.counts();
    if (!counts)
        return failWith(queue.errorString(), kExitUsage);
    if (format == QLatin1String("json")) {
        const QJsonObject object{{QStringLiteral("waiting"), counts->waiting},
                                 {QStringLiteral("working"), counts->working},
                                 {QStringLiteral("expired"), counts->expired},
                                 {QStringLiteral("done"), counts->done},
                                 {QStringLiteral("refused"), counts->refused}};
        return printOut(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    }
    QString text = QStringLiteral("waiting  %1\nworking  %2").arg(counts->waiting).arg(counts->working);
    if (counts->expired > 0)
        text += QStringLiteral(" (%1 with the lease run out)").arg(counts->expired);
    text += QStringLiteral("\ndone     %1\nrefused  %2\n").arg(counts->done).arg(counts->refused);
    return printOut(text.toUtf8());
}

int runPrune(const QCommandLineParser &parser, const Options &options, const QStringList &positional)
{
    if (!positional.isEmpty())
        return usage(QStringLiteral("queue prune takes no DOMAIN"));
    if (!parser.isSet(options.olderThan))
        return usage(QStringLiteral("queue prune needs --older-than DAYS"));
    bool ok = false;
    const int days = parser.value(options.olderThan).toInt(&ok);
    if (!ok || days < 0 || days > 36500)
        return usage(QStringLiteral("--older-than takes a whole number of days from 0 to 36500, not \"%1\"")
                         .arg(parser.value(options.olderThan)));
    HistoryStore store;
    if (!openStore(store, parser, options, HistoryStore::Access::ReadWrite))
        return kExitUsage;
    WorkQueue queue(store);
    const auto removed = queue.prune(days == 0 ? std::nullopt
                                               : std::optional<QDateTime>(QDateTime::currentDateTimeUtc().addDays(-days)));
    if (!removed)
        return failWith(queue.errorString(), kExitUsage);
    return printOut(QStringLiteral("%1 done %2 removed\n")
                        .arg(*removed)
                        .arg(*removed == 1 ? QStringLiteral("entry") : QStringLiteral("entries"))
                        .toUtf8());
}

} // namespace

std::optional<int> runQueueCommand(const QStringList &arguments)
{
    if (arguments.size() < 2 || arguments.at(1) != QLatin1String("queue"))
        return std::nullopt;
    Options options;
    QCommandLineParser parser;
    parser.addOptions({options.store, options.input, options.skipInvalid, options.format, options.olderThan, options.help});
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(options.help))
        return printOut(kUsage.toUtf8());
    const QStringList positional = parser.positionalArguments().mid(1);
    if (positional.isEmpty())
        return usage(QStringLiteral("queue takes add, status or prune"));
    const QString command = positional.first();
    if (parser.isSet(options.olderThan) && command != QLatin1String("prune"))
        return usage(QStringLiteral("--older-than is used with queue prune"));
    if (command == QLatin1String("prune")) {
        if (parser.isSet(options.input) || parser.isSet(options.skipInvalid) || parser.isSet(options.format))
            return usage(QStringLiteral("queue prune takes --older-than and --store only"));
        return runPrune(parser, options, positional.mid(1));
    }
    if (command == QLatin1String("add")) {
        if (parser.isSet(options.format))
            return usage(QStringLiteral("--format is used with queue status"));
        return runAdd(parser, options, positional.mid(1));
    }
    if (command == QLatin1String("status")) {
        if (parser.isSet(options.input) || parser.isSet(options.skipInvalid))
            return usage(QStringLiteral("--%1 is used with queue add")
                             .arg(parser.isSet(options.input) ? QStringLiteral("input") : QStringLiteral("skip-invalid")));
        return runStatus(parser, options, positional.mid(1));
    }
    return usage(QStringLiteral("queue takes add, status or prune, not \"%1\"").arg(command));
}

} // namespace korvane
