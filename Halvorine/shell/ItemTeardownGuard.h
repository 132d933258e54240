#pragma once

#include <QObject>

namespace zelto {

// Qt 6.4 works around: when a Qt Quick item is destroyed it takes its child
// items off itself, and a child that was hidden only through an ancestor
// (a screen a Loader has hidden, a closed popup's contents) counts as shown
// again for that moment. Qt then reports it shown to assistive technology
// while its owners are half destroyed, and a screen reader that asks about
// it crashes the application. Before a deferred deletion this guard marks
// every such item hidden on its own, so none of them changes visibility while
// it is torn down. It changes nothing a person or a view can see.
class ItemTeardownGuard : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Guards every deferred deletion of the application's own thread.
    static void install();
    // What the guard does for one object about to be deleted.
    static void hideHiddenItems(QObject *root);
    // At quit the QML engine deletes what its scripts own at once, outside
    // any deferred deletion: from then on nothing is told to assistive
    // technology. Called when the application is about to quit.
    static void endOfSession();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace zelto
