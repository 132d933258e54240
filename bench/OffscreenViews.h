#pragma once

#include "shell/IconImageProvider.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QtGlobal>

namespace zelto::bench {

// Benches that build the real views draw them offscreen with the software
// renderer, unless the environment names a platform or a backend to measure;
// stores and caches go under the test locations.
inline void useOffscreenViews()
{
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The application of such a bench, with the application's look.
class OffscreenViewsApp : public QGuiApplication
{
public:
    OffscreenViewsApp(int &argc, char **argv) : QGuiApplication((useOffscreenViews(), argc), argv) { setUpLook(); }
};

} // namespace zelto::bench
