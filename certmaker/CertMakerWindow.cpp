#include "certmaker/CertMakerWindow.hpp"

#include "certmaker/LogoWidget.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace Vantrel::certmaker {

namespace {

QFrame* line(QFrame::Shape shape)
{
    auto* frame = new QFrame;
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

QString messageFor(CertResult result, const std::string& reason)
{
    const QString why = QString::fromStdString(reason);
    switch (result) {
    case CertResult::Ok: return texts::kDone;
    case CertResult::BadDomain: return texts::kBadDomain;
    case CertResult::NoFolder: return texts::kNoFolder;
    case CertResult::NotAFolder: return texts::kNotAFolder;
    case CertResult::FolderNotWritable: return QStringLiteral("The certificate files directory is not writable: %1.").arg(why);
    case CertResult::KeyFailed:
    case CertResult::CertificateFailed: return QStringLiteral("The certificates could not be made: %1.").arg(why);
    case CertResult::WriteFailed: return QStringLiteral("The certificate files could not be written: %1.").arg(why);
    }
    return why;
}

} // namespace

CertMakerWindow::CertMakerWindow(SubjectSettings settings, std::shared_ptr<MessageSink> sink, QWidget* parent)
    : QDialog(parent), mGenerator(std::move(settings)), mSink(std::move(sink))
{
    setWindowTitle(texts::kTitle);
    setWindowIcon(applicationIcon());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(background);
    setAutoFillBackground(true);

    mDomain = new QLineEdit;
    mFolder = new QLineEdit(startFolder());
    mBrowse = new QPushButton(QStringLiteral("Browse"));
    mGenerate = new QPushButton(QStringLiteral("Generate"));
    mCancel = new QPushButton(QStringLiteral("Cancel"));
    mAbout = new QPushButton(QStringLiteral("About VantCertMaker..."));
    mAbout->setFlat(true);
    // Enter must not press any of them (the window ignores Enter).
    for (QPushButton* button : {mBrowse, mGenerate, mCancel, mAbout}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    for (QLineEdit* edit : {mDomain, mFolder}) {
        edit->setMinimumWidth(320);
        edit->installEventFilter(this);
    }

    auto* inputs = new QGridLayout;
    inputs->addWidget(new QLabel(QStringLiteral("SIP Domain:")), 0, 0, 1, 2);
    inputs->addWidget(mDomain, 1, 0, 1, 2);
    inputs->setRowMinimumHeight(2, 12);
    inputs->addWidget(new QLabel(QStringLiteral("Save certificate files to this directory:")), 3, 0);
    inputs->addWidget(mBrowse, 3, 1, Qt::AlignRight);
    inputs->addWidget(mFolder, 4, 0, 1, 2);
    inputs->setRowStretch(5, 1);

    auto* hints = new QVBoxLayout;
    hints->addSpacing(12);
    for (QLabel*& hint : mHints) {
        hint = new QLabel;
        hint->setMinimumWidth(290);
        hints->addWidget(hint);
    }
    hints->addStretch(1);

    auto* middle = new QHBoxLayout;
    middle->addLayout(inputs, 1);
    middle->addSpacing(8);
    middle->addWidget(line(QFrame::VLine));
    middle->addSpacing(8);
    middle->addLayout(hints);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mAbout);
    buttons->addStretch(1);
    buttons->addWidget(mGenerate);
    buttons->addWidget(mCancel);

    auto* logoRow = new QHBoxLayout;
    logoRow->addWidget(new LogoWidget);
    logoRow->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(logoRow);
    layout->addWidget(line(QFrame::HLine));
    layout->addLayout(middle, 1);
    layout->addWidget(line(QFrame::HLine));
    layout->addLayout(buttons);

    // Only "Generate" takes the focus by tabbing, so it has the focus at first.
    for (QWidget* other : {static_cast<QWidget*>(mBrowse), static_cast<QWidget*>(mCancel),
                           static_cast<QWidget*>(mAbout), static_cast<QWidget*>(mDomain),
                           static_cast<QWidget*>(mFolder)}) {
        other->setFocusPolicy(other == mDomain || other == mFolder ? Qt::ClickFocus : Qt::NoFocus);
    }
    mGenerate->setFocus(Qt::OtherFocusReason);

    setHints(QStringLiteral("Vantrel Certificate Maker will generate"),
             QStringLiteral("a self-signed SSL/TLS certificate for you."), {}, {});

    connect(mBrowse, &QPushButton::clicked, this, &CertMakerWindow::browse);
    connect(mGenerate, &QPushButton::clicked, this, &CertMakerWindow::generate);
    connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(mAbout, &QPushButton::clicked, this, &CertMakerWindow::showAbout);

    mChooser = [](QWidget* owner, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    };
    setFixedSize(sizeHint());
}

CertMakerWindow::~CertMakerWindow()
{
    // The worker's last step posts finishGeneration to this object; the events still
    // queued for it go with it.
    if (mWorker.joinable()) {
        mWorker.join();
    }
}

QString CertMakerWindow::startFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QDir(desktop).exists() && desktop != QDir::homePath()) {
        return desktop;
    }
    return QDir::homePath();
}

QStringList CertMakerWindow::hintLines() const
{
    QStringList lines;
    for (const QLabel* hint : mHints) {
        lines << hint->text();
    }
    return lines;
}

void CertMakerWindow::setHints(const QString& l1, const QString& l2, const QString& l3, const QString& l4)
{
    mHints[0]->setText(l1);
    mHints[1]->setText(l2);
    mHints[2]->setText(l3);
    mHints[3]->setText(l4);
}

void CertMakerWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: event->accept(); return;
    default: QDialog::keyPressEvent(event);
    }
}

bool CertMakerWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        if (watched == mDomain) {
            setHints(QStringLiteral("The SIP domain of your Vantrel PBX,"),
                     QStringLiteral("it's fully qualified domain name."),
                     QStringLiteral("If you use an IP address as the SIP domain"),
                     QStringLiteral("with your PBX, then enter that IP address here."));
        } else if (watched == mFolder) {
            setHints(QStringLiteral("The certificate files will be saved to"), QStringLiteral(" this directory."), {},
                     {});
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CertMakerWindow::browse()
{
    const QString chosen = mChooser(this, texts::kBrowseTitle, startFolder());
    if (!chosen.isEmpty()) {
        mFolder->setText(QDir::toNativeSeparators(chosen));
    }
}

void CertMakerWindow::showAbout()
{
    mSink->about(this, QStringLiteral("About VantCertMaker"),
                 QStringLiteral("VantCertMaker\n\nMakes a root certificate, a domain certificate and its key "
                                "for one SIP domain of a Vantrel PBX."));
}

void CertMakerWindow::generate()
{
    if (mBusy) {
        return;
    }
    const QString domain = mDomain->text();
    const QString folder = mFolder->text();
    if (domain.isEmpty()) {
        mSink->inform(texts::kCaption, texts::kEmptyDomain);
        return;
    }
    if (domain.size() > static_cast<int>(kMaxDomainLength)) {
        mSink->inform(texts::kCaption, texts::kLongDomain);
        return;
    }
    if (folder.isEmpty()) {
        mSink->inform(texts::kCaption, texts::kEmptyFolder);
        return;
    }
    const std::string domainText = domain.toStdString();
    const std::string folderText = QDir::fromNativeSeparators(folder).toStdString();
    std::string reason;
    if (const auto checked = CertGenerator::checkInput(domainText, folderText, reason); checked != CertResult::Ok) {
        mSink->inform(texts::kCaption, messageFor(checked, reason));
        return;
    }
    mGenerate->setEnabled(false);
    mBusy = true;
    mWorker = std::thread([this, domainText, folderText] {
        mResult = mGenerator.generate(domainText, folderText, mReason);
        QMetaObject::invokeMethod(this, &CertMakerWindow::finishGeneration, Qt::QueuedConnection);
    });
}

void CertMakerWindow::finishGeneration()
{
    mWorker.join();
    mBusy = false;
    mGenerate->setEnabled(true);
    mSink->inform(texts::kCaption, messageFor(mResult, mReason));
    emit generationFinished(static_cast<int>(mResult));
}

} // namespace Vantrel::certmaker
