#include "ReporterScript.h"

namespace tv::ui::ReporterScript {

QString name() { return QStringLiteral("tessarvelon-reporter"); }

QString sentinel() { return QStringLiteral("\u0001tv-issue"); }

// Everything the script uses is taken at document creation, before the page's own scripts run,
// so a page that later replaces console.log, JSON or String cannot change what is posted. The
// payload has no prototype, so an Object.prototype.toJSON of the page's cannot rewrite it.
QString reporter() {
    static const QString script = QStringLiteral(R"JS((function () {
  var post = console.log.bind(console);
  var stringify = JSON.stringify;
  var Str = String;
  var create = Object.create;
  var slice = Array.prototype.slice;
  var favicon = /favicon/i;
  var sourceMap = /\.map(\?|$)/i;
  function send(t, m) {
    try {
      var o = create(null);
      o.type = t;
      o.msg = Str(m);
      post(SENTINEL + stringify(o));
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
  window.addEventListener('unhandledrejection', function (e) {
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
    // The sentinel as a JavaScript string literal.
    return text.replace(QStringLiteral("SENTINEL"), QStringLiteral("'\\u0001tv-issue'"));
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
