#include "shell/IconImageProvider.h"

#include "shell/Contrast.h"
#include "shell/ItemTeardownGuard.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QQuickStyle>

namespace zelto {

QPixmap IconImageProvider::requestPixmap(const QString &id, QSize *size, const QSize &requestedSize)
{
    const int side = requestedSize.width() > 0 ? requestedSize.width() : 32;
    QPixmap pixmap = QIcon::fromTheme(id).pixmap(QSize(side, side));
    if (pixmap.isNull()) {
        // No theme has it: draw nothing rather than fail the image.
        pixmap = QPixmap(side, side);
        pixmap.fill(Qt::transparent);
    }
    if (size)
        *size = pixmap.size();
    return pixmap;
}

namespace {

// The screenshot script asks for the dark look under a bare X server, where
// no desktop supplies a palette.
void applyRequestedPalette()
{
    if (qEnvironmentVariable("ZELTO_PALETTE") != QLatin1String("dark"))
        return;
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2a, 0x2e, 0x32));
    dark.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
    dark.setColor(QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
    dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Button, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::ToolTipBase, QColor(0x31, 0x36, 0x3b));
    dark.setColor(QPalette::ToolTipText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1));
    dark.setColor(QPalette::Light, QColor(0x40, 0x46, 0x4c));
    dark.setColor(QPalette::Mid, QColor(0x1e, 0x21, 0x24));
    dark.setColor(QPalette::Dark, QColor(0x14, 0x16, 0x18));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6e, 0x75, 0x7c));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6e, 0x75, 0x7c));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6e, 0x75, 0x7c));
    QGuiApplication::setPalette(dark);
}

} // namespace

void setUpLook()
{
    applyRequestedPalette();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    // Light text on a light accent (the Breeze blue) is hard to read in
    // selected rows, segments and default buttons.
    QPalette palette = QGuiApplication::palette();
    makeSelectionsReadable(palette);
    QGuiApplication::setPalette(palette);
    const bool dark = palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    const QString breeze = dark ? QStringLiteral("breeze-dark") : QStringLiteral("breeze");
    QIcon::setFallbackThemeName(breeze);
    const QString current = QIcon::themeName();
    if (current.isEmpty() || current == QLatin1String("hicolor"))
        QIcon::setThemeName(breeze);
    // Every process that shows views calls this once: their teardown must
    // never crash a screen reader's session.
    ItemTeardownGuard::install();
}

} // namespace zelto
