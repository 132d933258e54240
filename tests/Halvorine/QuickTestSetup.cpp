#include "Concurrency.h"
#include "QuickTestSetup.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>

namespace zelto::test {

QuickTestSetup::QuickTestSetup(QString contextName, Start start, MakeSupport makeSupport)
    : m_contextName(std::move(contextName)), m_start(start), m_makeSupport(std::move(makeSupport))
{
}

QuickTestSetup::~QuickTestSetup() = default;

void QuickTestSetup::applicationAvailable()
{
    if (m_start == Start::lookOnly) {
        QStandardPaths::setTestModeEnabled(true);
        setUpLook();
    } else {
        m_quick.start(m_start == Start::onboardedApp);
    }
    m_support = m_makeSupport(m_quick);
}

void QuickTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    QuickTestApp::prepare(engine);
    engine->rootContext()->setContextProperty(m_contextName, m_support.get());
}

void QuickTestSetup::cleanupTestCase()
{
    // The support object may hold the library the application also reaches.
    m_support.reset();
    m_quick.stop();
    // Work a test left running ends before the exit frees what it uses.
    if (!finishPoolWork(std::chrono::minutes(1)))
        qWarning("work on the thread pools did not end within a minute");
}

} // namespace zelto::test
