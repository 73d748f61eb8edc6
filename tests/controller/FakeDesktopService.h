#pragma once

#include "DesktopService.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tv::test {

// A desktop that never opens a window: it answers the choosers with preset values and
// records what it was asked to open or reveal.
class FakeDesktopService : public DesktopService {
public:
    std::optional<QString> folderAnswer;   // absent: the user cancels
    std::optional<QString> saveAnswer;
    QStringList folderPrompts;             // the accept labels asked for
    QStringList saveSuggestions;
    QList<QUrl> opened;
    QStringList revealed;

    std::optional<QString> chooseFolder(const QString& acceptLabel) override {
        folderPrompts << acceptLabel;
        return folderAnswer;
    }
    std::optional<QString> chooseSaveFile(const QString& suggestedName) override {
        saveSuggestions << suggestedName;
        return saveAnswer;
    }
    void reveal(const QString& path) override { revealed << path; }

protected:
    void doOpenUrl(const QUrl& url) override { opened << url; }
};

} // namespace tv::test
