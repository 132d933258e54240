#pragma once

#include "shell/ShellTestSupport.h"

#include <QObject>

#include <functional>
#include <memory>

class QQmlEngine;

namespace zelto::test {

// The setup object every Qt Quick test runner here shares: it starts the
// application (or only the look, for screens tested over their own
// controller), prepares each engine like the application does, and hands the
// runner's support object to QML under one context name.
class QuickTestSetup : public QObject
{
    Q_OBJECT

public:
    enum class Start { lookOnly, app, onboardedApp };
    using MakeSupport = std::function<std::unique_ptr<QObject>(QuickTestApp &)>;

    QuickTestSetup(QString contextName, Start start, MakeSupport makeSupport);
    ~QuickTestSetup() override;

public Q_SLOTS:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine *engine);
    void cleanupTestCase();

private:
    QString m_contextName;
    Start m_start;
    MakeSupport m_makeSupport;
    QuickTestApp m_quick;
    std::unique_ptr<QObject> m_support;
};

} // namespace zelto::test
