#pragma once

#include <QMetaType>
#include <QString>

namespace zelto {

// One inserted audio CD, known by the kernel name of its whole disk ("sr0").
struct DiscInfo
{
    Q_GADGET
    Q_PROPERTY(QString bsdName MEMBER bsdName CONSTANT)
    Q_PROPERTY(QString id READ id CONSTANT)

public:
    QString bsdName;

    [[nodiscard]] const QString &id() const { return bsdName; }
    bool operator==(const DiscInfo &) const = default;
};

inline size_t qHash(const DiscInfo &disc, size_t seed = 0)
{
    return qHash(disc.bsdName, seed);
}

} // namespace zelto

Q_DECLARE_METATYPE(zelto::DiscInfo)
