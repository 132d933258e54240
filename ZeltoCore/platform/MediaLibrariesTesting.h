#pragma once

#include <QByteArray>

#include <map>

// What the media libraries' tests reach inside the loader with. Only tests
// include this.
namespace zelto::MediaLibrariesTesting {

// Forgets what was loaded; the next load opens `replacements[soname]` in
// place of each soname named (as "libavcodec.so.59"). An empty map restores
// the real names. Not for use while another thread decodes.
void replaceFiles(std::map<QByteArray, QByteArray> replacements);

} // namespace zelto::MediaLibrariesTesting
