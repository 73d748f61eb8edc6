#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tv {

// The desktop around the controller: the folder chooser, the save panel, the browser, the
// default application for a file and the file manager. The application gives the real one
// (file dialogs and the desktop's URL handlers); tests give a fake. The controller never
// opens a window itself.
class DesktopService {
public:
    virtual ~DesktopService() = default;

    // A modal folder chooser: folders only, creating a new folder allowed, `acceptLabel` on the
    // confirm button. Absent when the user cancels.
    virtual std::optional<QString> chooseFolder(const QString& acceptLabel) = 0;
    // A modal save panel proposing the file name `suggestedName`. Absent when the user cancels.
    virtual std::optional<QString> chooseSaveFile(const QString& suggestedName) = 0;

    // Opens a web address in the browser. Only http and https addresses are ever handed on;
    // returns whether the address was handed on.
    bool openInBrowser(const QUrl& url);
    // Opens a link the user clicked in a chat message: a web address in the browser, a mail
    // address in the mail program; anything else (file, script, custom schemes) is refused.
    bool openLink(const QUrl& url);
    // Opens a local file with its default application; returns whether it was handed on.
    bool openFile(const QString& path);
    // Shows a file or folder selected in the file manager.
    virtual void reveal(const QString& path) = 0;

    static bool isBrowsable(const QUrl& url);
    static bool isMailAddress(const QUrl& url);

protected:
    virtual void doOpenUrl(const QUrl& url) = 0;
};

} // namespace tv
