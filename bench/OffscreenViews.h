#pragma once

#include <QStandardPaths>
#include <QtGlobal>

namespace zelto::bench {

// Benches that build the real views draw them offscreen with the software
// renderer, unless the environment names a platform or a backend to measure;
// stores and caches go under the test locations. Call before the
// QGuiApplication is made.
inline void useOffscreenViews()
{
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace zelto::bench
