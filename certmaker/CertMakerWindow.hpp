#pragma once

#include "certmaker/CertGenerator.hpp"
#include "certmaker/DomainName.hpp"
#include "certmaker/MessageSink.hpp"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Vantrel::certmaker {

/// Texts of the window that tests and the program share.
namespace texts {
inline const QString kTitle = QStringLiteral("Vantrel Certificate Maker");
inline const QString kCaption = QStringLiteral("Information");
inline const QString kEmptyDomain = QStringLiteral("The SIP Domain can't be empty.");
inline const QString kLongDomain = QStringLiteral("The SIP Domain size can't more than 64.");
inline const QString kEmptyFolder = QStringLiteral("The certificate files directory can't be empty.");
inline const QString kBadDomain =
    QStringLiteral("The SIP Domain must be a host name (letters, digits, \"-\" and \".\") or an IP address.");
inline const QString kNoFolder = QStringLiteral("The certificate files directory does not exist.");
inline const QString kNotAFolder = QStringLiteral("The certificate files directory is not a directory.");
inline const QString kDone = QStringLiteral("Congratulations! your certificate files have been generated.");
inline const QString kBrowseTitle = QStringLiteral("Please select a folder:");
} // namespace texts

/// The certificate maker's main window: the SIP domain and the target folder, four hint
/// lines that follow the focus, "Browse", "Generate" and "Cancel", and an About entry.
/// Enter and Esc do nothing; only "Cancel" or the close box end it. "Generate" checks the
/// input at once and runs the generator on a worker thread, with the button disabled
/// until the outcome is shown, so the window keeps painting meanwhile.
/// Thread: the GUI thread; it owns the worker thread and waits for it when destroyed.
class CertMakerWindow final : public QDialog {
    Q_OBJECT

public:
    /// Returns the chosen folder, or an empty text when the user cancelled.
    using FolderChooser = std::function<QString(QWidget* owner, const QString& title, const QString& start)>;

    CertMakerWindow(SubjectSettings settings, std::shared_ptr<MessageSink> sink, QWidget* parent = nullptr);
    ~CertMakerWindow() override;

    /// Replaces the directory dialog (tests).
    void setFolderChooser(FolderChooser chooser) { mChooser = std::move(chooser); }
    /// The Desktop folder when there is one, else the home folder.
    [[nodiscard]] static QString startFolder();

    [[nodiscard]] QLineEdit* domainEdit() const { return mDomain; }
    [[nodiscard]] QLineEdit* folderEdit() const { return mFolder; }
    [[nodiscard]] QPushButton* generateButton() const { return mGenerate; }
    [[nodiscard]] QPushButton* browseButton() const { return mBrowse; }
    [[nodiscard]] QPushButton* cancelButton() const { return mCancel; }
    [[nodiscard]] QPushButton* aboutButton() const { return mAbout; }
    [[nodiscard]] QStringList hintLines() const;

signals:
    /// A generation has ended and its message was shown.
    void generationFinished(int result);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void browse();
    void generate();
    void finishGeneration();
    void showAbout();
    void setHints(const QString& l1, const QString& l2, const QString& l3, const QString& l4);

    CertGenerator mGenerator;
    std::shared_ptr<MessageSink> mSink;
    FolderChooser mChooser;
    QLineEdit* mDomain = nullptr;
    QLineEdit* mFolder = nullptr;
    QPushButton* mBrowse = nullptr;
    QPushButton* mGenerate = nullptr;
    QPushButton* mCancel = nullptr;
    QPushButton* mAbout = nullptr;
    QLabel* mHints[4] = {};
    std::thread mWorker;
    bool mBusy = false;
    CertResult mResult = CertResult::Ok;  // written by the worker, read after joining it
    std::string mReason;
};

} // namespace Vantrel::certmaker
