#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace zelto {

// Return and Enter as every window of the application takes them. On a
// button that has the keyboard they press it, as Space does (Qt Quick's
// buttons take only Space). Elsewhere, unless what has the keyboard acts on
// Return itself (a list, a multi-line text, a field with its own action),
// they press the default button of the sheet or page around it: the
// nearest one that offers `pressDefaultButton()`.
class WindowKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *target READ target WRITE setTarget NOTIFY targetChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickWindow *target() const { return m_window; }
    void setTarget(QQuickWindow *window);

Q_SIGNALS:
    void targetChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool returnPressed();
    void sendSpace(QEvent::Type type);

    QPointer<QQuickWindow> m_window;
    // A Return that pressed a button: its release lets the button go.
    QPointer<QQuickItem> m_pressedButton;
};

} // namespace zelto
