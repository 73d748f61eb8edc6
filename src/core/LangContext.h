#pragma once

#include "Types.h"

#include <QObject>

namespace tv {

// Carries the interface language to every view. Views read `lang()` and re-render on
// `langChanged`; where nothing has set it, the language is Chinese.
class LangContext : public QObject {
    Q_OBJECT
public:
    explicit LangContext(QObject* parent = nullptr) : QObject(parent) {}

    Lang lang() const { return m_lang; }
    void setLang(Lang lang) {
        if (lang == m_lang)
            return;
        m_lang = lang;
        Q_EMIT langChanged(lang);
    }
    QString pick(const QString& zh, const QString& en) const { return tv::pick(m_lang, zh, en); }

Q_SIGNALS:
    void langChanged(tv::Lang lang);

private:
    Lang m_lang = Lang::zh;
};

} // namespace tv
