#include "certmaker/LogoWidget.hpp"

#include <QPainter>
#include <QPainterPath>

namespace Vantrel::certmaker {

namespace {

const QColor kBlue(24, 82, 160);
const QColor kTeal(22, 160, 150);

/// The shield in a square of side `side` at the origin.
void drawShield(QPainter& painter, qreal side)
{
    QPainterPath shield;
    shield.moveTo(side * 0.5, side * 0.04);
    shield.lineTo(side * 0.92, side * 0.2);
    shield.cubicTo(side * 0.92, side * 0.62, side * 0.72, side * 0.84, side * 0.5, side * 0.96);
    shield.cubicTo(side * 0.28, side * 0.84, side * 0.08, side * 0.62, side * 0.08, side * 0.2);
    shield.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBlue);
    painter.drawPath(shield);
    // A "V" made of two strokes, the second in the accent colour.
    QPen stroke(Qt::white, side * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(stroke);
    painter.drawLine(QPointF(side * 0.3, side * 0.3), QPointF(side * 0.5, side * 0.72));
    stroke.setColor(kTeal.lighter(150));
    painter.setPen(stroke);
    painter.drawLine(QPointF(side * 0.5, side * 0.72), QPointF(side * 0.7, side * 0.3));
}

constexpr qreal kAspect = 3.4;  // width over height of the logo with its name

} // namespace

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(136, 40);
}

QSize LogoWidget::sizeHint() const
{
    return {272, 80};
}

void LogoWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fit the logo's box into the widget, keeping its aspect ratio.
    qreal width = this->width();
    qreal height = width / kAspect;
    if (height > this->height()) {
        height = this->height();
        width = height * kAspect;
    }
    painter.translate((this->width() - width) / 2, (this->height() - height) / 2);
    drawShield(painter, height);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(static_cast<int>(height * 0.40));
    painter.setFont(font);
    painter.setPen(kBlue);
    painter.drawText(QRectF(height * 1.05, 0, width - height * 1.05, height * 0.62), Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("Vantrel"));
    font.setBold(false);
    font.setPixelSize(static_cast<int>(height * 0.18));
    painter.setFont(font);
    painter.setPen(kTeal.darker(120));
    painter.drawText(QRectF(height * 1.05, height * 0.64, width - height * 1.05, height * 0.36),
                     Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Certificate Maker"));
}

QIcon applicationIcon()
{
    QIcon icon;
    for (const int side : {16, 32, 48, 64, 128}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        drawShield(painter, side);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace Vantrel::certmaker
