#include "certmaker/CertMakerWindow.hpp"
#include "certmaker/LogoWidget.hpp"

#include <QApplication>

#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VantCertMaker"));
    QApplication::setWindowIcon(Vantrel::certmaker::applicationIcon());

    using namespace Vantrel::certmaker;
    auto sink = std::make_shared<MessageBoxSink>();
    SubjectSettings settings;
    std::string error;
    const auto path = QApplication::applicationDirPath() + QStringLiteral("/VantCertMaker.ini");
    const auto loaded = loadSubjectSettings(path.toStdString(), settings, error);
    if (loaded != SettingsResult::Ok && loaded != SettingsResult::Missing) {
        sink->inform(texts::kCaption, QStringLiteral("VantCertMaker.ini is not used (%1); the default subject "
                                                     "settings apply.")
                                          .arg(QString::fromStdString(error)));
    }
    CertMakerWindow window(settings, sink);
    window.show();
    return QApplication::exec();
}
