#pragma once

#include <QByteArray>
#include <QString>

namespace zelto::test {

// The bytes of tests/fixtures/<name>.
[[nodiscard]] QByteArray fixtureBytes(const QString &name);

// Copies tests/fixtures/<name> into folder (as newName when given) and returns
// the copy's absolute path. The copy is writable by its owner.
[[nodiscard]] QString copyFixture(const QString &name, const QString &folder, const QString &newName = {});

} // namespace zelto::test
