/*
 * Holds one replaceable source for the current date and one for new UUIDs, each in a
 * function-local static. The accessors call the source when one is set, else the real UTC clock or
 * a random UUID.
 */
#include "Clock.h"

#include <QDateTime>

namespace zelto {

namespace {
std::function<Date()> &dateSource()
{
    static std::function<Date()> source;
    return source;
}
std::function<QUuid()> &uuidSource()
{
    static std::function<QUuid()> source;
    return source;
}
} // namespace

Date currentDate()
{
    // An empty std::function tests false, so passing an empty one returns to the real clock.
    if (const auto &source = dateSource())
        return source();
    return dateFromDateTime(QDateTime::currentDateTimeUtc());
}

QUuid newUuid()
{
    if (const auto &source = uuidSource())
        return source();
    return QUuid::createUuid();
}

void setCurrentDateSource(std::function<Date()> source) { dateSource() = std::move(source); }
void setUuidSource(std::function<QUuid()> source) { uuidSource() = std::move(source); }

} // namespace zelto
