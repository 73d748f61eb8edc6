#pragma once

// The desktop service of the running application: the toolkit's folder chooser and save panel,
// the desktop's handlers for addresses and files, and the file manager. Revealing a file asks
// the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to show it selected; where
// no file manager answers, the file's folder is opened instead.

#include "DesktopService.h"

namespace tv::ui {

class SystemDesktopService : public DesktopService {
public:
    std::optional<QString> chooseFolder(const QString& acceptLabel) override;
    std::optional<QString> chooseSaveFile(const QString& suggestedName) override;
    void reveal(const QString& path) override;

protected:
    void doOpenUrl(const QUrl& url) override;
};

} // namespace tv::ui
