#include "shell/KeyHold.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQuickItem>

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
    if (holding) {
        watch(true);
    } else {
        // Once every binding on what ended the hold is updated: the same
        // change enables the shortcuts held keys name (the window's screen
        // actions wait for the library too). Keys keep being held till then.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_holding)
                    return;
                watch(false);
                release();
            },
            Qt::QueuedConnection);
    }
    Q_EMIT holdingChanged();
}

void KeyHold::watch(bool on)
{
    if (!m_window || on == m_watching)
        return;
    // The application sees the shortcut check that comes before a key
    // reaches the window, and keeps the shortcut from acting ahead of the
    // keys held before it.
    if (on) {
        m_window->installEventFilter(this);
        qApp->installEventFilter(this);
    } else {
        m_window->removeEventFilter(this);
        qApp->removeEventFilter(this);
    }
    m_watching = on;
}

bool KeyHold::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_watching || !m_window)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *item = qobject_cast<QQuickItem *>(watched);
        if (watched != m_window && !(item && item->window() == m_window))
            return false;
        event->accept();
        return true;
    }
    if (watched != m_window)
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
        if (activateShortcut(key))
            continue;
        QKeyEvent press(QEvent::KeyPress, key.key, key.modifiers, key.text);
        QCoreApplication::sendEvent(m_window, &press);
        if (!m_window)
            return;
        QKeyEvent up(QEvent::KeyRelease, key.key, key.modifiers, key.text);
        QCoreApplication::sendEvent(m_window, &up);
    }
}

namespace {

// A Shortcut's or Action's sequence: a text ("Ctrl+1") or a standard key.
QList<QKeySequence> sequencesOf(const QVariant &value)
{
    if (!value.isValid())
        return {};
    if (value.metaType().id() == QMetaType::QString)
        return {QKeySequence::fromString(value.toString())};
    bool isNumber = false;
    const int standard = value.toInt(&isNumber);
    return isNumber ? QKeySequence::keyBindings(QKeySequence::StandardKey(standard)) : QList<QKeySequence>();
}

bool shows(QObject *object)
{
    for (QObject *up = object; up; up = up->parent()) {
        if (auto *item = qobject_cast<QQuickItem *>(up))
            return item->isVisible() && item->isEnabled();
    }
    return true;
}

} // namespace

bool KeyHold::activateShortcut(const HeldKey &key)
{
    const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const bool functionKey = key.key >= Qt::Key_F1 && key.key <= Qt::Key_F35;
    if (!(key.modifiers & commands) && !functionKey)
        return false;
    // What has the keyboard may claim the key first (a text field its Ctrl+V),
    // as it may when the key is typed.
    if (QObject *focus = m_window->focusObject()) {
        QKeyEvent override(QEvent::ShortcutOverride, key.key, key.modifiers, key.text);
        override.ignore();
        QCoreApplication::sendEvent(focus, &override);
        if (override.isAccepted())
            return false;
    }
    const QKeySequence pressed(QKeyCombination(key.modifiers, Qt::Key(key.key)));
    const QList<QObject *> objects = m_window->findChildren<QObject *>();
    for (QObject *object : objects) {
        const bool isShortcut = object->inherits("QQuickShortcut");
        const bool isAction = object->inherits("QQuickAction");
        if ((!isShortcut && !isAction) || !object->property("enabled").toBool() || !shows(object))
            continue;
        QList<QKeySequence> sequences = sequencesOf(object->property(isShortcut ? "sequence" : "shortcut"));
        if (isShortcut) {
            for (const QVariant &more : object->property("sequences").toList())
                sequences += sequencesOf(more);
        }
        for (const QKeySequence &sequence : std::as_const(sequences)) {
            if (sequence.isEmpty() || sequence.matches(pressed) != QKeySequence::ExactMatch)
                continue;
            QMetaObject::invokeMethod(object, isShortcut ? "activated" : "trigger");
            return true;
        }
    }
    return false;
}

} // namespace zelto
