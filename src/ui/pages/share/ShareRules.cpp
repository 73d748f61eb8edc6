/*
 * Supplies the texts and card specs of the share page in Chinese or English, with no widgets
 * involved. cards builds the three actions in display order (export, open, reveal) from the
 * exporting and openable flags. openFailed gives the message shown when the system finds no
 * program to open or reveal a card's target. The remaining functions return the page's fixed
 * title, note and empty-state lines.
 */
#include "ShareRules.h"

namespace tv::ShareRules {

QList<CardSpec> cards(bool exporting, bool openable, Lang lang) {
    // The export card passes exporting as its first flag and is the only card with true in the
    // last one; the open card's middle flag is !openable, so it is set when no result can be
    // opened.
    return {
        {Card::exportZip, QStringLiteral("share.export"), QStringLiteral("shippingbox"), Tint::accent,
         pick(lang, QStringLiteral("导出为 ZIP 压缩包"), QStringLiteral("Export as ZIP")),
         pick(lang, QStringLiteral("打包整个项目，方便发给别人或备份。"),
              QStringLiteral("Bundle the whole project to send or back up.")),
         exporting, false, true},
        {Card::openResult, QStringLiteral("share.open"), QStringLiteral("safari"), Tint::blue,
         pick(lang, QStringLiteral("打开成品页面"), QStringLiteral("Open the result")),
         pick(lang, QStringLiteral("在浏览器里打开 index.html 看看效果。"),
              QStringLiteral("Open index.html in your browser.")),
         false, !openable, false},
        // The desktop's file manager, whichever it is.
        {Card::reveal, QStringLiteral("share.reveal"), QStringLiteral("folder"), Tint::secondaryLabel,
         pick(lang, QStringLiteral("在文件管理器中显示"), QStringLiteral("Show in File Manager")),
         pick(lang, QStringLiteral("打开项目所在的文件夹。"), QStringLiteral("Open the project's folder.")), false,
         false, false},
    };
}

// Reveal, and any value outside the enum, fall through to the closing message.
QString openFailed(Card card, Lang lang) {
    switch (card) {
    case Card::exportZip:
        // The archive is saved; only showing it failed.
        return pick(lang, QStringLiteral("已导出，但系统没有可用的文件管理器来显示它。"),
                    QStringLiteral("Exported, but no file manager on this system can show it."));
    case Card::openResult:
        return pick(lang, QStringLiteral("无法打开：系统没有可用的程序打开它。"),
                    QStringLiteral("Couldn't open it: no program on this system can open it."));
    case Card::reveal: break;
    }
    return pick(lang, QStringLiteral("无法显示：系统没有可用的文件管理器。"),
                QStringLiteral("Couldn't show it: no file manager on this system."));
}

QString title(Lang lang) { return pick(lang, QStringLiteral("分享你的作品"), QStringLiteral("Share your work")); }

QString note(Lang lang) {
    return pick(
        lang,
        QStringLiteral("导出会自动排除 node_modules、缓存、.git 和 Tessarvelon 的历史快照；如果有 dist/build "
                       "等成品目录会一并打包。"),
        QStringLiteral("Exports automatically exclude node_modules, caches, .git, and Tessarvelon's snapshots; any "
                       "dist/build output is included."));
}

QString emptyTitle(Lang lang) {
    return pick(lang, QStringLiteral("尚未选择项目"), QStringLiteral("No project selected"));
}

QString emptySubtitle(Lang lang) {
    return pick(lang, QStringLiteral("先做点东西，再回来分享。"),
                QStringLiteral("Build something first, then come back to share."));
}

} // namespace tv::ShareRules
