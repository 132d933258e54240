/*
 * Serves themed icons to image requests by name and picks a Breeze icon theme that matches the
 * palette's brightness.
 */
#include "IconImageProvider.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>

namespace zelto {

QPixmap IconImageProvider::requestPixmap(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Icons are square: the requested width sets both sides, or 32 when no width is requested.
    const int side = requestedSize.width() > 0 ? requestedSize.width() : 32;
    const QPixmap pixmap = QIcon::fromTheme(id).pixmap(QSize(side, side));
    if (size)
        *size = pixmap.size();
    return pixmap;
}

void setUpIconTheme()
{
    const QPalette palette = QGuiApplication::palette();
    // Dark when the window background is darker than its text.
    const bool dark = palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    const QString breeze = dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze");
    QIcon::setFallbackThemeName(breeze);
    const QString current = QIcon::themeName();
    if (current.isEmpty() || current == QLatin1String("hicolor"))
        QIcon::setThemeName(breeze);
}

} // namespace zelto
