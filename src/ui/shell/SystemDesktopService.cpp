#include "SystemDesktopService.h"

#include "ScopeGuard.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

namespace tv::ui {

namespace {
int g_modalLoops = 0;
} // namespace

bool SystemDesktopService::inModalLoop() { return g_modalLoops > 0; }

std::optional<QStringList> SystemDesktopService::runModal(QFileDialog* dialog) {
    QPointer<QFileDialog> guard(dialog);
    ++g_modalLoops;
    auto ended = ScopeGuard([] { --g_modalLoops; });
    const int result = dialog->exec();
    if (!guard)
        return std::nullopt;
    const QStringList files = result == QDialog::Accepted ? guard->selectedFiles() : QStringList();
    guard->deleteLater();
    if (files.isEmpty())
        return std::nullopt;
    return files;
}

std::optional<QString> SystemDesktopService::chooseFolder(const QString& acceptLabel) {
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    dialog->setWindowTitle(acceptLabel);
    dialog->setDirectory(QDir::homePath());
    const std::optional<QStringList> chosen = runModal(dialog);
    if (!chosen)
        return std::nullopt;
    return chosen->first();
}

std::optional<QString> SystemDesktopService::chooseSaveFile(const QString& suggestedName) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::homePath();
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(dir);
    dialog->selectFile(suggestedName);
    const std::optional<QStringList> chosen = runModal(dialog);
    if (!chosen || chosen->first().isEmpty())
        return std::nullopt;
    return chosen->first();
}

void SystemDesktopService::askUnsaved(const QString& text, Lang lang, std::function<void(UnsavedChoice)> answered) {
    // On the heap and opened, never exec()'d: a window deleted while the question is up (a quit)
    // takes the box with it, and no nested loop is left running on a freed dialog.
    QPointer<QMessageBox> box = new QMessageBox(QApplication::activeWindow());
    box->setObjectName(QStringLiteral("desktop.unsaved"));
    box->setWindowTitle(QStringLiteral("Tessarvelon"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Save);
    box->setEscapeButton(QMessageBox::Cancel);
    box->button(QMessageBox::Save)->setText(pick(lang, QStringLiteral("保存"), QStringLiteral("Save")));
    box->button(QMessageBox::Discard)->setText(pick(lang, QStringLiteral("放弃修改"), QStringLiteral("Discard")));
    box->button(QMessageBox::Cancel)->setText(pick(lang, QStringLiteral("取消"), QStringLiteral("Cancel")));
    QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
        if (!box)
            return;
        const QMessageBox::StandardButton button = box->standardButton(box->clickedButton());
        box->deleteLater();
        // Anything but Save or Discard (Escape, the close button, a rejected dialog) keeps the text.
        answered(button == QMessageBox::Save      ? UnsavedChoice::save
                 : button == QMessageBox::Discard ? UnsavedChoice::discard
                                                  : UnsavedChoice::cancel);
    });
    box->open();
}

void SystemDesktopService::doReveal(const QString& path, Opened shown) {
    const QString folder = QFileInfo(path).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        shown(openFolder(folder));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous: a file manager that has to start first must not hold the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, folder, shown = std::move(shown)] {
        watcher->deleteLater();
        shown(!watcher->isError() || openFolder(folder));
    });
}

bool SystemDesktopService::mayOpen(const QUrl& url, const FileGate& gate) {
    if (isOpenableLink(url))
        return true;
    if (!url.isLocalFile())
        return false;
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return !path.isEmpty() && gate && gate(path);
}

bool SystemDesktopService::doOpenUrl(const QUrl& url) {
    if (!mayOpen(url, m_fileGate))
        return false;
    return QDesktopServices::openUrl(url);
}

bool SystemDesktopService::openFolder(const QString& folder) {
    return QFileInfo(folder).isDir() && QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace tv::ui
