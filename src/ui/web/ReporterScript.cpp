#include "ReporterScript.h"

namespace tv::ui::ReporterScript {

QString name() { return QStringLiteral("tessarvelon-reporter"); }

QString sentinel() { return QStringLiteral("\u0001tv-issue"); }

// Everything the script uses is taken at document creation, before the page's own scripts run,
// so a page that later replaces console.log, JSON or String cannot change what is posted. The
// payload has no prototype, so an Object.prototype.toJSON of the page's cannot rewrite it.
// Strict mode keeps the closure out of the page's reach: a page function the script ends up
// calling (a toString of a logged value) cannot climb to `send` through `caller`.
QString reporter(const QString& secret) {
    static const QString script = QStringLiteral(R"JS((function () {
  'use strict';
  var mark = SENTINEL + SECRET;
  var post = console.log.bind(console);
  var stringify = JSON.stringify;
  var Str = String;
  var create = Object.create;
  var slice = Array.prototype.slice;
  var favicon = /favicon/i;
  var sourceMap = /\.map(\?|$)/i;
  var href = Str(location.href);
  var origin = Str(location.origin);
  function send(t, m) {
    try {
      var o = create(null);
      o.type = t;
      o.msg = Str(m);
      o.href = href;
      o.origin = origin;
      post(mark + stringify(o));
    } catch (e) {}
  }
  window.addEventListener('error', function (e) {
    var t = e ? e.target : null;
    var address = t && t !== window ? (t.src || t.href) : null;
    if (address) {
      address = Str(address);
      if (favicon.test(address) || sourceMap.test(address))
        return;
      send('resource', address);
      return;
    }
    send('js', e && e.message ? e.message : 'Script error');
  }, true);
  // Cancelled once reported, so that the engine does not log the same rejection in its own words
  // too (the view takes those lines for the rejections this listener never sees).
  window.addEventListener('unhandledrejection', function (e) {
    try {
      e.preventDefault();
    } catch (x) {}
    var r = e.reason;
    if (r && r.stack)
      send('promise', r.stack);
    else if (r && r.message)
      send('promise', r.message);
    else
      send('promise', Str(r));
  });
  var original = console.error;
  console.error = function () {
    var args = slice.call(arguments);
    try {
      var parts = [];
      for (var i = 0; i < args.length; i++)
        parts.push(Str(args[i]));
      send('console', parts.join(' '));
    } catch (e) {}
    return original.apply(console, args);
  };
})();)JS");
    QString text = script;
    // The sentinel and the secret as JavaScript string literals.
    text.replace(QStringLiteral("SENTINEL"), QStringLiteral("'\\u0001tv-issue'"));
    return text.replace(QStringLiteral("SECRET"), QLatin1Char('\'') + secret + QLatin1Char('\''));
}

QString blankProbe() {
    return QStringLiteral(R"JS((function () {
  var b = document.body;
  if (!b)
    return true;
  var text = (b.innerText || '').trim();
  return text.length < 2 && !document.querySelector('img,canvas,svg,video,input,button,a');
})())JS");
}

} // namespace tv::ui::ReporterScript
