#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelto {

// What a folder panel asks of the file system: a new folder made where the
// person is, and the folder a typed path names. Both answer with the result
// or with a sentence saying why not, for the panel to show.
class FolderChoice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Makes the folder `name` (spaces and tabs at either end dropped) inside
    // `parent`: {"path": the folder made, "error": ""}, or {"path": "",
    // "error": why}. Only one plain name inside `parent`, never a path.
    Q_INVOKABLE static QVariantMap createFolder(const QUrl &parent, const QString &name);

    // The existing folder a typed path names: absolute, "~" for the home
    // folder, a file URL, or relative to the folder `shown`.
    // {"folder": its URL, "error": ""}, or {"folder": an empty URL, "error": why}.
    Q_INVOKABLE static QVariantMap typedFolder(const QString &text, const QUrl &shown);

    // The file `name` (spaces and tabs at either end dropped) in `folder`,
    // ending in ".`suffix`" (added when missing, unless `suffix` is empty):
    // {"file": its URL, "error": ""}, or {"file": an empty URL, "error": why}.
    // Only one plain name, never a path, and never an existing folder.
    Q_INVOKABLE static QVariantMap fileNamed(const QUrl &folder, const QString &name, const QString &suffix);

    // Where a panel opens for a path: the folder itself, else the nearest
    // folder above it that exists, else the home folder.
    Q_INVOKABLE static QUrl nearestFolder(const QString &path);

    // A folder's URL as the path a person reads and types.
    Q_INVOKABLE static QString displayPath(const QUrl &folder);
};

} // namespace zelto
