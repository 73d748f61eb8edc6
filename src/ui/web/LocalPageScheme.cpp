#include "LocalPageScheme.h"

#include "FileConfinement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace tv::ui {

namespace {

const QString kHost = QStringLiteral("page");

} // namespace

LocalPageScheme::LocalPageScheme(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

QByteArray LocalPageScheme::scheme() { return QByteArrayLiteral("tvpage"); }

void LocalPageScheme::registerScheme() {
    if (QWebEngineUrlScheme::schemeByName(scheme()).name() == scheme())
        return;
    QWebEngineUrlScheme s(scheme());
    // A host gives the pages a real origin, so that relative addresses, modules, workers and
    // the page's own storage behave as they do for a site. Secure like the file pages it
    // replaces; fetch and modules need the scheme to take part in CORS. Nothing here lets the
    // pages read local files.
    s.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    s.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(s);
}

// The engine takes its schemes until its first profile is made: registered as the views' library
// loads, which is before any view.
static void registerAtStart() { LocalPageScheme::registerScheme(); }
Q_CONSTRUCTOR_FUNCTION(registerAtStart)

void LocalPageScheme::setRoot(const QString& folder) {
    m_root = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
}

QString LocalPageScheme::root() const { return m_root; }

QUrl LocalPageScheme::addressOf(const QUrl& file) {
    QUrl address;
    address.setScheme(QString::fromLatin1(scheme()));
    address.setHost(kHost);
    address.setPath(QLatin1Char('/') + QFileInfo(file.toLocalFile()).fileName());
    if (file.hasQuery())
        address.setQuery(file.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (file.hasFragment())
        address.setFragment(file.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return address;
}

QString LocalPageScheme::rootAddress() {
    return QString::fromLatin1(scheme()) + QStringLiteral("://") + kHost + QLatin1Char('/');
}

bool LocalPageScheme::isOurs(const QUrl& url) {
    return url.scheme() == QLatin1String(scheme()) && url.host() == kHost;
}

QString LocalPageScheme::pathOf(const QUrl& url, const QString& folder) {
    // The engine hands over normalised addresses: ".." never climbs above the folder.
    return QDir::cleanPath(folder + QLatin1Char('/') + url.path(QUrl::FullyDecoded));
}

QString LocalPageScheme::fetchScript() {
    return QStringLiteral(R"JS((function () {
  'use strict';
  if (location.protocol !== 'tvpage:' || typeof fetch !== 'function')
    return;
  var original = fetch;
  var Xhr = XMLHttpRequest;
  var Resp = Response;
  var Req = Request;
  var Url = URL;
  var Prom = Promise;
  var Err = TypeError;
  function ours(input) {
    try {
      var u = new Url(input instanceof Req ? input.url : String(input), document.baseURI);
      return u.protocol === 'tvpage:' ? u.href : null;
    } catch (e) {
      return null;
    }
  }
  window.fetch = function (input, init) {
    var address = ours(input);
    var method = init && init.method ? init.method : (input instanceof Req ? input.method : 'GET');
    if (!address || String(method).toUpperCase() !== 'GET')
      return original.apply(window, arguments);
    return new Prom(function (resolve, reject) {
      var x = new Xhr();
      x.open('GET', address);
      x.responseType = 'arraybuffer';
      x.onload = function () {
        var type = x.getResponseHeader('Content-Type');
        resolve(new Resp(x.response, {status: 200, headers: type ? {'Content-Type': type} : {}}));
      };
      x.onerror = function () { reject(new Err('Failed to fetch')); };
      x.send();
    });
  };
})();)JS");
}

void LocalPageScheme::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || !isOurs(url) || m_root.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = pathOf(url, m_root);
    if (!FileConfinement::isInside(m_root, path)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QFileInfo info(path);
    if (!info.isFile()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* file = new QFile(info.canonicalFilePath(), job);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    static const QMimeDatabase mimes;
    job->reply(mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension).name().toUtf8(), file);
}

} // namespace tv::ui
