/*
 * Keeps one process-wide DiscEjector and forwards every eject request to it.
 */
#include "rip/DiscEject.h"

namespace zelto {

namespace {

DiscEjector &applicationEjector()
{
    static DiscEjector ejector;
    return ejector;
}

} // namespace

void ejectDisc(const QString &bsdName)
{
    applicationEjector().eject(bsdName);
}

DiscEjector setDiscEjector(DiscEjector ejector)
{
    // The swap leaves the previous ejector in the parameter, which is then returned.
    std::swap(applicationEjector(), ejector);
    return ejector;
}

} // namespace zelto
