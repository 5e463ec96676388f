#pragma once

#include <QIcon>
#include <QWidget>

namespace Vantrel::certmaker {

/// The program's logo, drawn rather than loaded: a shield with a handset-like arc and the
/// name beside it, scaled to the widget with its aspect ratio kept and centred.
/// Thread: the window's thread.
class LogoWidget final : public QWidget {
public:
    explicit LogoWidget(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The application icon: the logo's shield alone.
[[nodiscard]] QIcon applicationIcon();

} // namespace Vantrel::certmaker
