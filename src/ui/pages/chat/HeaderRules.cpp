/*
 * Turns an agent pane's connection state and key-store results into what its header shows, with
 * every text chosen by pick between a Chinese and an English string for the given language.
 * connectionControl picks the control that stands in place of the connect button, and
 * connectionControlText and connectionControlTooltip then give that control's title and tooltip,
 * both empty for the spinner. The status-dot, key-field and base-URL functions stand alone. None
 * of the functions keeps state, so they can be called in any order and again whenever the language
 * or the state changes.
 */
#include "HeaderRules.h"

#include "BackendInfo.h"
#include "Text.h"

namespace tv::ui {

ConnectionControl connectionControl(bool connecting, bool connected) {
    // A running attempt wins over the connected flag: connecting true with connected true still
    // gives the spinner, so Disconnect is not offered in the middle of an attempt.
    if (connecting)
        return ConnectionControl::spinner;
    // With no attempt running, a connected pane gets disconnect and any other pane gets connect.
    return connected ? ConnectionControl::disconnect : ConnectionControl::connect;
}

QString connectionControlText(ConnectionControl control, Lang lang) {
    switch (control) {
    // The spinner carries no title, so the button shows no text while an attempt runs.
    case ConnectionControl::spinner: return {};
    case ConnectionControl::disconnect: return pick(lang, QStringLiteral("断开"), QStringLiteral("Disconnect"));
    case ConnectionControl::connect: return pick(lang, QStringLiteral("连接"), QStringLiteral("Connect"));
    }
    // Reached only for a value outside the three enumerators, which gets an empty title like the
    // spinner.
    return {};
}

QString connectionControlTooltip(ConnectionControl control, bool isKey, Lang lang) {
    switch (control) {
    case ConnectionControl::spinner: return {};
    case ConnectionControl::disconnect:
        return pick(lang, QStringLiteral("断开连接（保留 Key / 登录态）"),
                    QStringLiteral("Disconnect (keeps the key / login)"));
    case ConnectionControl::connect:
        // A key-based backend (isKey) gets the hint that connecting validates the key; any other
        // backend connects with the CLI login found on this machine.
        return isKey ? pick(lang, QStringLiteral("连接并自动验证 API Key"),
                            QStringLiteral("Connect and validate the API key"))
                     : pick(lang, QStringLiteral("用本机登录态连接"),
                            QStringLiteral("Connect using the local CLI login"));
    }
    // As in connectionControlText, a value outside the enumerators yields an empty tooltip.
    return {};
}

// Only the connected flag counts; the connecting state is not an input here.
bool statusDotGreen(const AuthStatus& auth) { return auth.connected; }

QString statusDotTooltip(const AuthStatus& auth, Lang lang) {
    // Checked first, so a detail on a disconnected status is never shown.
    if (!auth.connected)
        return pick(lang, QStringLiteral("未连接"), QStringLiteral("Not connected"));
    if (auth.detail) {
        const QString detail = isolated(*auth.detail);
        return pick(lang, QStringLiteral("已连接（") + detail + QStringLiteral("）"),
                    QStringLiteral("Connected (") + detail + QStringLiteral(")"));
    }
    return pick(lang, QStringLiteral("已连接"), QStringLiteral("Connected"));
}

QString laneOptionTooltip(Lang lang) {
    return pick(lang, QStringLiteral("这一栏用哪个模型 / 连接方式"),
                QStringLiteral("This lane's provider / connection"));
}

QString defaultModelTitle(Lang lang) { return pick(lang, QStringLiteral("默认模型"), QStringLiteral("Default model")); }

QString apiKeyTooltip(Backend backend, bool keptForThisRunOnly, Lang lang) {
    // The backend's name leads both texts, and the keptForThisRunOnly choice only changes what
    // follows it.
    const QString name = backendName(backend);
    // True when the keyring refused the key, so the tooltip says it lasts for this run only
    // instead of saying it is stored in the keyring.
    if (keptForThisRunOnly)
        return pick(
            lang, name + QStringLiteral(" API Key（系统钥匙环未能保存，仅在本次运行中保留；填写后点「连接」验证）"),
            name + QStringLiteral(" API key (the system keyring couldn't store it: kept for this run only; click "
                                  "Connect to validate)"));
    return pick(lang, name + QStringLiteral(" API Key（存于系统钥匙环；填写后点「连接」验证）"),
                name + QStringLiteral(" API key (stored in system keyring; click Connect to validate)"));
}

// Unlike every other text here this takes no language: the placeholder comes straight from the
// backend's info.
QString apiKeyPlaceholder(Backend backend) { return backendInfo(backend).keyPlaceholder; }

QString keyNotStoredText(Lang lang) {
    // What the user can do about it: the cause itself (no Secret Service, a locked keyring) is
    // in the event log in the key store's own words.
    return pick(lang,
                QStringLiteral("系统钥匙环未能保存，仅在本次运行中保留。要长期保存，请安装或解锁一个钥匙环"
                               "（如 gnome-keyring 或 KWallet），然后重新填写密钥。"),
                QStringLiteral("The system keyring couldn't store it: kept for this run only. To keep it, install or "
                               "unlock a keyring (such as gnome-keyring or KWallet), then enter the key again."));
}

QString keyCarryText(const QList<KeychainStore::CarryNote>& notes, Lane lane, Backend shown, Lang lang) {
    // One line per note that concerns this pane; they are joined with newlines at the end, so an
    // empty list, or one with no matching note, gives an empty string.
    QStringList lines;
    // Among notes that did not place a key, unclear is checked before byForm, and for a note that
    // is neither, taken alone tells an attempt to be retried at the next start from a provider
    // that already had another key.
    for (const KeychainStore::CarryNote& n : notes) {
        // A note for another lane is still told here when it placed a key under the backend this
        // pane shows, since this pane shows that backend's key.
        if (n.lane != lane && !(n.placed && n.to == shown))
            continue;
        // Lane::master is called the left pane; every other lane is called the right pane.
        const QString pane = n.lane == Lane::master
                                 ? pick(lang, QStringLiteral("左侧面板"), QStringLiteral("left pane"))
                                 : pick(lang, QStringLiteral("右侧面板"), QStringLiteral("right pane"));
        // The provider named is always the note's target backend, given in the current language.
        const QString provider = backendInfo(n.to).provider.in(lang);
        // Branch order matters: placed is checked before unclear, byForm and taken, so a placed
        // note always gets one of the first two texts whatever its other flags are; for instance,
        // placed true with byForm false gives "is now kept as the <provider> key".
        if (n.placed && n.byForm)
            lines << pick(lang,
                          QStringLiteral("此前为") + pane + QStringLiteral("保存的密钥是 ") + provider +
                              QStringLiteral(" 的密钥，已作为 ") + provider +
                              QStringLiteral(" 的密钥保存，不会发给其他服务商。"),
                          QStringLiteral("The key saved earlier for the ") + pane + QStringLiteral(" is a ") +
                              provider + QStringLiteral(" key, so it is now kept as the ") + provider +
                              QStringLiteral(" key and is not sent to any other provider."));
        else if (n.placed)
            lines << pick(lang,
                          QStringLiteral("此前为") + pane + QStringLiteral("保存的密钥已作为 ") + provider +
                              QStringLiteral(" 的密钥保存。"),
                          QStringLiteral("The key saved earlier for the ") + pane +
                              QStringLiteral(" is now kept as the ") + provider + QStringLiteral(" key."));
        else if (n.unclear)
            lines << pick(
                lang,
                QStringLiteral("此前为") + pane +
                    QStringLiteral(
                        "保存的密钥看不出是哪家服务商的，所以没有移过来，也不会发给任何服务商；它仍保存在原来的位置。如果它是 ") +
                    provider + QStringLiteral(" 的密钥，请在这里重新填写。"),
                QStringLiteral("The key saved earlier for the ") + pane +
                    QStringLiteral(" is in no provider's known form, so it was not carried over and is not sent to any "
                                   "provider. It is still kept where it was. If it is a ") +
                    provider + QStringLiteral(" key, enter it here again."));
        else if (n.byForm)
            lines << pick(lang,
                          QStringLiteral("此前为") + pane + QStringLiteral("保存的密钥是 ") + provider +
                              QStringLiteral(" 的密钥，没有移过来，也不会发给其他服务商；它仍保存在原来的位置。"),
                          QStringLiteral("The key saved earlier for the ") + pane + QStringLiteral(" is a ") +
                              provider +
                              QStringLiteral(" key: it was not carried over and is not sent to any other provider. It "
                                             "is still kept where it was."));
        else if (!n.taken)
            lines << pick(
                lang,
                QStringLiteral("此前为") + pane + QStringLiteral("保存的密钥暂时没能作为 ") + provider +
                    QStringLiteral(" 的密钥保存；它仍保存在原来的位置，下次启动时会再试。"),
                QStringLiteral("The key saved earlier for the ") + pane +
                    QStringLiteral(" could not be carried over to ") + provider +
                    QStringLiteral(" this time. It is still kept where it was and is tried again at the next start."));
        else
            lines << pick(lang,
                          QStringLiteral("此前为") + pane + QStringLiteral("保存的密钥没有作为 ") + provider +
                              QStringLiteral(" 的密钥保存（") + provider +
                              QStringLiteral(" 已有另一个密钥）；它仍保存在原来的位置。"),
                          QStringLiteral("The key saved earlier for the ") + pane +
                              QStringLiteral(" was not carried over to ") + provider +
                              QStringLiteral(" (it already has another key). It is still kept where it was."));
    }
    return lines.join(QLatin1Char('\n'));
}

QString baseUrlTooltip(Lang lang) {
    return pick(lang, QStringLiteral("API Base URL（有默认值，可覆盖）"),
                QStringLiteral("API base URL (default provided, can override)"));
}

QString useDefaultBaseUrlTitle(Lang lang) {
    return pick(lang, QStringLiteral("使用默认 base_url"), QStringLiteral("Use default base_url"));
}

} // namespace tv::ui
