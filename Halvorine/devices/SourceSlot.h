#pragma once

#include <QObject>
#include <QPointer>

namespace zelto {

// Points a screen object's source (library, monitor, controller) at
// `source`, dropping the receiver's connections to the old one. False when
// it pointed there already, so the caller connects nothing twice.
template<typename Source>
bool rebind(QPointer<Source> &slot, Source *source, QObject *receiver)
{
    if (slot == source)
        return false;
    if (slot)
        QObject::disconnect(slot, nullptr, receiver, nullptr);
    slot = source;
    return true;
}

} // namespace zelto
