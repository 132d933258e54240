#pragma once

#include <QByteArray>
#include <QString>

namespace zelto::CDTOCDiagnostics {

// A readable report of a disc's raw table of contents: one row per
// descriptor, what the parser keeps of it, and a note on multi-session discs
// and data tracks. For looking at a problem disc; no screen shows it.

// Reads the raw table of the disc in the drive with that kernel name ("sr0");
// throws the reader's error unchanged, and its tocReadFailed for anything
// that is not a plain device name.
[[nodiscard]] QString report(const QString &bsdName);
// Never fails: a table the parser rejects is reported as such.
[[nodiscard]] QString report(const QByteArray &rawTOC);

} // namespace zelto::CDTOCDiagnostics
