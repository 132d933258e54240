#include "shell/KeyHold.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <utility>

namespace zelto {

void KeyHold::setTarget(QQuickWindow *window)
{
    if (window == m_window)
        return;
    watch(false);
    m_window = window;
    watch(m_holding);
    Q_EMIT targetChanged();
}

void KeyHold::setHolding(bool holding)
{
    if (holding == m_holding)
        return;
    m_holding = holding;
    watch(holding);
    if (!holding)
        release();
    Q_EMIT holdingChanged();
}

void KeyHold::watch(bool on)
{
    if (!m_window || on == m_watching)
        return;
    if (on)
        m_window->installEventFilter(this);
    else
        m_window->removeEventFilter(this);
    m_watching = on;
}

bool KeyHold::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || !m_holding)
        return false;
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        m_held.push_back({key->key(), key->modifiers(), key->text()});
        return true;
    }
    return event->type() == QEvent::KeyRelease;
}

void KeyHold::release()
{
    std::vector<HeldKey> held = std::exchange(m_held, {});
    for (const HeldKey &key : held) {
        if (!m_window)
            return;
        QKeyEvent press(QEvent::KeyPress, key.key, key.modifiers, key.text);
        QCoreApplication::sendEvent(m_window, &press);
        if (!m_window)
            return;
        QKeyEvent up(QEvent::KeyRelease, key.key, key.modifiers, key.text);
        QCoreApplication::sendEvent(m_window, &up);
    }
}

} // namespace zelto
