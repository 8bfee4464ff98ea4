// WebBrowser against a real HTTP server on 127.0.0.1: completion, redirects, failures that
// still complete, superseded loads, request headers and the address as sent on the wire.

#include "browser/proxy_rules.h"
#include "browser/web_browser.h"
#include "core/failure.h"
#include "http_test_server.h"

#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>

#include <functional>

using namespace korvane;
using korvane::testing::HttpTestServer;
using Response = HttpTestServer::Response;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(korvane::testing::HttpTestServer::Response)

namespace {

constexpr int kWaitMs = 15000;

QByteArray page(const QByteArray &body)
{
    return "<html><head><title>t</title></head><body>" + body + "</body></html>";
}

QString bodyText(const Browser &browser)
{
    try {
        return browser.document()->body().innerText();
    } catch (const Failure &) {
        return QStringLiteral("(no body)");
    }
}

// "direct", "problem: NAME", or the proxy as "http://user:password@host:port" (socks5h:// for
// a SOCKS proxy that looks names up, socks5:// for one that does not).
QString proxyText(const ProxyRules &rules, const QUrl &url)
{
    if (!rules.problem().isEmpty())
        return QStringLiteral("problem: ") + rules.problem().section(QLatin1Char(':'), 0, 0);
    const QNetworkProxy proxy = rules.proxyFor(url);
    QString scheme;
    switch (proxy.type()) {
    case QNetworkProxy::NoProxy: return QStringLiteral("direct");
    case QNetworkProxy::HttpProxy: scheme = QStringLiteral("http"); break;
    case QNetworkProxy::Socks5Proxy:
        scheme = proxy.capabilities().testFlag(QNetworkProxy::HostNameLookupCapability) ? QStringLiteral("socks5h")
                                                                                         : QStringLiteral("socks5");
        break;
    default: return QStringLiteral("other");
    }
    const QString credentials = proxy.user().isEmpty() ? QString() : proxy.user() + QLatin1Char(':') + proxy.password() + QLatin1Char('@');
    return scheme + QStringLiteral("://") + credentials + proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
}

} // namespace

class WebBrowserTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void completesWithTheParsedPage();
    void aboutBlankCompletesAsynchronously();
    void followsARedirectChain_data();
    void followsARedirectChain();
    void failuresCompleteWithAnErrorPage_data();
    void failuresCompleteWithAnErrorPage();
    void failureFlagLastsUntilTheNextNavigate();
    void verificationPagesAreRefusals_data();
    void verificationPagesAreRefusals();
    void aNewNavigateSupersedesThePendingOne();
    void loadsALargePage();
    void sendsBrowserHeaders();
    void sendsTheAddressPercentEncoded_data();
    void sendsTheAddressPercentEncoded();
    void decodesByTheHeaderCharset();
    void keepsCookiesBetweenLoads();
    void proxyRules_data();
    void proxyRules();
    void proxyProblemFailsEveryLoad();

private:
    HttpTestServer *m_server = nullptr;
    WebBrowser *m_browser = nullptr;
    QSignalSpy *m_completions = nullptr;
};

void WebBrowserTest::init()
{
    m_server = new HttpTestServer(this);
    QVERIFY(m_server->start());
    m_browser = new WebBrowser(this);
    m_completions = new QSignalSpy(m_browser, &Browser::documentComplete);
}

void WebBrowserTest::cleanup()
{
    delete m_completions;
    delete m_browser;
    delete m_server;
    m_completions = nullptr;
    m_browser = nullptr;
    m_server = nullptr;
}

void WebBrowserTest::completesWithTheParsedPage()
{
    m_server->setRoute(QStringLiteral("/index.html"), Response::html(page("<p id=x>hello</p>")));
    const QString address = m_server->urlText(QStringLiteral("/index.html"));

    m_browser->navigate(address);
    QCOMPARE(m_completions->count(), 0); // returns at once, completes later
    QVERIFY(m_completions->wait(kWaitMs));

    QCOMPARE(m_completions->count(), 1);
    const QList<QVariant> event = m_completions->takeFirst();
    QCOMPARE(event.at(0).value<const QObject *>(), m_browser->topLevelObject());
    QCOMPARE(event.at(1).toString(), address);
    QVERIFY(!m_browser->lastNavigationFailed());
    QCOMPARE(m_browser->document()->all(QStringLiteral("X")).innerText(), QStringLiteral("hello"));
    QCOMPARE(m_browser->document()->address(), QUrl(address));
}

void WebBrowserTest::aboutBlankCompletesAsynchronously()
{
    m_browser->navigate(QStringLiteral("about:blank"));
    QCOMPARE(m_completions->count(), 0);
    QVERIFY(m_completions->wait(kWaitMs));
    QCOMPARE(m_completions->count(), 1);
    QCOMPARE(m_completions->at(0).at(1).toString(), QStringLiteral("about:blank"));
    QVERIFY(!m_browser->lastNavigationFailed());
    QCOMPARE(m_browser->document()->getElementsByTagName(QStringLiteral("*")).length(), 0);
    QCOMPARE(m_server->requestCount(), 0);
}

void WebBrowserTest::followsARedirectChain_data()
{
    QTest::addColumn<int>("hops");
    QTest::newRow("three hops: 301, relative 302, absolute 307") << 3;
    QTest::newRow("ten hops, the most one load follows") << 10;
}

void WebBrowserTest::followsARedirectChain()
{
    QFETCH(int, hops);
    const QString final = m_server->urlText(QStringLiteral("/final?x=1"));
    if (hops == 3) {
        m_server->setRoute(QStringLiteral("/r1"), Response::redirect("/r2", 301));
        m_server->setRoute(QStringLiteral("/r2"), Response::redirect("r3", 302)); // relative
        m_server->setRoute(QStringLiteral("/r3"), Response::redirect(final.toUtf8(), 307));
    } else {
        for (int i = 1; i <= hops; ++i)
            m_server->setRoute(QStringLiteral("/r%1").arg(i),
                               Response::redirect(i == hops ? final.toUtf8() : "/r" + QByteArray::number(i + 1)));
    }
    m_server->setRoute(QStringLiteral("/final"), Response::html(page("<a href=next.html>arrived</a>")));

    m_browser->navigate(m_server->urlText(QStringLiteral("/r1")));
    QVERIFY(m_completions->wait(kWaitMs));

    QCOMPARE(m_completions->count(), 1);
    QCOMPARE(m_completions->at(0).at(1).toString(), final);
    QVERIFY(!m_browser->lastNavigationFailed());
    const Element anchor = m_browser->document()->getElementsByTagName(QStringLiteral("A")).item(0);
    QCOMPARE(anchor.innerText(), QStringLiteral("arrived"));
    QCOMPARE(anchor.href(), m_server->urlText(QStringLiteral("/next.html")));
    QCOMPARE(m_server->requestCount(), hops + 1);
}

void WebBrowserTest::failuresCompleteWithAnErrorPage_data()
{
    // Each row scripts the server and returns the address to load.
    QTest::addColumn<std::function<QString(HttpTestServer &, WebBrowser &)>>("scenario");
    using Scenario = std::function<QString(HttpTestServer &, WebBrowser &)>;

    QTest::newRow("HTTP 404") << Scenario([](HttpTestServer &server, WebBrowser &) {
        return server.urlText(QStringLiteral("/missing"));
    });
    QTest::newRow("HTTP 500") << Scenario([](HttpTestServer &server, WebBrowser &) {
        server.setRoute(QStringLiteral("/boom"), Response::error(500));
        return server.urlText(QStringLiteral("/boom"));
    });
    QTest::newRow("redirect loop") << Scenario([](HttpTestServer &server, WebBrowser &) {
        server.setRoute(QStringLiteral("/a"), Response::redirect("/b"));
        server.setRoute(QStringLiteral("/b"), Response::redirect("/a"));
        return server.urlText(QStringLiteral("/a"));
    });
    QTest::newRow("eleven redirects") << Scenario([](HttpTestServer &server, WebBrowser &) {
        for (int i = 0; i < 11; ++i) {
            server.setRoute(QStringLiteral("/hop%1").arg(i),
                            Response::redirect("/hop" + QByteArray::number(i + 1)));
        }
        server.setRoute(QStringLiteral("/hop11"), Response::html(page("too far")));
        return server.urlText(QStringLiteral("/hop0"));
    });
    QTest::newRow("redirect to another scheme") << Scenario([](HttpTestServer &server, WebBrowser &) {
        server.setRoute(QStringLiteral("/ftp"), Response::redirect("ftp://127.0.0.1/file"));
        return server.urlText(QStringLiteral("/ftp"));
    });
    QTest::newRow("connection refused") << Scenario([](HttpTestServer &server, WebBrowser &) {
        server.stop();
        return server.urlText(QStringLiteral("/"));
    });
    QTest::newRow("connection closed mid-body") << Scenario([](HttpTestServer &server, WebBrowser &) {
        server.setRoute(QStringLiteral("/cut"),
                        Response::html(page(QByteArray(4000, 'x'))).endingWith(Response::Ending::CloseMidBody));
        return server.urlText(QStringLiteral("/cut"));
    });
    QTest::newRow("body never finishes") << Scenario([](HttpTestServer &server, WebBrowser &browser) {
        browser.setTimeout(300ms);
        server.setRoute(QStringLiteral("/stall"),
                        Response::html(page("partial")).endingWith(Response::Ending::Stall));
        return server.urlText(QStringLiteral("/stall"));
    });
    QTest::newRow("no answer at all") << Scenario([](HttpTestServer &server, WebBrowser &browser) {
        browser.setTimeout(300ms);
        server.setRoute(QStringLiteral("/late"), Response::html(page("late")).after(60s));
        return server.urlText(QStringLiteral("/late"));
    });
    QTest::newRow("not a web address") << Scenario([](HttpTestServer &, WebBrowser &) {
        return QStringLiteral("file:///etc/passwd");
    });
    QTest::newRow("empty address") << Scenario([](HttpTestServer &, WebBrowser &) { return QString(); });
}

void WebBrowserTest::failuresCompleteWithAnErrorPage()
{
    QFETCH(std::function<QString(HttpTestServer &, WebBrowser &)>, scenario);
    const QString address = scenario(*m_server, *m_browser);

    m_browser->navigate(address);
    QCOMPARE(m_completions->count(), 0);
    QVERIFY(m_completions->wait(kWaitMs));

    QCOMPARE(m_completions->count(), 1);
    QCOMPARE(m_completions->at(0).at(0).value<const QObject *>(), m_browser->topLevelObject());
    QVERIFY(m_browser->lastNavigationFailed());
    QVERIFY2(bodyText(*m_browser).startsWith(QStringLiteral("该页无法显示")), qPrintable(bodyText(*m_browser)));
    QCOMPARE(m_browser->document()->getElementsByTagName(QStringLiteral("A")).length(), 0);
}

void WebBrowserTest::failureFlagLastsUntilTheNextNavigate()
{
    m_server->setRoute(QStringLiteral("/ok"), Response::html(page("fine")));
    m_browser->navigate(m_server->urlText(QStringLiteral("/missing")));
    QVERIFY(m_completions->wait(kWaitMs));
    QVERIFY(m_browser->lastNavigationFailed());

    m_browser->navigate(m_server->urlText(QStringLiteral("/ok")));
    QVERIFY(!m_browser->lastNavigationFailed());
    QVERIFY(m_completions->wait(kWaitMs));
    QVERIFY(!m_browser->lastNavigationFailed());
    QCOMPARE(bodyText(*m_browser), QStringLiteral("fine"));
}

void WebBrowserTest::verificationPagesAreRefusals_data()
{
    // Each row scripts the server's answer to "/s".
    QTest::addColumn<Response>("answer");
    QTest::addColumn<bool>("refused");

    QTest::newRow("302 to the verification host: not followed")
        << Response::redirect("https://wappass.baidu.com/static/captcha/tuxing.html?&ak=0&backurl=x&timestamp=1&signature=2")
        << true;
    QTest::newRow("302 to the old verification host: not followed")
        << Response::redirect("http://verify.baidu.com/verify?url=x") << true;
    QTest::newRow("302 to the captcha path on the engine's own host: not followed")
        << Response::redirect("/static/captcha/tuxing_v2.html?&ak=0") << true;
    QTest::newRow("page titled 百度安全验证")
        << Response::html(QStringLiteral("<html><head><title>百度安全验证</title></head><body>x</body></html>").toUtf8())
        << true;
    QFile old(QStringLiteral(KORVANE_TEST_DATA_DIR "/pages/verify_access_error_gb2312.html"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QTest::newRow("GB2312 page titled 百度--您的访问出错了, labelled in the page only")
        << Response::html(old.readAll(), "text/html") << true;
    QTest::newRow("the words in the body only: a page like any other")
        << Response::html(QStringLiteral("<html><head><title>百度搜索</title></head><body>百度安全验证</body></html>").toUtf8())
        << false;
}

void WebBrowserTest::verificationPagesAreRefusals()
{
    QFETCH(Response, answer);
    QFETCH(bool, refused);
    m_server->setRoute(QStringLiteral("/s"), answer);

    m_browser->navigate(m_server->urlText(QStringLiteral("/s")));
    QVERIFY(m_completions->wait(kWaitMs));
    QCOMPARE(m_completions->count(), 1);
    QCOMPARE(m_browser->lastNavigationRefused(), refused);
    QVERIFY(!m_browser->lastNavigationFailed());
    QCOMPARE(m_server->requestCount(), 1); // nothing was asked of the verification pages

    m_browser->navigate(QStringLiteral("about:blank"));
    QVERIFY(!m_browser->lastNavigationRefused());
}

void WebBrowserTest::aNewNavigateSupersedesThePendingOne()
{
    m_server->setRoute(QStringLiteral("/slow"), Response::html(page("slow")).after(100ms));
    m_server->setRoute(QStringLiteral("/fast"), Response::html(page("fast")));
    // Answered well after the abandoned /slow would have been.
    m_server->setRoute(QStringLiteral("/last"), Response::html(page("last")).after(400ms));

    m_browser->navigate(m_server->urlText(QStringLiteral("/slow")));
    m_browser->navigate(QStringLiteral("about:blank"));
    m_browser->navigate(m_server->urlText(QStringLiteral("/fast")));
    QVERIFY(m_completions->wait(kWaitMs));
    QCOMPARE(m_completions->count(), 1);
    QCOMPARE(m_completions->at(0).at(1).toString(), m_server->urlText(QStringLiteral("/fast")));
    QCOMPARE(bodyText(*m_browser), QStringLiteral("fast"));

    m_browser->navigate(m_server->urlText(QStringLiteral("/last")));
    QVERIFY(m_completions->wait(kWaitMs));
    QCOMPARE(m_completions->count(), 2);
    QCOMPARE(m_completions->at(1).at(1).toString(), m_server->urlText(QStringLiteral("/last")));
    QCOMPARE(bodyText(*m_browser), QStringLiteral("last"));
}

void WebBrowserTest::loadsALargePage()
{
    QByteArray body;
    const int paragraphs = 50000;
    const QByteArray paragraph = "<p class=\"line\">" + QByteArray(90, 'w') + "</p>\n";
    body.reserve(paragraph.size() * paragraphs);
    for (int i = 0; i < paragraphs; ++i)
        body += paragraph;
    QVERIFY(body.size() >= 5 * 1000 * 1000);
    m_server->setRoute(QStringLiteral("/big"), Response::html(page(body)));

    m_browser->navigate(m_server->urlText(QStringLiteral("/big")));
    QVERIFY(m_completions->wait(kWaitMs));
    QVERIFY(!m_browser->lastNavigationFailed());
    QCOMPARE(m_browser->document()->getElementsByTagName(QStringLiteral("P")).length(), paragraphs);
}

void WebBrowserTest::sendsBrowserHeaders()
{
    m_server->setRoute(QStringLiteral("/h"), Response::html(page("h")));
    m_browser->navigate(m_server->urlText(QStringLiteral("/h")));
    QVERIFY(m_completions->wait(kWaitMs));

    QCOMPARE(m_server->requestCount(), 1);
    const HttpTestServer::Request request = m_server->requests().at(0);
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.header("accept-language"), QByteArray("zh-CN"));
    const QByteArray agent = request.header("User-Agent");
    QVERIFY2(agent.startsWith("Mozilla/5.0 (Windows NT"), agent.constData());
    QCOMPARE(agent, WebBrowser::userAgent());
}

void WebBrowserTest::sendsTheAddressPercentEncoded_data()
{
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("escape kept, space and Chinese encoded, ampersand raw")
        << QStringLiteral("/s?wd=domain%3Aexample.com&q=a b 中文")
        << QByteArray("/s?wd=domain%3Aexample.com&q=a%20b%20%E4%B8%AD%E6%96%87");
    QTest::newRow("Chinese path") << QStringLiteral("/目录/页.html")
                                  << QByteArray("/%E7%9B%AE%E5%BD%95/%E9%A1%B5.html");
    QTest::newRow("lower-case escape stays an escape")
        << QStringLiteral("/s?wd=a%2fb") << QByteArray("/s?wd=a%2Fb");
    QTest::newRow("stray percent encoded") << QStringLiteral("/s?p=100%") << QByteArray("/s?p=100%25");
}

void WebBrowserTest::sendsTheAddressPercentEncoded()
{
    QFETCH(QString, pathAndQuery);
    QFETCH(QByteArray, target);
    m_server->setHandler([](const HttpTestServer::Request &) { return Response::html(page("ok")); });

    m_browser->navigate(m_server->urlText(pathAndQuery));
    QVERIFY(m_completions->wait(kWaitMs));
    QCOMPARE(m_server->requestCount(), 1);
    QCOMPARE(m_server->requests().at(0).target, target);
}

void WebBrowserTest::decodesByTheHeaderCharset()
{
    const QString text = QStringLiteral("百度为您找到相关结果约1,230个");
    const QByteArray bytes = QStringEncoder("GB18030").encode(text);
    m_server->setRoute(QStringLiteral("/gb"),
                       Response::html(page("<span id=n>" + bytes + "</span>"), "text/html; charset=GB2312"));
    m_browser->navigate(m_server->urlText(QStringLiteral("/gb")));
    QVERIFY(m_completions->wait(kWaitMs));
    QCOMPARE(m_browser->document()->all(QStringLiteral("n")).innerText(), text);
}

void WebBrowserTest::keepsCookiesBetweenLoads()
{
    m_server->setRoute(QStringLiteral("/set"),
                       Response::html(page("set")).withHeader("Set-Cookie", "sid=abc123; Path=/"));
    m_server->setRoute(QStringLiteral("/check"), Response::html(page("check")));

    m_browser->navigate(m_server->urlText(QStringLiteral("/set")));
    QVERIFY(m_completions->wait(kWaitMs));
    m_browser->navigate(m_server->urlText(QStringLiteral("/check")));
    QVERIFY(m_completions->wait(kWaitMs));

    QCOMPARE(m_server->requestCount(), 2);
    QVERIFY(m_server->requests().at(0).header("Cookie").isEmpty());
    QCOMPARE(m_server->requests().at(1).header("Cookie"), QByteArray("sid=abc123"));
}

void WebBrowserTest::proxyRules_data()
{
    // environment: "NAME=VALUE" entries; option: the text of --proxy (empty: none given)
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    const QString engine = QStringLiteral("http://www.example.cn/s?wd=1");
    const QString secure = QStringLiteral("https://www.example.cn/");
    QTest::newRow("nothing set: direct") << QStringList{} << QString() << engine << QStringLiteral("direct");
    QTest::newRow("http_proxy for http") << QStringList{QStringLiteral("http_proxy=http://p.lan:3128")} << QString()
                                         << engine << QStringLiteral("http://p.lan:3128");
    QTest::newRow("http_proxy is not for https") << QStringList{QStringLiteral("http_proxy=http://p.lan:3128")}
                                                 << QString() << secure << QStringLiteral("direct");
    QTest::newRow("https_proxy for https") << QStringList{QStringLiteral("https_proxy=socks5h://p.lan")} << QString()
                                           << secure << QStringLiteral("socks5h://p.lan:1080");
    QTest::newRow("lower case wins over upper case")
        << QStringList{QStringLiteral("HTTP_PROXY=http://upper:1"), QStringLiteral("http_proxy=http://lower:2")} << QString()
        << engine << QStringLiteral("http://lower:2");
    QTest::newRow("empty lower case: the upper case")
        << QStringList{QStringLiteral("http_proxy="), QStringLiteral("HTTP_PROXY=http://upper:1")} << QString() << engine
        << QStringLiteral("http://upper:1");
    QTest::newRow("ALL_PROXY when no other") << QStringList{QStringLiteral("ALL_PROXY=socks5://s.lan:9050")} << QString()
                                             << engine << QStringLiteral("socks5://s.lan:9050");
    QTest::newRow("no scheme: HTTP, port 8080") << QStringList{QStringLiteral("http_proxy=p.lan")} << QString() << engine
                                                << QStringLiteral("http://p.lan:8080");
    QTest::newRow("user and password percent-decoded")
        << QStringList{QStringLiteral("http_proxy=http://me:p%40ss%3Aw@p.lan:3128")} << QString() << engine
        << QStringLiteral("http://me:p@ss:w@p.lan:3128");
    const QStringList proxied{QStringLiteral("http_proxy=http://p.lan:3128")};
    const QString through = QStringLiteral("http://p.lan:3128");
    const QList<std::tuple<const char *, QString, QString, bool>> noProxy = {
        {"no_proxy: the host itself", QStringLiteral("www.example.cn"), engine, true},
        {"no_proxy: a parent domain", QStringLiteral("example.cn"), engine, true},
        {"no_proxy: a parent domain with a dot", QStringLiteral(".example.cn"), engine, true},
        {"no_proxy: a parent domain with *.", QStringLiteral("*.example.cn"), engine, true},
        {"no_proxy: upper case", QStringLiteral("EXAMPLE.CN"), engine, true},
        {"no_proxy: a name that only ends alike", QStringLiteral("ample.cn"), engine, false},
        {"no_proxy: a longer name", QStringLiteral("a.www.example.cn"), engine, false},
        {"no_proxy: *", QStringLiteral("*"), engine, true},
        {"no_proxy: among others, spaces and commas", QStringLiteral("a.lan , b.lan example.cn"), engine, true},
        {"no_proxy: the host's port", QStringLiteral("example.cn:80"), engine, true},
        {"no_proxy: another port", QStringLiteral("example.cn:8080"), engine, false},
        {"no_proxy: an IP address", QStringLiteral("10.1.2.3"), QStringLiteral("http://10.1.2.3/"), true},
        {"no_proxy: another IP address", QStringLiteral("10.1.2.4"), QStringLiteral("http://10.1.2.3/"), false},
        {"no_proxy: inside a CIDR block", QStringLiteral("10.0.0.0/8"), QStringLiteral("http://10.1.2.3/"), true},
        {"no_proxy: outside a CIDR block", QStringLiteral("10.0.0.0/16"), QStringLiteral("http://10.1.2.3/"), false},
        {"no_proxy: IPv6 with brackets and port", QStringLiteral("[::1]:80"), QStringLiteral("http://[::1]/"), true},
        {"no_proxy: loopback not listed", QStringLiteral("example.cn"), QStringLiteral("http://127.0.0.1:8080/"), false},
    };
    for (const auto &[name, list, url, bypassed] : noProxy)
        QTest::newRow(name) << (proxied + QStringList{QStringLiteral("no_proxy=") + list}) << QString() << url
                            << (bypassed ? QStringLiteral("direct") : through);
    QTest::newRow("NO_PROXY in upper case")
        << (proxied + QStringList{QStringLiteral("NO_PROXY=example.cn")}) << QString() << engine << QStringLiteral("direct");

    QTest::newRow("--proxy over the environment and no_proxy")
        << QStringList{QStringLiteral("http_proxy=http://p.lan:3128"), QStringLiteral("no_proxy=*")}
        << QStringLiteral("socks5://me:pw@s.lan") << engine << QStringLiteral("socks5://me:pw@s.lan:1080");
    QTest::newRow("--proxy for https too") << QStringList{} << QStringLiteral("http://p.lan:1") << secure
                                           << QStringLiteral("http://p.lan:1");
    QTest::newRow("--proxy port at the top") << QStringList{} << QStringLiteral("http://p.lan:65535") << engine
                                             << QStringLiteral("http://p.lan:65535");
    const QList<std::pair<const char *, QString>> unusable = {
        {"--proxy port past the top", QStringLiteral("http://p.lan:65536")},
        {"--proxy port 0", QStringLiteral("http://p.lan:0")},
        {"--proxy https:// is not a proxy scheme", QStringLiteral("https://p.lan:443")},
        {"--proxy without a scheme", QStringLiteral("p.lan:3128")},
        {"--proxy with a query", QStringLiteral("http://p.lan:3128?x=1")},
        {"--proxy empty", QString(QLatin1Char(' '))},
    };
    for (const auto &[name, option] : unusable)
        QTest::newRow(name) << QStringList{} << option << engine << QStringLiteral("unusable");
    QTest::newRow("http_proxy unusable") << QStringList{QStringLiteral("http_proxy=ftp://p.lan")} << QString() << engine
                                         << QStringLiteral("problem: http_proxy");
    QTest::newRow("unusable https_proxy spoils http too")
        << QStringList{QStringLiteral("http_proxy=http://p.lan:3128"), QStringLiteral("https_proxy=http://:1")} << QString()
        << engine << QStringLiteral("problem: https_proxy");
}

void WebBrowserTest::proxyRules()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, option);
    QFETCH(QString, url);
    QFETCH(QString, expected);

    QProcessEnvironment env;
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    ProxyRules rules = ProxyRules::fromEnvironment(env);
    if (!option.isEmpty()) {
        QString error;
        const auto proxy = parseProxyUrl(option, false, &error);
        if (!proxy) {
            QVERIFY(!error.isEmpty());
            QCOMPARE(QStringLiteral("unusable"), expected);
            return;
        }
        rules = ProxyRules::through(*proxy);
    }
    QCOMPARE(proxyText(rules, QUrl(url)), expected);
}

void WebBrowserTest::proxyProblemFailsEveryLoad()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("http_proxy"), QStringLiteral("gopher://p.lan"));
    m_browser->setProxyRules(ProxyRules::fromEnvironment(env));
    m_server->setRoute(QStringLiteral("/a"), Response::html(page("A")));
    m_browser->navigate(m_server->urlText(QStringLiteral("/a")));
    QVERIFY(m_completions->wait(kWaitMs));
    QVERIFY(m_browser->lastNavigationFailed());
    QVERIFY2(bodyText(*m_browser).contains(QLatin1String("http_proxy")), qPrintable(bodyText(*m_browser)));
    QCOMPARE(m_server->requestCount(), 0); // nothing went around the proxy

    // The same browser with usable rules loads again.
    m_browser->setProxyRules(ProxyRules());
    m_browser->navigate(m_server->urlText(QStringLiteral("/a")));
    QVERIFY(m_completions->wait(kWaitMs));
    QVERIFY(!m_browser->lastNavigationFailed());
    QCOMPARE(m_server->requestCount(), 1);
}

QTEST_GUILESS_MAIN(WebBrowserTest)
#include "test_web_browser.moc"
