#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zelto {

// Seconds as "m:ss" below an hour, else "h:mm:ss", truncated toward zero
// with signed fields. NaN, infinities and values beyond 64 bits give "0:00".
[[nodiscard]] QString formatDuration(double seconds);

// A count with its thousands grouped ("1,403"), even where the locale is C.
[[nodiscard]] QString formatCount(qint64 count);

// Text from outside for a menu item, button or switch: Qt reads "&" there as
// a mnemonic marker, so each one is doubled.
[[nodiscard]] QString escapeMnemonics(const QString &text);

// A name the user typed, without the spaces and tabs at either end (any
// space separator counts); line breaks stay part of it.
[[nodiscard]] QString trimSpacesAndTabs(const QString &text);

// A font whose ten digits take one width, so numbers in a column line up:
// the font itself when its digits already do (most UI fonts), else the
// system's fixed-pitch font at the same size and weight.
[[nodiscard]] QFont monospacedDigits(const QFont &font);

// The helpers for QML, as the singleton "Format".
class FormatFunctions : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Format)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static QString duration(double seconds) { return formatDuration(seconds); }
    Q_INVOKABLE static QString menuText(const QString &text) { return escapeMnemonics(text); }
    // A file URL from a dialog as a path.
    Q_INVOKABLE static QString localPath(const QUrl &url) { return url.toLocalFile(); }
    Q_INVOKABLE static QFont digitsFont(const QFont &font) { return monospacedDigits(font); }
};

} // namespace zelto
