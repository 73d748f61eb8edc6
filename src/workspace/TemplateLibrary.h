#pragma once

// The ready-made project ideas of the start page: a card each, a complete build request in both
// languages, and the starter page written before the agents begin. Constant data only.

#include "ProjectFiles.h"
#include "Types.h"

#include <QList>
#include <QString>

namespace tv {

struct AppTemplate {
    QString id;
    QString icon; // the symbol name of the card's icon
    QString titleZh;
    QString titleEn;
    QString descZh;
    QString descEn;
    QString goalZh;
    QString goalEn;
    bool scaffold = true;
    bool operator==(const AppTemplate&) const = default;

    // The starter files: none without a scaffold, otherwise "index.html" with the starter page.
    QList<ProjectFiles::ParsedFile> files(Lang lang) const;
};

namespace TemplateLibrary {

// The six templates, in the order the start page shows them.
const QList<AppTemplate>& all();

// The starter page: a centred card with the title, the subtitle and a note that the AI is at work.
// Title and subtitle are inserted as given.
QString scaffoldHTML(const QString& title, const QString& subtitle, Lang lang);

} // namespace TemplateLibrary

} // namespace tv
