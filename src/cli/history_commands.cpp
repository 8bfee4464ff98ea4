#include "history_commands.h"

#include "batch_run.h"
#include "command_output.h"
#include "export/html_report.h"
#include "store/history_format.h"
#include "store/history_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>

#include <cstdio>

namespace korvane {

namespace {

QByteArray jsonLine(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

struct Common
{
    QCommandLineOption store{QStringLiteral("store"),
                             QStringLiteral("The history store: a file, or postgresql://USER[:PASSWORD]@HOST[:PORT]/"
                                            "DBNAME (default: $KORVANE_STORE, else history.sqlite in the user's data "
                                            "folder, ~/.local/share/korvane-cli)."),
                             QStringLiteral("PATH")};
    QCommandLineOption format{QStringLiteral("format"), QStringLiteral("text (the default), csv or json; history also html (one page with a chart)."),
                              QStringLiteral("FORMAT"), QStringLiteral("text")};
    QCommandLineOption noBom{QStringLiteral("no-bom"), QStringLiteral("CSV without the UTF-8 byte-order mark.")};
};

// Parses a sub-command's arguments; nullopt when it may go on, else the exit status. `html`:
// the command also draws an HTML page.
std::optional<int> parse(QCommandLineParser &parser, const Common &common, const QStringList &arguments,
                         ExportFormat *format, bool html = false)
{
    parser.addHelpOption();
    parser.addOptions({common.store, common.format, common.noBom});
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "korvane-cli: %s\n\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return kExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        const QByteArray help = parser.helpText().toUtf8();
        return printOut(help);
    }
    const auto named = exportFormatNamed(parser.value(common.format));
    if (!named || (*named == ExportFormat::Html && !html))
        return failWith(QStringLiteral("--format takes text, csv, json%1, not \"%2\"")
                            .arg(html ? QStringLiteral(" or html") : QString(), parser.value(common.format)),
                        kExitUsage);
    *format = *named;
    return std::nullopt;
}

bool openStore(HistoryStore &store, const QCommandLineParser &parser, const Common &common)
{
    const QString path = parser.isSet(common.store) ? parser.value(common.store) : HistoryStore::defaultPath();
    if (store.open(path, HistoryStore::Access::ReadOnly))
        return true;
    printErr(store.errorString());
    return false;
}

void warnIfIncomplete(const StoredAnalysis &analysis, const QString &name)
{
    if (!analysis.complete())
        printErr(QStringLiteral("warning: %1 of %2 did not complete (%3): it holds only the sites read before it ended")
                     .arg(name, analysis.domain, analysis.outcome));
}

int runHistory(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists every recorded analysis of DOMAIN, oldest first: its id, when it finished (local time), its "
        "outcome, the engine's total, the sites, and the sites new and lost since the previous complete "
        "analysis (empty for the first complete one and for one that did not complete).\n"
        "\n"
        "Exit status: 0 listed; 2 usage error, or the store cannot be read; 4 the output could not be written."));
    parser.addPositionalArgument(QStringLiteral("history"), QStringLiteral("This command."));
    parser.addPositionalArgument(QStringLiteral("DOMAIN"), QStringLiteral("The domain, as it was analysed."));
    Common common;
    ExportFormat format = ExportFormat::Text;
    if (const auto status = parse(parser, common, arguments, &format, true))
        return *status;
    const QStringList positional = parser.positionalArguments().mid(1);
    if (positional.size() != 1 || positional.first().trimmed().isEmpty()) {
        std::fprintf(stderr, "korvane-cli: history takes one DOMAIN\n\n%s", qPrintable(parser.helpText()));
        return kExitUsage;
    }
    const QString domain = positional.first();

    HistoryStore store;
    if (!openStore(store, parser, common))
        return kExitUsage;
    const auto entries = store.history(domain);
    if (!entries)
        return failWith(store.errorString(), kExitUsage);
    switch (format) {
    case ExportFormat::Text: return printOut(historyText(domain, *entries));
    case ExportFormat::Csv: return printOut(historyCsvHead(!parser.isSet(common.noBom)) + historyCsvBody(*entries));
    case ExportFormat::Json: return printOut(jsonLine(historyJson(domain, *entries)));
    case ExportFormat::Html: {
        const auto report = historyReport(store, domain, *entries);
        if (!report)
            return failWith(store.errorString(), kExitUsage);
        return printOut(htmlHistoryPage(*report));
    }
    }
    return kExitUsage;
}

QByteArray formatDiff(const SiteDiff &diff, ExportFormat format, const QString &fromName = QString(),
                      const QString &toName = QString())
{
    switch (format) {
    case ExportFormat::Text: return diffText(diff, fromName, toName);
    case ExportFormat::Csv: return diffCsvBody(diff);
    case ExportFormat::Json: return jsonLine(diffJson(diff));
    case ExportFormat::Html: break;
    }
    return QByteArray();
}

// An analysis id as typed: a positive whole number.
std::optional<qint64> idNamed(const QString &text)
{
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok && id > 0 && !text.startsWith(QLatin1Char('+')) ? std::optional<qint64>(id) : std::nullopt;
}

int diffStore(const QCommandLineParser &parser, const Common &common, const QStringList &positional,
              ExportFormat format)
{
    const QString domain = positional.first();
    std::optional<qint64> ids[2];
    for (int i = 1; i < positional.size(); ++i) {
        ids[i - 1] = idNamed(positional.at(i));
        if (!ids[i - 1])
            return failWith(QStringLiteral("\"%1\" is not an analysis id (a whole number from history)").arg(positional.at(i)),
                            kExitUsage);
    }
    HistoryStore store;
    if (!openStore(store, parser, common))
        return kExitUsage;

    StoredAnalysis sides[2];
    if (!ids[0] || !ids[1]) {
        // The latest complete analyses fill in what was not named.
        const auto list = store.analyses(domain);
        if (!list)
            return failWith(store.errorString(), kExitUsage);
        QList<qint64> complete;
        for (const StoredAnalysis &analysis : *list)
            if (analysis.complete())
                complete.append(analysis.id);
        if (!ids[0]) {
            if (complete.size() < 2)
                return failWith(QStringLiteral("%1 has %2 recorded; diff needs two complete analyses, or their ids")
                                    .arg(domain,
                                         complete.isEmpty() ? QStringLiteral("no complete analysis")
                                                            : QStringLiteral("one complete analysis")),
                                kExitUsage);
            ids[0] = complete.at(complete.size() - 2);
        }
        if (!ids[1]) {
            if (complete.isEmpty())
                return failWith(QStringLiteral("%1 has no complete analysis recorded").arg(domain), kExitUsage);
            ids[1] = complete.constLast();
        }
    }
    QList<StoredSite> rows[2];
    for (int i = 0; i < 2; ++i) {
        const auto found = store.analysis(*ids[i]);
        if (!found)
            return failWith(store.errorString(), kExitUsage);
        if (!*found)
            return failWith(QStringLiteral("no analysis %1 in %2").arg(*ids[i]).arg(store.path()), kExitUsage);
        if ((*found)->domain != domain)
            return failWith(QStringLiteral("analysis %1 is of %2, not of %3").arg(*ids[i]).arg((*found)->domain, domain),
                            kExitUsage);
        sides[i] = **found;
        const auto sites = store.sites(*ids[i]);
        if (!sites)
            return failWith(store.errorString(), kExitUsage);
        rows[i] = *sites;
        warnIfIncomplete(sides[i], QStringLiteral("analysis %1").arg(*ids[i]));
    }
    const QByteArray head = format == ExportFormat::Csv ? diffCsvHead(!parser.isSet(common.noBom)) : QByteArray();
    return printOut(head + formatDiff(diffSites(sides[0], rows[0], sides[1], rows[1]), format));
}

int diffFiles(const QCommandLineParser &parser, const Common &common, const QStringList &paths, ExportFormat format)
{
    QList<ExportedAnalysis> files[2];
    for (int i = 0; i < 2; ++i) {
        QFile file(paths.at(i));
        if (!file.open(QIODevice::ReadOnly))
            return failWith(QStringLiteral("cannot read %1: %2").arg(paths.at(i), file.errorString()), kExitUsage);
        QString error;
        const auto read = analysesFromExport(file.readAll(), &error);
        if (!read)
            return failWith(QStringLiteral("%1 is not a Korvane JSON export: %2").arg(paths.at(i), error), kExitUsage);
        files[i] = *read;
    }
    // A domain listed twice in one file counts with its last analysis.
    QHash<QString, qsizetype> older;
    for (qsizetype i = 0; i < files[0].size(); ++i)
        older.insert(files[0].at(i).analysis.domain, i);
    QHash<QString, qsizetype> newer;
    QStringList domains; // in the order of the newer file
    for (qsizetype i = 0; i < files[1].size(); ++i) {
        const QString &domain = files[1].at(i).analysis.domain;
        if (!newer.contains(domain) && older.contains(domain))
            domains.append(domain);
        newer.insert(domain, i);
    }
    if (domains.isEmpty())
        return failWith(QStringLiteral("%1 and %2 have no domain in common").arg(paths.at(0), paths.at(1)), kExitUsage);
    if (format == ExportFormat::Csv && domains.size() > 1)
        return failWith(QStringLiteral("the two files have %1 domains in common; CSV compares one (use text or json)")
                            .arg(domains.size()),
                        kExitUsage);

    QByteArray out = format == ExportFormat::Csv ? diffCsvHead(!parser.isSet(common.noBom)) : QByteArray();
    const QString names[2] = {QFileInfo(paths.at(0)).fileName(), QFileInfo(paths.at(1)).fileName()};
    for (const QString &domain : domains) {
        const ExportedAnalysis &from = files[0].at(older.value(domain));
        const ExportedAnalysis &to = files[1].at(newer.value(domain));
        warnIfIncomplete(from.analysis, QStringLiteral("the analysis in %1").arg(paths.at(0)));
        warnIfIncomplete(to.analysis, QStringLiteral("the analysis in %1").arg(paths.at(1)));
        out += formatDiff(diffSites(from.analysis, from.sites, to.analysis, to.sites), format, names[0], names[1]);
    }
    Q_UNUSED(common);
    return printOut(out);
}

int runDiff(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the sites that appeared, the sites that disappeared and the sites whose link count changed "
        "between two analyses of DOMAIN: by default its two latest complete analyses in the store; FROM_ID "
        "and TO_ID (from history) name others. Naming an analysis that did not complete is allowed, with a "
        "warning. With two JSON exports (korvane-cli --format json) instead, compares every domain present "
        "in both, without a store.\n"
        "\n"
        "Exit status: 0 shown; 2 usage error, nothing to compare, or the store or a file cannot be read; "
        "4 the output could not be written."));
    parser.addPositionalArgument(QStringLiteral("diff"), QStringLiteral("This command."));
    parser.addPositionalArgument(QStringLiteral("DOMAIN"), QStringLiteral("The domain, as it was analysed."),
                                 QStringLiteral("DOMAIN [FROM_ID [TO_ID]] | OLD.json NEW.json"));
    Common common;
    ExportFormat format = ExportFormat::Text;
    if (const auto status = parse(parser, common, arguments, &format))
        return *status;
    const QStringList positional = parser.positionalArguments().mid(1);
    if (positional.isEmpty() || positional.size() > 3 || positional.first().trimmed().isEmpty()) {
        std::fprintf(stderr, "korvane-cli: diff takes DOMAIN [FROM_ID [TO_ID]], or OLD.json NEW.json\n\n%s",
                     qPrintable(parser.helpText()));
        return kExitUsage;
    }
    // Two arguments of which the second is no id: two export files.
    if (positional.size() == 2 && !idNamed(positional.at(1))) {
        if (parser.isSet(common.store))
            return failWith(QStringLiteral("--store is not used to compare two files"), kExitUsage);
        return diffFiles(parser, common, positional, format);
    }
    return diffStore(parser, common, positional, format);
}

} // namespace

// The history page's data: every analysis with its new and lost sites, and what changed
// between the two latest complete analyses. nullopt when the store could not be read.
std::optional<HistoryReport> historyReport(HistoryStore &store, const QString &domain,
                                           const QList<HistoryEntry> &entries)
{
    HistoryReport report;
    report.domain = domain;
    QList<const StoredAnalysis *> complete;
    for (const HistoryEntry &entry : entries) {
        const StoredAnalysis &a = entry.analysis;
        HistoryPoint point;
        point.id = a.id;
        point.startedAt = a.startedAt.toLocalTime();
        point.finishedAt = a.finishedAt.toLocalTime();
        point.outcome = a.outcome;
        point.engineTotal = a.engineTotal;
        if (a.outcome != outcomeName(AnalysisOutcome::Stopped))
            point.sites = int(a.sites);
        if (entry.newSites)
            point.newSites = int(*entry.newSites);
        if (entry.lostSites)
            point.lostSites = int(*entry.lostSites);
        report.analyses.append(point);
        if (a.complete())
            complete.append(&a);
    }
    if (complete.size() < 2)
        return report;
    const StoredAnalysis &from = *complete.at(complete.size() - 2);
    const StoredAnalysis &to = *complete.constLast();
    const auto fromSites = store.sites(from.id);
    const auto toSites = store.sites(to.id);
    if (!fromSites || !toSites)
        return std::nullopt;
    const SiteDiff diff = diffSites(from, *fromSites, to, *toSites);
    QHash<QString, QString> datesBefore;
    for (const StoredSite &site : *fromSites)
        datesBefore.insert(site.site, site.latestDate);
    HistoryDiff latest;
    latest.fromId = from.id;
    latest.toId = to.id;
    for (const StoredSite &site : diff.added)
        latest.newSites.append(site.site);
    for (const StoredSite &site : diff.lost)
        latest.lostSites.append(site.site);
    for (const LinkChange &change : diff.changed)
        latest.changed.append({change.site, change.linksBefore, change.linksAfter, datesBefore.value(change.site),
                               change.latestDate});
    report.latestDiff = latest;
    return report;
}

std::optional<int> runHistoryCommand(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return std::nullopt;
    if (arguments.at(1) == QLatin1String("history"))
        return runHistory(arguments);
    if (arguments.at(1) == QLatin1String("diff"))
        return runDiff(arguments);
    return std::nullopt;
}

} // namespace korvane
