#pragma once

// An image file scaled to fit, centred, with a padding of 12 on every side; "⚠️" when the file is
// not a readable image. The file is read again whenever the token changes.

#include <QImage>
#include <QString>
#include <QWidget>

namespace tv::ui {

class ImagePreview : public QWidget {
    Q_OBJECT
public:
    explicit ImagePreview(QWidget* parent = nullptr);

    // Reads the file when the path or the token differs from the last read.
    void apply(const QString& path, int token);

    bool readable() const { return !m_image.isNull(); }
    int reads() const { return m_reads; }
    QString path() const { return m_path; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_path;
    int m_token = -1;
    int m_reads = 0;
    QImage m_image;
};

} // namespace tv::ui
