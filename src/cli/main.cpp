// korvane-cli: the window's analysis without the window, for one domain or many. Same
// addresses, walk and report as the window; the export goes to standard output or a file,
// the status lines to standard error.

#include "alert_commands.h"
#include "batch_output.h"
#include "batch_run.h"
#include "browser/proxy_rules.h"
#include "browser/web_browser.h"
#include "cli_view.h"
#include "command_output.h"
#include "domain_list.h"
#include "crawl/form1_logic.h"
#include "crawl/metered_browser.h"
#include "history_commands.h"
#include "interruption.h"
#include "notify/alert_delivery.h"
#include "notify/alert_formats.h"
#include "queue_commands.h"
#include "queue_worker.h"
#include "store/history_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace korvane;

// Whether standard error is a terminal (a console on Windows): the progress line is then shown.
bool standardErrorIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// Standard output and error carry the same bytes as on Debian: UTF-8, which a Windows console
// is told (it would take them for its own code page, GBK on a Chinese Windows), and lines that
// end in "\n" alone (Windows' C library would make them "\r\n").
void writeAsOnDebian()
{
#ifdef Q_OS_WIN
    SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

constexpr double kMaxDelaySeconds = 3600;

// "http://host[:port]" with nothing after it, or an empty text when `text` is not one.
QString engineOrigin(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return QString();
    return url.adjusted(QUrl::StripTrailingSlash).toString();
}

// A usage error in one line, exit status 2.
int usageError(const QString &message)
{
    std::fprintf(stderr, "korvane-cli: %s\n", message.toUtf8().constData());
    return kExitUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    writeAsOnDebian();
    QCoreApplication::setApplicationName(QStringLiteral("korvane-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
    if (const auto status = runHistoryCommand(QCoreApplication::arguments()))
        return *status;
    if (const auto status = runQueueCommand(QCoreApplication::arguments()))
        return *status;
    if (const auto status = runAlertsCommand(QCoreApplication::arguments()))
        return *status;
    // `korvane-cli work [OPTIONS]`: the analysis options, the domains from the store's queue.
    QStringList commandLine = QCoreApplication::arguments();
    const bool work = commandLine.size() > 1 && commandLine.at(1) == QLatin1String("work");
    if (work)
        commandLine.removeAt(1);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Analyses the backlinks of each DOMAIN as the search engine shows them for the query "
        "domain:DOMAIN, one domain after another, and prints the reports (or CSV, JSON or an HTML page). The "
        "final status line of each domain goes to standard error.\n"
        "\n"
        "Exit status:\n"
        "  0      every analysis was complete\n"
        "  1      an analysis did not complete: a page could not be loaded or read, or the walk\n"
        "         stopped; its report holds what was read\n"
        "  2      usage error or an invalid domain; nothing was analysed\n"
        "  3      the search engine refused (asked for a verification): that domain's report\n"
        "         holds what was read before, the domains after it are not analysed\n"
        "  4      the output could not be written; the run ended there\n"
        "  5      the search engine's pages could not be read (a page layout this program does\n"
        "         not know): that domain's report says so; the next domains are analysed\n"
        "  128+N  interrupted by signal N (130 for Ctrl+C); FILE keeps the domains finished\n"
        "When domains end differently, 4 wins over 3, 3 over 5, 5 over 1, and 1 over 0."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption engineOption(
        QStringLiteral("engine"),
        QStringLiteral("The search engine's scheme, host and optional port (default: %1).")
            .arg(Origins::builtIn().engine),
        QStringLiteral("URL"));
    const QCommandLineOption formatOption(
        QStringLiteral("format"), QStringLiteral("text (the report, the default), csv, json (JSON Lines) or html (one page with "
                       "charts for all domains, written when the last one has ended)."),
        QStringLiteral("FORMAT"), QStringLiteral("text"));
    const QCommandLineOption outputOption(
        QStringLiteral("output"),
        QStringLiteral("Write to FILE instead of standard output (\"-\"). Each domain is written to a temporary "
                       "file beside FILE as it ends; at the end of the run, however it ended, that file replaces "
                       "FILE when a domain finished, with whole domains only. Otherwise FILE is left as it was."),
        QStringLiteral("FILE"));
    const QCommandLineOption noBomOption(QStringLiteral("no-bom"),
                                         QStringLiteral("CSV without the UTF-8 byte-order mark."));
    const QCommandLineOption inputOption(
        QStringLiteral("input"),
        QStringLiteral("Also analyse the domains listed in FILE (\"-\": standard input), one a line, in UTF-8; "
                       "blank lines and lines starting with # are skipped, and so is a comment after \" #\"."),
        QStringLiteral("FILE"));
    const QCommandLineOption skipInvalidOption(
        QStringLiteral("skip-invalid"),
        QStringLiteral("Skip the domains that are not host names, with a warning, instead of not starting."));
    const QCommandLineOption resumeOption(
        QStringLiteral("resume"),
        QStringLiteral("With --output FILE in CSV or JSON: the domains that FILE already holds complete are not "
                       "analysed again; the others are, and replace their old records."));
    const QCommandLineOption delayOption(
        QStringLiteral("delay"),
        QStringLiteral("Wait before every request after the first, drawn between 0.5 and 1.5 times SECONDS "
                       "(default 2, so 1 to 3 seconds; 0 for no wait; at most %1).")
            .arg(kMaxDelaySeconds),
        QStringLiteral("SECONDS"), QStringLiteral("2"));
    const QCommandLineOption progressOption(
        QStringLiteral("progress"),
        QStringLiteral("Show the progress line on standard error even when it is not a terminal."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("No progress line."));
    parser.addOptions({engineOption, formatOption, outputOption, noBomOption, inputOption, skipInvalidOption,
                       resumeOption, delayOption, progressOption, quietOption});
    const QCommandLineOption proxyOption(
        QStringLiteral("proxy"),
        QStringLiteral("Send every request through the proxy at URL: http://[USER[:PASSWORD]@]HOST[:PORT] "
                       "(port 8080 unless given) or socks5://... (port 1080; socks5h:// to have the proxy look "
                       "names up). Without it, http_proxy, https_proxy, all_proxy and no_proxy are honoured."),
        QStringLiteral("URL"));
    parser.addOption(proxyOption);
    parser.addPositionalArgument(QStringLiteral("DOMAIN"), QStringLiteral("The domains to analyse."),
                                 QStringLiteral("DOMAIN..."));

    // The history store: --record, and the history and diff commands.
    const QCommandLineOption recordOption(
        QStringLiteral("record"),
        QStringLiteral("Record each analysis in the history store as it ends, whatever its outcome. A store that "
                       "cannot be written ends the run with exit status 2 before any request, or 4 during it."));
    const QCommandLineOption storeOption(
        QStringLiteral("store"),
        QStringLiteral("The history store for --record and work: a file, or a PostgreSQL database "
                       "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME[?sslmode=MODE] (default: $KORVANE_STORE, else "
                       "history.sqlite in the user's data folder, ~/.local/share/korvane-cli)."),
        QStringLiteral("PATH"));
    const QCommandLineOption skipRecentOption(
        QStringLiteral("skip-recent"),
        QStringLiteral("With --record: skip the domains that have a complete analysis recorded within the last "
                       "HOURS."),
        QStringLiteral("HOURS"));
    parser.addOptions({recordOption, storeOption, skipRecentOption});
    parser.setApplicationDescription(parser.applicationDescription() + QStringLiteral(
        "\n\n"
        "History (see korvane-cli history --help, korvane-cli diff --help):\n"
        "  korvane-cli [OPTIONS] --record DOMAIN...    record the analyses in the store\n"
        "  korvane-cli history [--format F] DOMAIN     every recorded analysis, new and lost sites\n"
        "  korvane-cli diff DOMAIN [FROM_ID [TO_ID]]   sites new, lost and changed between two\n"
        "  korvane-cli diff OLD.json NEW.json          the same between two JSON exports\n"
        "A week from cron, each morning, then what changed:\n"
        "  korvane-cli --record --skip-recent 20 --input domains.txt --quiet --delay 5\n"
        "  korvane-cli diff example.com"));

    // The work queue in the store, shared by workers on any number of machines.
    const QCommandLineOption leaseOption(
        QStringLiteral("lease"),
        QStringLiteral("With work: a domain taken is this worker's for SECONDS (default 600), renewed while it is "
                       "analysed; a worker that dies leaves it to the next one after that."),
        QStringLiteral("SECONDS"), QStringLiteral("600"));
    const QCommandLineOption followOption(
        QStringLiteral("follow"), QStringLiteral("With work: when the queue is empty, wait for more instead of ending."));
    const QCommandLineOption pollOption(
        QStringLiteral("poll"),
        QStringLiteral("With work --follow: look at an empty queue again every SECONDS (default 60)."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    parser.addOptions({leaseOption, followOption, pollOption});
    parser.setApplicationDescription(parser.applicationDescription() + QStringLiteral(
        "\n\n"
        "Work queue (see korvane-cli queue --help), on one store that many machines share:\n"
        "  korvane-cli queue add [--input FILE] DOMAIN...   add domains to analyse\n"
        "  korvane-cli queue status [--format json]         waiting, working, done, refused\n"
        "  korvane-cli work [OPTIONS] [--follow]            analyse and record the queued domains, one at a\n"
        "                                                   time, until none is left; exit 3 when refused\n"
        "The store for these: --store postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME or a file."));

    // Alerts from the recorded analyses (--record, work).
    const QCommandLineOption notifyOption(
        QStringLiteral("notify"),
        QStringLiteral("With --record or work: send an alert to the webhook at URL (repeatable) when a domain gains or "
                       "loses sites, when its analyses keep failing, and when it recovers."),
        QStringLiteral("URL"));
    const QCommandLineOption notifyFormatOption(
        QStringLiteral("notify-format"),
        QStringLiteral("The message the --notify URLs take: auto (the default: WeCom, DingTalk, Feishu or Slack from the "
                       "URL's host, else json), json (the event itself), wecom, dingtalk, feishu or slack."),
        QStringLiteral("FORMAT"), QStringLiteral("auto"));
    const QCommandLineOption notifySecretOption(
        QStringLiteral("notify-secret"),
        QStringLiteral("Sign the DingTalk and Feishu messages with SECRET, as their signed robots require."),
        QStringLiteral("SECRET"));
    const QCommandLineOption mailToOption(
        QStringLiteral("mail-to"),
        QStringLiteral("With --record or work: send the alerts by mail to ADDR too (repeatable), through sendmail."),
        QStringLiteral("ADDR"));
    const QCommandLineOption sendmailOption(
        QStringLiteral("sendmail"),
        QStringLiteral("The command that takes a mail on standard input (default: /usr/sbin/sendmail -t -oi)."),
        QStringLiteral("COMMAND"));
    const QCommandLineOption notifyThresholdOption(
        QStringLiteral("notify-threshold"),
        QStringLiteral("Alert a change when at least N sites were gained or lost against the previous complete "
                       "analysis (default 1)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption notifyFailuresOption(
        QStringLiteral("notify-failures"),
        QStringLiteral("Alert when a domain's analyses did not complete N times in a row (default 3); once for each "
                       "such run."),
        QStringLiteral("N"), QStringLiteral("3"));
    parser.addOptions({notifyOption, notifyFormatOption, notifySecretOption, mailToOption, sendmailOption,
                       notifyThresholdOption, notifyFailuresOption});
    parser.setApplicationDescription(parser.applicationDescription() + QStringLiteral(
        "\n\n"
        "Alerts (every message goes through the store's outbox; see korvane-cli alerts --help):\n"
        "  korvane-cli --record --notify URL [--notify-secret S] DOMAIN...   alert a chat robot\n"
        "  korvane-cli work --mail-to team@example.com                        alert by mail\n"
        "  korvane-cli alerts [--format json]                                 the latest messages"));

    if (!parser.parse(commandLine)) {
        std::fprintf(stderr, "korvane-cli: %s\n\n%s", qPrintable(parser.errorText()),
                     qPrintable(parser.helpText()));
        return kExitUsage;
    }
    // Printed here rather than by Qt, which on Windows shows them in a message box, waiting for
    // a click, when the program has no console (started by the Task Scheduler, say).
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(QCoreApplication::arguments()); // prints the help with Qt's options, exits 0
    if (parser.isSet(QStringLiteral("version"))) {
        std::fputs("korvane-cli " KORVANE_VERSION "\n", stdout);
        return 0;
    }

    Origins origins = Origins::builtIn();
    if (parser.isSet(engineOption)) {
        origins.engine = engineOrigin(parser.value(engineOption));
        if (origins.engine.isEmpty()) {
            std::fprintf(stderr, "korvane-cli: --engine takes http://host[:port], not \"%s\"\n\n%s",
                         qPrintable(parser.value(engineOption)), qPrintable(parser.helpText()));
            return kExitUsage;
        }
    }

    ProxyRules proxies = ProxyRules::fromEnvironment();
    if (parser.isSet(proxyOption)) {
        QString error;
        const auto proxy = parseProxyUrl(parser.value(proxyOption), false, &error);
        if (!proxy)
            return usageError(QStringLiteral("--proxy takes http://[USER[:PASSWORD]@]HOST[:PORT] or socks5://...: %1").arg(error));
        proxies = ProxyRules::through(*proxy);
    } else if (!proxies.problem().isEmpty()) {
        return usageError(QStringLiteral("cannot use the proxy of the environment: %1").arg(proxies.problem()));
    }

    BatchSettings settings;
    settings.engine = origins.engine;
    const auto format = exportFormatNamed(parser.value(formatOption));
    if (!format)
        return usageError(QStringLiteral("--format takes text, csv, json or html, not \"%1\"").arg(parser.value(formatOption)));
    settings.format = {*format, !parser.isSet(noBomOption)};

    bool delayRead = false;
    const double delay = QLocale::c().toDouble(parser.value(delayOption), &delayRead);
    if (!delayRead || !std::isfinite(delay) || delay < 0 || delay > kMaxDelaySeconds)
        return usageError(QStringLiteral("--delay takes a number of seconds from 0 to %1, not \"%2\"")
                              .arg(kMaxDelaySeconds)
                              .arg(parser.value(delayOption)));

    // Every domain is checked before the first request.
    const QStringList arguments = parser.positionalArguments();
    QString inputError;
    const auto checked = checkedDomains(arguments, parser.isSet(inputOption) ? parser.value(inputOption) : QString(),
                                        parser.isSet(skipInvalidOption), true, QStringLiteral("analysed"), &inputError);
    if (!checked)
        return inputError.isEmpty() ? kExitUsage : usageError(inputError);
    settings.domains = *checked;
    int leaseSeconds = 0;
    int pollSeconds = 0;
    if (work) {
        if (!arguments.isEmpty() || parser.isSet(inputOption))
            return usageError(QStringLiteral("work takes its domains from the queue: add them with korvane-cli queue add"));
        if (parser.isSet(resumeOption) || parser.isSet(skipRecentOption))
            return usageError(QStringLiteral("--%1 is not used with work")
                                  .arg(parser.isSet(resumeOption) ? QStringLiteral("resume") : QStringLiteral("skip-recent")));
        if (parser.isSet(followOption) && settings.format.format == ExportFormat::Html)
            return usageError(QStringLiteral("--follow does not end, and an HTML page is written at the end: use text, csv or json"));
        bool read = false;
        leaseSeconds = parser.value(leaseOption).toInt(&read);
        if (!read || leaseSeconds < 1 || leaseSeconds > 604800)
            return usageError(QStringLiteral("--lease takes a number of seconds from 1 to 604800, not \"%1\"")
                                  .arg(parser.value(leaseOption)));
        pollSeconds = parser.value(pollOption).toInt(&read);
        if (!read || pollSeconds < 1 || pollSeconds > 86400)
            return usageError(QStringLiteral("--poll takes a number of seconds from 1 to 86400, not \"%1\"")
                                  .arg(parser.value(pollOption)));
    } else if (parser.isSet(leaseOption) || parser.isSet(followOption) || parser.isSet(pollOption)) {
        return usageError(QStringLiteral("--%1 is used with work")
                              .arg(parser.isSet(leaseOption) ? QStringLiteral("lease")
                                   : parser.isSet(followOption) ? QStringLiteral("follow") : QStringLiteral("poll")));
    }
    // Alert targets are checked before any request, like everything else typed.
    AlertDelivery::Settings alertSettings;
    const bool alerting = parser.isSet(notifyOption) || parser.isSet(mailToOption);
    for (const QCommandLineOption *option : {&notifyFormatOption, &notifySecretOption, &sendmailOption,
                                             &notifyThresholdOption, &notifyFailuresOption}) {
        if (parser.isSet(*option) && !alerting)
            return usageError(QStringLiteral("--%1 is used with --notify or --mail-to").arg(option->names().constFirst()));
    }
    if (alerting) {
        if (!parser.isSet(recordOption) && !work)
            return usageError(QStringLiteral("--%1 is used with --record or work: alerts come from the recorded analyses")
                                  .arg(parser.isSet(notifyOption) ? QStringLiteral("notify") : QStringLiteral("mail-to")));
        for (const QString &address : parser.values(notifyOption)) {
            QString error;
            const auto target = webhookTarget(address, parser.value(notifyFormatOption), parser.value(notifySecretOption), &error);
            if (!target)
                return usageError(error);
            alertSettings.targets.append(*target);
        }
        if (parser.isSet(notifySecretOption)
            && std::none_of(alertSettings.targets.cbegin(), alertSettings.targets.cend(),
                            [](const AlertTarget &t) { return !t.secret.isEmpty(); }))
            return usageError(QStringLiteral("--notify-secret signs DingTalk and Feishu messages, and no --notify URL "
                                             "here takes one (--notify-format dingtalk or feishu)"));
        for (const QString &address : parser.values(mailToOption)) {
            QString error;
            const auto target = mailTarget(address, &error);
            if (!target)
                return usageError(error);
            alertSettings.targets.append(*target);
        }
        const auto count = [&parser](const QCommandLineOption &option) {
            bool read = false;
            const int value = parser.value(option).toInt(&read);
            return read && value >= 1 && value <= 1000000 ? value : 0;
        };
        alertSettings.rules.threshold = count(notifyThresholdOption);
        alertSettings.rules.failures = count(notifyFailuresOption);
        for (const QCommandLineOption *option : {&notifyThresholdOption, &notifyFailuresOption})
            if (count(*option) == 0)
                return usageError(QStringLiteral("--%1 takes a number from 1 to 1000000, not \"%2\"")
                                      .arg(option->names().constFirst(), parser.value(*option)));
        if (parser.isSet(sendmailOption)) {
            if (QProcess::splitCommand(parser.value(sendmailOption)).isEmpty())
                return usageError(QStringLiteral("--sendmail takes a command"));
            alertSettings.sendmail = parser.value(sendmailOption);
        }
    }
    if (settings.domains.isEmpty() && !work) {
        if (!arguments.isEmpty() || parser.isSet(inputOption)) // every one typed was invalid and skipped
            return usageError(QStringLiteral("no valid domain to analyse"));
        std::fprintf(stderr, "korvane-cli: give a DOMAIN, or --input FILE\n\n%s", qPrintable(parser.helpText()));
        return kExitUsage;
    }

    // The history store is opened, and recent domains skipped, before any request.
    std::unique_ptr<HistoryStore> store;
    if (!parser.isSet(recordOption) && !work && (parser.isSet(storeOption) || parser.isSet(skipRecentOption)))
        return usageError(QStringLiteral("--%1 is used with --record")
                              .arg(parser.isSet(storeOption) ? QStringLiteral("store") : QStringLiteral("skip-recent")));
    std::unique_ptr<WorkQueue> queue;
    std::unique_ptr<QueueWorker> worker;
    if (parser.isSet(recordOption) || work) {
        std::optional<double> skipHours;
        if (parser.isSet(skipRecentOption)) {
            bool read = false;
            const double hours = QLocale::c().toDouble(parser.value(skipRecentOption), &read);
            if (!read || !std::isfinite(hours) || hours < 0 || hours > 1000000)
                return usageError(QStringLiteral("--skip-recent takes a number of hours from 0 to 1000000, not \"%1\"")
                                      .arg(parser.value(skipRecentOption)));
            skipHours = hours;
        }
        store = std::make_unique<HistoryStore>();
        const QString storePath = parser.isSet(storeOption) ? parser.value(storeOption) : HistoryStore::defaultPath();
        if (!parser.isSet(storeOption) && qEnvironmentVariableIsEmpty("KORVANE_STORE"))
            QDir().mkpath(QFileInfo(storePath).absolutePath()); // the user's data folder may not be there yet
        if (!store->open(storePath, HistoryStore::Access::ReadWrite))
            return usageError(store->errorString());
        if (skipHours) {
            const QDateTime since = QDateTime::currentDateTime().addMSecs(-qint64(std::llround(*skipHours * 3600000)));
            QStringList kept;
            for (const QString &domain : std::as_const(settings.domains)) {
                const auto recent = store->hasCompleteSince(domain, since);
                if (!recent)
                    return usageError(store->errorString());
                if (*recent)
                    std::fprintf(stderr, "korvane-cli: %s: skipped, a complete analysis was recorded in the last %s hours\n",
                                 domain.toUtf8().constData(), parser.value(skipRecentOption).toUtf8().constData());
                else
                    kept.append(domain);
            }
            settings.domains = kept;
        }
        settings.store = store.get();
        if (work) {
            queue = std::make_unique<WorkQueue>(*store);
            worker = std::make_unique<QueueWorker>(*queue, leaseSeconds, parser.isSet(followOption), pollSeconds);
            settings.worker = worker.get();
        }
    }

    // Alerts: the targets given here and the store's own. A worker that follows the queue
    // retries failed messages 1, 5 and 30 minutes later; any other run sends, before it ends,
    // what the store still holds undelivered.
    std::unique_ptr<AlertDelivery> alerts;
    if (store) {
        alertSettings.retryLater = work && parser.isSet(followOption);
        alerts = std::make_unique<AlertDelivery>(*store, alertSettings);
        QObject::connect(alerts.get(), &AlertDelivery::tried, alerts.get(),
                         [](const QString &event, const QString &domain, const QString &target, bool delivered, int tries,
                            bool willRetry, const QString &answer) {
                             if (delivered)
                                 return;
                             printErr(QStringLiteral("warning: the %1 alert of %2 to %3 was not delivered: %4 (try %5 of %6; %7)")
                                          .arg(event, domain, target, answer)
                                          .arg(tries)
                                          .arg(AlertDelivery::kTries)
                                          .arg(willRetry ? QStringLiteral("tried again later")
                                                         : QStringLiteral("marked failed")));
                         });
        QObject::connect(alerts.get(), &AlertDelivery::problem, alerts.get(),
                         [](const QString &message) { printErr(QStringLiteral("warning: %1").arg(message)); });
        settings.alerts = alerts.get();
        if (alertSettings.retryLater)
            QTimer::singleShot(0, alerts.get(), [&alerts] { alerts->sendPending(true); });
    }

    // The output: a temporary file beside FILE that replaces it at the end, or standard output.
    const QString outputPath = parser.value(outputOption);
    const bool toFile = parser.isSet(outputOption) && outputPath != QLatin1String("-");
    if (parser.isSet(resumeOption)) {
        if (!toFile)
            return usageError(QStringLiteral("--resume needs --output FILE"));
        if (settings.format.format == ExportFormat::Text)
            return usageError(QStringLiteral("--resume needs --format csv or json"));
        QString error;
        const auto held = readHeldDomains(outputPath, settings.format.format, &error);
        if (!held)
            return usageError(QStringLiteral("cannot resume %1: %2").arg(outputPath, error));
        settings.held = *held;
    }
    std::unique_ptr<BatchOutput> out;
    if (toFile) {
        QString error;
        out = BatchOutput::toFile(outputPath, &error);
        if (!out)
            return usageError(QStringLiteral("cannot write %1: %2").arg(outputPath, error));
    } else {
        out = BatchOutput::toStandardOutput();
    }

    settings.progress = !parser.isSet(quietOption) && (parser.isSet(progressOption) || standardErrorIsTerminal());

    CliView view;
    WebBrowser webBrowser;
    webBrowser.setProxyRules(proxies);
    MeteredBrowser browser(webBrowser);
    browser.setDelay(std::chrono::milliseconds(std::llround(delay * 1000)));
    Form1Logic logic(view, browser, origins);
    BatchRun run(settings, logic, view, browser, *out);
    Interruption interruption;
    QObject::connect(&interruption, &Interruption::interrupted, &run, &BatchRun::interrupt);
    QTimer::singleShot(0, &run, &BatchRun::start);
    int status = app.exec();

    if (toFile) {
        // Whatever ended the run, FILE gets the domains that finished, and a resumed FILE keeps
        // every record it held; when that cannot be had, it stays as it was.
        const bool heldKept = run.writeRemainingHeld();
        if (!heldKept && status != kExitOutputFailed) {
            printErr(QStringLiteral("cannot write %1: %2").arg(outputPath, out->failure()));
            status = kExitOutputFailed;
        }
        QString error;
        const bool replaced = out->commit(!heldKept, &error);
        if (!error.isEmpty()) {
            printErr(QStringLiteral("cannot write %1: %2").arg(outputPath, error));
            status = kExitOutputFailed;
        }
        std::fprintf(stderr, "%s\n", run.contents(outputPath, replaced).toUtf8().constData());
    }
    return status;
}
