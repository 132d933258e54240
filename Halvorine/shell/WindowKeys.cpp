#include "shell/WindowKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QQuickItem>

namespace zelto {

namespace {

// Whether a signal has a receiver, QML handlers included: QObject keeps
// that question to its subclasses, and a pointer to the member named
// through one may ask it of any object.
struct SignalProbe : QObject
{
    static bool connected(const QObject *object, const char *signature)
    {
        const int index = object->metaObject()->indexOfSignal(signature);
        if (index < 0)
            return false;
        return (object->*(&SignalProbe::isSignalConnected))(object->metaObject()->method(index));
    }
};

bool isButton(const QQuickItem *item)
{
    return item->inherits("QQuickButton") || item->inherits("QQuickMenuItem");
}

// Lists, forms and grids that answer keys themselves carry Qt Quick's Keys.
bool hasKeyHandlers(const QQuickItem *item)
{
    for (const QObject *child : item->children()) {
        if (child->inherits("QQuickKeysAttached"))
            return true;
    }
    return false;
}

// What takes Return for itself: a multi-line text, a field with its own
// action on Return, a box that opens or steps with it.
bool takesReturn(const QQuickItem *item)
{
    if (item->inherits("QQuickTextEdit"))
        return true;
    if (item->inherits("QQuickTextInput") && SignalProbe::connected(item, "accepted()"))
        return true;
    for (const QQuickItem *up = item; up; up = up->parentItem()) {
        if (up->inherits("QQuickComboBox") || up->inherits("QQuickSpinBox"))
            return true;
    }
    return false;
}

} // namespace

void WindowKeys::setTarget(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    Q_EMIT targetChanged();
}

bool WindowKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if (event->type() == QEvent::KeyRelease) {
        if (key->isAutoRepeat() || !m_pressedButton)
            return false;
        sendSpace(QEvent::KeyRelease);
        m_pressedButton = nullptr;
        return true;
    }
    if (key->isAutoRepeat())
        return m_pressedButton != nullptr;
    if (key->modifiers() & ~(Qt::KeypadModifier))
        return false;
    return returnPressed();
}

bool WindowKeys::returnPressed()
{
    QQuickItem *focus = m_window->activeFocusItem();
    if (!focus)
        return false;
    if (isButton(focus)) {
        if (!focus->isEnabled() || !focus->isVisible())
            return true;
        m_pressedButton = focus;
        sendSpace(QEvent::KeyPress);
        return true;
    }
    if (takesReturn(focus))
        return false;
    for (QQuickItem *item = focus; item; item = item->parentItem()) {
        if (hasKeyHandlers(item))
            return false;
        // A sheet's items sit in its popup item, whose owner is the sheet.
        QObject *owner = item->inherits("QQuickPopupItem") && item->parent() ? item->parent() : item;
        if (owner->metaObject()->indexOfMethod("pressDefaultButton()") < 0)
            continue;
        QVariant pressed;
        QMetaObject::invokeMethod(owner, "pressDefaultButton", Q_RETURN_ARG(QVariant, pressed));
        return pressed.toBool();
    }
    return false;
}

void WindowKeys::sendSpace(QEvent::Type type)
{
    QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(m_window, &space);
}

} // namespace zelto
