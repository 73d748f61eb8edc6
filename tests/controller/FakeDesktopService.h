#pragma once

#include "DesktopService.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace tv::test {

// A desktop that never opens a window: it answers the choosers and questions with preset
// values and records what it was asked, opened or revealed. With `opensFail` it has nothing to
// open with (no handler, no file manager); with `revealsLater` a reveal ends only when
// finishReveals() says so, as the file manager's answer over the bus does.
class FakeDesktopService : public DesktopService {
public:
    std::optional<QString> folderAnswer; // absent: the user cancels
    std::optional<QString> saveAnswer;
    QStringList folderPrompts; // the accept labels asked for
    QStringList saveSuggestions;
    UnsavedChoice unsavedAnswer = UnsavedChoice::cancel;
    QStringList unsavedQuestions; // the texts of the unsaved-text questions asked
    QList<Lang> unsavedLangs;
    QList<QUrl> opened;
    QStringList revealed;
    bool opensFail = false;
    bool revealsLater = false;
    QList<Opened> pendingReveals;
    // Runs for each address opened, as the desktop would start a browser for it.
    std::function<void(const QUrl&)> onOpen;

    // Ends the reveals asked for so far, each with the outcome `opensFail` gives now.
    void finishReveals() {
        const QList<Opened> pending = std::exchange(pendingReveals, {});
        for (const Opened& shown : pending)
            shown(!opensFail);
    }

    std::optional<QString> chooseFolder(const QString& acceptLabel) override {
        folderPrompts << acceptLabel;
        return folderAnswer;
    }
    std::optional<QString> chooseSaveFile(const QString& suggestedName) override {
        saveSuggestions << suggestedName;
        return saveAnswer;
    }
    void askUnsaved(const QString& text, Lang lang, std::function<void(UnsavedChoice)> answered) override {
        unsavedQuestions << text;
        unsavedLangs << lang;
        answered(unsavedAnswer);
    }

protected:
    bool doOpenUrl(const QUrl& url) override {
        opened << url;
        if (onOpen)
            onOpen(url);
        return !opensFail;
    }
    void doReveal(const QString& path, Opened shown) override {
        revealed << path;
        if (revealsLater)
            pendingReveals << std::move(shown);
        else
            shown(!opensFail);
    }
};

} // namespace tv::test
