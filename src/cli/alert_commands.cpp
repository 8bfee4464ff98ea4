#include "alert_commands.h"

#include "batch_run.h"
#include "command_output.h"
#include "notify/masking.h"
#include "store/history.h"
#include "store/history_store.h"
#include "store/outbox.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace korvane {

namespace {

const QString kUsage = QStringLiteral(
    "Usage: korvane-cli alerts [--store STORE] [--format text|json] [--limit N]\n"
    "\n"
    "Lists the latest alert messages of the history store's outbox, newest first: the event, the\n"
    "domain, the target (its key or secret masked), the state (pending, delivered or failed), the\n"
    "tries and the last answer. Alerts are sent by korvane-cli --record and korvane-cli work with\n"
    "--notify URL or --mail-to ADDR.\n"
    "\n"
    "Options:\n"
    "  --store STORE   a file, or postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME[?sslmode=MODE]\n"
    "                  (default: $KORVANE_STORE, else history.sqlite in the user's data folder)\n"
    "  --format F      text (the default) or json\n"
    "  --limit N       at most N messages (default 50)\n"
    "\n"
    "Exit status: 0 listed; 2 usage error or a store that cannot be read; 4 the output could not be\n"
    "written.\n");

int usage(const QString &message)
{
    std::fprintf(stderr, "korvane-cli: %s\n\n%s", message.toUtf8().constData(), kUsage.toUtf8().constData());
    return kExitUsage;
}

QString shownTime(const QDateTime &time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
}

QJsonValue jsonTime(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(isoDateTime(time.toLocalTime())) : QJsonValue();
}

QByteArray messagesText(const QList<OutboxMessage> &messages)
{
    QString text = QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8\n")
                       .arg(QStringLiteral("id"), 6)
                       .arg(QStringLiteral("created"), -19)
                       .arg(QStringLiteral("event"), -9)
                       .arg(QStringLiteral("state"), -9)
                       .arg(QStringLiteral("tries"), 5)
                       .arg(QStringLiteral("domain"), -20)
                       .arg(QStringLiteral("target"))
                       .arg(QStringLiteral("last answer"));
    for (const OutboxMessage &m : messages)
        text += QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8\n")
                    .arg(m.id, 6)
                    .arg(shownTime(m.createdAt), -19)
                    .arg(m.event, -9)
                    .arg(m.state, -9)
                    .arg(m.tries, 5)
                    .arg(m.domain, -20)
                    .arg(maskedAddress(m.target.address) + QStringLiteral(" (") + m.target.format + QLatin1Char(')'))
                    .arg(m.lastAnswer.isEmpty() ? QStringLiteral("-") : m.lastAnswer);
    return text.toUtf8();
}

QByteArray messagesJson(const QList<OutboxMessage> &messages)
{
    QJsonArray array;
    for (const OutboxMessage &m : messages)
        array.append(QJsonObject{
            {QStringLiteral("id"), m.id},
            {QStringLiteral("event_id"), m.eventId},
            {QStringLiteral("event"), m.event},
            {QStringLiteral("domain"), m.domain},
            {QStringLiteral("analysis_id"), m.analysisId},
            {QStringLiteral("target"), maskedAddress(m.target.address)},
            {QStringLiteral("format"), m.target.format},
            {QStringLiteral("state"), m.state},
            {QStringLiteral("tries"), m.tries},
            {QStringLiteral("created_at"), jsonTime(m.createdAt)},
            {QStringLiteral("last_try_at"), jsonTime(m.lastTryAt)},
            {QStringLiteral("next_try_at"), m.state == kOutboxPending ? jsonTime(m.nextTryAt) : QJsonValue()},
            {QStringLiteral("last_answer"), m.lastAnswer.isEmpty() ? QJsonValue() : QJsonValue(m.lastAnswer)},
        });
    return QJsonDocument(QJsonObject{{QStringLiteral("messages"), array}}).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

std::optional<int> runAlertsCommand(const QStringList &arguments)
{
    if (arguments.size() < 2 || arguments.at(1) != QLatin1String("alerts"))
        return std::nullopt;
    QCommandLineParser parser;
    const QCommandLineOption store{QStringLiteral("store"), QString(), QStringLiteral("STORE")};
    const QCommandLineOption format{QStringLiteral("format"), QString(), QStringLiteral("FORMAT"), QStringLiteral("text")};
    const QCommandLineOption limit{QStringLiteral("limit"), QString(), QStringLiteral("N"), QStringLiteral("50")};
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QString()};
    parser.addOptions({store, format, limit, help});
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(help))
        return printOut(kUsage.toUtf8());
    if (parser.positionalArguments().size() != 1)
        return usage(QStringLiteral("alerts takes no argument"));
    const QString formatName = parser.value(format);
    if (formatName != QLatin1String("text") && formatName != QLatin1String("json"))
        return usage(QStringLiteral("--format takes text or json, not \"%1\"").arg(formatName));
    bool read = false;
    const int count = parser.value(limit).toInt(&read);
    if (!read || count < 1 || count > 100000)
        return usage(QStringLiteral("--limit takes a number from 1 to 100000, not \"%1\"").arg(parser.value(limit)));

    HistoryStore history;
    const QString path = parser.isSet(store) ? parser.value(store) : HistoryStore::defaultPath();
    if (!history.open(path, HistoryStore::Access::ReadOnly))
        return failWith(history.errorString(), kExitUsage);
    Outbox outbox(history);
    const auto messages = outbox.recent(count);
    if (!messages)
        return failWith(outbox.errorString(), kExitUsage);
    return printOut(formatName == QLatin1String("json") ? messagesJson(*messages) : messagesText(*messages));
}

} // namespace korvane
