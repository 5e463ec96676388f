#pragma once

#include <QString>

class QWidget;

namespace Vantrel::certmaker {

/// Where the window's messages go: message boxes in the program, a recorder in tests.
/// Thread: the window's thread.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    /// An information message ("Information" caption, information icon, no owner).
    virtual void inform(const QString& caption, const QString& text) = 0;
    /// The About box, modal over the window.
    virtual void about(QWidget* owner, const QString& title, const QString& text) = 0;
};

/// Modal message boxes.
class MessageBoxSink final : public MessageSink {
public:
    void inform(const QString& caption, const QString& text) override;
    void about(QWidget* owner, const QString& title, const QString& text) override;
};

} // namespace Vantrel::certmaker
