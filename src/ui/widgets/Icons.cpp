/*
 * Maps the application's symbol names to Material Icons ligatures and draws them with an embedded
 * copy of the font, loaded once and given a family name of its own so the system's copy is not
 * chosen instead. ligature looks a name up in the table; paint draws the ligature text centred in
 * the icon font, pixmap renders that onto a transparent square bitmap, and icon gathers normal and
 * disabled bitmaps at two pixel ratios. An unknown name gives an empty ligature and nothing is
 * drawn. drawsGlyph checks, for the icon test, that the font shapes a ligature into a single real
 * glyph.
 */
#include "Icons.h"

#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QStringEncoder>
#include <QTextLayout>
#include <QtEndian>

namespace tv::ui::Icons {

namespace {

// Symbol name → Material Icons ligature. Add a row for every new symbol a view or a data table
// uses; the icon test reads the sources and the templates and fails on a missing name.
const QHash<QString, QString>& table() {
    // Built on the first call as a function-local static, then shared read-only.
    static const QHash<QString, QString> t = {
        // window, sidebar, top bar
        {QStringLiteral("sparkles"), QStringLiteral("auto_awesome")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("dollarsign.circle"), QStringLiteral("monetization_on")},
        // backends
        {QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code")},
        {QStringLiteral("brain"), QStringLiteral("psychology")},
        // chat
        {QStringLiteral("chevron.up"), QStringLiteral("expand_less")},
        {QStringLiteral("chevron.down"), QStringLiteral("expand_more")},
        {QStringLiteral("stop.fill"), QStringLiteral("stop")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow_upward")},
        {QStringLiteral("arrow.up.circle.fill"), QStringLiteral("arrow_circle_up")},
        // tour
        {QStringLiteral("cable.connector"), QStringLiteral("cable")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("auto_fix_high")},
        {QStringLiteral("rectangle.lefthalf.inset.filled"), QStringLiteral("vertical_split")},
        {QStringLiteral("play.circle"), QStringLiteral("play_circle")},
        // templates
        {QStringLiteral("person.crop.square.badge.camera"), QStringLiteral("account_box")},
        {QStringLiteral("checklist"), QStringLiteral("checklist")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("grid_view")},
        {QStringLiteral("gamecontroller"), QStringLiteral("sports_esports")},
        {QStringLiteral("chart.bar.xaxis"), QStringLiteral("bar_chart")},
        // workspace pages
        {QStringLiteral("arrow.clockwise"), QStringLiteral("refresh")},
        {QStringLiteral("arrow.clockwise.circle"), QStringLiteral("replay_circle_filled")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("undo")},
        {QStringLiteral("bandage"), QStringLiteral("healing")},
        {QStringLiteral("camera"), QStringLiteral("photo_camera")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron_right")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("history")},
        {QStringLiteral("doc.plaintext"), QStringLiteral("description")},
        {QStringLiteral("doc.richtext"), QStringLiteral("article")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning")},
        {QStringLiteral("folder.badge.questionmark"), QStringLiteral("folder_off")},
        {QStringLiteral("hand.tap"), QStringLiteral("touch_app")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("list_alt")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("search")},
        {QStringLiteral("person"), QStringLiteral("person")},
        {QStringLiteral("person.2"), QStringLiteral("people")},
        {QStringLiteral("photo"), QStringLiteral("image")},
        {QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("photo_library")},
        {QStringLiteral("play.fill"), QStringLiteral("play_arrow")},
        {QStringLiteral("play.slash"), QStringLiteral("play_disabled")},
        {QStringLiteral("safari"), QStringLiteral("explore")},
        {QStringLiteral("shippingbox"), QStringLiteral("inventory_2")},
        {QStringLiteral("sidebar.left"), QStringLiteral("view_sidebar")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("ios_share")},
        // general
        {QStringLiteral("checkmark"), QStringLiteral("check")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check_circle")},
        {QStringLiteral("xmark"), QStringLiteral("close")},
        {QStringLiteral("trash"), QStringLiteral("delete")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("content_copy")},
        {QStringLiteral("gearshape"), QStringLiteral("settings")},
        {QStringLiteral("plus"), QStringLiteral("add")},
        {QStringLiteral("info.circle"), QStringLiteral("info")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("open_in_new")},
    };
    return t;
}

// The font's numbers are stored most significant byte first.
quint16 be16(const QByteArray& b, qsizetype at) { return qFromBigEndian<quint16>(b.constData() + at); }

// Neither reader checks bounds: withOwnFamilyName tests each range against the data size before it
// calls them.
quint32 be32(const QByteArray& b, qsizetype at) { return qFromBigEndian<quint32>(b.constData() + at); }

// The distributions ship the same font (as TTF and as WOFF2) under the same family name, and
// fontconfig then prefers the system's WOFF2, which is decompressed at every start. Our copy
// gets a family name of its own, written over the family and full-name records of the name
// table in place (the same length, so no offset moves; nothing reads the table checksums).
// Anything unexpected leaves the font as it is.
QByteArray withOwnFamilyName(QByteArray font) {
    // Both names are 14 characters, so each encodes to 28 bytes of UTF-16BE, and the in-place
    // replace keeps the font the same size.
    static const QString kOwn = QStringLiteral("Tessarvelon-MI");
    static const QString kShipped = QStringLiteral("Material Icons");
    const auto utf16be = [](const QString& text) {
        return QByteArray(QStringEncoder(QStringConverter::Utf16BE).encode(text));
    };
    const QByteArray own = utf16be(kOwn), shipped = utf16be(kShipped);
    // A font shorter than the 12-byte header that comes before the table records is returned
    // untouched.
    if (font.size() < 12)
        return font;
    // The table count is at byte 4, and the 16-byte table records follow the header: record 2
    // starts at 12 + 32 = 44.
    const int tables = be16(font, 4);
    for (int i = 0; i < tables; ++i) {
        const qsizetype rec = 12 + 16 * qsizetype(i);
        if (rec + 16 > font.size())
            return font;
        if (font.mid(rec, 4) != "name")
            continue;
        // Within a table record the offset is at +8 and the length at +12; both must lie inside
        // the data before any name record is read.
        const qsizetype table = be32(font, rec + 8), length = be32(font, rec + 12);
        if (table + 6 > font.size() || table + length > font.size())
            return font;
        const int count = be16(font, table + 2);
        // String data starts at the table offset plus the storage offset read at table + 4; each
        // name record's own offset (at +10) counts from there.
        const qsizetype strings = table + be16(font, table + 4);
        // Records are read from the unmodified font while the edits go into this copy; as each
        // replacement has the same length, no later offset shifts.
        QByteArray patched = font;
        bool renamed = false;
        for (int r = 0; r < count; ++r) {
            const qsizetype n = table + 6 + 12 * qsizetype(r);
            // A record count that runs past the table's end keeps the whole font as it was.
            if (n + 12 > table + length)
                return font;
            const int platform = be16(font, n), nameId = be16(font, n + 6);
            const qsizetype len = be16(font, n + 8), at = strings + be16(font, n + 10);
            // Only records with name ids 1 and 4 under platforms 0 and 3 are considered, the ones
            // this code compares as UTF-16BE; a record whose string leaves the table is skipped.
            if ((nameId != 1 && nameId != 4) || (platform != 0 && platform != 3) || at + len > table + length)
                continue;
            // A record is rewritten only when it holds exactly the shipped name, so any other
            // string stays as it is.
            if (font.mid(at, len) != shipped)
                continue;
            patched.replace(at, len, own);
            renamed = true;
        }
        // Only the first table named "name" is examined; if no record matched, the original bytes
        // are returned.
        return renamed ? patched : font;
    }
    return font;
}

// Returns an empty family when the resource cannot be opened or Qt rejects the data, and otherwise
// the first family Qt registered for it.
QString loadFamily() {
    QFile file(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const int id = QFontDatabase::addApplicationFontFromData(withOwnFamilyName(file.readAll()));
    if (id < 0)
        return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

} // namespace

// An unknown name gives an empty string, the default QHash::value returns.
QString ligature(const QString& symbol) { return table().value(symbol); }

QStringList symbols() {
    QStringList names = table().keys();
    // QHash keys come in no fixed order, so they are sorted to give a stable list.
    names.sort();
    return names;
}

QString family() {
    // Loaded on the first call only; a failed load is kept too, so family stays empty for the rest
    // of the process.
    static const QString f = loadFamily();
    return f;
}

QFont font(int pixelSize, QFont::Weight weight) {
    QFont f(family());
    // A pixel size below 1 is raised to 1, as QFont needs a positive pixel size.
    f.setPixelSize(qMax(1, pixelSize));
    f.setWeight(weight);
    // With merging off, Qt does not take a missing character from another font, so a ligature the
    // icon font lacks cannot show up as letters drawn in another font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color, int pixelSize) {
    const QString lig = ligature(symbol);
    // An unknown symbol draws nothing rather than its ligature text.
    if (lig.isEmpty())
        return;
    // With no pixel size the glyph fills the rect's smaller side: a 20 × 16 rect gives 16 px.
    const int px = pixelSize > 0 ? pixelSize : int(qMin(rect.width(), rect.height()));
    // save and restore leave the caller's font, pen and render hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(px));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, lig);
    painter.restore();
}

QPixmap pixmap(const QString& symbol, const QColor& color, int pixelSize, qreal devicePixelRatio) {
    // The bitmap's side is the logical size times the pixel ratio, rounded and at least 1: 16 px
    // at ratio 2 gives 32, and 15 px at 1.5 gives 23.
    const int side = qMax(1, int(pixelSize * devicePixelRatio + 0.5));
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    // With the ratio set, the painter works in logical pixels, so the rect below is pixelSize wide
    // whatever the ratio.
    pm.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&pm);
    paint(p, QRectF(0, 0, pixelSize, pixelSize), symbol, color, pixelSize);
    // Painting is ended before the pixmap is returned, so no painter is still active on it.
    p.end();
    return pm;
}

QIcon icon(const QString& symbol, const QColor& color, int pixelSize, const QColor& disabled) {
    QIcon ic;
    // Each mode gets a bitmap at ratios 1 and 2, so four pixmaps are rendered for every icon.
    for (qreal dpr : {1.0, 2.0}) {
        ic.addPixmap(pixmap(symbol, color, pixelSize, dpr), QIcon::Normal);
        // Without a disabled colour, the normal colour is used at alpha 90 of 255.
        ic.addPixmap(pixmap(symbol,
                            disabled.isValid() ? disabled : QColor(color.red(), color.green(), color.blue(), 90),
                            pixelSize, dpr),
                     QIcon::Disabled);
    }
    return ic;
}

bool drawsGlyph(const QString& symbol) {
    const QString lig = ligature(symbol);
    if (lig.isEmpty() || family().isEmpty())
        return false;
    // Shaping the ligature text at 24 px shows whether the font turns it into a glyph.
    QTextLayout layout(lig, font(24));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    int glyphs = 0;
    bool nonZero = true;
    for (const QGlyphRun& run : runs) {
        // A run in another family means the icon font did not draw the text.
        if (run.rawFont().familyName() != family())
            return false;
        for (quint32 g : run.glyphIndexes()) {
            ++glyphs;
            nonZero = nonZero && g != 0;
        }
    }
    // Passes only with exactly one glyph and no glyph index 0, the index fonts use for a missing
    // character; a ligature the font does not know is shaped as several letter glyphs and fails.
    return glyphs == 1 && nonZero;
}

} // namespace tv::ui::Icons
