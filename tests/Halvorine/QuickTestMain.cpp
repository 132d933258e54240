// Qt Quick tests of the window, offscreen, over fake disc and volume layers
// and a recording eject tool.
#include "DiscEject.h"
#include "IconImageProvider.h"
#include "ShellTestSupport.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(HalvorinePlugin)
Q_IMPORT_QML_PLUGIN(Halvorine_ViewsPlugin)

// What the QML tests reach besides the application: disc events and the ejects.
class TestSupport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList ejects MEMBER m_ejects NOTIFY ejectsChanged)
    Q_PROPERTY(QString tempPath READ tempPath CONSTANT)

public:
    explicit TestSupport(zelto::test::ShellFixture *fixture) : m_fixture(fixture)
    {
        zelto::setDiscEjector(zelto::DiscEjector(QStringLiteral("eject"),
                                                 [this](const QString &program, const QStringList &arguments) {
                                                     m_ejects.append(program + QLatin1Char(' ') + arguments.join(' '));
                                                     Q_EMIT ejectsChanged();
                                                     return true;
                                                 }));
    }
    Q_INVOKABLE void insertDisc(const QString &name)
    {
        m_fixture->discs->insert(zelto::test::FakeDiskEventSource::audioCD(name));
    }
    Q_INVOKABLE void removeDisc(const QString &name)
    {
        m_fixture->discs->remove(zelto::test::FakeDiskEventSource::audioCD(name));
    }
    [[nodiscard]] QString tempPath() const { return m_fixture->appData.root(); }

Q_SIGNALS:
    void ejectsChanged();

private:
    zelto::test::ShellFixture *m_fixture;
    QStringList m_ejects;
};

class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        m_quick.start();
        m_support = std::make_unique<TestSupport>(m_quick.fixture.get());
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        zelto::test::QuickTestApp::prepare(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), m_support.get());
    }
    void cleanupTestCase()
    {
        m_support.reset();
        m_quick.stop();
    }

private:
    zelto::test::QuickTestApp m_quick;
    std::unique_ptr<TestSupport> m_support;
};

QUICK_TEST_MAIN_WITH_SETUP(shell, Setup)

#include "QuickTestMain.moc"
