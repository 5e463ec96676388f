#include "certmaker/MessageSink.hpp"

#include <QMessageBox>

namespace Vantrel::certmaker {

void MessageBoxSink::inform(const QString& caption, const QString& text)
{
    QMessageBox::information(nullptr, caption, text);
}

void MessageBoxSink::about(QWidget* owner, const QString& title, const QString& text)
{
    QMessageBox::about(owner, title, text);
}

} // namespace Vantrel::certmaker
