#pragma once

#include "rip/CDRipController.h"
#include "shell/ZeltoApp.h"
#include "library/Library.h"
#include "platform/VolumeMonitor.h"
#include "rip/DiscMonitor.h"

#include <QJSEngine>
#include <QtQml/qqml.h>

// Engine types QML sees by name; ZeltoCore itself has no QML.
namespace zelto::qml {

// The application's own instance as "App" (a default-constructible type
// would otherwise get a second, QML-made one).
struct AppSingleton
{
    Q_GADGET
    QML_FOREIGN(zelto::ZeltoApp)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON

public:
    static zelto::ZeltoApp *create(QQmlEngine *, QJSEngine *)
    {
        zelto::ZeltoApp *app = zelto::ZeltoApp::instance();
        QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
        return app;
    }
};

struct LibraryForeign
{
    Q_GADGET
    QML_FOREIGN(zelto::Library)
    QML_NAMED_ELEMENT(Library)
    QML_UNCREATABLE("The coordinator opens the library")
};

struct DiscMonitorForeign
{
    Q_GADGET
    QML_FOREIGN(zelto::DiscMonitor)
    QML_NAMED_ELEMENT(DiscMonitor)
    QML_UNCREATABLE("The application owns the disc monitor")
};

struct VolumeMonitorForeign
{
    Q_GADGET
    QML_FOREIGN(zelto::VolumeMonitor)
    QML_NAMED_ELEMENT(VolumeMonitor)
    QML_UNCREATABLE("The application owns the volume monitor")
};

struct CDRipControllerForeign
{
    Q_GADGET
    QML_FOREIGN(zelto::CDRipController)
    QML_NAMED_ELEMENT(CDRipController)
    QML_UNCREATABLE("Each window owns its rip controller")
};

} // namespace zelto::qml
