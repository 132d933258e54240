#pragma once

#include "platform/DiscEjector.h"

#include <QString>

namespace zelto {

// Ejects a disc through the application's ejector ("eject /dev/<name>",
// detached); returns at once and reports nothing. GUI thread.
void ejectDisc(const QString &bsdName);

// Replaces the application's ejector and returns the one it had; tests
// install one that records the call.
DiscEjector setDiscEjector(DiscEjector ejector);

} // namespace zelto
