#pragma once

#include "shell/TrackTargets.h"
#include "sync/DeviceProfile.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("library/Library.h")

namespace zelto {

class Library;

// What a track menu offers for removable players, for a set of tracks:
// nothing when no profile takes single tracks; else, after a separator,
// "Add to <name>" / "Remove from <name>" for one such profile, or the
// submenus "Add to Device" / "Remove from Device" for several. A track is
// on a profile only through its hand-assigned list. The tracks are given as
// id texts (a short menu) or as targets held on the C++ side (a menu over a
// selection of any size), which win when set.
class DeviceMenuEntries : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY entriesChanged)
    Q_PROPERTY(QStringList trackIDs READ trackIDs WRITE setTrackIDs NOTIFY entriesChanged)
    Q_PROPERTY(zelto::TrackTargets *targets READ targets WRITE setTargets NOTIFY entriesChanged)
    // Each {kind: "separator" | "add" | "remove" | "addMenu" | "removeMenu", text,
    // profiles: [{id, name}]}; empty when there is no candidate.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)

public:
    struct Entry
    {
        enum class Kind { separator, add, remove, addMenu, removeMenu };
        Kind kind = Kind::separator;
        QString text;
        QList<QUuid> profiles;
        bool operator==(const Entry &) const = default;
    };

    using QObject::QObject;

    // `trackIDs` each once.
    [[nodiscard]] static QList<Entry> entriesFor(const QList<DeviceProfile> &profiles, const QList<QUuid> &trackIDs);
    // `count` tracks not listed yet, told apart by `contains`.
    [[nodiscard]] static QList<Entry> entriesFor(const QList<DeviceProfile> &profiles, int count,
                                                 const TrackTargets::Membership &contains);

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] QStringList trackIDs() const { return m_trackIDTexts; }
    void setTrackIDs(const QStringList &trackIDs);
    [[nodiscard]] TrackTargets *targets() const { return m_targets; }
    void setTargets(TrackTargets *targets);
    [[nodiscard]] QVariantList entries() const;

    Q_INVOKABLE void addTo(const QString &profileID);
    Q_INVOKABLE void removeFrom(const QString &profileID);

Q_SIGNALS:
    void entriesChanged();

private:
    // Whether any of the tracks is on a profile, and any is not.
    struct OnAndOff
    {
        bool anyOn = false;
        bool anyOff = false;
    };
    [[nodiscard]] static QList<Entry> entriesFor(const QList<DeviceProfile> &profiles,
                                                 const std::function<OnAndOff(const DeviceProfile &)> &onAndOff);
    [[nodiscard]] const QList<QUuid> &ids() const { return m_targets ? m_targets->ids() : m_trackIDs; }

    // The targets put on (or taken off) the device, once they are listed.
    void setOnDevice(const QString &profileID, bool on);

    QPointer<Library> m_library;
    QStringList m_trackIDTexts;
    QList<QUuid> m_trackIDs;
    QPointer<TrackTargets> m_targets;
};

} // namespace zelto
