#pragma once

#include <QQuickImageProvider>

namespace zelto {

// "image://icon/<freedesktop name>": the theme's icon, drawn at the size asked.
class IconImageProvider : public QQuickImageProvider
{
public:
    IconImageProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) { }
    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// The Fusion style over the system palette, and Breeze as the fallback icon
// theme (and the theme when the desktop names none), its dark variant under
// a dark palette; and the guard that keeps item teardown safe for screen
// readers (ItemTeardownGuard).
void setUpLook();

} // namespace zelto
