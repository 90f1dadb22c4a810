#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include <memory>

// An image switch: an on and an off background and a round handle at the
// left (off) or right (on) end. Each click toggles it; users connect the
// inherited clicked() and read isChecked().
class LumSwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LumSwitchButton(QWidget* parent = nullptr);
    ~LumSwitchButton() override;

    void setImages(const QString& onImagePath, const QString& offImagePath);
    void setHandleImage(const QString& path);
    // Emits nothing.
    void setChecked(bool checked);
    bool isChecked() const { return checked_; }
    int handleX() const { return handleX_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeHandle();

    bool checked_ = false;
    std::unique_ptr<QPixmap> onImage_;
    std::unique_ptr<QPixmap> offImage_;
    std::unique_ptr<QPixmap> handleImage_;
    int handleX_ = 0;
};
