#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace zelto {

// Holds the keys typed into a window while `holding` (the library still
// opening), then hands them to the window in order once it stops (in the
// next turn of the event loop), so what
// was typed reaches what has the keyboard then. Shortcuts are held too and
// act then, in their place among the keys: a held Ctrl+F opens the search
// and the text typed after it goes there.
class KeyHold : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(bool holding READ holding WRITE setHolding NOTIFY holdingChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickWindow *target() const { return m_window; }
    void setTarget(QQuickWindow *window);
    [[nodiscard]] bool holding() const { return m_holding; }
    void setHolding(bool holding);

Q_SIGNALS:
    void targetChanged();
    void holdingChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct HeldKey
    {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    void watch(bool on);
    void release();
    // Acts on the window's enabled Shortcut or Action for the key; false
    // when there is none.
    bool activateShortcut(const HeldKey &key);

    QPointer<QQuickWindow> m_window;
    bool m_holding = false;
    bool m_watching = false;
    std::vector<HeldKey> m_held;
};

} // namespace zelto
