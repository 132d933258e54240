#include "shell/ItemTeardownGuard.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QQuickItem>
#include <QSet>

#include <vector>

namespace zelto {

void ItemTeardownGuard::install()
{
    auto *app = QCoreApplication::instance();
    if (!app || app->findChild<ItemTeardownGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new ItemTeardownGuard(app));
    QObject::connect(app, &QCoreApplication::aboutToQuit, &ItemTeardownGuard::endOfSession);
}

void ItemTeardownGuard::endOfSession()
{
    QAccessible::installUpdateHandler([](QAccessibleEvent *) {});
}

void ItemTeardownGuard::hideHiddenItems(QObject *root)
{
    // Items are reached through both trees: a popup's contents are its
    // object children but sit under the window's overlay.
    QSet<QObject *> seen;
    std::vector<QObject *> pending{root};
    while (!pending.empty()) {
        QObject *object = pending.back();
        pending.pop_back();
        if (!object || seen.contains(object))
            continue;
        seen.insert(object);
        if (auto *item = qobject_cast<QQuickItem *>(object)) {
            // Already hidden through an ancestor: only the item's own flag
            // changes, so nothing is announced and no binding runs.
            if (!item->isVisible())
                item->setVisible(false);
            const QList<QQuickItem *> childItems = item->childItems();
            pending.insert(pending.end(), childItems.cbegin(), childItems.cend());
        }
        const QObjectList &children = object->children();
        pending.insert(pending.end(), children.cbegin(), children.cend());
    }
}

bool ItemTeardownGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete)
        hideHiddenItems(watched);
    return false;
}

} // namespace zelto
