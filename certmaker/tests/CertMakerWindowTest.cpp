#include "certmaker/CertMakerWindow.hpp"
#include "certmaker/tests/OpensslTool.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace Vantrel::certmaker {
namespace {

namespace fs = std::filesystem;

/// Records the messages instead of showing boxes.
class RecordingSink final : public MessageSink {
public:
    void inform(const QString& caption, const QString& text) override
    {
        captions << caption;
        messages << text;
    }
    void about(QWidget*, const QString& title, const QString&) override { abouts << title; }

    QStringList captions;
    QStringList messages;
    QStringList abouts;
};

/// One QApplication per test process, on the offscreen platform.
class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (QApplication::instance() == nullptr) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static int argc = 1;
            static char name[] = "certmaker_window_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        mSink = std::make_shared<RecordingSink>();
        mWindow = std::make_unique<CertMakerWindow>(SubjectSettings{}, mSink);
        mWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mWindow.get()));
    }

    /// Clicks "Generate" and waits until its outcome has been shown.
    QString generate()
    {
        const int before = static_cast<int>(mSink->messages.size());
        QSignalSpy finished(mWindow.get(), &CertMakerWindow::generationFinished);
        QTest::mouseClick(mWindow->generateButton(), Qt::LeftButton);
        if (mSink->messages.size() == before) {
            // A generation runs on its worker; the button stays off until it is done.
            EXPECT_FALSE(mWindow->generateButton()->isEnabled());
            EXPECT_TRUE(finished.wait(60000));
        }
        EXPECT_TRUE(mWindow->generateButton()->isEnabled());
        EXPECT_EQ(mSink->messages.size(), before + 1);
        EXPECT_EQ(mSink->captions.value(before), texts::kCaption);
        return mSink->messages.value(before);
    }

    std::shared_ptr<RecordingSink> mSink;
    std::unique_ptr<CertMakerWindow> mWindow;
    Vantrel::test::TempDir mFolder{"certmaker-window"};
};

TEST_F(WindowTest, StartsWithTitleHintsAndTheStartFolder)
{
    EXPECT_EQ(mWindow->windowTitle(), texts::kTitle);
    EXPECT_EQ(mWindow->hintLines(), (QStringList{QStringLiteral("Vantrel Certificate Maker will generate"),
                                                 QStringLiteral("a self-signed SSL/TLS certificate for you."),
                                                 QString(), QString()}));
    EXPECT_EQ(mWindow->folderEdit()->text(), CertMakerWindow::startFolder());
    EXPECT_TRUE(mWindow->domainEdit()->text().isEmpty());
    EXPECT_TRUE(mWindow->generateButton()->isEnabled());
    EXPECT_EQ(mWindow->generateButton()->text(), QStringLiteral("Generate"));
    EXPECT_EQ(mWindow->cancelButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(mWindow->browseButton()->text(), QStringLiteral("Browse"));
    EXPECT_FALSE(mWindow->windowIcon().isNull());
    bool domainLabel = false;
    bool folderLabel = false;
    for (const QLabel* label : mWindow->findChildren<QLabel*>()) {
        domainLabel = domainLabel || label->text() == QStringLiteral("SIP Domain:");
        folderLabel = folderLabel || label->text() == QStringLiteral("Save certificate files to this directory:");
    }
    EXPECT_TRUE(domainLabel);
    EXPECT_TRUE(folderLabel);
}

TEST_F(WindowTest, HintsFollowTheFocusAndTheTextsStay)
{
    QTest::mouseClick(mWindow->domainEdit(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mWindow->domainEdit()->hasFocus(); }, 5000));
    EXPECT_EQ(mWindow->hintLines(),
              (QStringList{QStringLiteral("The SIP domain of your Vantrel PBX,"),
                           QStringLiteral("it's fully qualified domain name."),
                           QStringLiteral("If you use an IP address as the SIP domain"),
                           QStringLiteral("with your PBX, then enter that IP address here.")}));
    QTest::keyClicks(mWindow->domainEdit(), QStringLiteral("sip.example.com"));

    QTest::mouseClick(mWindow->folderEdit(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mWindow->folderEdit()->hasFocus(); }, 5000));
    EXPECT_EQ(mWindow->hintLines(), (QStringList{QStringLiteral("The certificate files will be saved to"),
                                                 QStringLiteral(" this directory."), QString(), QString()}));
    EXPECT_EQ(mWindow->domainEdit()->text(), QStringLiteral("sip.example.com"));
}

TEST_F(WindowTest, EnterAndEscDoNothing)
{
    mWindow->folderEdit()->setText(QString::fromStdString(mFolder.path()));
    QTest::mouseClick(mWindow->domainEdit(), Qt::LeftButton);
    QTest::keyClicks(mWindow->domainEdit(), QStringLiteral("sip.example.com"));
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(mWindow->domainEdit(), key);
        QTest::keyClick(mWindow.get(), key);
    }
    QApplication::processEvents();
    EXPECT_TRUE(mWindow->isVisible());
    EXPECT_EQ(mWindow->result(), 0);
    EXPECT_TRUE(mSink->messages.isEmpty());
    EXPECT_TRUE(mWindow->generateButton()->isEnabled());
    EXPECT_TRUE(fs::is_empty(mFolder.path()));
}

TEST_F(WindowTest, BrowseStartsAtTheStartFolderAndKeepsTheDomain)
{
    mWindow->domainEdit()->setText(QStringLiteral("pbx.example.org"));
    QString askedTitle;
    QString askedStart;
    QString answer = QString::fromStdString(mFolder.path());
    mWindow->setFolderChooser([&](QWidget* owner, const QString& title, const QString& start) {
        EXPECT_EQ(owner, mWindow.get());
        askedTitle = title;
        askedStart = start;
        return answer;
    });
    QTest::mouseClick(mWindow->browseButton(), Qt::LeftButton);
    EXPECT_EQ(askedTitle, texts::kBrowseTitle);
    EXPECT_EQ(askedStart, CertMakerWindow::startFolder());
    EXPECT_EQ(mWindow->folderEdit()->text(), QString::fromStdString(mFolder.path()));
    EXPECT_EQ(mWindow->domainEdit()->text(), QStringLiteral("pbx.example.org"));
    answer.clear();  // cancelled: nothing changes
    QTest::mouseClick(mWindow->browseButton(), Qt::LeftButton);
    EXPECT_EQ(mWindow->folderEdit()->text(), QString::fromStdString(mFolder.path()));
}

TEST_F(WindowTest, AboutAndCancel)
{
    QTest::mouseClick(mWindow->aboutButton(), Qt::LeftButton);
    EXPECT_EQ(mSink->abouts, QStringList{QStringLiteral("About VantCertMaker")});
    EXPECT_TRUE(mWindow->isVisible());
    QTest::mouseClick(mWindow->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(mWindow->isVisible());
}

struct InputCase {
    std::string name;
    QString domain;
    std::string folder;  // "." the test's folder; "-" empty; else a name inside it
    QString message;
};

std::ostream& operator<<(std::ostream& out, const InputCase& c)
{
    return out << c.name;
}

class WindowInput : public WindowTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(WindowInput, GetsItsMessage)
{
    const InputCase& c = GetParam();
    std::ofstream(mFolder.file("plain-file")) << "x";
    const std::string folder = c.folder == "." ? mFolder.path() : c.folder == "-" ? "" : mFolder.file(c.folder);
    mWindow->domainEdit()->setText(c.domain);
    mWindow->folderEdit()->setText(QString::fromStdString(folder));
    EXPECT_EQ(generate(), c.message);
    EXPECT_EQ(mWindow->domainEdit()->text(), c.domain);
    EXPECT_EQ(mWindow->folderEdit()->text(), QString::fromStdString(folder));
    if (c.message != texts::kDone) {
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(mFolder.path())) {
            files += entry.path().filename() != "plain-file" ? 1 : 0;
        }
        EXPECT_EQ(files, 0u);
    }
}

const QString k64 = QString(31, QChar('a')) + QStringLiteral(".") + QString(32, QChar('b'));
const QString k65 = QString(32, QChar('a')) + QStringLiteral(".") + QString(32, QChar('b'));

INSTANTIATE_TEST_SUITE_P(
    Table, WindowInput,
    ::testing::Values(InputCase{"EmptyDomain", QString(), ".", texts::kEmptyDomain},
                      InputCase{"Domain64", k64, ".", texts::kDone},
                      InputCase{"Domain65", k65, ".", texts::kLongDomain},
                      InputCase{"EmptyFolder", QStringLiteral("sip.example.com"), "-", texts::kEmptyFolder},
                      InputCase{"ParentPath", QStringLiteral("../x"), ".", texts::kBadDomain},
                      InputCase{"Slash", QStringLiteral("a/b"), ".", texts::kBadDomain},
                      InputCase{"Space", QStringLiteral("x y"), ".", texts::kBadDomain},
                      InputCase{"MissingFolder", QStringLiteral("sip.example.com"), "absent", texts::kNoFolder},
                      InputCase{"FileAsFolder", QStringLiteral("sip.example.com"), "plain-file",
                                texts::kNotAFolder}),
    [](const auto& info) { return info.param.name; });

TEST_F(WindowTest, GenerateWritesTheThreeFilesAndAgainReplacesThem)
{
    const std::string domain = "sip.example.com";
    mWindow->domainEdit()->setText(QString::fromStdString(domain));
    mWindow->folderEdit()->setText(QString::fromStdString(mFolder.path()));
    ASSERT_EQ(generate(), texts::kDone);
    const DomainFiles files = domainFiles(mFolder.path(), domain);
    for (const auto& path : {files.rootCertificate, files.domainCertificate, files.domainKey}) {
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
    const auto verified = test::openssl({"verify", "-CAfile", files.rootCertificate, files.domainCertificate});
    EXPECT_EQ(verified.status, 0) << verified.output;
    const auto serial = test::openssl({"x509", "-in", files.domainCertificate, "-noout", "-serial"}).output;

    // The window after a run, saved beside the test's output.
    const QString shot = QStringLiteral("certmaker_window.png");
    EXPECT_TRUE(mWindow->grab().save(shot));
    std::cout << "window picture: " << fs::absolute(shot.toStdString()) << std::endl;

    ASSERT_EQ(generate(), texts::kDone);
    EXPECT_NE(test::openssl({"x509", "-in", files.domainCertificate, "-noout", "-serial"}).output, serial);
    EXPECT_EQ(test::openssl({"verify", "-CAfile", files.rootCertificate, files.domainCertificate}).status, 0);
    // The root certificate went to the chosen folder only.
    EXPECT_FALSE(fs::exists("root_cert_" + domain + ".pem"));
}

} // namespace
} // namespace Vantrel::certmaker
