#pragma once

#include <QByteArray>
#include <QString>

namespace zelto::test {

// The bytes of tests/fixtures/<name>.
[[nodiscard]] QByteArray fixtureBytes(const QString &name);

// Copies tests/fixtures/<name> into folder (as newName when given) and returns
// the copy's absolute path. The copy is writable by its owner.
[[nodiscard]] QString copyFixture(const QString &name, const QString &folder, const QString &newName = {});

// A whole file's bytes; empty when it cannot be read.
[[nodiscard]] QByteArray fileBytes(const QString &path);
// Writes bytes as the whole file, creating its folder; false on failure.
[[nodiscard]] bool writeFileBytes(const QString &path, const QByteArray &bytes);

} // namespace zelto::test
