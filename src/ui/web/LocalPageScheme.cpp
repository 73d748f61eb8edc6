#include "LocalPageScheme.h"

#include "PageFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlScheme>

#include <cerrno>

#include <unistd.h>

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

bool LocalPageScheme::isOurs(const QUrl& url) { return url.scheme() == QLatin1String(scheme()) && url.host() == kHost; }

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

LocalPageScheme::Answer LocalPageScheme::answer(const QUrl& url, const QByteArray& method) const {
    Answer answer;
    if (method != "GET" || !isOurs(url) || m_root.isEmpty()) {
        answer.error = QWebEngineUrlRequestJob::RequestDenied;
        return answer;
    }
    // Judged on the decoded path: "%2eenv" is ".env".
    const QString relative = url.path(QUrl::FullyDecoded);
    const int fd = PageFile::open(m_root, relative);
    if (fd < 0) {
        answer.error = errno == EXDEV || errno == ELOOP ? QWebEngineUrlRequestJob::RequestDenied
                                                        : QWebEngineUrlRequestJob::UrlNotFound;
        return answer;
    }
    // Served from the descriptor just checked, which the file closes.
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        answer.error = QWebEngineUrlRequestJob::UrlNotFound;
        return answer;
    }
    static const QMimeDatabase mimes;
    answer.mimeType = mimes.mimeTypeForFile(relative, QMimeDatabase::MatchExtension).name().toUtf8();
    answer.file = std::move(file);
    return answer;
}

void LocalPageScheme::requestStarted(QWebEngineUrlRequestJob* job) {
    Answer served = answer(job->requestUrl(), job->requestMethod());
    if (!served.file) {
        job->fail(served.error);
        return;
    }
    QFile* file = served.file.release();
    file->setParent(job);
    job->reply(served.mimeType, file);
}

} // namespace tv::ui
